#include "tools/sim/sim.hpp"

#include "tools/harness/posix_io.hpp"
#include "tp/escaped_bytes.hpp"
#include "tp/write_all.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <tuple>

namespace tp::sim {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// How long the terminal may take to open its ports after it started.
constexpr auto start_limit = 20s;
// Time for the terminal's receivers to start once both ports are programmed.
constexpr auto start_settle = 200ms;
// How long the terminal may take to exit once its stop has had its key.
constexpr auto exit_limit = 10s;
// How long the host port must stay closed, with the stop's notice on the
// screen, before the terminal counts as stopped.
constexpr auto stop_settle = 300ms;
// A key touched in the user's window lasts this long.
constexpr auto tap_length = 300ms;
constexpr std::size_t log_lines = 20;
// How long the sim waits at its end for the links' other sides to read what
// the terminal sent them, and how long after a write it trusts the count of
// unread bytes.
constexpr auto delivery_limit = 5s;
constexpr auto delivery_settle = 100ms;
constexpr auto delivery_blind = 1s;

// A signal handler may portably write very few kinds of object, and this is one of them. The
// handler does nothing else; the loop in `run` looks at the flag once a pass.
volatile std::sig_atomic_t g_interrupted = 0;
extern "C" void on_interrupt(int) {
    g_interrupted = 1;
}

// With these signals caught, an interrupted run leaves its loop and returns normally, so that
// destructors get to clean up. Their default action would end the process on the spot.
void install_signals() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal_number, &action, nullptr);
    }
    // Writing to a pipe or FIFO whose reader has gone now fails with EPIPE instead of killing the
    // sim before its cleanup.
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace

// Whole seconds are shown in seconds, anything else in milliseconds: 10000 gives "10s", 1500 gives
// "1500ms".
std::string seconds_text(Duration limit) {
    if (limit.count() % 1000 == 0) {
        return std::to_string(limit.count() / 1000) + "s";
    }
    return std::to_string(limit.count()) + "ms";
}

std::string quoted_text(std::string_view bytes) {
    std::string text(1, '"');
    text.append(tp::escaped(bytes));
    text.push_back('"');
    return text;
}

WorkDirectory::WorkDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/touchpanel-sim.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        harness::throw_errno("cannot make a work directory in " +
                             pattern.substr(0, pattern.rfind('/')));
    }
    m_path = pattern;
}
WorkDirectory::~WorkDirectory() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

Sim::Sim(const SimOptions& options, std::ostream& report)
    : m_options(options), m_report(report), m_panel(std::in_place, m_dir.path() + "/POINT"),
      m_console(SlaveSettings::raw) {
    m_console.make_nonblocking();
    winsize size{};
    size.ws_row = ScreenModel::rows;
    size.ws_col = ScreenModel::columns;
    ::ioctl(m_console.master(), TIOCSWINSZ, &size);
    if (options.host_link) {
        m_host_link.emplace(*options.host_link);
    }
    if (options.aux_link) {
        m_aux_link.emplace(*options.aux_link);
    }
    if (options.show || options.interactive) {
        m_window.emplace(options.interactive ? WindowUse::interactive : WindowUse::show);
    }
}

void Sim::start_terminal() {
    std::vector<std::pair<std::string, std::string>> variables{
        {"TOUCHPANEL_COM1", m_host->slave_path()},
        {"TOUCHPANEL_COM2", m_aux->slave_path()},
    };
    const char* path = std::getenv("PATH");
    std::string search = m_options.bin_dir;
    if (path != nullptr && *path != '\0') {
        search.append(":").append(path);
    }
    variables.emplace_back("PATH", search);
    if (!m_options.screens_dir.empty()) {
        variables.emplace_back("POP_SCREENS", m_options.screens_dir);
    }
    // The terminal runs in the work directory: a relative trace file is the
    // user's, in the directory the sim was started in.
    if (const char* trace = std::getenv("TOUCHPANEL_TRACE");
        trace != nullptr && *trace != '\0' && *trace != '/') {
        variables.emplace_back("TOUCHPANEL_TRACE", (fs::current_path() / trace).string());
    }
    m_terminal.emplace(m_options.bin_dir + "/touchpanel", m_console.slave_path(), m_dir.path(),
                       variables, std::vector<std::string>{"COMSPEC"});
}

