// tp_container_boot NAME MOUNT_POINT LOG STATE -- NSPAWN [ARGUMENT...]
// tp_container_boot --remove NAME STATE
//
// Starts one test container and returns at once, leaving systemd-nspawn
// running as an orphan (the test's guard adopts it, guard.hpp). Run by the
// guard as its command (container.hpp).
//
// The machine's own tree is never written and never seen changed: the
// child makes a mount namespace of its own with private propagation before
// it binds / on MOUNT_POINT, so the bind exists only for nspawn and what it
// starts, and ends with them; when the namespace cannot be made, nothing is
// mounted. nspawn itself lays a tmpfs over that tree (--volatile=overlay).
//
// nspawn without a service manager on the machine puts the container's
// cgroups ("payload", "supervisor") below its own, so every container gets
// a cgroup NAME of its own in each hierarchy nspawn uses; two containers
// never meet there. STATE receives nspawn's pid and those cgroup
// directories, one a line, for the test to remove when the container is
// gone. Leftovers of test processes that died (named tp-container-PID-...)
// (and nspawn's propagation directories of theirs) are removed first; rmdir
// is the only removal, so a cgroup that still holds a process is never
// touched.
//
// With --remove, once the container has ended: its cgroups (from STATE) and
// the propagation directory nspawn made for NAME go.

#include "tp_test/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* name_prefix = "tp-container-";

// The hierarchies nspawn places a container in, with this process's own
// cgroup in each: the named systemd one and the unified one.
struct Hierarchy {
    std::string mount;
    std::string own;
};

std::vector<Hierarchy> hierarchies() {
    std::vector<Hierarchy> found;
    std::ifstream lines("/proc/self/cgroup");
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        for (const std::string& mount :
             controllers == "name=systemd" ? std::vector<std::string>{"/sys/fs/cgroup/systemd"}
             : controllers.empty()
                 ? std::vector<std::string>{"/sys/fs/cgroup/unified", "/sys/fs/cgroup"}
                 : std::vector<std::string>{}) {
            struct stat info {};
            if (::stat((mount + "/cgroup.procs").c_str(), &info) == 0) {
                found.push_back({mount, mount + (path == "/" ? "" : path)});
                break;
            }
        }
    }
    return found;
}

// Removes a cgroup and the cgroups below it, deepest first, with rmdir only.
void remove_cgroup(const std::string& path) {
    if (DIR* directory = ::opendir(path.c_str())) {
        std::vector<std::string> below;
        while (const dirent* entry = ::readdir(directory)) {
            const std::string name = entry->d_name;
            if (entry->d_type == DT_DIR && name != "." && name != "..") {
                below.push_back(path + "/" + name);
            }
        }
        ::closedir(directory);
        for (const std::string& child : below) {
            remove_cgroup(child);
        }
    }
    ::rmdir(path.c_str());
}

// True for "tp-container-PID-N" whose PID no longer runs.
bool left_by_dead_process(const std::string& name) {
    if (name.rfind(name_prefix, 0) != 0) {
        return false;
    }
    const long pid = std::strtol(name.c_str() + std::strlen(name_prefix), nullptr, 10);
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

constexpr const char* propagation_directory = "/run/systemd/nspawn/propagate";

void sweep_leftovers(const std::vector<Hierarchy>& found) {
    if (DIR* directory = ::opendir(propagation_directory)) {
        std::vector<std::string> stale;
        while (const dirent* entry = ::readdir(directory)) {
            if (left_by_dead_process(entry->d_name)) {
                stale.push_back(std::string(propagation_directory) + "/" + entry->d_name);
            }
        }
        ::closedir(directory);
        for (const std::string& path : stale) {
            ::rmdir(path.c_str());
        }
    }
    for (const Hierarchy& hierarchy : found) {
        DIR* directory = ::opendir(hierarchy.own.c_str());
        if (directory == nullptr) {
            continue;
        }
        std::vector<std::string> stale;
        while (const dirent* entry = ::readdir(directory)) {
            if (left_by_dead_process(entry->d_name)) {
                stale.push_back(hierarchy.own + "/" + entry->d_name);
            }
        }
        ::closedir(directory);
        for (const std::string& path : stale) {
            remove_cgroup(path);
        }
    }
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "tp_container_boot: %s: %s\n", what, std::strerror(errno));
    ::_exit(111);
}

int remove_container(const std::string& name, const std::string& state) {
    std::ifstream lines(state);
    std::string line;
    std::getline(lines, line); // nspawn's pid
    while (std::getline(lines, line)) {
        if (line.find("/" + name) != std::string::npos) {
            remove_cgroup(line);
        }
    }
    ::rmdir((std::string(propagation_directory) + "/" + name).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--remove") {
        return remove_container(argv[2], argv[3]);
    }
    if (argc < 7 || std::string(argv[5]) != "--") {
        std::fprintf(stderr, "usage: tp_container_boot NAME MOUNT_POINT LOG STATE -- NSPAWN...\n");
        return 2;
    }
    const std::string name = argv[1];
    const std::string mount_point = argv[2];
    const std::string log = argv[3];
    const std::string state = argv[4];

    const std::vector<Hierarchy> found = hierarchies();
    sweep_leftovers(found);
    std::vector<std::string> cgroups;
    for (const Hierarchy& hierarchy : found) {
        const std::string path = hierarchy.own + "/" + name;
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            fail(("cannot make the cgroup " + path).c_str());
        }
        cgroups.push_back(path);
    }

    const pid_t child = ::fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        ::setsid();
        const int null_fd = ::open("/dev/null", O_RDWR);
        const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (null_fd < 0 || log_fd < 0) {
            fail("cannot open the log");
        }
        ::dup2(null_fd, 0);
        ::dup2(log_fd, 1);
        ::dup2(log_fd, 2);
        for (const std::string& path : cgroups) {
            try {
                tp::test::write_file(path + "/cgroup.procs", "0\n");
            } catch (const std::exception&) {
                fail(("cannot enter the cgroup " + path).c_str());
            }
        }
        if (::unshare(CLONE_NEWNS) != 0) {
            fail("cannot make a mount namespace");
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            fail("cannot make the mounts private");
        }
        if (::mount("/", mount_point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            fail("cannot bind / on the mount point");
        }
        ::execvp(argv[6], argv + 6);
        fail("cannot run systemd-nspawn");
    }

    std::ostringstream text;
    text << child << '\n';
    for (const std::string& path : cgroups) {
        text << path << '\n';
    }
    std::ofstream out(state + ".part");
    out << text.str();
    out.close();
    if (!out || std::rename((state + ".part").c_str(), state.c_str()) != 0) {
        ::kill(child, SIGKILL);
        return 1;
    }
    return 0;
}
