// The character record TPlay and the ordered character list TPlayList that the
// workers fill and the main grid pages through, with the currency and variable
// arrays of a character and the rule that copies a blob column into them.
//
// The list is an order-statistic B-tree: placing a record, reading an entry or
// a page and finding a user id stay logarithmic (or constant) at a million
// characters, while the order, the insert indexes and the change flag are
// exactly those of a linear scan from the top of the list.
//
// Thread safety: every method locks the list; the four flags are atomics. A
// reader never sees a half-made insert. No lock is held across a database
// round trip (AddUserItem reads a new character outside the lock).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/odbc/DbValue.h"

namespace db {
class DbQuery;
}

inline constexpr int PAGE_SIZE = 50;

using TMoney = std::array<std::int32_t, 100>;    // column FLD_MONEY, 400 bytes
using TSysVar = std::array<std::uint32_t, 100>;  // column FLD_SYSVAR, 400 bytes
using TUVar = std::array<std::int32_t, 255>;     // column FLD_UVAR, 1020 bytes

// Copies a blob over the whole array when it is exactly as long as the array,
// element i from bytes 4i..4i+3, least significant byte first. Any other
// length, or NULL, leaves the array as it was. Returns whether it copied.
template <typename T, std::size_t N>
bool ApplyBlob(std::array<T, N>& values, const std::uint8_t* data, std::size_t size) {
    static_assert(sizeof(T) == 4);
    if (data == nullptr || size != N * 4) return false;
    for (std::size_t i = 0; i < N; ++i) {
        const std::uint8_t* p = data + 4 * i;
        values[i] = static_cast<T>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                   std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    }
    return true;
}

template <typename T, std::size_t N>
bool ApplyBlob(std::array<T, N>& values, const std::optional<db::Bytes>& blob) {
    return blob && ApplyBlob(values, blob->data(), blob->size());
}

// Positions of the character columns in a query's result, looked up once per
// query rather than once per row. A column missing from the result (or a
// closed query) throws db::DbError.
struct TPlayColumns {
    explicit TPlayColumns(const db::DbQuery& qry);
    int iID, iCharacter, iAccount, iUserID, iSex, iJob, iLevel, iMoney;
};

// One character row as the main grid shows it.
struct TPlay {
    std::int32_t iID = 0;
    std::string sCharacter;
    std::string sAccount;
    std::string sUserID;
    std::int32_t iSex = 0;
    std::int32_t iJob = 0;
    std::int32_t iLevel = 0;
    TMoney money{};
    std::int32_t iItem = 0;  // held count of the ranked item (0 from the page loader)

    // Reads the character with that user id from this thread's current
    // database on g_qryTmp (left open). A user id without a row keeps the
    // requested id, so repeated item rows for it add up in one entry. A failed
    // statement throws (db::DbError) and leaves the record half read.
    void LoadByUserID(const std::string& sUserID, std::int32_t iItemCount);
    // Fills the record from the query's current row; the query does not move.
    // A column missing from the result throws db::DbError.
    void LoadFromQuery(const db::DbQuery& qry, std::int32_t iItemCount);
    void LoadFromQuery(const db::DbQuery& qry, std::int32_t iItemCount,
                       const TPlayColumns& columns);

    bool operator==(const TPlay&) const = default;
};

// How AddUserItem makes the record of a user id it meets for the first time.
using TPlayLoader =
    std::function<void(TPlay& play, const std::string& sUserID, std::int32_t iItemCount)>;

// The ordered list of characters. Ordered by arrival (iCurIndex -2), by one
// currency (0..99) or by item count (-1), descending; an entry goes after
// every entry whose value is equal or greater when it is placed.
class TPlayList {
public:
    TPlayList();
    ~TPlayList();
    TPlayList(const TPlayList&) = delete;
    TPlayList& operator=(const TPlayList&) = delete;

    std::atomic<std::int32_t> iCurIndex{-2};  // -2 none, -1 item count, 0..99 currency
    std::atomic<bool> bFull{false};           // holds every character of the database
    std::atomic<std::int32_t> iCurPage{0};    // page last drawn, from 1; 0 never drawn
    std::atomic<bool> bChanged{false};        // the drawn page may be out of date

    // Places the record by currency iMoneyType (negative: at the end) and sets
    // bChanged when pages 1..iCurPage may show something new. Returns the
    // index where it now stands.
    int AddUser(TPlay play, int iMoneyType);

    // Adds iItemCount to the item count of the first record with that user id,
    // creating it with LoadByUserID the first time, and moves it to its place
    // by item count. Returns its new index. A failing load throws and leaves
    // the list unchanged.
    int AddUserItem(const std::string& sUserID, std::int32_t iItemCount);
    int AddUserItem(const std::string& sUserID, std::int32_t iItemCount, const TPlayLoader& load);

    // Frees every record; iCurIndex := -2. The other flags keep their values.
    void Clear();
    // Frees every record and places these instead, in their order, by
    // currency iMoneyType as AddUser would, in one step: a reader sees either
    // the old records or all of the new ones, never an empty list between.
    // Sets bChanged; iCurIndex keeps its value.
    void Replace(std::vector<TPlay> plays, int iMoneyType);

    // Index of the first record whose sUserID equals the text exactly
    // (case-sensitive); -1 when there is none.
    int IndexOfUser(std::string_view sUserID) const;

    int Count() const;
    std::optional<TPlay> At(int index) const;  // a copy; nullopt outside 0..Count()-1
    // Copies of the entries of page iPage (from 1); fewer or none at the end.
    std::vector<TPlay> Page(int iPage) const;
    // For the grid: the page's copies, and in the same step iCurPage := iPage
    // and bChanged cleared, so an insert racing with the draw is never lost.
    std::vector<TPlay> DrawPage(int iPage);

    // For the re-sorter: moves every record of `from` into this list, which
    // must be empty, without copying them, ranked by currency iMoneyType
    // (negative: in their order) exactly as placing them one by one in from's
    // order would rank them. They arrive in their final order, one at a time;
    // after each, afterEach(count) runs outside the lock and may end the move
    // by returning false: the list then holds the first `count` records of
    // from's order, ranked, bChanged is set, and the others are freed.
    // Returns whether every record moved. bChanged is otherwise left to the
    // caller.
    bool MoveRanked(TPlayList& from, int iMoneyType, const std::function<bool(int)>& afterEach);

private:
    struct Impl;
    mutable std::mutex m_mutex;
    std::unique_ptr<Impl> m_impl;

    void MarkPlaced(int index, int count);
    // Puts records in place of the list's own, which are freed off the
    // caller's thread.
    void ReleaseRecordsFor(std::unique_ptr<Impl> records);
};
