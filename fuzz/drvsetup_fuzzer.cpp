// The installer's inputs from outside: the message file and argument 2.
//
// The input is argument 2, a NUL, then the message file's bytes (an input
// without a NUL is both). The message file is loaded through `load_messages`
// from an in-memory file that hands out its bytes in reads of varying sizes,
// and must give the same 17 slots as a plain reading of the text rules
// (CR LF is one line end, a CR alone a byte, byte 26 the end; slots of at
// most 79 bytes, each ending after a line end), whole or a byte at a time.
// Argument 2 must give a base name that is the part after the last "\", "/"
// or ":", a driver name of at most 70 bytes, and, when the name is accepted,
// one that stays in the drive root, does not begin with a dot (as the
// installer's own temporary files do) and a "device=" line that is one line.

#include "drvsetup/file_system.hpp"
#include "drvsetup/messages.hpp"
#include "drvsetup/names.hpp"
#include "fuzz/fuzz_check.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace {

using drvsetup::slot_capacity;
using drvsetup::slot_count;
using tp::fuzz::check;
using tp::fuzz::fail;
using tp::fuzz::printable;

// One file, read in pieces whose sizes a small generator picks.
class ChunkedFile final : public drvsetup::FileSystem {
  public:
    ChunkedFile(std::string_view bytes, std::uint32_t seed) : m_bytes(bytes), m_state(seed | 1U) {}

    drvsetup::File open_read(const std::string&) override { return {*this, file_fd}; }
    std::optional<std::uint64_t> regular_size(int) override { return m_bytes.size(); }
    drvsetup::IoResult read(int fd, std::span<char> into) override {
        check(fd == file_fd, "the loader read from a file it did not open");
        m_state = m_state * 1103515245U + 12345U;
        const std::size_t piece = 1 + (m_state >> 16) % 97;
        const std::size_t count = std::min({into.size(), piece, m_bytes.size() - m_at});
        std::memcpy(into.data(), m_bytes.data() + m_at, count);
        m_at += count;
        return {count, 0};
    }
    drvsetup::IoResult read_at(int, std::span<char>, std::uint64_t) override { return {0, EIO}; }
    drvsetup::IoResult write_at(int, std::string_view, std::uint64_t) override { return {0, EIO}; }
    drvsetup::IoResult append(int, std::string_view, std::uint64_t&) override { return {0, EIO}; }
    drvsetup::Room reserve(int, std::uint64_t, std::uint64_t) override {
        return drvsetup::Room::no_room;
    }
    bool truncate(int, std::uint64_t) override { return false; }
    bool sync(int) override { return false; }
    bool close(int) override { return true; }
    drvsetup::RootDir open_root(const std::string&) override { return {{}, ENOENT}; }
    drvsetup::Hold hold_root(int, std::chrono::milliseconds,
                             const std::function<void()>&) override {
        return drvsetup::Hold::failed;
    }
    void remove_leftovers(int) override {}
    drvsetup::RootEntry lookup(int, std::string_view name) override {
        return {drvsetup::Attributes::failed, drvsetup::EntryKind::none, std::string(name)};
    }
    std::optional<drvsetup::FileStatus> status_in_root(int, const std::string&) override {
        return std::nullopt;
    }
    std::optional<drvsetup::FileStatus> status(int) override { return std::nullopt; }
    drvsetup::File open_in_root(int, const std::string&, drvsetup::Create) override { return {}; }
    drvsetup::NewFile create_beside(int, const std::string&) override { return {}; }
    bool replace(int, const std::string&, const std::string&) override { return false; }
    bool place_new(int, const std::string&, const std::string&) override { return false; }
    std::string keep_aside(int, const std::string&) override { return {}; }
    bool remove(int, const std::string&) override { return false; }
    std::optional<std::uint64_t> free_bytes(int) override { return std::nullopt; }

  private:
    static constexpr int file_fd = 3;
    std::string_view m_bytes;
    std::size_t m_at = 0;
    std::uint32_t m_state;
};

