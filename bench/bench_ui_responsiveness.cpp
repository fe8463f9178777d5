// How long the main window's event loop goes without running while the
// workers do the long jobs on a game database of 1,000,000 characters: a
// plain load, a currency re-sort, an item ranking and a currency total. The
// real window and workers run, offscreen, against the stand-in; a timer
// ticking every millisecond on the main thread sees each stall as a gap
// between its ticks. Beside it a thread that only sleeps 1 ms at a time shows
// how long the machine itself holds a thread back over the same job.
//
// Usage: bench_ui_responsiveness DIR_1M
//   DIR_1M holds Game01.db from "korvane-standin seed --characters 1000000".
//   Prints one line per job; exits 0 when every job ran, whether or not its
//   target holds.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Figures.h"
#include "data/DBdm.h"
#include "data/uDBConfig.h"
#include "data/uGlobal.h"
#include "data/uPlay.h"
#include "support/Standin.h"
#include "ui/Application.h"
#include "ui/Mainfrm.h"
#include "ui/MainfrmFixture.h"
#include "ui/ServerMoneyfrm.h"

namespace {

using bench::Clock;
using bench::Unit;

constexpr int kRuns = 3;  // each figure is the median of this many runs
constexpr int kTickMs = 1;
constexpr double kStallLimitMs = 50;
constexpr double kJobTimeoutSeconds = 600;
constexpr int kRankedCurrency = 5;
// In the generated data items 1 to 20 are the popular ones: this one is held
// by about a fifth of the characters.
const QString kRankedItem = QStringLiteral("7");

struct Stall {
    double longestMs = 0;  // the longest gap between ticks, less the tick's own period
    double atSeconds = 0;  // when that gap ended, from the job's start
    double jobSeconds = 0;
    double machineMs = 0;  // the same, for a thread that only sleeps 1 ms at a time
};

// The peer: a thread that does nothing but sleep 1 ms at a time. Its longest
// gap is how long this machine itself lets a thread wait (on a virtual
// machine the host may hold a virtual processor back for tens of ms), the
// floor under any event loop's stall.
class SleeperGaps {
public:
    SleeperGaps()
        : m_thread([this] {
              auto last = Clock::now();
              while (!m_stop) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
                  const auto now = Clock::now();
                  m_longestMs = std::max(
                      m_longestMs.load(),
                      std::chrono::duration<double, std::milli>(now - last).count() - kTickMs);
                  last = now;
              }
          }) {}
    ~SleeperGaps() { stop(); }
    double stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return std::max(0.0, m_longestMs.load());
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_longestMs{0};
    std::thread m_thread;
};

// Ticks on the main thread while a job runs and keeps the longest gap.
class StallMeter {
public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }

    void start() {
        m_start = m_last = Clock::now();
        m_longest = Stall{};
        m_sleeper = std::make_unique<SleeperGaps>();
        m_timer.start();
    }

    Stall stop() {
        tick();
        m_timer.stop();
        m_longest.longestMs = std::max(0.0, m_longest.longestMs - kTickMs);
        m_longest.jobSeconds = bench::secondsSince(m_start);
        m_longest.machineMs = m_sleeper->stop();
        return m_longest;
    }

private:
    void tick() {
        const auto now = Clock::now();
        const double gapMs = std::chrono::duration<double, std::milli>(now - m_last).count();
        if (gapMs > m_longest.longestMs)
            m_longest = {gapMs, std::chrono::duration<double>(now - m_start).count(), 0, 0};
        m_last = now;
    }

    QTimer m_timer;
    Clock::time_point m_start;
    Clock::time_point m_last;
    Stall m_longest;
    std::unique_ptr<SleeperGaps> m_sleeper;
};

// Runs the event loop, as the application's own does, until done() holds.
// A job that hangs closes any modal window it opened and fails the run.
void runUntil(const std::function<bool()>& done, const char* job) {
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kTickMs);
    QElapsedTimer elapsed;
    elapsed.start();
    bool finished = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        finished = done();
        if (finished) {
            loop.quit();
        } else if (elapsed.elapsed() > kJobTimeoutSeconds * 1000) {
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    if (!finished) throw std::runtime_error(std::string(job) + " did not end");
}

Stall measure(const std::function<void()>& begin, const std::function<bool()>& done,
              const char* job) {
    StallMeter meter;
    meter.start();
    begin();
    runUntil(done, job);
    return meter.stop();
}

void require(bool holds, const std::string& what) {
    if (!holds) throw std::runtime_error(what);
}

void writeServerList(const testsupport::Standin& standin) {
    TServerList servers;
    require(
        servers.AddConfig(standin.host(), standin.portText(), fixture::kUser, fixture::kPassword),
        "cannot write the server list");
}

// The window, opened on the server list, with its one server listed.
class ListedWindow {
public:
    ListedWindow() {
        m_window.resize(1024, 700);
        m_window.show();
        fixture::DoubleClickNode(m_window, m_window.tvDB->topLevelItem(0));
        m_game = fixture::ChildNamed(m_window.tvDB->topLevelItem(0), QStringLiteral("Game01"));
        require(m_game, "the listing did not show Game01");
    }

