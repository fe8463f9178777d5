// The character record and the character list: a counted B-tree whose inner
// nodes also keep the smallest sort key below each child, so "the first entry
// whose value is smaller" (the place a linear scan from the top would find)
// is one descent, whatever order the list holds.
#include "data/uPlay.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "data/uDB.h"
#include "data/uGlobal.h"
#include "data/uReleaseLater.h"
#include "platform/odbc/DbQuery.h"

TPlayColumns::TPlayColumns(const db::DbQuery& qry)
    : iID(qry.requireField("FLD_ID")),
      iCharacter(qry.requireField("FLD_CHARACTER")),
      iAccount(qry.requireField("FLD_ACCOUNT")),
      iUserID(qry.requireField("FLD_USERID")),
      iSex(qry.requireField("FLD_SEX")),
      iJob(qry.requireField("FLD_JOB")),
      iLevel(qry.requireField("FLD_LEVEL")),
      iMoney(qry.requireField("FLD_MONEY")) {}

void TPlay::LoadFromQuery(const db::DbQuery& qry, std::int32_t iItemCount) {
    LoadFromQuery(qry, iItemCount, TPlayColumns(qry));
}

void TPlay::LoadFromQuery(const db::DbQuery& qry, std::int32_t iItemCount,
                          const TPlayColumns& columns) {
    iID = qry.asInt(columns.iID);
    sCharacter = qry.asString(columns.iCharacter);
    sAccount = qry.asString(columns.iAccount);
    sUserID = qry.asString(columns.iUserID);
    iSex = qry.asInt(columns.iSex);
    iJob = qry.asInt(columns.iJob);
    iLevel = qry.asInt(columns.iLevel);
    iItem = iItemCount;
    if (const auto blob = qry.bytesView(columns.iMoney))
        ApplyBlob(money, blob->data(), blob->size());
}

void TPlay::LoadByUserID(const std::string& sUserIDWanted, std::int32_t iItemCount) {
    OpenQuery(*g_qryTmp,
              "select FLD_ID, FLD_CHARACTER, FLD_ACCOUNT, FLD_USERID, FLD_SEX, FLD_JOB, "
              "FLD_LEVEL, FLD_MONEY from dbo.TBL_CHARACTER where FLD_USERID=" +
                  QuotedStr(sUserIDWanted) + " ");
    LoadFromQuery(*g_qryTmp, iItemCount);
    if (g_qryTmp->active() && g_qryTmp->eof()) sUserID = sUserIDWanted;
}

namespace {

constexpr int kLeafCap = 128;
constexpr int kInnerCap = 64;
constexpr int kKeyItem = -1;  // sort key: iItem
constexpr int kKeyNone = -2;  // no sort key yet
constexpr std::int32_t kNoMin = std::numeric_limits<std::int32_t>::max();

struct Leaf;
struct Inner;

struct Record {
    explicit Record(TPlay p) : play(std::move(p)) {}
    TPlay play;
    Leaf* leaf = nullptr;
    Record* nextSameId = nullptr;  // further records with the same user id
};

struct Node {
    explicit Node(bool leaf) : isLeaf(leaf) {}
    virtual ~Node() = default;
    Inner* parent = nullptr;
    const bool isLeaf;
    int n = 0;
};

struct Leaf : Node {
    Leaf() : Node(true) {}
    Leaf* next = nullptr;
    Leaf* prev = nullptr;
    std::array<std::int32_t, kLeafCap> keys{};
    std::array<std::unique_ptr<Record>, kLeafCap> recs;
};

struct Inner : Node {
    Inner() : Node(false) {}
    std::array<int, kInnerCap> counts{};
    std::array<std::int32_t, kInnerCap> mins{};
    std::array<std::unique_ptr<Node>, kInnerCap> kids;
};

Leaf* asLeaf(Node* node) { return static_cast<Leaf*>(node); }
Inner* asInner(Node* node) { return static_cast<Inner*>(node); }

int slotOf(const Inner* parent, const Node* child) {
    // Appends walk up the right edge; try the last slot first.
    if (parent->kids[parent->n - 1].get() == child) return parent->n - 1;
    int s = 0;
    while (parent->kids[s].get() != child) ++s;
    return s;
}

int countOf(Node* node) {
    if (node->isLeaf) return node->n;
    const Inner* in = asInner(node);
    int sum = 0;
    for (int c = 0; c < in->n; ++c) sum += in->counts[c];
    return sum;
}

std::int32_t minOf(Node* node) {
    std::int32_t m = kNoMin;
    if (node->isLeaf) {
        const Leaf* leaf = asLeaf(node);
        for (int i = 0; i < leaf->n; ++i) m = std::min(m, leaf->keys[i]);
    } else {
        const Inner* in = asInner(node);
        for (int c = 0; c < in->n; ++c) m = std::min(m, in->mins[c]);
    }
    return m;
}

// What AddUser places by: a currency, or the end for a negative index.
int placedBy(int iMoneyType) { return iMoneyType < 0 ? kKeyNone : iMoneyType; }

std::int32_t keyOf(const TPlay& play, int kind) {
    if (kind >= 0) return play.money[kind];
    return kind == kKeyItem ? play.iItem : 0;
}

}  // namespace

