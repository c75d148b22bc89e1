#pragma once
// SimRunner: one run of the sim. It makes a work directory with the POINT
// FIFO of a simulated panel, pseudo-terminals for the terminal's two ports
// and its console, starts the real touchpanel on them (with the POP and
// screens beside the sim), reads the console into its own screen model
// (answering the terminal's cursor position queries), and plays the script
// step by step against what it sees.
//
// Once the terminal holds both ports the script starts and the links the
// user asked for appear; from then on the host link's bytes go to the
// terminal's host port and back (the aux link likewise), and every line in
// either direction goes to the conversation log that the expectations and
// the failure report read.
//
// The terminal's stop is read off the console: "Hit any key to return to
// system" with "ERROR nn AT LINE nnn" or "*Break*" above it, or the process
// gone. A stop that the script expects is answered with a key, so that the
// terminal exits; any other stop fails the step that runs.
//
// `run` returns 0 when every step held, 1 with the report on `report`
// (the failing step, the screen, the last conversation lines) when one did
// not or the run was interrupted (SIGINT, SIGTERM, SIGHUP). Everything is
// removed on the way out: the terminal (SIGTERM), the links, the work
// directory; the user's window is put back as it was (--show,
// --interactive). Setting up throws std::exception (the caller exits 2).

#include "tools/sim/script.hpp"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace tp::sim {

struct SimOptions {
    std::string script_name;
    std::vector<Step> steps;
    std::optional<std::string> host_link;
    std::optional<std::string> aux_link;
    bool interactive = false;
    bool show = false;
    bool strict = false;     // a touch where its key is not drawn fails the step
    std::string bin_dir;     // where touchpanel and POP are
    std::string screens_dir; // POP_SCREENS for the terminal, empty to leave it
};

int run_sim(const SimOptions& options, std::ostream& report);

} // namespace tp::sim
