// The character list and the blob rule, in memory: placement, change flag,
// find by user id, Clear, and a randomized comparison with a plain list that
// scans from the top as the list is meant to behave.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "data/uPlay.h"
#include "data/uReleaseLater.h"

namespace {

// Builds a record with one currency set and every other currency zero. The user id defaults to "u"
// plus the id, and an explicitly empty id falls back to that default too, so tests that need
// duplicate user ids must pass a non-empty one.
TPlay Character(int id, int money = 0, int moneyIndex = 0, std::string userId = {}) {
    TPlay play;
    play.iID = id;
    play.sUserID = userId.empty() ? "u" + std::to_string(id) : std::move(userId);
    play.money[moneyIndex] = money;
    return play;
}

// Reads the list the way a grid does, page by page through Page, rounding the page count up. With
// PAGE_SIZE 50 and 120 entries that is pages 1 to 3. An empty list reads no page and gives an
// empty vector.
std::vector<int> Ids(const TPlayList& list) {
    std::vector<int> ids;
    for (int page = 1; page <= (list.Count() + PAGE_SIZE - 1) / PAGE_SIZE; ++page) {
        for (const TPlay& play : list.Page(page)) ids.push_back(play.iID);
    }
    return ids;
}

// --- blob rule ---

struct BlobCase {
    // The blob length in bytes; a case with no size passes no value at all, as a NULL column
    // would.
    std::optional<std::size_t> size;  // nullopt: NULL
    bool copied;
};

class BlobRule : public testing::TestWithParam<BlobCase> {};

// Every byte is set to i * 7 + 1, cut to 8 bits, so each element of the array ends up with a
// different value.
TEST_P(BlobRule, CopiesOnlyAValueOfExactlyTheArraysLength) {
    std::optional<db::Bytes> blob;
    if (GetParam().size) {
        blob = db::Bytes(*GetParam().size);
        for (std::size_t i = 0; i < blob->size(); ++i)
            blob->at(i) = static_cast<std::uint8_t>(i * 7 + 1);
    }
    TMoney money{};
    EXPECT_EQ(ApplyBlob(money, blob), GetParam().copied);
    if (GetParam().copied) {
        // Bytes 0 to 3 are 1, 8, 15 and 22. Read little-endian into one 32-bit element they give
        // 0x160F0801.
        EXPECT_EQ(money[0], 0x16'0F'08'01);  // byte 0 is the low byte of currency 0
        // Bytes 396 to 399 are 2773, 2780, 2787 and 2794 modulo 256, that is 0xD5, 0xDC, 0xE3 and
        // 0xEA. The cast is needed because the unsigned value is above the signed 32-bit maximum.
        EXPECT_EQ(money[99], static_cast<std::int32_t>(0xEA'E3'DC'D5u));
    } else {
        // A refused blob must leave the array exactly as it was, here all zeros.
        EXPECT_EQ(money, TMoney{});
    }
}

// 400 bytes is 100 four-byte currencies. One byte short, one byte over, an empty blob and NULL are
// all refused.
INSTANTIATE_TEST_SUITE_P(Lengths, BlobRule,
                         testing::Values(BlobCase{399, false}, BlobCase{400, true},
                                         BlobCase{401, false}, BlobCase{0, false},
                                         BlobCase{std::nullopt, false}));

// The length rule belongs to each array type. TSysVar takes 400 bytes and reads all-0xFF as an
// unsigned maximum. TUVar refuses 400 bytes and takes 1020, where all-0xFF reads as -1.
TEST(BlobRule, KeepsWhatTheArrayHeldAndReadsEachElementType) {
    TMoney money{};
    money[5] = 42;
    EXPECT_FALSE(ApplyBlob(money, db::Bytes(396)));
    EXPECT_EQ(money[5], 42);

    TSysVar sysVar{};
    db::Bytes ones(400, 0xFF);
    ASSERT_TRUE(ApplyBlob(sysVar, std::optional<db::Bytes>(ones)));
    EXPECT_EQ(sysVar[3], 0xFFFFFFFFu);

    TUVar uVar{};
    EXPECT_FALSE(ApplyBlob(uVar, std::optional<db::Bytes>(ones)));
    ASSERT_TRUE(ApplyBlob(uVar, std::optional<db::Bytes>(db::Bytes(1020, 0xFF))));
    EXPECT_EQ(uVar[254], -1);
}

// --- placement ---

struct PlacementCase {
    const char* name;
    // Currency 3 of each entry, given in list order and not necessarily sorted.
    std::vector<int> existing;  // currency 3 of the entries, top to bottom
    int moneyIndex;
    int value;
    int expectedIndex;
};

class Placement : public testing::TestWithParam<PlacementCase> {};

// The existing entries are added with index -2, so they keep the given order even when it is
// unsorted. Only the new entry is placed by moneyIndex, and the case expects the returned
// position, the record found there and a count one higher.
TEST_P(Placement, GoesAfterEveryEntryThatIsEqualOrGreater) {
    const PlacementCase& c = GetParam();
    TPlayList list;
    for (std::size_t i = 0; i < c.existing.size(); ++i) {
        list.AddUser(Character(static_cast<int>(i), c.existing[i], 3), -2);
    }
    EXPECT_EQ(list.AddUser(Character(100, c.value, 3), c.moneyIndex), c.expectedIndex);
    EXPECT_EQ(list.At(c.expectedIndex)->iID, 100);
    EXPECT_EQ(list.Count(), static_cast<int>(c.existing.size()) + 1);
}

// Placement skips every entry whose value is equal or greater. With {10, 7, 7, 2} a new 7 passes
// 10, 7 and 7 and stops before 2, so it lands at 3. A negative index appends whatever the value.
// In an unsorted list the scan stops at the first smaller entry: 5 stops at 1, which is position
// 0. INT_MIN is spelled -2147483647 - 1 because 2147483648 does not fit an int literal.
INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    testing::Values(PlacementCase{"EqualGoesBehindBothSevens", {10, 7, 7, 2}, 3, 7, 3},
                    PlacementCase{"GreatestGoesFirst", {10, 7, 7, 2}, 3, 11, 0},
                    PlacementCase{"SmallestIsAppended", {10, 7, 7, 2}, 3, 1, 4},
                    PlacementCase{"NegativeIndexAppends", {10, 7, 7, 2}, -2, 99, 4},
                    PlacementCase{"MinusOneRanksBelowZero", {5, 0, 0}, 3, -1, 3},
                    PlacementCase{"ZeroRanksAboveMinusOne", {5, -1, -1}, 3, 0, 1},
                    PlacementCase{"IntMinIsLowest", {0, -2147483647}, 3, -2147483647 - 1, 2},
                    PlacementCase{"UnsortedListTakesFirstSmaller", {1, 9, 0, 8}, 3, 5, 0},
                    PlacementCase{"EmptyList", {}, 3, 5, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- change flag ---

struct ChangeCase {
    const char* name;
    int curPage;
    // Filler entries that are not on top.
    int entries;   // all with currency 0 = 100
    // 100 ties with every filler and so goes behind all of them. 200 goes behind the 300s and
    // ahead of the 100s.
    int value;     // currency 0 of the new entry: 100 appends, 200 inserts at insertAt
    int insertAt;  // entries with 300 put on top so that the insert lands here
    bool changed;
};

class ChangeFlag : public testing::TestWithParam<ChangeCase> {};

// The rule the cases test: bound = iCurPage * PAGE_SIZE. An append sets the flag when the new
// count is at most bound. An insert sets it when its position is at most bound.
TEST_P(ChangeFlag, IsSetOnlyWhenADrawnPageMayChange) {
    const ChangeCase& c = GetParam();
    TPlayList list;
    for (int i = 0; i < c.entries; ++i) list.AddUser(Character(i, i < c.insertAt ? 300 : 100), 0);
    list.iCurPage = c.curPage;
    list.bChanged = false;
    list.AddUser(Character(1000, c.value), 0);
    EXPECT_EQ(list.bChanged, c.changed);
}

// Page 1 gives bound 50: inserting at 50 counts and at 51 does not, and appending to 49 entries
// makes 50, which counts, while appending to 50 makes 51, which does not. Page 2 gives bound 100.
// Page 0, never drawn, gives bound 0, so only an insert at position 0 counts, and appending to an
// empty list makes 1, which is over the bound.
INSTANTIATE_TEST_SUITE_P(Bounds, ChangeFlag,
                         testing::Values(ChangeCase{"InsertAt50", 1, 60, 200, 50, true},
                                         ChangeCase{"InsertAt51", 1, 60, 200, 51, false},
                                         ChangeCase{"AppendToCount50", 1, 49, 100, 0, true},
                                         ChangeCase{"AppendToCount51", 1, 50, 100, 0, false},
                                         ChangeCase{"InsertAt100OnPage2", 2, 120, 200, 100, true},
                                         ChangeCase{"NeverDrawnInsertAt0", 0, 5, 200, 0, true},
                                         ChangeCase{"NeverDrawnInsertAt1", 0, 5, 200, 1, false},
                                         ChangeCase{"NeverDrawnAppend", 0, 0, 100, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pages are numbered from 1. Page 3 of 120 entries is positions 100 to 119. DrawPage records the
// page it drew and clears the change flag, while Page(4), past the end, and Page(0) are both
// empty.
TEST(ChangeFlag, DrawPageRecordsThePageAndClearsTheFlag) {
    TPlayList list;
    for (int i = 0; i < 120; ++i) list.AddUser(Character(i), -2);
    list.bChanged = true;
    const std::vector<TPlay> rows = list.DrawPage(3);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.front().iID, 100);
    EXPECT_EQ(list.iCurPage, 3);
    EXPECT_FALSE(list.bChanged);
    EXPECT_TRUE(list.Page(4).empty());
    EXPECT_TRUE(list.Page(0).empty());
}

// --- item counts ---

class Loader {
public:
    // Counts the calls per user id and gives each new record an iID equal to the number of
    // distinct ids seen so far. The closure captures this, so the Loader must outlive every
    // AddUserItem call that uses it.
    TPlayLoader fn() {
        return [this](TPlay& play, const std::string& id, std::int32_t count) {
            ++calls[id];
            play.sUserID = id;
            play.iID = static_cast<int>(calls.size());
            play.iItem = count;
        };
    }
    std::map<std::string, int> calls;
};

// The second call finds "a" already in the list, so it adds 4 to the count without calling the
// loader again.
TEST(AddUserItem, AddsUpPerUserIdWithOneLoadEach) {
    TPlayList list;
    Loader loader;
    list.AddUserItem("a", 3, loader.fn());
    list.AddUserItem("a", 4, loader.fn());
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.At(0)->iItem, 7);
    EXPECT_EQ(loader.calls["a"], 1);
}

// Counts 9, 5 and 2 rank top, mid, low. Adding 3 to low makes 5, which ties with mid and so goes
// behind it at position 2. Adding 1 more makes 6, which passes mid and takes position 1.
TEST(AddUserItem, AGrowingCountStaysBehindEqualCounts) {
    TPlayList list;
    Loader loader;
    list.AddUserItem("top", 9, loader.fn());
    list.AddUserItem("mid", 5, loader.fn());
    list.AddUserItem("low", 2, loader.fn());
    EXPECT_EQ(list.AddUserItem("low", 3, loader.fn()), 2);  // 5 now, behind "mid"
    EXPECT_EQ(list.AddUserItem("low", 1, loader.fn()), 1);  // 6 passes "mid"
    EXPECT_EQ(list.IndexOfUser("low"), 1);
    EXPECT_EQ(list.IndexOfUser("mid"), 2);
}

// "abc" arrives with 2, more than the 1 of "Abc", so it ranks first. "ABC" matches neither.
TEST(AddUserItem, FindIsCaseSensitive) {
    TPlayList list;
    Loader loader;
    list.AddUserItem("Abc", 1, loader.fn());
    list.AddUserItem("abc", 2, loader.fn());
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.IndexOfUser("abc"), 0);
    EXPECT_EQ(list.IndexOfUser("Abc"), 1);
    EXPECT_EQ(list.IndexOfUser("ABC"), -1);
}

// The loader throws before anything is inserted. The count, the find and the change flag must all
// show the list untouched.
TEST(AddUserItem, AFailingLoadLeavesTheListUnchanged) {
    TPlayList list;
    Loader loader;
    list.AddUserItem("a", 1, loader.fn());
    list.bChanged = false;
    EXPECT_THROW(list.AddUserItem("b", 5,
                                  [](TPlay&, const std::string&, std::int32_t) {
                                      throw std::runtime_error("lost");
                                  }),
                 std::runtime_error);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.IndexOfUser("b"), -1);
    EXPECT_FALSE(list.bChanged);
}

// Records 1 and 3 share "dup", and AddUserItem only ever updates the first one found. With 5 it is
// reinserted ahead of two zero counts, so the order stays 1, 2, 3, while record 3 keeps a count of
// 0.
TEST(AddUserItem, DuplicateUserIdsFindTheFirstRecord) {
    TPlayList list;
    list.AddUser(Character(1, 0, 0, "dup"), -2);
    list.AddUser(Character(2, 0, 0, "x"), -2);
    list.AddUser(Character(3, 0, 0, "dup"), -2);
    EXPECT_EQ(list.IndexOfUser("dup"), 0);
    list.AddUserItem("dup", 5, Loader().fn());
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list.At(0)->iItem, 5);
    EXPECT_EQ(list.AddUserItem("dup", 1, Loader().fn()), 0);
    EXPECT_EQ(list.At(0)->iItem, 6);
    EXPECT_EQ(list.At(2)->iItem, 0);
}

// Clear drops every record and sets iCurIndex back to -2, but keeps bFull, iCurPage and bChanged
// as they were. The list stays usable afterwards.
TEST(Clear, FreesEveryRecordAndResetsOnlyTheIndex) {
    TPlayList list;
    for (int i = 0; i < 300; ++i) list.AddUser(Character(i, i), 0);
    list.iCurIndex = 0;
    list.bFull = true;
    list.iCurPage = 2;
    list.bChanged = true;
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.iCurIndex, -2);
    EXPECT_TRUE(list.bFull);
    EXPECT_EQ(list.iCurPage, 2);
    EXPECT_TRUE(list.bChanged);
    EXPECT_EQ(list.IndexOfUser("u5"), -1);
    EXPECT_FALSE(list.At(0));
    list.AddUser(Character(7, 1), 0);
    EXPECT_EQ(Ids(list), std::vector<int>{7});
}

// Dropping a large list must not stall the window's thread.
TEST(Clear, ReleasesTheOldRecordsOnAnotherThread) {
    // The deleter reports the thread it runs on through the promise. get() blocks until the record
    // is freed, so the test waits for the release.
    std::promise<std::thread::id> freedOn;
    ReleaseLater(std::shared_ptr<void>(new int(0), [&](void* p) {
        delete static_cast<int*>(p);
        freedOn.set_value(std::this_thread::get_id());
    }));
    EXPECT_NE(freedOn.get_future().get(), std::this_thread::get_id());
}

// --- moving a whole list, ranked ---

struct MoveCase {
    const char* name;
    int moneyIndex;
    // The callback's return value decides whether the move goes on: false at this running count
    // ends it.
    int stopAfter;  // afterEach refuses at this count; 0: never
};

class MoveRanked : public testing::TestWithParam<MoveCase> {};

// The result must be what placing the first entries one by one would give.
TEST_P(MoveRanked, EqualsPlacingTheEntriesOneByOne) {
    // "from" holds 300 entries in arrival order with currency 4 = (i * 37) % 11 - 5, in the range
    // -5 to 5, so ties are common. "placed" receives the same entries one by one with AddUser, but
    // only the first stopAfter of them when a stop is set.
    const MoveCase& c = GetParam();
    constexpr int kCount = 300;
    TPlayList from, placed;
    for (int i = 0; i < kCount; ++i) {
        from.AddUser(Character(i, (i * 37) % 11 - 5, 4), -2);  // many equal values
        if (c.stopAfter == 0 || i < c.stopAfter)
            placed.AddUser(Character(i, (i * 37) % 11 - 5, 4), c.moneyIndex);
    }
    TPlayList to;
    std::vector<int> counts;
    // The callback gets the running count after each entry, so a full move reports 1 to 300 and a
    // stop at 7 reports 1 to 7.
    const bool complete = to.MoveRanked(from, c.moneyIndex, [&](int count) {
        counts.push_back(count);
        return count != c.stopAfter;
    });
    const int moved = c.stopAfter == 0 ? kCount : c.stopAfter;
    EXPECT_EQ(complete, c.stopAfter == 0);
    ASSERT_EQ(static_cast<int>(counts.size()), moved);
    for (int i = 0; i < moved; ++i) EXPECT_EQ(counts[i], i + 1);
    EXPECT_EQ(Ids(to), Ids(placed));
    // "from" ends empty even after a stop, so entries that were not moved are not left in it.
    EXPECT_EQ(from.Count(), 0);
    // The moved records are found by user id, and the list ranks new entries.
    EXPECT_EQ(to.IndexOfUser("u0"), placed.IndexOfUser("u0"));
    EXPECT_EQ(to.IndexOfUser("u" + std::to_string(kCount - 1)),
              placed.IndexOfUser("u" + std::to_string(kCount - 1)));
    EXPECT_EQ(to.AddUser(Character(999, 0, 4), c.moneyIndex),
              placed.AddUser(Character(999, 0, 4), c.moneyIndex));
}

// The stops fall after one entry, inside the first page, past the first page and at 60 with the
// order kept. A mistake in how a move hands over its pages would show as a different order.
INSTANTIATE_TEST_SUITE_P(Cases, MoveRanked,
                         testing::Values(MoveCase{"Ranked", 4, 0}, MoveCase{"KeepsOrder", -2, 0},
                                         MoveCase{"StopAfterOne", 4, 1},
                                         MoveCase{"StopWithinTheFirstPage", 4, 7},
                                         MoveCase{"StopAfterTheFirstPage", 4, 160},
                                         MoveCase{"StopKeepingOrder", -2, 60}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- randomized comparison ---

// The list as it is meant to behave, scanning from the top for every place.
class ReferenceList {
public:
    int iCurPage = 0;
    bool bChanged = false;
    std::vector<std::unique_ptr<TPlay>> items;

    // A linear scan from the top that skips every entry whose value is equal or greater, so ties
    // go behind. A negative index always appends.
    int AddUser(const TPlay& play, int index) {
        std::size_t i = 0;
        if (index >= 0) {
            while (i < items.size() && play.money[index] <= items[i]->money[index]) ++i;
        } else {
            i = items.size();
        }
        return Insert(i, std::make_unique<TPlay>(play));
    }

    // Returns the first match from the top, so with duplicate user ids the earliest record wins.
    int IndexOfUser(const std::string& id) const {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i]->sUserID == id) return static_cast<int>(i);
        }
        return -1;
    }

    // An unknown id gets a new record with newId and count. A known id's record is taken out
    // before its count grows and is then placed again by a fresh scan, so it is never compared
    // with itself.
    int AddUserItem(const std::string& id, int count, int newId) {
        std::unique_ptr<TPlay> play;
        if (const int i = IndexOfUser(id); i < 0) {
            play = std::make_unique<TPlay>();
            play->sUserID = id;
            play->iID = newId;
            play->iItem = count;
        } else {
            play = std::move(items[i]);
            items.erase(items.begin() + i);
            play->iItem += count;
        }
        std::size_t j = 0;
        while (j < items.size() && play->iItem <= items[j]->iItem) ++j;
        return Insert(j, std::move(play));
    }

private:
    // Keeps the change-flag rule. bound = iCurPage * PAGE_SIZE, and an append counts by the new
    // size while an insert counts by its position. On page 1 with 50 entries, an append makes 51 >
    // 50 and leaves the flag alone, while an insert at 50 sets it.
    int Insert(std::size_t i, std::unique_ptr<TPlay> play) {
        const bool appended = i == items.size();
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(i), std::move(play));
        const int bound = iCurPage * PAGE_SIZE;
        if (appended ? static_cast<int>(items.size()) <= bound : static_cast<int>(i) <= bound) {
            bChanged = true;
        }
        return static_cast<int>(i);
    }
};

struct RandomCase {
    unsigned seed;
    int operations;
    // A small pool makes many operations hit a user id that is already in the list.
    int userIds;     // size of the pool of user ids (duplicates when small)
    int valueRange;  // currencies and item counts drawn from -range..range
};

class RandomComparison : public testing::TestWithParam<RandomCase> {};

// Both lists get the same random operations. Rarely the ranking currency or the money/item mode
// switches, now and then a page is drawn, and the change flag is sometimes cleared. Every step
// compares the returned position, the flag and the count, and every 1000 operations and at the end
// it compares the whole order and one random record.
TEST_P(RandomComparison, SameOrderIndexesAndFlagsAsAScanFromTheTop) {
    const RandomCase& c = GetParam();
    std::mt19937 rng(c.seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    TPlayList list;
    ReferenceList reference;
    int nextId = 0;
    // Mostly one ranking at a time, as the workers fill the list, with
    // switches of ranking and arrivals mixed in to cover any order.
    int moneyIndex = pick(0, 99);
    // Even seeds start in item mode and odd seeds in money mode.
    bool itemMode = c.seed % 2 == 0;
    for (int op = 0; op < c.operations; ++op) {
        if (pick(0, 999) == 0) moneyIndex = pick(0, 99);
        if (pick(0, 999) == 0) itemMode = !itemMode;
        if (pick(0, 99) == 0) {
            const int page = pick(0, 4);
            list.iCurPage = page;
            reference.iCurPage = page;
        }
        if (pick(0, 9) == 0) {
            list.bChanged = false;
            reference.bChanged = false;
        }
        const int action = pick(0, 19);
        // Action 0 only compares find results. Action 1 always appends with index -2, in either
        // mode.
        const std::string userId = "id" + std::to_string(pick(0, c.userIds - 1));
        if (action == 0) {
            ASSERT_EQ(list.IndexOfUser(userId), reference.IndexOfUser(userId)) << "op " << op;
        } else if (!itemMode || action == 1) {
            TPlay play = Character(nextId++, 0, 0, userId);
            for (int& v : play.money) v = pick(-c.valueRange, c.valueRange);
            const int index = action == 1 ? -2 : moneyIndex;
            ASSERT_EQ(list.AddUser(play, index), reference.AddUser(play, index)) << "op " << op;
        } else {
            const int count = pick(0, c.valueRange);
            const int id = nextId++;
            // The reference runs first, so its position is known. The loader gives the real list
            // the same id the reference used.
            const int expected = reference.AddUserItem(userId, count, id);
            ASSERT_EQ(list.AddUserItem(userId, count,
                                       [&](TPlay& play, const std::string& uid, std::int32_t n) {
                                           play.sUserID = uid;
                                           play.iID = id;
                                           play.iItem = n;
                                       }),
                      expected)
                << "op " << op;
        }
        ASSERT_EQ(list.bChanged, reference.bChanged) << "op " << op;
        ASSERT_EQ(list.Count(), static_cast<int>(reference.items.size()));
        if (op % 1000 == 999 || op + 1 == c.operations) {
            std::vector<int> expected;
            for (const auto& play : reference.items) expected.push_back(play->iID);
            ASSERT_EQ(Ids(list), expected) << "op " << op;
            const int index = pick(0, list.Count() - 1);
            ASSERT_EQ(*list.At(index), *reference.items[index]);
        }
    }
}

// Seed 1 has few user ids and values from -5 to 5, so there are many ties and duplicates. Seed 2
// has distinct ids and wide values. Seed 4 lets item counts grow by up to a million per step, so
// records move far.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomComparison,
                         testing::Values(RandomCase{1, 6000, 200, 5},  // many equal values
                                         RandomCase{2, 12000, 100000, 1000000},  // deep tree
                                         RandomCase{3, 12000, 3000, 50},
                                         RandomCase{4, 12000, 2000, 1000000}));  // counts move far

}  // namespace