struct TPlayList::Impl {
    std::unique_ptr<Node> root = std::make_unique<Leaf>();
    int size = 0;
    int keyKind = kKeyNone;
    // Each user id to one of its records; the others hang on nextSameId.
    // Built on the first find only, so a plain load never pays for it.
    std::unordered_map<std::string_view, Record*> byId;
    bool indexed = false;

    std::pair<Leaf*, int> locate(int index) const {
        Node* node = root.get();
        while (!node->isLeaf) {
            Inner* in = asInner(node);
            int c = 0;
            while (c < in->n - 1 && index >= in->counts[c]) index -= in->counts[c++];
            node = in->kids[c].get();
        }
        return {asLeaf(node), index};
    }

    // A place in the list: its index, and the leaf and offset it is found at.
    struct Spot {
        int index;
        Leaf* leaf;
        int off;
    };

    // The first entry whose key is smaller than v; the end when none is.
    Spot firstLess(std::int32_t v) const {
        Node* node = root.get();
        if (minOf(node) >= v) return end();
        int base = 0;
        while (!node->isLeaf) {
            Inner* in = asInner(node);
            int c = 0;
            while (in->mins[c] >= v) base += in->counts[c++];
            node = in->kids[c].get();
        }
        Leaf* leaf = asLeaf(node);
        int i = 0;
        while (leaf->keys[i] >= v) ++i;
        return {base + i, leaf, i};
    }

    // After the last entry, reached along the right edge.
    Spot end() const {
        Node* node = root.get();
        while (!node->isLeaf) node = asInner(node)->kids[asInner(node)->n - 1].get();
        return {size, asLeaf(node), node->n};
    }

    int indexOf(const Record* rec) const {
        const Leaf* leaf = rec->leaf;
        int index = 0;
        while (leaf->recs[index].get() != rec) ++index;
        for (const Node* c = leaf; c->parent != nullptr; c = c->parent) {
            const Inner* p = c->parent;
            for (int s = 0, end = slotOf(p, c); s < end; ++s) index += p->counts[s];
        }
        return index;
    }

    void setRoot(std::unique_ptr<Node> node) {
        node->parent = nullptr;
        root = std::move(node);
    }

