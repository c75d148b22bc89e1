#pragma once
// The setup tool's command line: a step (or none, for every step in turn)
// and the options that answer its questions, so that a scripted install
// asks nothing. A word that is no step or option, an option without its
// value or a value out of its range is a UsageError.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace setup {

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Step { all, list, listen, calibrate, verify, write, check, help, version };

struct Options {
    Step step = Step::all;
    std::string sysfs = "/sys";
    std::string dev = "/dev";
    std::optional<int> seconds; // listen: this long, then print what came
    std::string host;           // the host's adapter (number, name, node or by-id)
    std::string aux;            // the auxiliary device's adapter
    std::string console;        // ttyN of touchpanel@ttyN.service
    std::string settings_file;  // /etc/default/touchpanel
    std::optional<std::string> pointd_options;
    bool enable = true;
    std::string systemctl = "systemctl";
    std::string directory = "/run/touchpanel";
    // check: the user the terminal runs as; unset: the unit's user
    // (touchpanel) when run as root and it exists, else this one.
    std::optional<std::string> user;
    std::string touchpanel; // the terminal program
    std::string pointd;     // the touchscreen reader
    std::string device;     // calibrate: the touchscreen
    std::string calibration_file = "/etc/touchpanel/pointd.cal";
    std::string point;          // verify: where the touch reports come from
    std::optional<int> touches; // verify: end after this many touches
};

Options parse_options(const std::vector<std::string>& arguments);

// A console name for touchpanel@ttyN.service: tty1 to tty63.
bool is_console_name(const std::string& name);

} // namespace setup