// The slots as the text rules give them, written plainly.
std::array<std::string, slot_count> expected_slots(std::string_view raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\x1a') {
            break;
        }
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            text += '\n';
            ++i;
        } else {
            text += raw[i];
        }
    }
    std::array<std::string, slot_count> slots;
    std::size_t slot = 0;
    for (const char c : text) {
        if (slot == slots.size()) {
            break;
        }
        slots[slot] += c;
        if (c == '\n' || slots[slot].size() == slot_capacity) {
            ++slot;
        }
    }
    return slots;
}

void check_same(const std::array<std::string, slot_count>& expected,
                const drvsetup::MessageSlots& got, std::string_view how) {
    for (int n = 1; n <= slot_count; ++n) {
        const std::string& wanted = expected[static_cast<std::size_t>(n - 1)];
        if (got[n] != wanted) {
            fail("message slots differ from the text rules",
                 std::string(how) + ": slot " + std::to_string(n) + ": \"" + printable(got[n]) +
                     "\" where \"" + printable(wanted) + "\" was due");
        }
    }
}

void check_messages(std::string_view raw, std::uint32_t seed) {
    const auto expected = expected_slots(raw);

    ChunkedFile file(raw, seed);
    drvsetup::MessageSlots loaded;
    check(drvsetup::load_messages(file, "messages", loaded) == drvsetup::LoadResult::loaded,
          "a message file that reads without error did not load");
    check_same(expected, loaded, "loaded in pieces");

    drvsetup::MessageLoader whole;
    whole.feed(raw);
    check_same(expected, whole.finish(), "fed whole");

    drvsetup::MessageLoader bytewise;
    for (const char c : raw) {
        if (!bytewise.feed(std::string_view(&c, 1))) {
            break;
        }
    }
    check_same(expected, bytewise.finish(), "fed a byte at a time");
}

bool is_separator(char c) {
    return c == '\\' || c == '/' || c == ':';
}

void check_names(std::string_view argument) {
    const std::string_view base = drvsetup::base_name(argument);
    check(argument.ends_with(base), "the base name is not the end of argument 2",
          [&] { return printable(argument); });
    check(std::none_of(base.begin(), base.end(), is_separator), "the base name holds a separator",
          [&] { return printable(base); });
    check(base.size() == argument.size() ||
              is_separator(argument[argument.size() - base.size() - 1]),
          "the base name does not begin after a separator", [&] { return printable(argument); });

    const std::string name = drvsetup::driver_name(base);
    check(name.size() <= drvsetup::driver_name_limit && base.starts_with(name) &&
              (base.size() > drvsetup::driver_name_limit || name == base),
          "the driver name is not the base name's first 70 bytes", [&] { return printable(name); });
    if (!drvsetup::is_usable_driver_name(name)) {
        return;
    }
    check(!name.empty() && name != "." && name != "..",
          "a name that leaves the drive root was accepted", [&] { return printable(name); });
    check(!name.starts_with('.'), "a name like the installer's own temporary files was accepted",
          [&] { return printable(name); });
    check(!drvsetup::same_name(name, "config.sys"),
          "the configuration file's own name was accepted");
    const std::string line = drvsetup::device_line(name);
    check(line == "device=" + name, "the device line is not \"device=\" and the name",
          [&] { return printable(line); });
    check(std::none_of(line.begin(), line.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; }),
          "an accepted name puts a control byte into config.sys", [&] { return printable(line); });
    constexpr std::string_view dos_punctuation = ".!#$%&'()-@^_{}~`";
    check(std::all_of(name.begin(), name.end(),
                      [&](char c) {
                          const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                          const bool digit = c >= '0' && c <= '9';
                          return letter || digit ||
                                 dos_punctuation.find(c) != std::string_view::npos;
                      }),
          "an accepted name holds a character no DOS file name may hold",
          [&] { return printable(name); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    const std::string_view argument = nul == std::string_view::npos ? input : input.substr(0, nul);
    const std::string_view messages = nul == std::string_view::npos ? input : input.substr(nul + 1);
    check_names(argument);
    check_messages(messages, static_cast<std::uint32_t>(size * 2654435761U));
    return 0;
}