    // Puts right into left's parent just after left. The parent's total and
    // smallest key do not change, so nothing above it needs fixing.
    void insertChildAfter(Node* left, std::unique_ptr<Node> right) {
        if (left->parent == nullptr) {
            auto top = std::make_unique<Inner>();
            left->parent = top.get();
            top->kids[0] = std::move(root);
            top->n = 1;
            root = std::move(top);
        }
        Inner* p = left->parent;
        if (p->n == kInnerCap) {
            Inner* upper = splitInner(p);
            if (left->parent == upper) p = upper;
        }
        const int s = slotOf(p, left);
        for (int k = p->n; k > s + 1; --k) {
            p->kids[k] = std::move(p->kids[k - 1]);
            p->counts[k] = p->counts[k - 1];
            p->mins[k] = p->mins[k - 1];
        }
        right->parent = p;
        p->kids[s + 1] = std::move(right);
        ++p->n;
        for (int k : {s, s + 1}) {
            p->counts[k] = countOf(p->kids[k].get());
            p->mins[k] = minOf(p->kids[k].get());
        }
    }

    Inner* splitInner(Inner* in) {
        auto upper = std::make_unique<Inner>();
        const int half = in->n / 2;
        for (int k = half; k < in->n; ++k) {
            const int j = k - half;
            upper->kids[j] = std::move(in->kids[k]);
            upper->kids[j]->parent = upper.get();
            upper->counts[j] = in->counts[k];
            upper->mins[j] = in->mins[k];
        }
        upper->n = in->n - half;
        in->n = half;
        Inner* result = upper.get();
        insertChildAfter(in, std::move(upper));
        return result;
    }

    Leaf* splitLeaf(Leaf* leaf) {
        auto upper = std::make_unique<Leaf>();
        const int half = leaf->n / 2;
        for (int k = half; k < leaf->n; ++k) {
            const int j = k - half;
            upper->keys[j] = leaf->keys[k];
            upper->recs[j] = std::move(leaf->recs[k]);
            upper->recs[j]->leaf = upper.get();
        }
        upper->n = leaf->n - half;
        leaf->n = half;
        upper->next = leaf->next;
        upper->prev = leaf;
        if (leaf->next != nullptr) leaf->next->prev = upper.get();
        leaf->next = upper.get();
        Leaf* result = upper.get();
        insertChildAfter(leaf, std::move(upper));
        return result;
    }

    void insertAt(Spot spot, std::unique_ptr<Record> rec, std::int32_t key) {
        auto [index, leaf, off] = spot;
        if (leaf->n == kLeafCap) {
            Leaf* upper = splitLeaf(leaf);
            if (off > leaf->n) {
                off -= leaf->n;
                leaf = upper;
            }
        }
        for (int k = leaf->n; k > off; --k) {
            leaf->keys[k] = leaf->keys[k - 1];
            leaf->recs[k] = std::move(leaf->recs[k - 1]);
        }
        rec->leaf = leaf;
        leaf->keys[off] = key;
        leaf->recs[off] = std::move(rec);
        ++leaf->n;
        ++size;
        for (Node* c = leaf; c->parent != nullptr; c = c->parent) {
            Inner* p = c->parent;
            const int s = slotOf(p, c);
            ++p->counts[s];
            p->mins[s] = std::min(p->mins[s], key);
        }
    }

    std::unique_ptr<Record> erase(Record* target) {
        Leaf* leaf = target->leaf;
        int off = 0;
        while (leaf->recs[off].get() != target) ++off;
        std::unique_ptr<Record> rec = std::move(leaf->recs[off]);
        for (int k = off; k + 1 < leaf->n; ++k) {
            leaf->keys[k] = leaf->keys[k + 1];
            leaf->recs[k] = std::move(leaf->recs[k + 1]);
        }
        --leaf->n;
        --size;
        rec->leaf = nullptr;

        Node* c = leaf;
        while (c->parent != nullptr) {
            Inner* p = c->parent;
            const int s = slotOf(p, c);
            if (c->n == 0) {
                if (c->isLeaf) unlinkLeaf(asLeaf(c));
                for (int k = s; k + 1 < p->n; ++k) {
                    p->kids[k] = std::move(p->kids[k + 1]);
                    p->counts[k] = p->counts[k + 1];
                    p->mins[k] = p->mins[k + 1];
                }
                p->kids[--p->n].reset();
            } else {
                --p->counts[s];
                p->mins[s] = minOf(c);
            }
            c = p;
        }
        while (!root->isLeaf && root->n <= 1) {
            if (root->n == 0) {
                root = std::make_unique<Leaf>();
            } else {
                setRoot(std::move(asInner(root.get())->kids[0]));
            }
        }
        return rec;
    }