    TfrmMain& window() { return m_window; }
    QTreeWidgetItem* game() const { return m_game; }

private:
    TfrmMain m_window;
    QTreeWidgetItem* m_game = nullptr;
};

Stall plainLoad(ListedWindow& listed) {
    TfrmMain& window = listed.window();
    const Stall stall = measure([&] { fixture::ClickNode(window, listed.game()); },
                                [&] { return fixture::LoadIdle(window); }, "the plain load");
    require(g_PlayList.get()->bFull, "the plain load did not read every character");
    return stall;
}

Stall currencyResort(TfrmMain& window) {
    const Stall stall = measure(
        [&] {
            window.seMoneyType->setValue(kRankedCurrency);
            window.actSvrMoneyRank->trigger();
        },
        [&] { return fixture::LoadIdle(window); }, "the currency re-sort");
    require(fixture::RankTitle(window) == QStringLiteral("货币%1").arg(kRankedCurrency),
            "the re-sort did not rank by the currency");
    return stall;
}

// *holders: how many characters hold the item.
Stall itemRanking(TfrmMain& window, int* holders) {
    const Stall stall = measure(
        [&] {
            window.cbbKeyType->setCurrentIndex(1);
            window.edtPlay->setText(kRankedItem);
            window.actFindPlay->trigger();
        },
        [&] { return fixture::LoadIdle(window); }, "the item ranking");
    require(fixture::RankTitle(window) == QStringLiteral("物品") + kRankedItem &&
                window.gridPlay->rowCount() > 1,
            "the item ranking listed no holder");
    *holders = g_PlayList.get()->Count();
    return stall;
}

// The total window is modal: it is opened from the event loop, as a menu
// click would, and closed once it shows the finished totals.
Stall currencyTotal(TfrmMain& window) {
    bool closed = false;
    return measure(
        [&] {
            QTimer::singleShot(0, &window, [&] {
                window.actServerMoney->trigger();
                closed = true;
            });
        },
        [&] {
            auto* totals = qobject_cast<TfrmServerMoney*>(QApplication::activeModalWidget());
            if (totals && g_Info->bFinish &&
                totals->windowTitle().contains(QStringLiteral("计算完成")))
                totals->accept();
            return closed;
        },
        "the currency total");
}

// The median run's longest stall, with every run's and where the worst fell.
void printFigure(const std::string& job, const std::vector<Stall>& runs) {
    std::vector<double> longest;
    std::vector<double> machine;
    std::string note = "median of runs:";
    for (const Stall& run : runs) {
        longest.push_back(run.longestMs);
        machine.push_back(run.machineMs);
        note += " " + bench::formatValue(run.longestMs, Unit::Milliseconds);
    }
    note += "; a thread that only sleeps waited up to " +
            bench::formatValue(bench::median(machine), Unit::Milliseconds) + " (median)";
    const Stall& worst =
        *std::max_element(runs.begin(), runs.end(),
                          [](const auto& a, const auto& b) { return a.longestMs < b.longestMs; });
    char where[96];
    std::snprintf(where, sizeof where, "; the worst ended %.2f s into a %.2f s job",
                  worst.atSeconds, worst.jobSeconds);
    bench::printLimitFigure("longest event-loop stall, " + job + " 1M", bench::median(longest),
                            Unit::Milliseconds, kStallLimitMs, note + where);
}

int run(const std::string& dataDir) {
    testsupport::Standin standin(testsupport::StandinOptions{dataDir});
    std::printf("== main window on 1M characters (%s, served on %s:%s, load average %s)\n",
                dataDir.c_str(), standin.host().c_str(), standin.portText().c_str(),
                bench::loadAverage().c_str());
    std::fflush(stdout);
    writeServerList(standin);
    ListedWindow listed;
    TfrmMain& window = listed.window();

    // As an operator goes on: each job replaces the list the one before left,
    // the first load excepted, which starts on an empty one.
    std::vector<Stall> loads, resorts, rankings, totals;
    int holders = 0;
    for (int i = 0; i < kRuns; ++i) {
        loads.push_back(plainLoad(listed));
        resorts.push_back(currencyResort(window));
        rankings.push_back(itemRanking(window, &holders));
        totals.push_back(currencyTotal(window));
    }
    printFigure("plain load", loads);
    printFigure("currency re-sort", resorts);
    printFigure("item ranking (item " + kRankedItem.toStdString() + ", " + std::to_string(holders) +
                    " holders)",
                rankings);
    printFigure("currency total", totals);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    TApplication::setQuitOnLastWindowClosed(false);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR_1M\n", argv[0]);
        return 2;
    }
    try {
        QDir::setCurrent(QString::fromStdString(testsupport::makeTempDir()));
        TdmDB dmDB;
        return run(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_ui_responsiveness: %s\n", e.what());
        return 1;
    }
}
