#pragma once
// The real file system with single calls made to fail or fall short, by
// what the descriptor was opened as: a file named on the command line (the
// message file first, the driver file second), "config.sys" (the existing
// one, or the new one made to become it), or the new file the driver copy is
// written to. Plans count from each open of a file.

#include "drvsetup/names.hpp"
#include "drvsetup/posix_file_system.hpp"

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace drvsetup_test {

enum class Role { message_file, driver_file, config, copy };

struct WritePlan {
    std::size_t chunk = SIZE_MAX;          // no call moves more than this
    std::optional<std::size_t> fail_after; // bytes, in all calls, before ENOSPC
};

struct ReadPlan {
    std::optional<int> fail_on_call;      // this read call (from 1) fails with EIO
    std::optional<std::size_t> end_after; // the file seems to end after this many bytes
};

class FaultyFileSystem : public drvsetup::PosixFileSystem {
  public:
    std::map<Role, WritePlan> writes;
    std::map<Role, ReadPlan> reads;
    std::set<Role> failing_sync;
    std::set<Role> failing_close;
    std::set<Role> failing_size;
    bool failing_create = false; // the driver copy's new file only
    bool failing_replace = false;
    std::optional<drvsetup::Room> room_answer; // replaces what reserving room gives
    // Replaces the free-space answer when set (an empty answer: the query failed).
    std::optional<std::optional<std::uint64_t>> free_answer;

    drvsetup::File open_read(const std::string& path) override {
        drvsetup::File file = PosixFileSystem::open_read(path);
        if (file.is_open()) {
            track(file.fd(), m_sources++ == 0 ? Role::message_file : Role::driver_file);
        }
        return file;
    }
    drvsetup::File open_in_root(int root, const std::string& name,
                                drvsetup::Create create) override {
        drvsetup::File file = PosixFileSystem::open_in_root(root, name, create);
        if (file.is_open() && drvsetup::same_name(name, "config.sys")) {
            track(file.fd(), Role::config);
        }
        return file;
    }
    drvsetup::NewFile create_beside(int root, const std::string& target) override {
        const bool config = drvsetup::same_name(target, "config.sys");
        if (failing_create && !config) {
            return {};
        }
        drvsetup::NewFile made = PosixFileSystem::create_beside(root, target);
        if (made.file.is_open()) {
            track(made.file.fd(), config ? Role::config : Role::copy);
        }
        return made;
    }
    drvsetup::Room reserve(int fd, std::uint64_t offset, std::uint64_t length) override {
        return room_answer ? *room_answer : PosixFileSystem::reserve(fd, offset, length);
    }
    std::optional<std::uint64_t> regular_size(int fd) override {
        if (has_role(fd, failing_size)) {
            return std::nullopt;
        }
        return PosixFileSystem::regular_size(fd);
    }
    drvsetup::IoResult read(int fd, std::span<char> into) override {
        const auto role = role_of(fd);
        if (!role || !reads.count(*role)) {
            return PosixFileSystem::read(fd, into);
        }
        State& state = m_state[fd];
        const ReadPlan& plan = reads.at(*role);
        ++state.read_calls;
        if (plan.fail_on_call && state.read_calls >= *plan.fail_on_call) {
            return drvsetup::IoResult{0, EIO};
        }
        if (plan.end_after) {
            into = into.first(std::min(
                into.size(), *plan.end_after - std::min(*plan.end_after, state.read_bytes)));
        }
        const drvsetup::IoResult got = PosixFileSystem::read(fd, into);
        state.read_bytes += got.count;
        return got;
    }
    drvsetup::IoResult write_at(int fd, std::string_view bytes, std::uint64_t offset) override {
        return planned_write(fd, bytes, [&](std::string_view allowed) {
            return PosixFileSystem::write_at(fd, allowed, offset);
        });
    }
    drvsetup::IoResult append(int fd, std::string_view bytes, std::uint64_t& at) override {
        return planned_write(fd, bytes, [&](std::string_view allowed) {
            return PosixFileSystem::append(fd, allowed, at);
        });
    }
    bool sync(int fd) override { return !has_role(fd, failing_sync) && PosixFileSystem::sync(fd); }
    bool close(int fd) override {
        const bool fails = has_role(fd, failing_close);
        m_roles.erase(fd);
        return PosixFileSystem::close(fd) && !fails;
    }
    bool replace(int root, const std::string& from, const std::string& to) override {
        return !failing_replace && PosixFileSystem::replace(root, from, to);
    }
    std::optional<std::uint64_t> free_bytes(int root) override {
        return free_answer ? *free_answer : PosixFileSystem::free_bytes(root);
    }

  private:
    template <typename Write>
    drvsetup::IoResult planned_write(int fd, std::string_view bytes, Write write) {
        const auto role = role_of(fd);
        if (!role || !writes.count(*role)) {
            return write(bytes);
        }
        State& state = m_state[fd];
        const WritePlan& plan = writes.at(*role);
        std::size_t allowed = std::min(bytes.size(), plan.chunk);
        if (plan.fail_after) {
            const std::size_t left = *plan.fail_after - std::min(*plan.fail_after, state.written);
            if (left == 0) {
                return drvsetup::IoResult{0, ENOSPC};
            }
            allowed = std::min(allowed, left);
        }
        const drvsetup::IoResult put = write(bytes.substr(0, allowed));
        state.written += put.count;
        return put;
    }

    struct State {
        int read_calls = 0;
        std::size_t read_bytes = 0;
        std::size_t written = 0;
    };

    // Each open starts its plan afresh: putting "config.sys" back opens it anew.
    void track(int fd, Role role) {
        m_roles[fd] = role;
        m_state[fd] = State{};
    }
    std::optional<Role> role_of(int fd) const {
        const auto found = m_roles.find(fd);
        return found == m_roles.end() ? std::nullopt : std::optional<Role>(found->second);
    }
    bool has_role(int fd, const std::set<Role>& roles) const {
        const auto role = role_of(fd);
        return role && roles.count(*role) != 0;
    }

    std::map<int, Role> m_roles;
    std::map<int, State> m_state;
    int m_sources = 0;
};

} // namespace drvsetup_test
