#pragma once
// Runs one scenario case on a fresh terminal on the in-memory devices: the
// script's platform and input first, then the terminal until it stops or
// the script has nothing more to deliver, then each expectation. A failing
// expectation is a GoogleTest failure at the scenario file's line, with the
// line as written, what it expected and what happened; a line the harness
// cannot read fails with its file and line too. The words of the format are
// listed in scenarios/README.md.

#include "tests/touchpanel/scenario_script.hpp"

namespace tp::testing {

void run_scenario(const Scenario& scenario);

} // namespace tp::testing
