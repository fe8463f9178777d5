// A stop of a page load while a healthy server streams its result a row at a
// time, again and again, with every processor kept busy by spinning threads:
// the time each stop took, and the worst. Each stop comes at a different
// moment of the stream. Usage: bench_stop_healthy [stops] [spinning threads]
// (500 and one per processor by default); fails when a stop took 1.5 s or more.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Figures.h"
#include "data/uGlobal.h"
#include "data/uPlay.h"
#include "support/ProgramState.h"
#include "support/Standin.h"
#include "workers/thdLoadPlay.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kStopLimit = 1500ms;
constexpr const char* kPageStatement = "select FLD_ID, FLD_CHARACTER";

// Keeps `count` threads spinning until destroyed.
class ProcessorLoad {
public:
    explicit ProcessorLoad(unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~ProcessorLoad() {
        m_stop = true;
        for (auto& thread : m_threads) thread.join();
    }
    ProcessorLoad(const ProcessorLoad&) = delete;
    ProcessorLoad& operator=(const ProcessorLoad&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// One page load stopped `delay` after its statement reached the server; the
// stop's time in seconds, or a negative value when the load never got there.
double stopOnce(testsupport::Standin& standin, std::chrono::milliseconds delay) {
    standin.clearLog();
    g_PlayList.get()->Clear();
    NewWorker<TthdLoadPlay>().LoadPlay("", -2, *g_Info);
    const bool underWay = testsupport::WaitFor(
        [&] { return testsupport::TimesLogged(standin, kPageStatement) >= 1; }, 30s);
    if (underWay) std::this_thread::sleep_for(delay);
    const auto stoppedAt = bench::Clock::now();
    StopWorkerAndWait(*g_Info);
    return underWay ? bench::secondsSince(stoppedAt) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int stops = argc > 1 ? std::atoi(argv[1]) : 500;
    const unsigned spinners =
        argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : std::thread::hardware_concurrency();

    const std::string data = testsupport::makeTempDir();
    testsupport::createDatabase(data, "Faults", testsupport::FaultDatabaseSql(6000));
    testsupport::StandinOptions options{data};
    options.rowDelayUs = 2000;
    testsupport::Standin standin(options);
    testsupport::ProgramState program;
    if (!testsupport::ConnectThroughServerList(standin, "Faults")) {
        std::fprintf(stderr, "cannot connect to the stand-in\n");
        return 1;
    }

    const ProcessorLoad load(spinners);
    std::vector<double> times;
    int slow = 0;
    for (int i = 0; i < stops; ++i) {
        // 20 to 319 ms into the stream, a different moment each time.
        const double seconds = stopOnce(standin, std::chrono::milliseconds(20 + (i * 37) % 300));
        if (seconds < 0) {
            std::fprintf(stderr, "stop %d: the load never reached the server\n", i + 1);
            return 1;
        }
        times.push_back(seconds);
        if (seconds >= std::chrono::duration<double>(kStopLimit).count()) {
            ++slow;
            std::printf("stop %d took %.3f s\n", i + 1, seconds);
            std::fflush(stdout);
        }
    }
    std::printf(
        "%d stops, %u spinning threads, load %s: median %.3f s, worst %.3f s, %d over %.1f s\n",
        stops, spinners, bench::loadAverage().c_str(), bench::median(times),
        *std::max_element(times.begin(), times.end()), slow,
        std::chrono::duration<double>(kStopLimit).count());
    return slow == 0 ? 0 : 1;
}
