// korvane-standin: a SQL Server stand-in for the tests and the demo. Serves
// SQLite databases over TDS, or generates game databases with "seed".
#include <iostream>
#include <string>
#include <vector>

#include "Options.h"
#include "Seeder.h"
#include "Server.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    standin::CommandLine line;
    try {
        line = standin::parseCommandLine(args);
    } catch (const std::invalid_argument& e) {
        std::cerr << "korvane-standin: " << e.what() << '\n' << standin::kUsage;
        return 2;
    }
    if (line.help) {
        std::cout << standin::kUsage;
        return 0;
    }
    try {
        if (line.seed) {
            standin::seedGameDatabases(line.seedOptions);
            return 0;
        }
        return standin::serve(line.serve);
    } catch (const std::exception& e) {
        std::cerr << "korvane-standin: " << e.what() << '\n';
        return 1;
    }
}