    static void unlinkLeaf(Leaf* leaf) {
        if (leaf->prev != nullptr) leaf->prev->next = leaf->next;
        if (leaf->next != nullptr) leaf->next->prev = leaf->prev;
    }

    // The sort key of every entry follows what the list is placed by.
    void useKey(int kind) {
        if (kind == keyKind) return;
        keyKind = kind;
        for (Leaf* leaf = locate(0).first; leaf != nullptr; leaf = leaf->next) {
            for (int i = 0; i < leaf->n; ++i) leaf->keys[i] = keyOf(leaf->recs[i]->play, kind);
        }
        refreshMins(root.get());
    }

    static std::int32_t refreshMins(Node* node) {
        if (node->isLeaf) return minOf(node);
        Inner* in = asInner(node);
        for (int c = 0; c < in->n; ++c) in->mins[c] = refreshMins(in->kids[c].get());
        return minOf(node);
    }

    void linkId(Record* rec) {
        if (!indexed) return;
        auto [it, added] = byId.try_emplace(rec->play.sUserID, rec);
        if (!added) {
            rec->nextSameId = it->second->nextSameId;
            it->second->nextSameId = rec;
        }
    }

    void unlinkId(Record* rec) {
        if (!indexed) return;
        auto it = byId.find(rec->play.sUserID);
        if (it->second == rec) {
            Record* next = rec->nextSameId;
            byId.erase(it);
            if (next != nullptr) byId.emplace(next->play.sUserID, next);
        } else {
            Record* prev = it->second;
            while (prev->nextSameId != rec) prev = prev->nextSameId;
            prev->nextSameId = rec->nextSameId;
        }
        rec->nextSameId = nullptr;
    }

    // The record with that id that stands first in the list.
    Record* firstWithId(std::string_view id) {
        if (!indexed) {
            indexed = true;
            byId.reserve(size);
            for (Leaf* leaf = locate(0).first; leaf != nullptr; leaf = leaf->next) {
                for (int i = 0; i < leaf->n; ++i) linkId(leaf->recs[i].get());
            }
        }
        auto it = byId.find(id);
        if (it == byId.end()) return nullptr;
        Record* best = it->second;
        if (best->nextSameId == nullptr) return best;
        int bestIndex = indexOf(best);
        for (Record* r = best->nextSameId; r != nullptr; r = r->nextSameId) {
            const int index = indexOf(r);
            if (index < bestIndex) {
                best = r;
                bestIndex = index;
            }
        }
        return best;
    }

    // Inserts where a scan from the top by that key would (kind -1: item
    // count; 0..99: currency; anything else: at the end).
    int place(std::unique_ptr<Record> rec, int kind) {
        const bool ranked =
            kind == kKeyItem || (kind >= 0 && kind < static_cast<int>(TMoney{}.size()));
        if (ranked) useKey(kind);
        const std::int32_t key = keyOf(rec->play, keyKind);
        const Spot spot = ranked ? firstLess(key) : end();
        insertAt(spot, std::move(rec), key);
        return spot.index;
    }

    // key: the record's sort key by keyKind, known to the caller.
    void append(std::unique_ptr<Record> rec, std::int32_t key) {
        linkId(rec.get());
        insertAt(end(), std::move(rec), key);
    }