// Lines are stamped with seconds since the object was made: 1234 ms becomes "  1.234". Callers pad
// `who` to ten characters to keep the columns aligned.
void Sim::log(std::string_view who, std::string_view what) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
    std::array<char, 32> stamp{};
    std::snprintf(stamp.data(), stamp.size(), "%7.3f", static_cast<double>(ms) / 1000.0);
    m_log.push_back(std::string(stamp.data()) + "  " + std::string(who) + "  " + std::string(what));
    if (m_log.size() > log_lines) {
        m_log.pop_front();
    }
    if (m_window) {
        m_window->log(m_log.back());
    }
}

void Sim::write_console(std::string_view bytes) {
    tp::write_all(m_console.master(), bytes, 1000ms);
}

void Sim::wait_for_input() {
    std::array<pollfd, 8> fds{{
        {m_console.slave_open() ? m_console.master() : -1, POLLIN, 0},
        {m_host && m_host->slave_open() ? m_host->master() : -1, POLLIN, 0},
        {m_aux && m_aux->slave_open() ? m_aux->master() : -1, POLLIN, 0},
        {m_host_link && m_host_link->slave_open() ? m_host_link->master() : -1, POLLIN, 0},
        {m_aux_link && m_aux_link->slave_open() ? m_aux_link->master() : -1, POLLIN, 0},
        {m_window && m_window->interactive() ? STDIN_FILENO : -1, POLLIN, 0},
        {-1, 0, 0},
        {-1, 0, 0},
    }};
    tp::retry_eintr([&] { return ::poll(fds.data(), fds.size(), 10); });
}

void Sim::take_console() {
    const harness::ReadResult got = harness::read_some(m_console.master());
    if (got.bytes.empty()) {
        return;
    }
    // The model may owe the terminal an answer to something in these bytes; it goes back the way
    // typed keys do.
    const std::string answer = m_screen.feed(got.bytes);
    if (!answer.empty()) {
        write_console(answer);
    }
}

void Sim::look_for_stop() {
    // The stop closes every channel before it shows its key prompt: a screen
    // that shows the notice while the terminal still holds its host port is
    // host text, not a stop.
    if (m_stop) {
        return;
    }
    // The port is also let go of for a moment around every screen.
    const auto now = Clock::now();
    if (m_host && m_host->slave_open()) {
        m_host_closed_since.reset();
        return;
    }
    if (!m_host_closed_since) {
        m_host_closed_since = now;
    }
    if (now - *m_host_closed_since < stop_settle && !m_terminal->poll_exit()) {
        return;
    }
    if ((m_stop = stop_notice(m_screen))) {
        log("terminal  ", "stopped: " + m_stop->text);
    }
}

void Sim::take_host() {
    // After hang-up-host nothing comes through any more; what the host
    // still writes is taken (and seen by the expectations), not passed on.
    const std::string from_terminal = m_host ? m_host->receive() : std::string();
    if (!from_terminal.empty()) {
        if (m_host_link && m_host_link->slave_open()) {
            tp::write_all(m_host_link->master(), from_terminal, 1000ms);
            m_host_link_written = Clock::now();
        }
        for (std::string& line : m_to_host_cut.take(from_terminal)) {
            log("to host   ", quoted_text(line));
            m_to_host.push_back(std::move(line));
        }
    }
    if (m_host_link && m_script_running) {
        // Read even while nobody holds the link: what a host wrote before it
        // closed is still waiting.
        const harness::ReadResult from_host = harness::read_some(m_host_link->master());
        if (!from_host.bytes.empty()) {
            if (m_host) {
                m_host->send(from_host.bytes);
            }
            host_sent(from_host.bytes);
            for (std::string& line : m_from_host_cut.take(from_host.bytes)) {
                log("from host ", quoted_text(line));
                m_from_host.push_back(std::move(line));
            }
        }
    }
}

