#pragma once
// Pty: a pseudo-terminal made by a test, the one pair the tools make too
// (tp/pseudo_terminal.hpp), by the name the tests know it by. The test keeps
// the master side; the slave's path is what the program under test opens (as
// a serial port, or as its terminal). Closing the master is what an
// unplugged adapter or a closed terminal window looks like from the slave.

#include "tp/pseudo_terminal.hpp"

#include <chrono>

namespace tp::test {

using namespace std::chrono_literals;

using Pty = PseudoTerminal;
using PtySettings = SlaveSettings;

} // namespace tp::test