    // Every record, in list order; the list is left empty.
    std::vector<std::unique_ptr<Record>> takeAll() {
        std::vector<std::unique_ptr<Record>> all;
        all.reserve(static_cast<std::size_t>(size));
        for (Leaf* leaf = locate(0).first; leaf != nullptr; leaf = leaf->next) {
            for (int i = 0; i < leaf->n; ++i) {
                // leaf is set again when the record is inserted.
                if (indexed) leaf->recs[i]->nextSameId = nullptr;
                all.push_back(std::move(leaf->recs[i]));
            }
        }
        root = std::make_unique<Leaf>();
        size = 0;
        byId.clear();
        indexed = false;
        return all;
    }

    int placeNew(TPlay play, int kind) {
        auto rec = std::make_unique<Record>(std::move(play));
        linkId(rec.get());
        return place(std::move(rec), kind);
    }

    std::vector<TPlay> page(int iPage) const {
        std::vector<TPlay> rows;
        if (iPage < 1) return rows;
        const long long start = static_cast<long long>(iPage - 1) * PAGE_SIZE;
        if (start >= size) return rows;
        auto [leaf, off] = locate(static_cast<int>(start));
        rows.reserve(PAGE_SIZE);
        while (leaf != nullptr && static_cast<int>(rows.size()) < PAGE_SIZE) {
            if (off < leaf->n) {
                rows.push_back(leaf->recs[off++]->play);
            } else {
                leaf = leaf->next;
                off = 0;
            }
        }
        return rows;
    }
};

TPlayList::TPlayList() : m_impl(std::make_unique<Impl>()) {}
TPlayList::~TPlayList() = default;

void TPlayList::MarkPlaced(int index, int count) {
    const long long bound = static_cast<long long>(iCurPage.load()) * PAGE_SIZE;
    const bool appended = index == count - 1;
    if (appended ? count <= bound : index <= bound) bChanged = true;
}

int TPlayList::AddUser(TPlay play, int iMoneyType) {
    std::lock_guard lock(m_mutex);
    const int index = m_impl->placeNew(std::move(play), placedBy(iMoneyType));
    MarkPlaced(index, m_impl->size);
    return index;
}

int TPlayList::AddUserItem(const std::string& sUserID, std::int32_t iItemCount) {
    return AddUserItem(sUserID, iItemCount,
                       [](TPlay& play, const std::string& id, std::int32_t count) {
                           play.LoadByUserID(id, count);
                       });
}

int TPlayList::AddUserItem(const std::string& sUserID, std::int32_t iItemCount,
                           const TPlayLoader& load) {
    std::unique_lock lock(m_mutex);
    int index;
    if (Record* found = m_impl->firstWithId(sUserID)) {
        std::unique_ptr<Record> rec = m_impl->erase(found);
        // Saturates instead of wrapping round to a negative count.
        const std::int64_t sum = std::int64_t{rec->play.iItem} + iItemCount;
        rec->play.iItem = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()));
        index = m_impl->place(std::move(rec), kKeyItem);
    } else {
        // The database round trip runs without the lock, so the grid can draw.
        lock.unlock();
        TPlay play;
        load(play, sUserID, iItemCount);
        lock.lock();
        index = m_impl->placeNew(std::move(play), kKeyItem);
    }
    MarkPlaced(index, m_impl->size);
    return index;
}

void TPlayList::ReleaseRecordsFor(std::unique_ptr<Impl> records) {
    std::unique_ptr<Impl> old;
    {
        std::lock_guard lock(m_mutex);
        old = std::exchange(m_impl, std::move(records));
    }
    // Freeing a million records takes a third of a second: not on the
    // caller's thread, which may be the window's.
    ReleaseLater(std::move(old));
}

void TPlayList::Clear() {
    ReleaseRecordsFor(std::make_unique<Impl>());
    iCurIndex = -2;
}

void TPlayList::Replace(std::vector<TPlay> plays, int iMoneyType) {
    auto records = std::make_unique<Impl>();
    for (TPlay& play : plays) records->placeNew(std::move(play), placedBy(iMoneyType));
    ReleaseRecordsFor(std::move(records));
    // After the swap: a draw between the two then only draws once more.
    bChanged = true;
}

