/*
 * Tries the terminal's start-up needs on the real machine and gathers the answers as table rows.
 * `check_setup` runs the checks one after another into one table, and a need that does not hold
 * stops none of the later ones. Within a check, the first thing found wrong usually decides the
 * row and ends it. Relative names are resolved against the working directory through
 * `in_directory`. The port check is the one that reprograms a device, and it puts the old settings
 * back before it gives its verdict.
 */
#include "touchpanel/check/setup_check.hpp"

#include "pop/screen_file.hpp"
#include "touchpanel/channels/fault.hpp"
#include "touchpanel/channels/linux/open_failure.hpp"
#include "touchpanel/channels/linux/serial_port.hpp"
#include "tp/device_holders.hpp"
#include "tp/retry_eintr.hpp"
#include "tp/serial_line.hpp"
#include "tp/unique_fd.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tp {

namespace {

std::string working_directory() {
    std::string directory(4096, '\0');
    if (::getcwd(directory.data(), directory.size()) == nullptr) {
        // Also the answer when the path does not fit the buffer; names then stay relative but
        // still lead to the same place.
        return ".";
    }
    // getcwd ends the path with a zero byte inside the 4096; the string is cut there so that text
    // can be appended to it.
    directory.resize(std::char_traits<char>::length(directory.c_str()));
    return directory;
}

std::string in_directory(const std::string& name) {
    if (name.starts_with('/')) {
        return name;
    }
    const std::string directory = working_directory();
    return directory + (directory.ends_with('/') ? "" : "/") + name;
}

const char* const sharing_fix = "stop it, or keep it off the adapter (touchpanel(1), OTHER "
                                "PROGRAMS ON THE PORTS)";

// Takes the port as the terminal would, programs it, reads it back and puts
// it back as found.
void check_port(CheckTable& table, const Settings& settings, const PortDescription& port) {
    const std::string path = port_path(settings, port);
    const std::string origin = port_origin(settings, port);
    const std::string role(port.role_name);
    const std::string choose = "set " + std::string(port.variable) +
                               " to the adapter's /dev/serial/by-id/ name "
                               "(touchpanel-setup list shows them)";
    UniqueFd fd;
    try {
        fd = take_serial_device(path);
    } catch (const Fault& fault) {
        // The advice hangs on the wording of the fault: a detail that starts with "is in use"
        // means another program is in the way, and any other means the name is probably wrong. A
        // change to that wording has to be matched here.
        const std::string detail(fault.detail());
        table.add(Holds::no, role, origin + " " + detail,
                  detail.starts_with("is in use") ? sharing_fix : choose);
        return;
    }
    // Read before anything is programmed, since this copy is what the port gets back at the end.
    termios found{};
    if (::tcgetattr(fd.get(), &found) != 0) {
        table.add(Holds::no, role, origin + " " + setup_failure(errno), choose);
        return;
    }
    const bool exclusive = ::ioctl(fd.get(), TIOCEXCL) == 0;
    const PortProgramming programmed = program_port(fd.get(), serial_line_settings(found));
    // Done before `programmed` is looked at, so a port that refused the programming gets its old
    // settings back too.
    retry_eintr([&] { return ::tcsetattr(fd.get(), TCSANOW, &found); });
    // tcsetattr reports success when it could make even one of the changes, so only reading the
    // settings back shows whether they all returned.
    termios after{};
    const bool put_back =
        ::tcgetattr(fd.get(), &after) == 0 && settings_differences(found, after).empty();
    // Exclusive mode belongs to the tty, not to this descriptor. If another program has the port
    // open, the mode would outlast the close below and turn away later opens.
    if (exclusive) {
        ::ioctl(fd.get(), TIOCNXCL);
    }
    // Closed before the holders are looked up, so the check's own descriptor is no longer open on
    // the device by then.
    fd.reset();
    const std::vector<DeviceHolder> holders = device_holders(path);
    // A port gets one row, so the order of these tests decides which problem is told when there
    // are several: the programming first, then exclusive use, other programs and last the settings
    // put back.
    if (!programmed.took()) {
        table.add(Holds::no, role, origin + " " + programmed.problem,
                  "use an adapter whose driver takes 9600 bit/s 8N1 without flow control");
    } else if (!exclusive) {
        table.add(Holds::no, role, origin + " cannot be held exclusively", choose);
    } else if (!holders.empty()) {
        table.add(Holds::no, role,
                  origin + " is open in another program too (" + describe_holders(holders) + ")",
                  sharing_fix);
    } else if (!put_back) {
        table.add(Holds::no, role, origin + " did not take its own settings back after the check",
                  choose);
    } else {
        table.add(Holds::yes, role,
                  origin + ": taken exclusively, takes 9600 bit/s 8N1 raw (read back), put "
                           "back as found; no other program has it open");
    }
}

void check_ports_differ(CheckTable& table, const Settings& settings) {
    struct stat host {};
    struct stat auxiliary {};
    // stat follows symbolic links, so two different names for one adapter meet in the same device
    // number. That number has a meaning for device files only, hence the S_ISCHR test. A path that
    // cannot be looked up adds no row here; `check_port` tells about it.
    if (::stat(port_path(settings, port_described(PortRole::host)).c_str(), &host) == 0 &&
        ::stat(port_path(settings, port_described(PortRole::auxiliary)).c_str(), &auxiliary) == 0 &&
        S_ISCHR(host.st_mode) && host.st_rdev == auxiliary.st_rdev) {
        table.add(Holds::no, "ports", "the host port and the auxiliary port are the same device",
                  "give TOUCHPANEL_COM1 and TOUCHPANEL_COM2 the two adapters' names");
    }
}

void check_point(CheckTable& table) {
    const std::string path = in_directory("POINT");
    const char* const fix = "start pointd.service (it writes the FIFO POINT of the terminal's "
                            "working directory), or make it: mkfifo POINT";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Kept at once, because building the strings below may change errno.
        const int error = errno;
        std::string found = path;
        found.append(error == ENOENT ? std::string(" does not exist")
                                     : std::string(" ").append(open_failure(error, path)));
        table.add(Holds::no, "POINT", found, fix);
        return;
    }
    // A FIFO is judged by its permissions and not opened. A reader that came and went would
    // release a writer waiting in its open and then leave it writing to nobody.
    if (S_ISFIFO(info.st_mode)) {
        if (::access(path.c_str(), R_OK) != 0) {
            table.add(Holds::no, "POINT",
                      path + ": a FIFO this user cannot read (" + std::strerror(errno) + ")",
                      "give the terminal's user read permission on it");
            return;
        }
        std::vector<DeviceHolder> writers = device_holders(path);
        // Programs that only read the FIFO are dropped, so the row names just those that can feed
        // it. Having no writer is not a failure, because the terminal waits for one.
        std::erase_if(writers, [](const DeviceHolder& h) { return !h.writes; });
        table.add(Holds::yes, "POINT",
                  writers.empty()
                      ? path + ": a FIFO the terminal can read; no writer yet (the terminal "
                               "waits at start-up until pointd opens it)"
                      : path + ": a FIFO the terminal can read, written by " +
                            describe_holders(writers));
        return;
    }
    // A directory, a socket or a block device ends here, before the open below.
    if (!S_ISCHR(info.st_mode) && !S_ISREG(info.st_mode)) {
        table.add(Holds::no, "POINT", path + " is neither a FIFO, a character device nor a file",
                  fix);
        return;
    }
    // O_NONBLOCK keeps the check from hanging on a device whose open waits, for example for a
    // carrier, and O_NOCTTY keeps a tty from becoming the controlling terminal of this process.
    const UniqueFd fd(retry_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (!fd) {
        table.add(Holds::no, "POINT", path + " " + open_failure(errno, path), fix);
        return;
    }
    table.add(Holds::yes, "POINT",
              path + (S_ISCHR(info.st_mode) ? ": a character device the terminal can read"
                                            : ": a file the terminal can read"));
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    // The file type matters as well as the permission: a directory usually has its execute bits
    // set and would pass the access test alone.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

void check_interpreter(CheckTable& table, const Settings& settings) {
    const std::string path = interpreter(settings);
    const std::string origin = interpreter_origin(settings);
    // A bare name is taken as a file in the working directory and is not searched on PATH:
    // COMSPEC=bash holds only if ./bash is there.
    if (is_executable_file(in_directory(path))) {
        table.add(Holds::yes, "interpreter", origin + ": a program the terminal can run");
    } else {
        table.add(Holds::no, "interpreter", origin + " is no program this user can run",
                  "set COMSPEC to a shell, or unset it for /bin/sh");
    }
}

void check_pop(CheckTable& table) {
    const char* variable = std::getenv("PATH");
    // The fallback is for an unset PATH; one that is set but empty stays empty and gives the
    // single entry ".".
    const std::string path = variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin";
    // The `<=` lets an empty last entry count. For "/bin:" the second round starts at 5, the
    // length, finds no further colon and looks for "./POP"; `start` then becomes 6 and the loop
    // ends.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string directory = path.substr(start, end - start);
        // An empty entry in PATH stands for the working directory.
        const std::string candidate = (directory.empty() ? "." : directory) + "/POP";
        if (is_executable_file(in_directory(candidate))) {
            table.add(Holds::yes, "POP", "found on PATH: " + candidate);
            return;
        }
        start = end + 1;
    }
    table.add(Holds::no, "POP", "not found on PATH=" + path,
              "put the directory of the installed programs (pop and its link POP) on PATH");
}

void check_screens(CheckTable& table, const SetupCheckInput& input) {
    const std::vector<std::string> dirs =
        pop::screen_search_dirs(std::getenv("POP_SCREENS"), input.installed_screens);
    std::vector<std::string_view> absent;
    std::vector<std::string> places;
    for (const std::string_view name : input.screens) {
        const pop::ScreenFile file = pop::load_screen_file(name, dirs);
        // A screen without a file is no failure, since its name can still be shown; it is only
        // listed in the summary row. A file that is there but cannot be read fails in a row of its
        // own.
        if (file.status == pop::ScreenFileStatus::absent) {
            absent.push_back(name);
            continue;
        }
        if (file.status == pop::ScreenFileStatus::unreadable) {
            table.add(Holds::no, "screen " + std::string(name), file.path + " cannot be read",
                      "make it a regular file the terminal's user can read, or remove it");
            continue;
        }
        const std::string place = file.path.substr(0, file.path.rfind('/'));
        // A plain search instead of a set keeps the directories in the order in which the screens
        // first led to them.
        if (std::find(places.begin(), places.end(), place) == places.end()) {
            places.push_back(place);
        }
    }
    // Unreadable files count as files here: of 10 screens with 2 absent and 1 unreadable, the row
    // says 8 of 10.
    std::string found = std::to_string(input.screens.size() - absent.size()) + " of " +
                        std::to_string(input.screens.size()) + " screens have a file";
    for (std::size_t i = 0; i < places.size(); ++i) {
        // The first place opens the bracket and the last closes it, so two places read " (in /a,
        // /b)" and none leaves no bracket at all.
        found += (i == 0 ? " (in " : ", ") + in_directory(places[i]) +
                 (i + 1 == places.size() ? ")" : "");
    }
    if (!absent.empty()) {
        found += "; with none, these show their name only:";
        for (const std::string_view name : absent) {
            found.push_back(' ');
            found.append(name);
        }
    }
    // Holds in every case; the failures of this check are the rows added in the loop.
    table.add(Holds::yes, "screens", found);
}

void check_console(CheckTable& table, int screen_fd) {
    winsize size{};
    const char* const fix = "run the terminal on a console of at least 80 columns and 25 rows "
                            "(touchpanel(1), RUNNING AT BOOT)";
    // Asked first, because the size request would fail on a file or a pipe too and the next branch
    // would then pass it as a terminal of unknown size.
    if (::isatty(screen_fd) == 0) {
        // The screen descriptor is the caller's and is neither changed nor closed here.
        table.add(Holds::no, "console", "standard output is not a terminal",
                  "run the check with standard output on the console the terminal will use");
    } else if (::ioctl(screen_fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        // A tty that was never told its size, such as a serial line, reports 0 columns. Nothing
        // shows that it is too small, so it passes.
        table.add(Holds::yes, "console", "a terminal that does not tell its size");
    } else if (size.ws_col < 80 || size.ws_row < 25) {
        table.add(Holds::no, "console",
                  std::to_string(size.ws_col) + "x" + std::to_string(size.ws_row) +
                      ", smaller than the 80x25 the terminal draws",
                  fix);
    } else {
        table.add(Holds::yes, "console",
                  std::to_string(size.ws_col) + "x" + std::to_string(size.ws_row) +
                      ", room for the terminal's 80x25");
    }
}

void check_trace(CheckTable& table, const Settings& settings) {
    const std::string& variable = settings.trace;
    if (variable.empty()) {
        table.add(Holds::yes, "trace", "TOUCHPANEL_TRACE unset: no trace is written");
        return;
    }
    const std::string path = in_directory(variable);
    const std::string origin = "TOUCHPANEL_TRACE=" + variable;
    const char* const fix = "name a file in a directory the terminal's user can write";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // The part before the last slash, but at least one character: for "/t" the slash is at 0,
        // and the 1 keeps "/" instead of an empty name.
        const std::string directory = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
        // Only a missing file may pass here. Making one needs both write and search permission on
        // the directory, hence W_OK and X_OK together.
        if (errno == ENOENT && ::access(directory.c_str(), W_OK | X_OK) == 0) {
            table.add(Holds::yes, "trace", origin + ": will be made in " + directory);
        } else {
            table.add(Holds::no, "trace",
                      origin + ": cannot be made in " + directory + " (" + std::strerror(errno) +
                          ")",
                      fix);
        }
        return;
    }
    // A FIFO or a device is turned down before the open, which could disturb whatever is at its
    // other end.
    if (!S_ISREG(info.st_mode)) {
        table.add(Holds::no, "trace", origin + " is not a regular file", fix);
        return;
    }
    const UniqueFd fd(retry_eintr([&] {
        // Opened without O_CREAT or O_TRUNC, so the trial neither makes a file nor loses an
        // earlier trace; nothing is written to it.
        return ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }));
    if (!fd) {
        table.add(Holds::no, "trace", origin + " cannot be written (" + std::strerror(errno) + ")",
                  fix);
        return;
    }
    table.add(Holds::yes, "trace", origin + ": appended to");
}

void check_stop_wait(CheckTable& table, const SetupCheckInput& input) {
    // The warning goes before the value: when there is one, the row fails with its text and
    // `stop_wait` is not looked at.
    if (!input.stop_wait_warning.empty()) {
        table.add(Holds::no, "stop wait", input.stop_wait_warning,
                  "set TOUCHPANEL_STOP_WAIT to a number of seconds from 1 to 86400, or unset it");
    } else {
        table.add(Holds::yes, "stop wait",
                  input.stop_wait
                      ? "a stop ends after " + std::to_string(input.stop_wait->count()) +
                            " seconds without a key"
                      : "TOUCHPANEL_STOP_WAIT unset: a stop waits for a key");
    }
}

} // namespace

CheckTable check_setup(const SetupCheckInput& input) {
    CheckTable table;
    // The ports are taken in turn, each released before the next, so two variables that name one
    // device do not get in each other's way here. The check after the loop is what finds that
    // case.
    for (const PortDescription& port : serial_ports) {
        check_port(table, input.settings, port);
    }
    check_ports_differ(table, input.settings);
    check_point(table);
    check_interpreter(table, input.settings);
    check_pop(table);
    check_screens(table, input);
    check_console(table, input.screen_fd);
    check_trace(table, input.settings);
    check_stop_wait(table, input);
    return table;
}

} // namespace tp
