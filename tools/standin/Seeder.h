// Generates the game databases for the tests and the demo: Game01 (with the
// hero tables, nvarchar names), Game02 (no hero tables, varchar names in code
// page 936) and Account (no character table). Deterministic for a seed.
#pragma once

#include "Options.h"

namespace standin {

void seedGameDatabases(const SeedOptions& options);

}  // namespace standin
