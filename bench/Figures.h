// Timing, memory readings and the one-line report of a benchmark figure:
// the value, the peer its target is set against, the ratio, the target and
// PASS or MISS, then any further peer with its ratio.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when absent.
inline long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
    return 0;
}

// The one-minute load average: figures taken on a busy machine are noisy.
inline std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string first;
    file >> first;
    return first.empty() ? "unknown" : first;
}

enum class Unit { Seconds, Milliseconds, MiB };

inline std::string formatValue(double value, Unit unit) {
    char text[64];
    switch (unit) {
        case Unit::Seconds:
            std::snprintf(text, sizeof text, "%.3f s", value);
            break;
        case Unit::Milliseconds:
            std::snprintf(text, sizeof text, "%.1f ms", value);
            break;
        case Unit::MiB:
            std::snprintf(text, sizeof text, "%.0f MiB", value);
            break;
    }
    return text;
}

struct Peer {
    std::string name;
    double value = 0;  // in the figure's unit
};

inline std::string peerText(const Peer& peer, double value, Unit unit) {
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f", value / peer.value);
    return peer.name + " " + formatValue(peer.value, unit) + "  ratio " + ratio;
}

// A figure whose target is a ratio to a peer. Returns whether it holds.
inline bool printRatioFigure(const std::string& label, double value, Unit unit, const Peer& peer,
                             double limit, const std::optional<Peer>& also = std::nullopt) {
    const bool pass = value <= limit * peer.value;
    std::string line = label + ": " + formatValue(value, unit) + "  " + peerText(peer, value, unit);
    char target[48];
    std::snprintf(target, sizeof target, " (target <= %g)  %s", limit, pass ? "PASS" : "MISS");
    line += target;
    if (also) line += "  |  " + peerText(*also, value, unit);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return pass;
}

inline std::string limitText(double value, Unit unit, double limit) {
    return " (target <= " + formatValue(limit, unit) + ")  " + (value <= limit ? "PASS" : "MISS");
}

// A figure whose target is an absolute bound, shown beside a peer's value.
inline bool printLimitFigure(const std::string& label, double value, Unit unit, double limit,
                             const Peer& peer, const std::optional<Peer>& also = std::nullopt) {
    std::string line = label + ": " + formatValue(value, unit) + "  " +
                       peerText(peer, value, unit) + limitText(value, unit, limit);
    if (also) line += "  |  " + peerText(*also, value, unit);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return value <= limit;
}

// A figure whose target is an absolute bound with no peer to set it against;
// the note tells how it was taken.
inline bool printLimitFigure(const std::string& label, double value, Unit unit, double limit,
                             const std::string& note) {
    const std::string line =
        label + ": " + formatValue(value, unit) + limitText(value, unit, limit) + "  |  " + note;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return value <= limit;
}

}  // namespace bench
