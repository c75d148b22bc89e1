/*
 * Boots a container, gives it two pseudo-terminals and a console, and drives the terminal's unit
 * there with shell commands. Files pass through the share, a directory seen from both sides:
 * settings, package and port links are put there under one path and used under another. The
 * constructor makes the ports and their links, so what remains is to install the package, then
 * call start_terminal, which names those links in the settings. The waiting methods share one
 * polling loop and return false on a timeout instead of throwing.
 */
#include "tests/service/kiosk.hpp"

#include "tp_test/files.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace tp::service {

namespace {

using Clock = std::chrono::steady_clock;
using test::shell_quote;

// The condition is tried before the clock is read, so even a wait of zero gets one try. The limit
// is not strict: a slow condition runs to its end first.
bool poll_until(const std::function<bool()>& ready, std::chrono::milliseconds within) {
    const auto end = Clock::now() + within;
    while (!ready()) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace

Kiosk::Kiosk()
    : m_container(std::make_unique<Container>()),
      m_host(std::make_unique<Pty>(e2e::PtyMode::raw, m_container->ptmx())),
      m_auxiliary(std::make_unique<Pty>(e2e::PtyMode::raw, m_container->ptmx())) {
    const std::string name_file = m_container->share() + "/console-name";
    m_console.start("exec " + shell_quote(TP_CONSOLE_RELAY) + " " + shell_quote(name_file) + " " +
                        shell_quote(m_container->ptmx()),
                    {});
    // The relay is handed this path, and the file's appearance is the sign that the console's name
    // can be read.
    if (!poll_until([&] { return test::file_exists(name_file); }, e2e::deadline)) {
        throw std::runtime_error("the console relay did not start: " + m_console.dump());
    }
    m_console_tty = test::read_file(name_file);
    link_port("host", *m_host);
    link_port("auxiliary", *m_auxiliary);
}

Kiosk::~Kiosk() {
    // The container first, so that no terminal restarts on closed ports.
    m_container.reset();
    if (m_point_writer >= 0) {
        ::close(m_point_writer);
    }
}

void Kiosk::link_port(const std::string& name, const Pty& pty) const {
    // The link is made last, after group and mode are set, so the name never leads to a node the
    // terminal may not open yet. With -sfn an old link is replaced.
    const std::string inside = m_container->inside(pty.slave_path());
    // As a serial adapter's node is: the group dialout may use it.
    must("chgrp dialout " + inside + " && chmod 0660 " + inside + " && ln -sfn " + inside + " " +
         Container::share_inside + "/" + name);
}

void Kiosk::unplug_host() {
    // m_host itself stays, so host() remains usable until replace_host_port puts a new object
    // there.
    m_host->close_master();
    ::unlink((m_container->share() + "/host").c_str());
}

void Kiosk::replace_host_port() {
    // This destroys the old Pty: a reference taken from host() before is no longer valid.
    m_host = std::make_unique<Pty>(e2e::PtyMode::raw, m_container->ptmx());
    link_port("host", *m_host);
}

void hand_over_package(const Container& container) {
    test::write_file(container.share() + "/touchpanel.deb", test::read_file(TP_PACKAGE_DEB));
}

void install_package(const Container& container) {
    hand_over_package(container);
    container.must("rm -f /var/lib/man-db/auto-update && dpkg -i " + std::string(package_inside));
}

void Kiosk::start_terminal(const std::map<std::string, std::string>& settings, PointWriter writer) {
    std::string text = "TOUCHPANEL_COM1=" + std::string(host_link) +
                       "\nTOUCHPANEL_COM2=" + std::string(auxiliary_path_name) + "\n";
    // The settings follow the two port lines in name order, unquoted: {"TOUCHPANEL_STOP_WAIT",
    // "1"} becomes the line TOUCHPANEL_STOP_WAIT=1.
    for (const auto& [name, value] : settings) {
        text += name + "=" + value + "\n";
    }
    test::write_file(m_container->share() + "/settings", text);
    const std::string drop_in = "/etc/systemd/system/" + std::string(terminal_unit) + ".d";
    must("cp " + std::string(Container::share_inside) + "/settings /etc/default/touchpanel" +
         " && mkdir -p " + drop_in + " && printf '[Service]\\nTTYPath=%s\\n' " +
         m_container->inside(m_console_tty) + " > " + drop_in + "/console.conf" +
         " && systemctl daemon-reload");
    // The unit's start waits for a writer of POINT, and systemctl waits for the start. So the
    // test's writer is opened first, or --no-block lets the call return without one.
    if (writer == PointWriter::test) {
        open_point_writer();
        must(std::string("systemctl enable --now ") + terminal_unit);
    } else {
        must(std::string("systemctl enable --now --no-block ") + terminal_unit);
    }
}

void Kiosk::open_point_writer() {
    // Read-write: the open never waits, and the terminal never sees an end
    // of file while the test holds it.
    m_point_writer =
        ::open(m_container->outside("/run/touchpanel/POINT").c_str(), O_RDWR | O_CLOEXEC);
    // Without O_CREAT the open fails when the FIFO does not exist yet, so the package must be
    // installed before.
    if (m_point_writer < 0) {
        throw std::runtime_error("cannot open the container's POINT FIFO");
    }
}

void Kiosk::touch(std::string_view report) {
    std::string line(report);
    line += "\r\n";
    // Needs open_point_writer first; with the descriptor still -1 the write fails and this throws.
    // "T 060 012" goes out as 11 bytes in one write.
    if (::write(m_point_writer, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("POINT write failed");
    }
}

std::string Kiosk::property(const std::string& name, const std::string& unit) const {
    std::string value = run("systemctl show -P " + name + " " + unit).text;
    // Without the newline callers can compare whole values: "active\n" becomes "active".
    while (!value.empty() && value.back() == '\n') {
        value.pop_back();
    }
    return value;
}

bool Kiosk::wait_for_property(const std::string& name, const std::string& value,
                              std::chrono::milliseconds within, const std::string& unit) const {
    return poll_until([&] { return property(name, unit) == value; }, within);
}

std::string Kiosk::main_status(const std::string& unit) const {
    const std::string pid = property("MainPID", unit);
    // systemd reports MainPID 0 when no main process runs.
    if (pid.empty() || pid == "0") {
        return {};
    }
    return run("cat /proc/" + pid + "/status").text;
}

std::string Kiosk::journal(const std::string& options, const std::string& unit) const {
    return run("journalctl --no-pager -b -u " + unit + " " + options).text;
}

bool Kiosk::wait_for_journal(const std::string& options, const std::string& text,
                             std::chrono::milliseconds within, const std::string& unit) const {
    // The whole journal is searched on each try, so a text logged before the call counts too.
    return poll_until([&] { return journal(options, unit).find(text) != std::string::npos; },
                      within);
}

bool Kiosk::console_cooked() const {
    // O_NOCTTY keeps the console from becoming the test's controlling terminal.
    const UniqueFd console(
        ::open(m_console_tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios settings{};
    return console && ::tcgetattr(console.get(), &settings) == 0 &&
           (settings.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
}

bool Kiosk::wait_idle(std::chrono::milliseconds within) const {
    // Prints the children of all threads on one line, then the main thread's wait channel. With no
    // main process nothing is printed, and the missing newline counts as not idle.
    const std::string look = std::string("p=$(systemctl show -P MainPID ") + terminal_unit +
                             ") && [ \"$p\" != 0 ] && cat /proc/$p/task/*/children && echo && "
                             "cat /proc/$p/wchan";
    int seen = 0;
    return poll_until(
        [&] {
            const std::string text = run(look).text;
            const std::size_t line_end = text.find('\n');
            const bool no_child =
                line_end != std::string::npos &&
                text.substr(0, line_end).find_first_not_of(' ') == std::string::npos;
            const bool in_poll = text.find("poll") != std::string::npos;
            // One busy look starts the count again: idle, busy, idle, idle counts 1, 0, 1, 2.
            seen = no_child && in_poll ? seen + 1 : 0;
            return seen >= 2;
        },
        within);
}

bool Kiosk::wait_ports_open(std::chrono::milliseconds within) const {
    return poll_until(
        [&] { return m_host->configured_by_program() && m_auxiliary->configured_by_program(); },
        within);
}

} // namespace tp::service