void Sim::host_sent(std::string_view bytes) {
    m_host_bytes += bytes.size();
    m_last_from_host = std::string(bytes);
    m_last_from_host_at = Clock::now();
}

void Sim::take_aux() {
    if (!m_aux) {
        return;
    }
    const std::string from_terminal = m_aux->receive();
    if (!from_terminal.empty()) {
        if (m_aux_link && m_aux_link->slave_open()) {
            tp::write_all(m_aux_link->master(), from_terminal, 1000ms);
            m_aux_link_written = Clock::now();
        }
        for (const std::string& line : m_to_aux_cut.take(from_terminal)) {
            log("to aux    ", quoted_text(line));
        }
    }
    if (m_aux_link && m_script_running) {
        const harness::ReadResult from_aux = harness::read_some(m_aux_link->master());
        if (!from_aux.bytes.empty()) {
            m_aux->send(from_aux.bytes);
            for (const std::string& line : m_from_aux_cut.take(from_aux.bytes)) {
                log("from aux  ", quoted_text(line));
            }
        }
    }
}

void Sim::take_window(Clock::time_point now) {
    if (!m_window || !m_panel) {
        return;
    }
    m_window->draw(m_screen);
    if (!m_window->interactive()) {
        return;
    }
    for (const WindowInput& input : m_window->take_input()) {
        switch (input.kind) {
        case WindowInput::Kind::key_touch:
            log("panel     ", "touch " + std::string(1, input.key) + " (by hand)");
            m_panel->touch(input.cell);
            m_tap_release = now + tap_length;
            break;
        case WindowInput::Kind::down:
            log("panel     ", "touch at column " + std::to_string(input.cell.column) + ", row " +
                                  std::to_string(input.cell.row) + " (by hand)");
            m_panel->touch(input.cell);
            m_tap_release.reset();
            break;
        case WindowInput::Kind::up:
            m_panel->release();
            m_tap_release.reset();
            break;
        case WindowInput::Kind::keyboard:
            if (input.bytes == "\x03") {
                log("keyboard  ", "break (Ctrl+C)");
            }
            write_console(input.bytes);
            break;
        }
    }
    if (m_tap_release && now >= *m_tap_release) {
        m_panel->release();
        m_tap_release.reset();
    }
}

void Sim::pump(Clock::time_point now) {
    take_console();
    take_host();
    take_aux();
    take_window(now);
    if (m_panel) {
        m_panel->service(now);
    }
    look_for_stop();
    press_key_for_stop(now);
}

bool Sim::started(Clock::time_point now) {
    if (m_script_running) {
        return true;
    }
    if (m_host->held_by_terminal() && m_aux->held_by_terminal()) {
        if (!m_ports_held_at) {
            m_ports_held_at = now;
        } else if (now - *m_ports_held_at >= start_settle) {
            // The links appear only now, so that a host application waiting
            // for one finds the terminal listening behind it.
            for (auto* link : {&m_host_link, &m_aux_link}) {
                if (*link) {
                    (*link)->publish();
                }
            }
            m_script_running = true;
            log("sim       ", "the terminal holds both ports; the script starts");
            return true;
        }
    }
    if (m_stop || m_terminal->poll_exit()) {
        // It stopped at start-up (no port, no POINT): the script may expect it.
        m_script_running = true;
        return true;
    }
    return false;
}

