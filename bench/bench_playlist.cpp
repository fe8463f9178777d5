// Character list figures: placing 1,000,000 characters ranked by a currency
// against placing them in arrival order, item additions over many user ids,
// and reading a page. Target: ranked placement at most 3x arrival order.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "data/uPlay.h"

namespace {

using Clock = std::chrono::steady_clock;

// Total nanoseconds over the operation count, which must be nonzero.
double NanosecondsPer(Clock::time_point start, long long operations) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(operations);
}

// Each character gets id i, user id "user" + i and a random value from -1,000,000 to 100,000,000
// in money[moneyIndex]; the fixed seed repeats the values on every run.
std::vector<TPlay> MakeCharacters(int count, int moneyIndex, std::mt19937& rng) {
    std::uniform_int_distribution<std::int32_t> value(-1000000, 100000000);
    std::vector<TPlay> characters(count);
    for (int i = 0; i < count; ++i) {
        characters[i].iID = i;
        characters[i].sUserID = "user" + std::to_string(i);
        characters[i].money[moneyIndex] = value(rng);
    }
    return characters;
}

// Takes the vector by value, so each run places its own copy; the copy is made before the clock
// starts, and the elements are moved in one by one.
double PlaceAll(std::vector<TPlay> characters, int moneyIndex) {
    TPlayList list;
    list.iCurPage = 1;
    const auto start = Clock::now();
    for (TPlay& play : characters) list.AddUser(std::move(play), moneyIndex);
    return NanosecondsPer(start, static_cast<long long>(characters.size()));
}

}  // namespace

int main() {
    constexpr int kCharacters = 1'000'000;
    constexpr int kMoneyIndex = 4;
    std::mt19937 rng(20240101);
    const std::vector<TPlay> characters = MakeCharacters(kCharacters, kMoneyIndex, rng);

    // Both runs place copies of the same characters, so only the money index passed differs
    // between them.
    const double arrival = PlaceAll(characters, -2);
    const double ranked = PlaceAll(characters, kMoneyIndex);
    std::printf(
        "placement of %d characters: arrival order %.0f ns, ranked by currency %.0f ns "
        "per placement, ratio %.2f (target <= 3)\n",
        kCharacters, arrival, ranked, ranked / arrival);

    constexpr int kAdditions = 200'000;
    constexpr int kUserIds = 100'000;
    TPlayList items;
    items.iCurPage = 1;
    std::uniform_int_distribution<int> userId(0, kUserIds - 1);
    std::uniform_int_distribution<int> held(1, 50);
    const TPlayLoader load = [](TPlay& play, const std::string& id, std::int32_t count) {
        play.sUserID = id;
        play.iItem = count;
    };
    const auto itemStart = Clock::now();
    for (int i = 0; i < kAdditions; ++i) {
        // User ids are drawn uniformly from 100,000, so over 200,000 additions many ids recur.
        items.AddUserItem("user" + std::to_string(userId(rng)), held(rng), load);
    }
    std::printf("item additions: %d over %d user ids, %.0f ns per addition, %d characters\n",
                kAdditions, kUserIds, NanosecondsPer(itemStart, kAdditions), items.Count());

    TPlayList pages;
    for (const TPlay& play : characters) pages.AddUser(play, kMoneyIndex);
    constexpr int kReads = 10'000;
    // Pages run from 1 to 1,000,000 / PAGE_SIZE, each drawn at random for every read.
    std::uniform_int_distribution<int> page(1, kCharacters / PAGE_SIZE);
    const auto pageStart = Clock::now();
    std::size_t rows = 0;
    // The page sizes are summed and printed, so each read's result is used.
    for (int i = 0; i < kReads; ++i) rows += pages.Page(page(rng)).size();
    std::printf("page of %d from %d characters: %.0f ns per page (%zu rows read)\n", PAGE_SIZE,
                kCharacters, NanosecondsPer(pageStart, kReads), rows);
    return 0;
}
