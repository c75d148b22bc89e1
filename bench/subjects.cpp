/*
 * Starts the programs to be measured, the terminal and its peers, each on lines the bench holds,
 * and returns only when they are ready. Launching fills in the spawn options and creates the
 * process; starting then waits for visible signs of readiness, first the programmed line settings
 * and in most cases a sleeping main thread. A workspace supplies the private directory, the FIFOs
 * and an environment in which POP is the bench's own program, whose time stamps are read back from
 * the log FIFO.
 */
#include "bench/subjects.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace bench {

namespace {

// Limits each wait on its own, so a start with two waits can take up to about twice as long before
// it throws.
constexpr auto start_deadline = std::chrono::seconds(5);

} // namespace

std::optional<std::string> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        // Directories are tried in the order of PATH, and the first one with an entry that may be
        // executed wins, as in a shell's lookup.
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::int64_t PopLog::next(char kind, std::chrono::milliseconds within) {
    const std::int64_t deadline = now_ns() + std::chrono::nanoseconds(within).count();
    // A stamp is a record of 16 bytes: the kind in byte 0 and the nanoseconds in bytes 8 to 15, in
    // the machine's own byte order. One read may bring part of a record or several, so the
    // remainder stays in m_pending for the next call.
    while (m_pending.size() < 16) {
        const std::int64_t left_ms = (deadline - now_ns()) / 1'000'000;
        if (left_ms < 0) {
            throw BenchError(std::string("timed out waiting for POP's stamp ") + kind);
        }
        pollfd in{m_fifo.fd(), POLLIN, 0};
        ::poll(&in, 1, static_cast<int>(left_ms) + 1);
        std::array<char, 512> buffer{};
        const ssize_t got = ::read(m_fifo.fd(), buffer.data(), buffer.size());
        if (got > 0) {
            m_pending.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    // Stamps must be asked for in the order they were written. A mismatch throws without removing
    // the record, so it is still first in line afterwards.
    if (m_pending[0] != kind) {
        throw BenchError(std::string("POP stamped ") + m_pending[0] + " where " + kind +
                         " was due");
    }
    std::int64_t ns = 0;
    // Copied byte by byte because the string's data need not be aligned for a 64-bit integer.
    std::memcpy(&ns, m_pending.data() + 8, sizeof ns);
    m_pending.erase(0, 16);
    return ns;
}

Workspace::Workspace(const Programs& programs)
    : bin_dir(dir.path() + "/bin"), point(dir.path() + "/POINT"), pop_log(dir.path() + "/pop.log") {
    std::filesystem::create_directory(bin_dir);
    // The link gives the bench's program the name POP; with bin_dir first in the PATH of
    // environment(), a lookup finds it ahead of an installed one. The directory must exist before
    // the link is made.
    std::filesystem::create_symlink(programs.bench_pop, bin_dir + "/POP");
}

std::map<std::string, std::string> Workspace::environment() const {
    return {
        {"PATH", bin_dir + ":/usr/local/bin:/usr/bin:/bin"},
        {"TP_BENCH_POP_LOG", pop_log.path()},
        {"LANG", "C.UTF-8"},
        {"TERM", "xterm"},
    };
}

TerminalRun::TerminalRun(const Programs& chosen) : programs(chosen), work(chosen) {}

void TerminalRun::launch() {
    // Ends the earlier process before the new one is spawned, since both would otherwise read from
    // the same ports and console.
    m_process.reset();
    SpawnOptions options;
    options.argv = {programs.touchpanel};
    options.environment = work.environment();
    options.environment["TOUCHPANEL_COM1"] = host.slave_path();
    options.environment["TOUCHPANEL_COM2"] = auxiliary.slave_path();
    // Applied after the standard variables, so an extra entry of the same name replaces them.
    for (const auto& [name, value] : extra_environment) {
        options.environment[name] = value;
    }
    options.cwd = work.dir.path();
    options.stdin_fd = console.slave();
    options.stdout_fd = console.slave();
    // Truncated at each launch, so the file holds the messages of the latest run only.
    m_stderr = tp::UniqueFd(::open((work.dir.path() + "/stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    options.stderr_fd = m_stderr.get();
    m_process = std::make_unique<Process>(options);
}

void TerminalRun::start() {
    launch();
    wait_until([&] { return host.programmed() && auxiliary.programmed(); }, start_deadline,
               "touchpanel to open its ports");
    wait_ports_listening();
    // For profiling a figure: TP_BENCH_PROFILE names a command that is run
    // in the background with the terminal's process id.
    if (const char* profile = std::getenv("TP_BENCH_PROFILE")) {
        // The trailing "&" lets the shell return at once, and the pause below gives the profiler
        // time to attach before measuring begins.
        std::system((std::string(profile) + " " + std::to_string(m_process->pid()) + " &").c_str());
        sleep_us(500'000);
    }
}

void TerminalRun::wait_ports_listening() const {
    // The one thread asleep in its wait for both ports: the only wait of the
    // terminal that polls three descriptors (its wake descriptor and both
    // ports), and the first after a command once the ports are back.
    try {
        wait_until([&] { return m_process->threads() == 1 && m_process->main_thread_polls(3); },
                   start_deadline, "touchpanel's idle wait on both ports");
    } catch (const BenchError& error) {
        // Adds what the process looked like at the timeout, because the plain message would not
        // tell a busy program from one asleep in another wait.
        throw BenchError(std::string(error.what()) + " (threads " +
                         std::to_string(m_process->threads()) + ", state " +
                         m_process->main_thread_state() + ")");
    }
}

void TerminalRun::wait_asleep() const {
    // A weaker condition than wait_ports_listening(): state S says that the main thread sleeps,
    // not what it waits for.
    wait_until([&] { return m_process->main_thread_state() == 'S'; }, start_deadline,
               "touchpanel to wait");
}

PeerRun::PeerRun(const Programs& chosen, Kind peer_kind, bool point_input)
    : programs(chosen), kind(peer_kind), from_point(point_input), work(chosen) {
    // Only this kind draws on a screen; launch() relies on the console existing for it, and the
    // other kinds get /dev/null as their output.
    if (kind == Kind::design_floor) {
        console = std::make_unique<Console>();
    }
}

void PeerRun::launch() {
    m_process.reset();
    const std::string input = from_point ? work.point.path() : auxiliary.slave_path();
    SpawnOptions options;
    options.environment = work.environment();
    options.cwd = work.dir.path();
    if (kind == Kind::design_floor) {
        options.argv = {programs.design_floor, from_point ? "key" : "relay", host.slave_path(),
                        auxiliary.slave_path(), work.point.path()};
        options.stdout_fd = console->slave();
    } else if (kind == Kind::poll_relay) {
        options.argv = {programs.poll_relay, input, host.slave_path()};
    } else {
        // A FIFO has no line settings, so it is opened plainly for reading, while a serial line is
        // made raw at 9600 bit/s. The -u makes socat copy in one direction only, from the first
        // address to the second.
        const std::string from = from_point ? "OPEN:" + input + ",rdonly" : input + ",rawer,b9600";
        options.argv = {programs.socat, "-u", from, host.slave_path() + ",rawer,b9600"};
    }
    m_process = std::make_unique<Process>(options);
}

void PeerRun::start() {
    launch();
    // The host line serves as the sign for either input, since a FIFO has no settings to watch.
    // The poll relay opens its input first, so a programmed host line means both are open.
    wait_until([&] { return host.programmed(); }, start_deadline, "the peer to open its lines");
    // Settled in its wait before the first message.
    wait_until([&] { return m_process->main_thread_state() == 'S'; }, start_deadline,
               "the peer to wait");
}

TextPeerRun::TextPeerRun(const Programs& chosen) : m_programs(chosen) {}

void TextPeerRun::start() {
    // No environment or directory is set, so this peer runs with an empty environment in the
    // bench's own working directory.
    SpawnOptions options;
    options.argv = {m_programs.design_floor, "text", host.slave_path()};
    options.stdout_fd = console.slave();
    m_process = std::make_unique<Process>(options);
    wait_until([&] { return host.programmed(); }, start_deadline, "the text peer to open its line");
}

} // namespace bench
