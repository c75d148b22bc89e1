#include "drvsetup/messages.hpp"

#include <array>

namespace drvsetup {

namespace {

constexpr char line_feed = '\n';
constexpr char carriage_return = '\r';
constexpr char end_of_file_mark = 26;

} // namespace

void MessageLoader::put(char c) {
    std::string& slot = m_slots[m_slot];
    slot.push_back(c);
    // A line of 100 bytes and its line feed fills one slot with 79 bytes and leaves 22 for the
    // next.
    if (c == line_feed || slot.size() == slot_capacity) {
        ++m_slot;
        m_done = m_slot > slot_count;
    }
}

bool MessageLoader::feed(std::string_view raw) {
    for (const char c : raw) {
        if (m_done) {
            break;
        }
        if (m_pending_cr) {
            m_pending_cr = false;
            if (c == line_feed) {
                put(line_feed);
                continue;
            }
            put(carriage_return);
            // The carriage return may have filled slot 17; one more `put` would ask for slot 18,
            // where `at` throws.
            if (m_done) {
                break;
            }
        }
        if (c == end_of_file_mark) {
            m_done = true;
        } else if (c == carriage_return) {
            m_pending_cr = true;
        } else {
            put(c);
        }
    }
    return !m_done;
}

MessageSlots MessageLoader::finish() {
    if (m_pending_cr && !m_done) {
        put(carriage_return);
    }
    m_pending_cr = false;
    m_done = true;
    return m_slots;
}

LoadResult load_messages(FileSystem& fs, const std::string& path, MessageSlots& slots) {
    File file = fs.open_read(path);
    if (!file.is_open()) {
        return LoadResult::cannot_open;
    }
    MessageLoader loader;
    std::array<char, 512> buffer{};
    for (;;) {
        const IoResult got = fs.read(file.fd(), buffer);
        if (got.error != 0) {
            return LoadResult::read_error;
        }
        if (got.count == 0 || !loader.feed(std::string_view(buffer.data(), got.count))) {
            break;
        }
    }
    // Assigned only on success, so a failed load leaves the caller's slots as they were.
    slots = loader.finish();
    return LoadResult::loaded;
}

void show_slots(Screen& screen, const MessageSlots& slots, int first, int last) {
    for (int number = first; number <= last; ++number) {
        screen.show_text(slots[number]);
    }
}

} // namespace drvsetup
