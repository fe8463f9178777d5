// The game database generator.
#include "Seeder.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CaseFolding.h"
#include "SeedRandom.h"

namespace standin {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

const std::vector<std::string> kSurnames = {
    "王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",   "徐",   "孙",   "马",  "朱", "胡",
    "郭", "何", "高", "林", "罗", "郑", "梁", "谢", "宋", "唐",   "许",   "韩",   "冯",  "邓", "曹",
    "彭", "曾", "肖", "田", "董", "袁", "潘", "蒋", "蔡", "欧阳", "司马", "诸葛", "上官"};
const std::vector<std::string> kGivenChars = {
    "伟", "芳", "娜", "秀", "英", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰",
    "娟", "涛", "明", "超", "兰", "霞", "平", "刚", "华", "玉", "萍", "红", "玲", "燕", "彬",
    "鑫", "斌", "宇", "浩", "凯", "鹏", "飞", "龙", "云", "天", "翔", "剑", "雪", "风", "影"};
// Characters from the rarely used corners of code page 936.
const std::vector<std::string> kRareCp936 = {"丂", "丄", "丅", "丆", "亐", "亖", "乛", "〇", "兀"};
// Characters outside the Basic Multilingual Plane, for nvarchar names.
const std::vector<std::string> kSupplementary = {"𠀀", "𪚥", "😀", "𡃁"};
const std::vector<std::string> kMaps = {"比奇城", "盟重省", "沃玛森林", "毒蛇山谷",
                                        "苍月岛", "封魔谷", "白日门",   "3"};
const std::vector<std::string> kVarValues = {"已完成", "进行中", "0", "1", "12345", "未领取", ""};

// Names that exercise like: quotes, pattern characters and mixed case.
const std::vector<std::string> kSpecialNames = {"O'Brien",    "50%折扣", "下划_线",
                                                "[GM]管理员", "Abc大侠", "aBC小侠"};

// Owns one SQLite connection to a freshly created file. The constructor leaves a transaction open,
// which the caller ends with exec("commit").
class Database {
public:
    explicit Database(const fs::path& file) {
        // Any earlier file is deleted so each run starts from an empty database.
        fs::remove(file);
        if (sqlite3_open(file.string().c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("cannot create " + file.string());
        // kv_ci must be registered on the connection before createIndexes names it. The callback
        // hands both byte spans, with their explicit lengths, to compareCaseInsensitive.
        sqlite3_create_collation(
            db_, "kv_ci", SQLITE_UTF8, nullptr,
            [](void*, int la, const void* a, int lb, const void* b) {
                return compareCaseInsensitive(
                    {static_cast<const char*>(a), static_cast<std::size_t>(la)},
                    {static_cast<const char*>(b), static_cast<std::size_t>(lb)});
            });
        // Journal and sync are off and the cache is large for bulk loading. "begin" opens the
        // single transaction that all the inserts share.
        exec("pragma journal_mode=off; pragma synchronous=off; pragma cache_size=-200000; begin");
    }
    ~Database() { sqlite3_close(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const std::string& sql) {
        char* error = nullptr;
        // SQLite's error text is copied before sqlite3_free, then thrown with the statement that
        // failed.
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "unknown";
            sqlite3_free(error);
            throw std::runtime_error("seed: " + message + " in " + sql);
        }
    }
    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// A prepared insert whose values are bound in order and stepped by row().
class Insert {
public:
    // Preparing needs the table to exist already, so every Insert must be built after its create
    // table.
    Insert(Database& db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("seed: ") + sqlite3_errmsg(db.handle()));
    }
    ~Insert() { sqlite3_finalize(stmt_); }
    Insert(const Insert&) = delete;
    Insert& operator=(const Insert&) = delete;

    Insert& integer(std::int64_t v) {
        // Parameters are 1-based, so the pre-increment makes the first bound value parameter 1.
        // The number of calls before row() must match the statement's placeholders.
        sqlite3_bind_int64(stmt_, ++index_, v);
        return *this;
    }
    Insert& text(const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as the result of
        // dateTime() may be passed.
        sqlite3_bind_text(stmt_, ++index_, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Insert& blob(const Bytes& v) {
        sqlite3_bind_blob(stmt_, ++index_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Insert& null() {
        sqlite3_bind_null(stmt_, ++index_);
        return *this;
    }
    // Steps the statement once, then resets it and restarts the parameter count for the next row.
    // The binds from the last row stay attached until rebound.
    void row() {
        if (sqlite3_step(stmt_) != SQLITE_DONE)
            throw std::runtime_error(std::string("seed: ") + sqlite3_errmsg(db_.handle()));
        sqlite3_reset(stmt_);
        index_ = 0;
    }

private:
    Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
    int index_ = 0;
};

// Writes v as four little-endian bytes at at. The caller must keep at + 4 within the vector.
void putLe32(Bytes& bytes, std::size_t at, std::int32_t v) {
    for (int b = 0; b < 4; ++b)
        bytes[at + b] = static_cast<unsigned char>(static_cast<std::uint32_t>(v) >> (8 * b));
}

// Produces text such as "2019-07-14 08:03:59.120", which parseDateTime reads back. Days stop at
// 28, so every month is valid.
std::string dateTime(SeedRandom& random) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d",
                  static_cast<int>(random.between(2015, 2024)),
                  static_cast<int>(random.between(1, 12)), static_cast<int>(random.between(1, 28)),
                  static_cast<int>(random.between(0, 23)), static_cast<int>(random.between(0, 59)),
                  static_cast<int>(random.between(0, 59)),
                  static_cast<int>(random.between(0, 999)));
    return text;
}

// Large databases take minutes; each tenth of the characters, and the
// indexing after them, is told on stderr. Small ones, as the tests make,
// stay silent.
class SeedProgress {
public:
    SeedProgress(std::string database, int characters)
        : database_(std::move(database)), characters_(characters) {}

    void characterDone(int done) {
        // A line is printed only when done enters a new tenth. With 100000 characters, done 10000
        // gives 1 against 0 for 9999 and prints 10%, while 10001 prints nothing. shown() is tested
        // first, so a count of zero never reaches the division.
        if (!shown() || done * 10LL / characters_ == (done - 1) * 10LL / characters_) return;
        std::fprintf(stderr, "seed: %s %d of %d characters (%lld%%)\n", database_.c_str(), done,
                     characters_, done * 100LL / characters_);
    }

    void indexing() {
        if (shown()) std::fprintf(stderr, "seed: %s indexing\n", database_.c_str());
    }

private:
    static constexpr int kShownFrom = 100'000;
    bool shown() const { return characters_ >= kShownFrom; }

    std::string database_;
    int characters_;
};

struct Flavour {
    bool heroes = false;
    std::string textType;  // the declared type of names and other Chinese text
};

// Creates one game database. run() creates the tables, inserts characters 1 to N with their
// related rows, then builds indexes and commits.
class GameSeeder {
public:
    // db_ is declared first, so the file is created before the other members are set. name_ is the
    // file name without extension, used only in progress lines.
    GameSeeder(const fs::path& file, const Flavour& flavour, std::uint64_t seed)
        : db_(file), name_(file.stem().string()), flavour_(flavour), random_(seed) {}

    void run(int characters) {
        SeedProgress progress(name_, characters);
        createTables();
        // Each statement is prepared once and reused for every row. Its placeholder count matches
        // its table's column count: 17, 4, 5, 8, 8, 8 and 9.
        Insert character(db_,
                         "insert into TBL_CHARACTER values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        Insert magic(db_, "insert into TBL_MAGIC values (?,?,?,?)");
        Insert var(db_, "insert into TBL_VAR values (?,?,?,?,?)");
        Insert body(db_, "insert into TBL_ITEM_BODY values (?,?,?,?,?,?,?,?)");
        Insert bag(db_, "insert into TBL_ITEM_BAG values (?,?,?,?,?,?,?,?)");
        Insert storage(db_, "insert into TBL_ITEM_STORAGE values (?,?,?,?,?,?,?,?)");
        Insert auction(db_, "insert into TBL_ITEM_PAIMAI values (?,?,?,?,?,?,?,?,?)");
        // Hero statements exist only with heroes, because only then do their tables exist.
        std::unique_ptr<Insert> hero, heroMagic, heroBody, heroBag;
        if (flavour_.heroes) {
            hero =
                std::make_unique<Insert>(db_, "insert into TBL_HERO values (?,?,?,?,?,?,?,?,?,?)");
            heroMagic =
                std::make_unique<Insert>(db_, "insert into TBL_HERO_MAGIC values (?,?,?,?)");
            heroBody =
                std::make_unique<Insert>(db_, "insert into TBL_HERO_BODY values (?,?,?,?,?,?,?,?)");
            heroBag =
                std::make_unique<Insert>(db_, "insert into TBL_HERO_BAG values (?,?,?,?,?,?,?,?)");
        }
        for (int i = 1; i <= characters; ++i) {
            const std::string userId = userIdOf(i);
            addCharacter(character, i, userId);
            for (int k = static_cast<int>(random_.between(2, 6)); k > 0; --k)
                addMagic(magic, userId);
            for (int k = static_cast<int>(random_.between(0, 5)); k > 0; --k) addVar(var, userId);
            for (int k = static_cast<int>(random_.between(0, 6)); k > 0; --k)
                addItem(body, userId, false);
            for (int k = static_cast<int>(random_.between(0, 10)); k > 0; --k)
                addItem(bag, userId, false);
            for (int k = static_cast<int>(random_.between(0, 4)); k > 0; --k)
                addItem(storage, userId, false);
            if (random_.chance(10)) addItem(auction, userId, true);
            // Every third character has a hero, the second has two, the rest none.
            if (flavour_.heroes && (i % 3 == 0 || i == 2)) {
                // Character 2 gets heroes numbered 2 and then 1. Every other multiple of three
                // gets hero 1. Hero magic and items are keyed by the master's user id.
                for (int h = (i == 2 ? 2 : 1); h > 0; --h) addHero(*hero, userId, h);
                for (int k = static_cast<int>(random_.between(1, 4)); k > 0; --k)
                    addMagic(*heroMagic, userId);
                for (int k = static_cast<int>(random_.between(0, 4)); k > 0; --k)
                    addItem(*heroBody, userId, false);
                for (int k = static_cast<int>(random_.between(0, 5)); k > 0; --k)
                    addItem(*heroBag, userId, false);
            }
            progress.characterDone(i);
        }
        progress.indexing();
        // Indexes are built after all rows are in, and commit is last. The Insert objects are
        // finalized when run returns, after the commit.
        createIndexes();
        db_.exec("commit");
    }

private:
    static std::string userIdOf(int i) {
        char text[24];
        // Every 101st id carries a quote, as in "U'0000101". Others look like "U00000005". Both
        // have nine characters.
        std::snprintf(text, sizeof text, i % 101 == 0 ? "U'%07d" : "U%08d", i);
        return text;
    }

    std::string chineseName(int i) {
        // Multiples of 97 cycle through kSpecialNames; for i = 97 the index is 1 % 6 = 1, giving
        // "50%折扣".
        if (i % 97 == 0)
            return kSpecialNames[static_cast<std::size_t>(i / 97) % kSpecialNames.size()];
        std::string name = random_.pick(kSurnames) + random_.pick(kGivenChars);
        if (random_.chance(60)) name += random_.pick(kGivenChars);
        // Multiples of 41 get one more character: a supplementary one in the heroes database, a
        // rare code page 936 one in the other.
        if (i % 41 == 0) {
            // Game02 keeps to code page 936; Game01 holds characters beyond the BMP.
            name += flavour_.heroes ? random_.pick(kSupplementary) : random_.pick(kRareCp936);
        }
        if (!flavour_.heroes && i % 43 == 0) name += "€";
        return name;
    }

    // 400 bytes hold 100 four-byte slots. About 70% of the first ten are filled at random.
    // Multiples of 17 get a negative value in a random slot, and further multiples fix slot 0,
    // slots 2 and 3, and the last slot at offset 396 to edge values.
    Bytes money(int i) {
        Bytes bytes(400, 0);
        for (int slot = 0; slot < 10; ++slot)
            if (random_.chance(70))
                putLe32(bytes, slot * 4, static_cast<std::int32_t>(random_.between(0, 5'000'000)));
        if (i % 17 == 0)
            putLe32(bytes, 4 * static_cast<std::size_t>(random_.between(0, 99)),
                    -static_cast<std::int32_t>(random_.between(1, 1'000'000)));
        if (i % 29 == 0) putLe32(bytes, 0, 2147483647);
        if (i % 31 == 0) putLe32(bytes, 8, 99999999);
        if (i % 37 == 0) putLe32(bytes, 12, 100000000);
        if (i % 59 == 0) putLe32(bytes, 396, -2147483647 - 1);
        return bytes;
    }

    // Returns size zero bytes with up to filled random non-zero bytes; hits on the same position
    // can leave fewer. The size > 0 test keeps between() from receiving an empty range, whose
    // modulus would be zero.
    Bytes sparse(std::size_t size, int filled) {
        Bytes bytes(size, 0);
        for (int k = 0; k < filled && size > 0; ++k)
            bytes[static_cast<std::size_t>(
                random_.between(0, static_cast<std::int64_t>(size) - 1))] =
                static_cast<unsigned char>(random_.between(1, 255));
        return bytes;
    }

    void addCharacter(Insert& insert, int i, const std::string& userId) {
        char account[24];
        // Two characters share each account: 1 and 2 get acct000001, 3 and 4 get acct000002. A
        // multiple of 89 gets the quoted "acc'" form.
        std::snprintf(account, sizeof account, i % 89 == 0 ? "acc'%06d" : "acct%06d", (i + 1) / 2);
        std::int64_t level = random_.between(1, 80);
        if (i % 211 == 0) level = 25000;
        if (i % 223 == 0) level = -3;
        std::int64_t job = random_.between(0, 2);
        // Multiples of 53 get job 3 when odd and 7 when even, outside the usual 0 to 2.
        if (i % 53 == 0) job = i % 2 ? 3 : 7;
        // Binds follow TBL_CHARACTER's column order: id, user id, account, name, sex, job, level,
        // PK points, experience, map, x, y, money, two more blobs, deleted flag and creation time.
        insert.integer(i).text(userId).text(account).text(chineseName(i));
        insert.integer(random_.between(0, 1)).integer(job).integer(level);
        insert.integer(random_.chance(90) ? 0 : random_.between(1, 30000));
        insert.integer(random_.between(0, 2'000'000'000));
        insert.text(random_.pick(kMaps))
            .integer(random_.between(0, 800))
            .integer(random_.between(0, 800));
        // Multiples of 250 get a NULL money blob. Otherwise multiples of 333 get one of the wrong
        // size, 399 bytes when odd and 8 when even.
        if (i % 250 == 0)
            insert.null();
        else if (i % 333 == 0)
            insert.blob(Bytes(static_cast<std::size_t>(i % 2 ? 399 : 8), 1));
        else
            insert.blob(money(i));
        insert.blob(sparse(400, 12)).blob(sparse(1020, 20));
        insert.integer(random_.chance(3) ? 1 : 0).text(dateTime(random_));
        insert.row();
    }

    void addMagic(Insert& insert, const std::string& userId) {
        insert.text(userId).integer(random_.between(1, 60)).integer(random_.between(0, 3));
        insert.integer(random_.between(0, 100000)).row();
    }

    void addVar(Insert& insert, const std::string& userId) {
        char name[16];
        std::snprintf(name, sizeof name, "T%03d", static_cast<int>(random_.between(0, 200)));
        // Names run from T000 to T200, and 10% are prefixed to, for example, "T_T042". The value
        // may be an empty string.
        insert.text(userId).text(random_.chance(10) ? std::string("T_") + name : std::string(name));
        insert.text(random_.pick(kVarValues)).integer(random_.between(0, 2));
        if (random_.chance(5))
            insert.null();
        else
            insert.text(dateTime(random_));
        insert.row();
    }

    void addItem(Insert& insert, const std::string& userId, bool auction) {
        // A skewed pick, so that popular items are held by many characters.
        const std::int64_t index =
            random_.chance(50) ? random_.between(1, 20) : random_.between(21, 3000);
        // makeIndex_ is pre-incremented, so the first item is 100001. Values never repeat within
        // one database across all item and hero item tables.
        insert.text(userId).integer(index).integer(++makeIndex_);
        insert.integer(random_.chance(80) ? 0 : random_.between(1, 99));
        if (random_.chance(5))
            insert.null();
        else
            insert.integer(random_.between(0, 30000));
        insert.integer(random_.between(1000, 30000));
        if (random_.chance(10)) {
            insert.null();
        } else {
            // The attribute blob is 14 to 20 bytes, so indices 0 and 1 always exist for the forced
            // bytes below. The last blob may be empty.
            Bytes attributes = sparse(static_cast<std::size_t>(random_.between(14, 20)), 3);
            if (random_.chance(10)) attributes[0] = 0xFF;
            if (random_.chance(10)) attributes[1] = 0x80;
            insert.blob(attributes);
        }
        if (random_.chance(20))
            insert.null();
        else
            insert.blob(sparse(static_cast<std::size_t>(random_.between(0, 20)), 2));
        // Only auction rows get the ninth value, matching TBL_ITEM_PAIMAI's extra price column.
        if (auction) insert.integer(random_.between(100, 10'000'000));
        insert.row();
    }

    void addHero(Insert& insert, const std::string& master, int number) {
        insert.text(master)
            .text(master + "-H" + std::to_string(number))
            .text(chineseName(number * 7));
        std::int64_t job = random_.between(0, 2);
        if (random_.chance(5)) job = 4;
        insert.integer(job)
            .text(random_.pick(kMaps))
            .integer(random_.between(0, 800))
            .integer(random_.between(0, 800));
        insert.integer(random_.between(1, 60))
            .integer(random_.between(1, 30000))
            .integer(random_.between(1, 20000));
        insert.row();
    }

    void createTables() {
        // t is nvarchar or varchar, depending on the database. These declared types are what
        // describeColumns hands to columnFromDeclaredType when the server reads the data back.
        const std::string& t = flavour_.textType;
        // Shared start of every item table. It begins with "(", so appending it straight after a
        // table name still gives a valid statement.
        const std::string item =
            "(FLD_USERID varchar(20), FLD_INDEX int, FLD_MAKEINDEX int, FLD_OVERLAP smallint, "
            "FLD_DURA int, FLD_DURAMAX int, FLD_BTVALUE varbinary(20), ";
        db_.exec(
            "create table TBL_CHARACTER (FLD_ID int, FLD_USERID varchar(20), FLD_ACCOUNT "
            "varchar(20), FLD_CHARACTER " +
            t +
            "(30), FLD_SEX tinyint, FLD_JOB tinyint, "
            "FLD_LEVEL int, FLD_PKPOINT int, FLD_EXP int, FLD_MAPNAME " +
            t +
            "(30), "
            "FLD_CX smallint, FLD_CY smallint, FLD_MONEY varbinary(400), FLD_SYSVAR "
            "varbinary(400), FLD_UVAR varbinary(1020), FLD_DELETED bit, FLD_CREATETIME "
            "datetime)");
        db_.exec(
            "create table TBL_MAGIC (FLD_USERID varchar(20), FLD_MAGICID int, FLD_LEVEL "
            "tinyint, FLD_CURTRAIN int)");
        db_.exec(
            "create table TBL_VAR (FLD_USERID varchar(20), FLD_VAR_NAME varchar(30), "
            "FLD_VAR_VALUE " +
            t + "(100), FLD_TYPE tinyint, tUpdateTime datetime)");
        for (const char* table : {"TBL_ITEM_BODY", "TBL_ITEM_BAG", "TBL_ITEM_STORAGE"})
            db_.exec(std::string("create table ") + table + item + "FLD_AddVale varbinary(20))");
        // The auction table has nine columns, with a price after the two blobs.
        db_.exec("create table TBL_ITEM_PAIMAI" + item +
                 "FLD_ADDVALUE varbinary(20), FLD_PRICE int)");
        if (!flavour_.heroes) return;
        db_.exec(
            "create table TBL_HERO (FLD_HEROMASTERUSERID varchar(20), FLD_USERID varchar(20), "
            "FLD_CHARACTER " +
            t + "(30), FLD_JOB tinyint, FLD_MAPNAME " + t +
            "(30), "
            "FLD_CX smallint, FLD_CY smallint, FLD_LEVEL int, FLD_HP int, FLD_MP int)");
        db_.exec(
            "create table TBL_HERO_MAGIC (FLD_USERID varchar(20), FLD_MAGICID int, FLD_LEVEL "
            "tinyint, FLD_CURTRAIN int)");
        for (const char* table : {"TBL_HERO_BODY", "TBL_HERO_BAG"})
            db_.exec(std::string("create table ") + table + item + "FLD_AddVale varbinary(20))");
    }

    // The stand-in compares with the kv_ci collation; indexes in that collation serve it.
    void createIndexes() {
        std::vector<std::string> byUser = {"TBL_CHARACTER",  "TBL_MAGIC",    "TBL_VAR",
                                           "TBL_ITEM_BODY",  "TBL_ITEM_BAG", "TBL_ITEM_STORAGE",
                                           "TBL_ITEM_PAIMAI"};
        if (flavour_.heroes)
            byUser.insert(byUser.end(), {"TBL_HERO_MAGIC", "TBL_HERO_BODY", "TBL_HERO_BAG"});
        // TBL_HERO is not in this list; it is indexed by master id below instead.
        for (const auto& table : byUser)
            db_.exec("create index IX_" + table + "_USERID on " + table +
                     " (FLD_USERID collate kv_ci)");
        // "ITEM" matches the five item tables and "HERO_B" matches TBL_HERO_BODY and TBL_HERO_BAG,
        // so only tables with an FLD_INDEX column get this index.
        for (const auto& table : byUser)
            if (table.find("ITEM") != std::string::npos ||
                table.find("HERO_B") != std::string::npos)
                db_.exec("create index IX_" + table + "_INDEX on " + table +
                         " (FLD_INDEX collate kv_ci)");
        if (flavour_.heroes)
            db_.exec(
                "create index IX_TBL_HERO_MASTER on TBL_HERO (FLD_HEROMASTERUSERID collate kv_ci)");
    }

    Database db_;
    std::string name_;
    Flavour flavour_;
    SeedRandom random_;
    std::int64_t makeIndex_ = 100000;
};

// Account names use "acct" plus six digits, the form the character accounts take.
void seedAccount(const fs::path& file, int rows, std::uint64_t seed) {
    Database db(file);
    SeedRandom random(seed);
    db.exec(
        "create table TBL_ACCOUNT (FLD_ACCOUNT varchar(20), FLD_PASSWORD varchar(40), "
        "FLD_CREATETIME datetime)");
    Insert insert(db, "insert into TBL_ACCOUNT values (?,?,?)");
    for (int i = 1; i <= rows; ++i) {
        char account[24];
        std::snprintf(account, sizeof account, "acct%06d", i);
        insert.text(account)
            .text(std::to_string(random.next() % 1000000000))
            .text(dateTime(random))
            .row();
    }
    db.exec("commit");
}

}  // namespace

// Game01 holds heroes and nvarchar text with the full character count and the given seed. Game02
// holds varchar text with a tenth of the characters and seed + 1. Account.db has a tenth as many
// rows, but at least one, with seed + 2. With 5 characters, Game02 gets 0 characters and only its
// tables and indexes.
void seedGameDatabases(const SeedOptions& options) {
    fs::create_directories(options.outDir);
    const fs::path out = options.outDir;
    // Each GameSeeder is a temporary, so its database closes at the end of the statement, before
    // the next file is started.
    GameSeeder(out / "Game01.db", {true, "nvarchar"}, options.randomSeed).run(options.characters);
    GameSeeder(out / "Game02.db", {false, "varchar"}, options.randomSeed + 1)
        .run(options.characters / 10);
    seedAccount(out / "Account.db", std::max(1, options.characters / 10), options.randomSeed + 2);
}

}  // namespace standin
