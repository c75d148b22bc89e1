#include "tools/demo/demo_driver.hpp"

#include "tools/harness/posix_io.hpp"
#include "tools/harness/touch_keys.hpp"
#include "tp/write_all.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

namespace tp::demo {

using namespace std::chrono_literals;

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;
volatile std::sig_atomic_t g_resized = 0;

extern "C" void on_stop_signal(int signal_number) {
    g_stop_signal = signal_number;
}
extern "C" void on_resize(int) {
    g_resized = 1;
}

void install_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal_number, &action, nullptr);
    }
    action.sa_handler = on_resize;
    ::sigaction(SIGWINCH, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// A touch made with a key lasts this long; a click lasts as long as the button is held.
constexpr auto tap_length = 300ms;
// Time for the terminal to start waiting on both ports once they are programmed.
constexpr auto start_settle = 200ms;
// How long the host port must stay closed before the terminal counts as stopped.
constexpr auto terminal_stop_grace = 1s;

std::string rounds_text(unsigned rounds) {
    return std::to_string(rounds) + (rounds == 1 ? " round" : " rounds") + " of the conversation";
}

std::string cell_text(Cell cell) {
    return "column " + std::to_string(cell.column) + ", row " + std::to_string(cell.row);
}

} // namespace

DemoDriver::DemoDriver(DriverOptions options)
    : m_options(std::move(options)), m_user(SlaveSettings::listening),
      m_panel(m_options.directory + "/POINT"), m_control(m_options.directory + "/control") {
    m_user.make_nonblocking();
    m_keyboard = ::isatty(STDIN_FILENO) != 0;
    m_screen = ::isatty(STDOUT_FILENO) != 0;
}

void DemoDriver::write_ports_file() const {
    const std::string path = m_options.directory + "/ports";
    {
        std::ofstream out(path + ".new", std::ios::trunc);
        out << m_host.slave_path() << '\n'
            << m_aux.slave_path() << '\n'
            << m_user.slave_path() << '\n';
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + path);
        }
    }
    // Renamed into place, so that the launcher never reads half of it.
    if (std::rename((path + ".new").c_str(), path.c_str()) != 0) {
        throw_errno("cannot write " + path);
    }
}

