#pragma once
// The message file and its 17 slots: everything the installer ever shows.
//
// The file is read as text: a carriage return followed by a line feed reads
// as one line feed, a carriage return alone is an ordinary byte, and byte 26
// ends the file. The text is cut into slots of at most 79 bytes, each ending
// after the next line feed or when full; a longer line runs on into the next
// slot. Slots beyond the end of the text stay empty, and the file after the
// 17th slot is not read.
//
// `load_messages` fails only in two ways: the file cannot be opened, or a
// read fails. Nothing else in the file (its length, its bytes) is an error.

#include "drvsetup/file_system.hpp"
#include "drvsetup/screen.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace drvsetup {

inline constexpr int slot_count = 17;
inline constexpr std::size_t slot_capacity = 79;

// Slots numbered 1 to 17, as the screens name them.
class MessageSlots {
  public:
    const std::string& operator[](int number) const { return m_slots.at(index(number)); }
    std::string& operator[](int number) { return m_slots.at(index(number)); }

  private:
    static std::size_t index(int number) { return static_cast<std::size_t>(number - 1); }

    std::array<std::string, slot_count> m_slots;
};

// Cuts the raw bytes of a message file into slots as they arrive, in chunks
// of any size.
class MessageLoader {
  public:
    // Takes the next raw bytes; false once nothing more is wanted (byte 26
    // came or the last slot is full).
    bool feed(std::string_view raw);
    // The file has ended: a carriage return still waiting for the next byte
    // is an ordinary byte.
    MessageSlots finish();

  private:
    void put(char c);

    MessageSlots m_slots;
    int m_slot = 1;
    bool m_pending_cr = false;
    bool m_done = false;
};

enum class LoadResult { loaded, cannot_open, read_error };

LoadResult load_messages(FileSystem& fs, const std::string& path, MessageSlots& slots);

// Writes slots `first` to `last`, in order, exactly as stored.
void show_slots(Screen& screen, const MessageSlots& slots, int first, int last);

} // namespace drvsetup
