/*
 * Boots systemd under systemd-nspawn, runs commands in it and takes it down again. The constructor
 * starts nspawn through a test::Guard, reads its process id from the state file and waits until
 * the booted systemd answers. That systemd's process id, m_init, is what the rest depends on: run
 * enters its namespaces, outside builds paths through its root, and end kills it. Failures are
 * thrown as exceptions that carry the log or the command's output.
 */
#include "tests/service/container.hpp"

#include "tp_test/child.hpp"
#include "tp_test/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tp::service {

namespace {

using Clock = std::chrono::steady_clock;

// Generous bounds of a broken machine's hang; they time nothing.
constexpr auto boot_limit = 60s;
constexpr auto end_limit = 30s;

// Used both to look for the programs needed and as the PATH of commands in the container, so
// neither depends on the caller's environment.
constexpr const char* plain_path = "/usr/sbin:/usr/bin:/sbin:/bin";

bool on_path(const std::string& program) {
    std::istringstream parts(plain_path);
    for (std::string dir; std::getline(parts, dir, ':');) {
        if (::access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// True while `pid` runs (a zombie has ended).
bool alive(pid_t pid) {
    // The state letter follows the program name in parentheses, as in "812 (systemd) Z". The text
    // is empty once the process is gone.
    const std::string stat = test::read_file_or_empty("/proc/" + std::to_string(pid) + "/stat");
    return pid > 0 && !stat.empty() && stat.find(") Z") == std::string::npos;
}

// The process id keeps test processes running in parallel apart, and the counter keeps containers
// within one process apart.
std::string next_name() {
    static std::atomic<int> counter{0};
    return "tp-container-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

} // namespace

std::string Container::unavailable() {
    if (::geteuid() != 0) {
        return "booting systemd in a container needs root";
    }
    // Not only nspawn is needed: run starts each command through timeout and nsenter.
    for (const char* program : {"systemd-nspawn", "nsenter", "timeout"}) {
        if (!on_path(program)) {
            return std::string(program) +
                   " is missing (systemd-nspawn: Debian's systemd-container; nsenter: util-linux)";
        }
    }
    if (::access("/lib/systemd/systemd", X_OK) != 0) {
        return "no systemd on this machine to boot (Debian's systemd)";
    }
    return {};
}

// The paths are made from m_dir, so m_dir must stay declared before them in the class: members are
// initialised in that order, whatever the order written here.
Container::Container()
    : m_name(next_name()), m_share(m_dir.make_dir("share")), m_state(m_dir.file("state")) {
    const std::string root = m_dir.make_dir("root");
    ::chmod(m_share.c_str(), 0755);
    // What stands before "--" is for TP_CONTAINER_BOOT, what follows is the nspawn command line.
    // The arguments after -b go to the booted systemd.
    m_guard = std::make_unique<test::Guard>(
        m_dir.path(), std::vector<std::string>{TP_CONTAINER_BOOT,
                                               m_name,
                                               root,
                                               m_dir.file("log"),
                                               m_state,
                                               "--",
                                               "systemd-nspawn",
                                               "--quiet",
                                               "-D",
                                               root,
                                               "--volatile=overlay",
                                               "--register=no",
                                               "--keep-unit",
                                               "--console=read-only",
                                               "-M",
                                               m_name,
                                               "--bind=" + m_share + ":" + share_inside,
                                               "-b",
                                               "systemd.unit=basic.target",
                                               "systemd.show_status=0"});
    if (m_guard->command_status() != 0) {
        throw std::runtime_error("the container did not start: " + log());
    }
    std::istringstream state(test::read_file(m_state));
    // A state file without a number leaves a value that is not positive; alive takes that as
    // ended, so the wait below gives up at once.
    long pid = -1;
    state >> pid;
    m_nspawn = static_cast<pid_t>(pid);
    // The destructor does not run when a constructor throws, so a container that started but did
    // not come up has to be ended here.
    try {
        wait_until_running();
    } catch (...) {
        end();
        throw;
    }
}

Container::~Container() {
    end();
}

// Works in two stages: first finds the container's init among nspawn's children, then asks
// systemctl in it until the boot is over. The first stage also stops as soon as nspawn ends, so a
// failed start need not wait out the limit.
void Container::wait_until_running() {
    const auto deadline = Clock::now() + boot_limit;
    const std::string children =
        "/proc/" + std::to_string(m_nspawn) + "/task/" + std::to_string(m_nspawn) + "/children";
    while (Clock::now() < deadline && alive(m_nspawn)) {
        std::istringstream found(test::read_file_or_empty(children));
        long pid = -1;
        // The child exists before it has become systemd, so its name is checked as well; the
        // kernel ends that name with a newline.
        if (found >> pid &&
            test::read_file_or_empty("/proc/" + std::to_string(pid) + "/comm") == "systemd\n") {
            m_init = static_cast<pid_t>(pid);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    if (m_init < 0) {
        throw std::runtime_error("the container's systemd did not start: " + log());
    }
    // systemctl cannot reach the manager until its socket is up.
    Output state = run("systemctl is-system-running --wait", boot_limit);
    while (state.text.find("Failed to connect") != std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        state = run("systemctl is-system-running --wait", boot_limit);
    }
    // Compares the text, not the exit status, because systemctl also reports failure for
    // "degraded". That state means the boot finished with some unit failed, which is enough here.
    if (state.text != "running\n" && state.text != "degraded\n") {
        throw std::runtime_error("the container did not boot (" + state.text + "): " + log());
    }
}

// May be called again without effect, since m_nspawn is reset once the container is down.
void Container::end() {
    if (m_nspawn <= 0) {
        return;
    }
    // Killing a namespace's init from outside kills every process in it.
    if (m_init > 0) {
        ::kill(m_init, SIGKILL);
    }
    // nspawn normally exits by itself once its init is dead; it is killed only if it outlasts the
    // limit.
    const auto deadline = Clock::now() + end_limit;
    while (alive(m_nspawn) && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    if (alive(m_nspawn)) {
        ::kill(m_nspawn, SIGKILL);
    }
    m_nspawn = -1;
    // Comes after the processes have ended, because Linux does not remove a cgroup that still has
    // any in it.
    test::Child remover({.argv = {TP_CONTAINER_BOOT, "--remove", m_name, m_state}});
    remover.wait_for(end_limit);
    m_guard->finish();
}

// `timeout` enforces the limit, and the waits here are longer so that it acts first. With 60 s it
// sends TERM at 60 and KILL at 65, while reading goes on until 70.
Output Container::run(const std::string& command, std::chrono::seconds limit) const {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipe");
    }
    UniqueFd reader(pipe_ends[0]);
    UniqueFd writer(pipe_ends[1]);
    // nsenter -a joins all namespaces of the container's init, and env -i drops the test's
    // environment. Both outputs go to the same pipe, so their text stays in the order it was
    // written.
    test::Child child(
        {.argv = {"timeout", "-k", "5", std::to_string(limit.count()), "nsenter", "-t",
                  std::to_string(m_init), "-a", "env", "-i", std::string("PATH=") + plain_path,
                  "LANG=C.UTF-8", "SYSTEMD_COLORS=0", "SYSTEMD_PAGER=", "/bin/sh", "-c", command},
         .stdout_fd = writer.get(),
         .stderr_fd = writer.get()});
    // The pipe reports its end only when no writer is left, so this process must close its own
    // copy before reading. A background process left by the command can hold it open in the same
    // way.
    writer.reset();
    Output out;
    test::read_to_end({{reader.get(), &out.text}}, limit + 10s);
    const std::optional<int> status = child.wait_for(10s);
    // This is the exit status of `timeout`, which passes on the command's own and gives 124 when
    // the time ran out.
    out.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    return out;
}

std::string Container::must(const std::string& command) const {
    const Output out = run(command);
    if (out.status != 0) {
        throw std::runtime_error("in the container, `" + command + "` failed (status " +
                                 std::to_string(out.status) + "): " + out.text);
    }
    return out.text;
}

std::string Container::inside(const std::string& path_outside) const {
    // With an empty path this is just the prefix, so "/proc/812/root/dev/pts/3" becomes
    // "/dev/pts/3" when init is 812.
    const std::string root = outside("");
    if (path_outside.rfind(root, 0) != 0) {
        throw std::invalid_argument(path_outside + " is not in the container");
    }
    return path_outside.substr(root.size());
}

// The path must start with a slash, as none is added. The result works only while the container's
// init lives, since it leads through that process's entry in /proc.
std::string Container::outside(const std::string& path_inside) const {
    return "/proc/" + std::to_string(m_init) + "/root" + path_inside;
}

// A log that cannot be read gives empty text, so the error messages built from it still get
// through.
std::string Container::log() const {
    return test::read_file_or_empty(m_dir.file("log"));
}

} // namespace tp::service
