#pragma once
// pointd's command line.
//
//     pointd [-d PATH | -n NAME | --events FILE] [-o FIFO] [-c FILE]
//            [--swap-xy] [--invert-x] [--invert-y] [--grab] [--wait]
//     pointd --calibrate [-d PATH | -n NAME | --events FILE] [-c FILE]
//     pointd --test [-d PATH | -n NAME | --events FILE] [-c FILE]
//            [--swap-xy] [--invert-x] [--invert-y]
//     pointd --list | --help | --version
//
// Options take their value as the next word or after "=" ("--output=POINT").
// An unknown option, a missing value, a stray argument, two device choices,
// or an option that makes no sense with the action asked for is a
// `UsageError` whose message says what is wrong.

#include <stdexcept>
#include <string>
#include <vector>

namespace pointd {

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Action { run, calibrate, test, list, help, version };

struct Options {
    Action action = Action::run;
    std::string device_path;
    std::string device_name;
    std::string events_file;
    std::string output = "POINT";
    std::string calibration_file;
    bool swap_xy = false;
    bool invert_x = false;
    bool invert_y = false;
    bool grab = false;
    // A device that is not there at the start is waited for.
    bool wait = false;
};

// The calibration file `--calibrate` writes when -c is not given.
inline constexpr const char* default_calibration_file = "pointd.cal";

Options parse_options(const std::vector<std::string>& arguments);

// The text of --help.
std::string usage_text();

} // namespace pointd