std::optional<std::string> DemoDriver::terminal_stop() const {
    if (m_options.trace.empty()) {
        return std::nullopt;
    }
    // The stop is at the trace's end; a long demo's trace is long.
    constexpr std::streamoff tail = 64 * 1024;
    std::ifstream in(m_options.trace, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    std::string trace(static_cast<std::size_t>(std::min(size, tail)), '\0');
    in.seekg(size - static_cast<std::streamoff>(trace.size()));
    in.read(trace.data(), static_cast<std::streamsize>(trace.size()));
    trace.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    return terminal_stop_reason(trace);
}

std::string DemoDriver::result_line() const {
    return demo_summary(script_end_text(), m_script_end_kind, terminal_stop());
}

void DemoDriver::write_result() const {
    std::ofstream(m_options.directory + "/result", std::ios::trunc) << result_line() << '\n';
}

std::vector<std::string> DemoDriver::header() const {
    const std::string& pty = m_user.slave_path();
    std::vector<std::string> lines{
        "touchpanel demo: the host's side of the conversation",
        "  Host side, to take over from another window: " + pty,
        "    watch: cat " + pty + "    send: printf 'SCR4\\r' > " + pty,
        "  Touch: keys 1 0 4 5 8 9 C, A (OK), X (no key), or click the terminal",
        "  Stop: Ctrl+C in the terminal, then any key",
    };
    if (m_keyboard) {
        lines.emplace_back("  Or click here and type: Enter sends a line + CR, Ctrl+D sends EOT");
    }
    return lines;
}

void DemoDriver::show_header() const {
    const std::vector<std::string> lines = header();
    winsize size{};
    const bool pinned = m_screen && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
                        size.ws_row > lines.size() + 3;
    if (!pinned) {
        for (const std::string& line : lines) {
            std::cout << line << '\n';
        }
        std::cout << std::endl;
        return;
    }
    // The header stays on the top rows; the log scrolls in the rows below.
    const std::size_t first_log_row = lines.size() + 2;
    std::cout << "\x1b[r";
    for (std::size_t row = 0; row < lines.size(); ++row) {
        std::cout << "\x1b[" << row + 1 << ";1H\x1b[2K" << lines[row];
    }
    std::cout << "\x1b[" << lines.size() + 1 << ";1H\x1b[2K"
              << "\x1b[" << first_log_row << ';' << size.ws_row << 'r' << "\x1b[" << size.ws_row
              << ";1H" << std::flush;
}

void DemoDriver::log(std::string_view who, std::string_view bytes) const {
    std::cout << "  " << who << "  " << tp::escaped(bytes) << std::endl;
}

void DemoDriver::note(std::string_view text) {
    std::cout << "# " << text << std::endl;
}

void DemoDriver::send_host(std::string_view bytes) {
    log("host sends ", bytes);
    if (!m_host.send(bytes)) {
        note("the host port takes no more bytes");
    }
    m_model.host_sent(bytes);
    say_what_the_terminal_waits_for(false);
}

bool DemoDriver::host_is_by_hand() const {
    return !m_script || m_script->state() != ScriptState::running;
}

// While the host is the person's, each change of what the terminal waits
// for is said once, with the notes on the way there.
void DemoDriver::say_what_the_terminal_waits_for(bool always) {
    const std::vector<std::string> notes = m_model.take_notes();
    if (!host_is_by_hand()) {
        return;
    }
    for (const std::string& text : notes) {
        note(text);
    }
    if (always || m_wait_said != m_model.wait()) {
        m_wait_said = m_model.wait();
        note(wait_text(m_model.wait()));
    }
}

void DemoDriver::send_aux(std::string_view bytes) {
    log("aux sends  ", bytes);
    if (!m_aux.send(bytes)) {
        note("the auxiliary port takes no more bytes");
    }
}

void DemoDriver::by_hand(std::string_view bytes, std::string_view where) {
    if (m_script && m_script->state() == ScriptState::running) {
        m_script->stop("the host is taken over by hand (" + std::string(where) + ")");
        say_what_the_terminal_waits_for(true);
    }
    send_host(bytes);
}

void DemoDriver::touch_by_hand(Clock::time_point now) {
    // A touch the script waits for is welcome; any other one means a person
    // has taken over, as typed bytes do, and the script must not trip on
    // the key code it brings.
    if (m_script && m_script->state() == ScriptState::running && !m_script->operator_touched(now)) {
        m_script->stop("the host is taken over by hand (a touch)");
        say_what_the_terminal_waits_for(true);
    }
}

void DemoDriver::wait_for_input() const {
    // Ten milliseconds at most: the panel, the script and the ports' states
    // are looked at between waits.
    std::array<pollfd, 5> fds{{
        {m_host.slave_open() ? m_host.master() : -1, POLLIN, 0},
        {m_aux.slave_open() ? m_aux.master() : -1, POLLIN, 0},
        {m_user.slave_open() ? m_user.master() : -1, POLLIN, 0},
        {m_control.fd(), POLLIN, 0},
        {m_keyboard ? STDIN_FILENO : -1, POLLIN, 0},
    }};
    retry_eintr([&] { return ::poll(fds.data(), fds.size(), 10); });
}

void DemoDriver::take_host_output() {
    const std::string bytes = m_host.receive();
    if (bytes.empty()) {
        return;
    }
    if (m_user.slave_open()) {
        tp::write_all(m_user.master(), bytes, 100ms);
    }
    for (const std::string& line : m_host_lines.take(bytes)) {
        log("host gets  ", line);
        if (m_script) {
            m_script->host_line(line);
        }
        m_model.terminal_sent(line);
        say_what_the_terminal_waits_for(false);
    }
}

void DemoDriver::take_aux_output() {
    for (const std::string& line : m_aux_lines.take(m_aux.receive())) {
        log("aux gets   ", line);
    }
}

void DemoDriver::take_user_pty() {
    // Read even while nobody holds the slave: what a writer left behind
    // before it closed is still waiting.
    const ReadResult got = read_some(m_user.master());
    if (!got.bytes.empty()) {
        by_hand(got.bytes, m_user.slave_path());
    }
}

void DemoDriver::take_keyboard() {
    if (!m_keyboard) {
        return;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (retry_eintr([&] { return ::poll(&p, 1, 0); }) <= 0) {
        return;
    }
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        m_keyboard = false;
        return;
    }
    std::array<char, 512> typed{};
    const ssize_t n = retry_eintr([&] { return ::read(STDIN_FILENO, typed.data(), typed.size()); });
    if (n < 0) {
        m_keyboard = false;
        return;
    }
    // The window's line editing has done its work: a whole line ends with
    // LF, Ctrl+D hands over what was typed without one, or nothing at all.
    std::string bytes =
        n == 0 ? std::string(1, '\x04') : std::string(typed.data(), static_cast<std::size_t>(n));
    if (bytes.back() == '\n') {
        bytes.back() = '\r';
    }
    by_hand(bytes, "typed in this window");
}

void DemoDriver::take_control(Clock::time_point now) {
    for (const ControlCommand& command : m_control.take()) {
        if (command.kind != ControlCommand::Kind::up) {
            touch_by_hand(now);
        }
        switch (command.kind) {
        case ControlCommand::Kind::key:
            log("panel      ",
                std::string("touch ") + command.key + " at " + cell_text(command.cell));
            m_panel.touch(command.cell);
            m_tap_release = now + tap_length;
            break;
        case ControlCommand::Kind::down:
            log("panel      ", "touch at " + cell_text(command.cell));
            m_panel.touch(command.cell);
            m_tap_release.reset();
            break;
        case ControlCommand::Kind::up:
            if (m_panel.touched()) {
                log("panel      ", "release");
            }
            m_panel.release();
            m_tap_release.reset();
            break;
        }
    }
    if (m_tap_release && now >= *m_tap_release) {
        m_panel.release();
        m_tap_release.reset();
    }
}

void DemoDriver::pump(Clock::time_point now) {
    take_host_output();
    take_aux_output();
    take_user_pty();
    take_keyboard();
    take_control(now);
    if (!m_script) {
        if (m_host.held_by_terminal() && m_aux.held_by_terminal()) {
            m_terminal_seen = true;
            if (!m_script_start) {
                m_script_start = now + start_settle;
            } else if (now >= *m_script_start) {
                note("the terminal holds both ports; the scripted host begins");
                m_script.emplace(static_cast<ScriptWorld&>(*this), m_options.timing,
                                 m_options.rounds);
            }
        }
    } else {
        if (m_script->state() == ScriptState::running) {
            m_script->service(now);
        }
        // The script may also have ended outside `service`: taken over by
        // hand, or by the terminal's stop.
        if (!m_script_end_written && m_script->state() != ScriptState::running) {
            m_script_end_written = true;
            write_result();
            if (m_script->state() != ScriptState::stopped) {
                // Complete or given up: the host is the person's now.
                say_what_the_terminal_waits_for(true);
            }
        }
    }
    m_panel.service(now);
}

std::string DemoDriver::script_end_text() const {
    if (!m_script) {
        return "ended after " + rounds_text(0);
    }
    switch (m_script->state()) {
    case ScriptState::complete:
        return "complete (" + rounds_text(m_script->rounds_played()) + ")";
    case ScriptState::failed:
        return "failed: " + m_script->failure();
    case ScriptState::stopped:
        return "stopped: " + m_script->failure();
    case ScriptState::running:
        break;
    }
    return "ended after " + rounds_text(m_script->rounds_played());
}

bool DemoDriver::terminal_stopped(Clock::time_point now) {
    // A port let go of for a moment may be taken again (the terminal closes
    // its ports while a screen is drawn); one let go of for a while means the
    // terminal has stopped: it shows its notice and waits for a key.
    if (!m_terminal_seen || m_host.slave_open()) {
        m_host_closed_since.reset();
        return false;
    }
    if (!m_host_closed_since) {
        m_host_closed_since = now;
    }
    return now - *m_host_closed_since >= terminal_stop_grace;
}

void DemoDriver::mark_stopped() {
    note("the terminal has stopped; a key in its window ends the demo");
    if (m_script && m_script->state() == ScriptState::running) {
        m_script->stop("the terminal stopped");
        m_script_end_kind = ScriptEnd::by_terminal_stop;
        m_script_end_written = true;
    }
    write_result();
    // The launcher gives the keys back to the terminal's window once this
    // file is there, so that any key ends its wait.
    std::ofstream(m_options.directory + "/stopped", std::ios::trunc) << '\n';
}

int DemoDriver::run() {
    install_signals();
    write_ports_file();
    show_header();
    note("waiting for the terminal to open its ports");
    while (g_stop_signal == 0) {
        if (g_resized != 0) {
            g_resized = 0;
            show_header();
        }
        wait_for_input();
        pump(Clock::now());
        // The driver stays until the launcher ends it: the terminal's
        // notice stays on the screen until its key wait is over.
        if (!m_stop_marked && terminal_stopped(Clock::now())) {
            m_stop_marked = true;
            mark_stopped();
        }
    }
    // The terminal may have stopped and ended before its stop was noticed
    // here (its key wait answered at once): its trace tells.
    if (m_script && m_script->state() == ScriptState::running && terminal_stop()) {
        m_script->stop("the terminal stopped");
        m_script_end_kind = ScriptEnd::by_terminal_stop;
    }
    write_result();
    if (m_screen) {
        std::cout << "\x1b[r" << std::flush;
    }
    return m_script && m_script->state() == ScriptState::failed ? 1 : 0;
}

} // namespace tp::demo