void Sim::show_failure(const std::string& headline) {
    if (m_window) {
        m_window.reset(); // the user's window as it was, then the report
    }
    m_report << "touchpanel-sim: " << headline << "\n\nThe screen:\n";
    for (int row = 1; row <= ScreenModel::rows; ++row) {
        std::array<char, 8> number{};
        std::snprintf(number.data(), number.size(), "%3d|", row);
        m_report << number.data() << m_screen.row(row) << "\n";
    }
    m_report << "\nThe last lines of the conversation (seconds since the start):\n";
    for (const std::string& line : m_log) {
        m_report << line << "\n";
    }
    m_report.flush();
}

int Sim::run() {
    install_signals();
    start_terminal();
    const int status = play();
    if (g_interrupted == 0) {
        deliver_to_links();
    }
    m_window.reset();
    for (const std::string& warning : m_warnings) {
        m_report << warning << "\n";
    }
    m_report.flush();
    return status;
}

// Until each link's other side has read what the terminal sent it, or has
// let go of the link, or the time is up: a host application's test must not
// lose the last key code because the sim removed the link under it.
void Sim::deliver_to_links() {
    const auto deadline = Clock::now() + delivery_limit;
    for (;;) {
        wait_for_input();
        const auto now = Clock::now();
        pump(now);
        bool delivered = true;
        std::string unread_text;
        for (const auto& [link, written, name] :
             {std::tuple{&m_host_link, m_host_link_written, "host"},
              std::tuple{&m_aux_link, m_aux_link_written, "aux"}}) {
            if (!*link || !written || !(*link)->slave_open()) {
                continue;
            }
            // A pseudo-terminal hands written bytes on a moment later; where
            // the count cannot be read, the time it has had must do.
            const std::optional<int> unread = (*link)->unread();
            const bool read = unread ? now - *written >= delivery_settle && *unread == 0
                                     : now - *written >= delivery_blind;
            if (!read) {
                delivered = false;
                unread_text += std::string(unread_text.empty() ? "" : "; ") + "the " + name +
                               " link's other side left " +
                               (unread ? std::to_string(*unread) : std::string("some")) +
                               " bytes unread";
            }
        }
        if (delivered) {
            return;
        }
        if (now >= deadline) {
            m_warnings.push_back("touchpanel-sim: warning: " + unread_text + " at the end");
            return;
        }
    }
}

int Sim::play() {
    const auto launched = Clock::now();
    while (g_interrupted == 0) {
        wait_for_input();
        const auto now = Clock::now();
        pump(now);
        if (!started(now)) {
            if (now - launched >= start_limit) {
                show_failure(
                    "the terminal did not open its ports within " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::seconds>(start_limit).count()) +
                    "s");
                return 1;
            }
            continue;
        }
        while (m_index < m_options.steps.size()) {
            const Step& step = m_options.steps[m_index];
            const Outcome outcome = run_step(step, now);
            if (outcome == Outcome::failed) {
                show_failure(m_failure);
                return 1;
            }
            if (outcome == Outcome::pending) {
                break;
            }
            ++m_index;
            m_step_begun = false;
        }
        if (m_index < m_options.steps.size()) {
            continue;
        }
        // Every step held. Interactively the run goes on until the terminal
        // ends (Ctrl+C, then a key); otherwise it ends here.
        if (!m_options.interactive || m_terminal->poll_exit()) {
            break;
        }
    }
    if (g_interrupted != 0) {
        show_failure("interrupted at step " + std::to_string(m_index + 1) + " of " +
                     std::to_string(m_options.steps.size()));
        return 1;
    }
    if (m_stop_answered) {
        // Let it exit by itself after its key; the destructor ends it otherwise.
        const auto deadline = Clock::now() + exit_limit;
        while (!m_terminal->poll_exit() && Clock::now() < deadline) {
            wait_for_input();
            pump(Clock::now());
        }
    }
    return 0;
}

// The object lives only for this call, so its destructors have run before the result reaches the
// caller. Exceptions from setting up pass through.
int run_sim(const SimOptions& options, std::ostream& report) {
    Sim sim(options, report);
    return sim.run();
}

} // namespace tp::sim
