#pragma once
// The steps of commissioning a kiosk, each on its own or all in turn:
//
//   list       the serial adapters, their stable names, driver, vendor and
//              product, and who has each open with what to do about it
//   listen     the bytes arriving on each adapter, live, to find the host's
//              and the auxiliary device's; chosen by a key or --host/--aux
//   calibrate  pointd's calibration, its file's directory checked first
//   verify     the keypad's zones; each touch shows its key and how far it
//              landed from the key's centre
//   write      the two ports (and pointd's options) into the settings file,
//              then the units enabled for the console chosen
//   check      `touchpanel --check` with the settings the unit would give
//
// Each returns the tool's exit status: 0 done, 1 a step that did not hold
// (said on standard error), 2 a question left without an answer.

#include "setup/options.hpp"

namespace setup {

int list_step(const Options& options);
// Interactive on a terminal; with --seconds a timed listen printed as text.
// Fills in `options.host` and `options.aux` from the keys typed.
int listen_step(Options& options);
int calibrate_step(const Options& options);
int verify_step(const Options& options);
int write_step(const Options& options);
int check_step(const Options& options);

// The program `given` by its option, or the installed one named `name`.
std::string program_or_installed(const std::string& given, const char* name);

} // namespace setup
