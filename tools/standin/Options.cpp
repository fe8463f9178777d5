// Command-line parsing.
#include "Options.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace standin {

const char* const kUsage =
    "usage: korvane-standin --data DIR --login USER:PASSWORD [--login ...] [--port N]\n"
    "                       [--log FILE] [--login-log FILE] [--row-delay-us N]\n"
    "                       [--fault error|silent|close|hang:ROWS:TEXT [--fault ...]]\n"
    "                       [--fault-message TEXT] [--after-select TEXT:SQL]\n"
    "       korvane-standin seed --out DIR [--characters N] [--random-seed S]\n"
    "       korvane-standin --help\n";

namespace {

// Parses the whole of text as a signed decimal and requires it to lie from min to max, both
// included. std::stoll throws when there are no digits or the value overflows; the catch sets used
// to 0 so the check below turns that into the same invalid_argument as any other bad number,
// naming the option.
long long number(const std::string& option, const std::string& text, long long min, long long max) {
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // used != text.size() rejects trailing characters, as in "12x". The empty test is needed on
    // its own: stoll throws on an empty text, the catch leaves used at 0, and that equals the
    // size, so nothing else would reject it.
    if (used != text.size() || text.empty() || value < min || value > max)
        throw std::invalid_argument(option + " needs a number from " + std::to_string(min) +
                                    " to " + std::to_string(max) + ", not '" + text + "'");
    return value;
}

// KIND:ROWS:TEXT; TEXT may hold colons of its own.
Fault parseFault(const std::string& text) {
    const auto first = text.find(':');
    // The second colon is searched only after the first, so a text with one colon or none leaves
    // second at npos. Requiring second + 1 < size also demands a non-empty TEXT.
    const auto second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos || second + 1 == text.size())
        throw std::invalid_argument("--fault needs KIND:ROWS:TEXT");
    Fault fault;
    const std::string kind = text.substr(0, first);
    if (kind == "error")
        fault.kind = Fault::Kind::Error;
    else if (kind == "silent")
        fault.kind = Fault::Kind::Silent;
    else if (kind == "close")
        fault.kind = Fault::Kind::Close;
    else if (kind == "hang")
        fault.kind = Fault::Kind::Hang;
    else
        throw std::invalid_argument("--fault kind is error, silent, close or hang, not '" + kind +
                                    "'");
    // For "error:250:select name", ROWS is the text between the two colons, "250", and match is
    // "select name"; any further colons stay in match. An empty ROWS, as in "close::x", fails in
    // number().
    fault.afterRows = static_cast<std::uint64_t>(
        number("--fault", text.substr(first + 1, second - first - 1), 0, 1LL << 40));
    fault.match = text.substr(second + 1);
    return fault;
}

// TEXT:SQL; TEXT has no colon, SQL may.
AfterSelect parseAfterSelect(const std::string& text) {
    const auto colon = text.find(':');
    // Only the first colon splits, so "players:update t set a=':'" gives match "players" and keeps
    // the colon in the SQL. Empty TEXT and empty SQL are both rejected.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        throw std::invalid_argument("--after-select needs TEXT:SQL");
    return {text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    // --help is looked for before any parsing, so it wins even beside unknown options or where it
    // stands as another option's value.
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        line.help = true;
        return line;
    }
    std::size_t i = 0;
    std::string faultMessage;  // for every error fault, wherever it stands
    // seed switches modes only as the first argument. After that, options of the other mode fall
    // through to "unknown option".
    if (!args.empty() && args[0] == "seed") {
        line.seed = true;
        i = 1;
    }
    // The lambda moves i onto the value and returns it, and the loop's own ++i then steps past it.
    // An option in last place has no value and throws.
    auto value = [&](const std::string& option) -> const std::string& {
        if (i + 1 >= args.size()) throw std::invalid_argument(option + " needs a value");
        return args[++i];
    };
    for (; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (line.seed && option == "--out") {
            line.seedOptions.outDir = value(option);
        } else if (line.seed && option == "--characters") {
            line.seedOptions.characters =
                static_cast<int>(number(option, value(option), 0, 100'000'000));
        } else if (line.seed && option == "--random-seed") {
            line.seedOptions.randomSeed =
                static_cast<std::uint64_t>(number(option, value(option), 0, 1LL << 62));
        } else if (!line.seed && option == "--data") {
            line.serve.dataDir = value(option);
        } else if (!line.seed && option == "--login") {
            const std::string& pair = value(option);
            // The split is at the first colon only. "sa:a:b" gives user "sa" with password "a:b",
            // and "sa:" gives an empty password. An empty user is rejected.
            const auto colon = pair.find(':');
            if (colon == std::string::npos || colon == 0)
                throw std::invalid_argument("--login needs USER:PASSWORD");
            line.serve.logins.emplace_back(pair.substr(0, colon), pair.substr(colon + 1));
        } else if (!line.seed && option == "--port") {
            line.serve.port = static_cast<int>(number(option, value(option), 0, 65535));
        } else if (!line.seed && option == "--log") {
            line.serve.logFile = value(option);
        } else if (!line.seed && option == "--login-log") {
            line.serve.loginLogFile = value(option);
        } else if (!line.seed && option == "--row-delay-us") {
            line.serve.rowDelayUs = static_cast<int>(number(option, value(option), 0, 10'000'000));
        } else if (!line.seed && option == "--fault") {
            // Faults accumulate in the order given. The scalar options, --after-select and
            // --fault-message keep their last occurrence.
            line.serve.faults.push_back(parseFault(value(option)));
        } else if (!line.seed && option == "--fault-message") {
            faultMessage = value(option);
        } else if (!line.seed && option == "--after-select") {
            line.serve.afterSelect = parseAfterSelect(value(option));
        } else {
            throw std::invalid_argument("unknown option " + option);
        }
    }
    // The message is applied after the loop, so --fault-message may come before or after the
    // faults it affects. Every fault, of any kind, receives the same text.
    for (Fault& fault : line.serve.faults) fault.message = faultMessage;
    // Required options are checked only once every argument has been read, because they may appear
    // anywhere.
    if (line.seed && line.seedOptions.outDir.empty())
        throw std::invalid_argument("seed needs --out DIR");
    if (!line.seed && line.serve.dataDir.empty())
        throw std::invalid_argument("--data DIR is required");
    if (!line.seed && line.serve.logins.empty())
        throw std::invalid_argument("at least one --login USER:PASSWORD is required");
    return line;
}

}  // namespace standin
