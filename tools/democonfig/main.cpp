// Writes the demo's server list: one entry naming the stand-in that
// scripts/demo started. Usage: korvane-demo-config DIR HOST PORT USER PASSWORD
#include <cstdio>
#include <filesystem>

#include "data/uDBConfig.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s DIR HOST PORT USER PASSWORD\n", argv[0]);
        return 2;
    }
    std::filesystem::current_path(argv[1]);
    std::filesystem::remove("DBConfig.xls");
    TServerList list;
    if (!list.AddConfig(argv[2], argv[3], argv[4], argv[5])) {
        std::fprintf(stderr, "could not write DBConfig.xls in %s\n", argv[1]);
        return 1;
    }
    return 0;
}