int TPlayList::IndexOfUser(std::string_view sUserID) const {
    std::lock_guard lock(m_mutex);
    const Record* rec = m_impl->firstWithId(sUserID);
    return rec == nullptr ? -1 : m_impl->indexOf(rec);
}

int TPlayList::Count() const {
    std::lock_guard lock(m_mutex);
    return m_impl->size;
}

std::optional<TPlay> TPlayList::At(int index) const {
    std::lock_guard lock(m_mutex);
    if (index < 0 || index >= m_impl->size) return std::nullopt;
    auto [leaf, off] = m_impl->locate(index);
    return leaf->recs[off]->play;
}

std::vector<TPlay> TPlayList::Page(int iPage) const {
    std::lock_guard lock(m_mutex);
    return m_impl->page(iPage);
}

std::vector<TPlay> TPlayList::DrawPage(int iPage) {
    std::lock_guard lock(m_mutex);
    std::vector<TPlay> rows = m_impl->page(iPage);
    iCurPage = iPage;
    bChanged = false;
    return rows;
}

bool TPlayList::MoveRanked(TPlayList& from, int iMoneyType,
                           const std::function<bool(int)>& afterEach) {
    const bool ranked = iMoneyType >= 0 && iMoneyType < static_cast<int>(TMoney{}.size());
    {
        std::lock_guard lock(m_mutex);
        if (m_impl->size != 0) throw std::logic_error("MoveRanked needs an empty list");
        m_impl->useKey(ranked ? iMoneyType : kKeyNone);
    }
    std::vector<std::unique_ptr<Record>> records;
    {
        std::lock_guard lock(from.m_mutex);
        records = from.m_impl->takeAll();
    }
    // Descending by the key, equal keys in from's order: where placing each
    // record after every one that is equal or greater would put it.
    struct Entry {
        std::int32_t key;
        std::uint32_t origin;
    };
    // The records lie in memory in no relation to the list's order (after an
    // earlier ranking), so each is fetched ahead of its turn.
    constexpr std::size_t kAhead = 16;
    std::vector<Entry> order(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (ranked && i + kAhead < records.size())
            __builtin_prefetch(&records[i + kAhead]->play.money[iMoneyType]);
        order[i] = {ranked ? keyOf(records[i]->play, iMoneyType) : 0,
                    static_cast<std::uint32_t>(i)};
    }
    std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key > b.key : a.origin < b.origin;
    });
    // Put in their final order in one pass, so that the loop below, which
    // locks for every record, reads them one after another.
    std::vector<std::unique_ptr<Record>> ranking(records.size());
    for (std::size_t i = 0; i < order.size(); ++i) ranking[i] = std::move(records[order[i].origin]);
    records.clear();

    for (std::size_t i = 0; i < ranking.size(); ++i) {
        if (i + kAhead < ranking.size()) __builtin_prefetch(&ranking[i + kAhead]->leaf, 1);
        int count;
        {
            std::lock_guard lock(m_mutex);
            m_impl->append(std::move(ranking[i]), order[i].key);
            count = m_impl->size;
        }
        if (afterEach(count)) continue;

        // Stopped: the list holds the top of the whole ranking so far; keep
        // instead the first `count` records of from's order, in their ranking.
        std::lock_guard lock(m_mutex);
        std::vector<std::unique_ptr<Record>> moved = m_impl->takeAll();
        for (std::size_t j = 0; j < moved.size(); ++j) ranking[j] = std::move(moved[j]);
        for (std::size_t j = 0; j < ranking.size(); ++j)
            if (order[j].origin < static_cast<std::uint32_t>(count))
                m_impl->append(std::move(ranking[j]), order[j].key);
        bChanged = true;
        return false;
    }
    return true;
}
