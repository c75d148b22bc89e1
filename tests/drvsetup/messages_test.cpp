/*
 * Checks how the text of a message file is cut into numbered slots, how a file is loaded into them
 * through a file system that can be made to fail, and how a range of slots reaches the screen. Raw
 * text goes through feed() and finish() both whole and a byte at a time, and both ways must give
 * the same slots. A slot takes at most 79 bytes, its line end included, and a longer line runs on
 * into the next slot.
 */
#include "drvsetup/messages.hpp"

#include "tests/drvsetup/drvsetup_harness.hpp"
#include "tests/drvsetup/faulty_file_system.hpp"
#include "tests/drvsetup/recording_screen.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace drvsetup {
namespace {

using Filled = std::map<int, std::string>; // the slots that are not empty

MessageSlots load_whole(std::string_view raw) {
    MessageLoader loader;
    loader.feed(raw);
    return loader.finish();
}

// The same bytes a byte at a time: a CR LF split across reads is one line end.
MessageSlots load_bytewise(std::string_view raw) {
    MessageLoader loader;
    for (const char c : raw) {
        // feed() returns false once it wants no more, and the rest of the text is then held back.
        if (!loader.feed(std::string_view(&c, 1))) {
            break;
        }
    }
    return loader.finish();
}

Filled filled(const MessageSlots& slots) {
    Filled result;
    // Slots count from 1. A blank line is stored as "\n" and so is kept here; a slot is left out
    // only if it holds no byte at all.
    for (int n = 1; n <= slot_count; ++n) {
        if (!slots[n].empty()) {
            result[n] = slots[n];
        }
    }
    return result;
}

struct SlotCase {
    const char* what;
    std::string raw;
    Filled slots;
};

const std::string a79(79, 'a');
const std::string b100(100, 'b');

// A CR is dropped only directly before LF: of the four in "a\rb\r\r\nc\r" the third goes and the
// others stay. The 100 bytes split as 79 + 21, and their line end follows the 21. The literal is
// broken after \x1a because the b would otherwise be read as one more hex digit.
const SlotCase slot_cases[] = {
    {"three lines", "one\ntwo\nthree\n", {{1, "one\n"}, {2, "two\n"}, {3, "three\n"}}},
    {"CR LF reads as LF", "one\r\ntwo\r\nthree\r\n", {{1, "one\n"}, {2, "two\n"}, {3, "three\n"}}},
    {"a CR alone is a byte", "a\rb\r\r\nc\r", {{1, "a\rb\r\n"}, {2, "c\r"}}},
    {"CR before the end mark is a byte",
     "a\r\x1a"
     "b\n",
     {{1, "a\r"}}},
    {"byte 26 ends the file", "one\ntw\x1ao\nthree\n", {{1, "one\n"}, {2, "tw"}}},
    {"a last line without line end", "one\ntwo", {{1, "one\n"}, {2, "two"}}},
    {"an empty line is a slot", "\n\nx\n", {{1, "\n"}, {2, "\n"}, {3, "x\n"}}},
    {"78 bytes and the line end fill one slot",
     std::string(78, 'c') + "\nz\n",
     {{1, std::string(78, 'c') + "\n"}, {2, "z\n"}}},
    {"79 bytes leave the line end alone", a79 + "\nz\n", {{1, a79}, {2, "\n"}, {3, "z\n"}}},
    {"79 bytes then CR LF", a79 + "\r\nz\n", {{1, a79}, {2, "\n"}, {3, "z\n"}}},
    {"78 bytes then a lone CR fill the slot",
     std::string(78, 'c') + "\rz\n",
     {{1, std::string(78, 'c') + "\r"}, {2, "z\n"}}},
    {"100 bytes spread over two slots and shift the rest",
     "x\n" + b100 + "\ny\n",
     {{1, "x\n"}, {2, std::string(79, 'b')}, {3, std::string(21, 'b') + "\n"}, {4, "y\n"}}},
    {"two slots without line ends",
     "1\n2\n" + a79 + "bbb",
     {{1, "1\n"}, {2, "2\n"}, {3, a79}, {4, "bbb"}}},
    {"an empty file", "", {}},
};

TEST(MessageLoader, CutsTheTextIntoSlots) {
    for (const SlotCase& c : slot_cases) {
        EXPECT_EQ(filled(load_whole(c.raw)), c.slots) << c.what;
        EXPECT_EQ(filled(load_bytewise(c.raw)), c.slots) << c.what << " (a byte at a time)";
    }
}

TEST(MessageLoader, StopsAfterTheSeventeenthSlot) {
    std::string raw;
    for (int n = 1; n <= 20; ++n) {
        raw += "line " + std::to_string(n) + "\r\n";
    }
    MessageLoader loader;
    // False although three lines are left over: the slots are full, and finish() still hands them
    // out.
    EXPECT_FALSE(loader.feed(raw));
    const MessageSlots slots = loader.finish();
    EXPECT_EQ(slots[1], "line 1\n");
    EXPECT_EQ(slots[17], "line 17\n");

    // A 17th slot that ends in a lone CR takes it, not the byte after.
    MessageLoader cut;
    // 16 blank lines fill slots 1 to 16, then 78 bytes and the CR make up the 79 of the last one.
    // Whether a CR belongs to a line end shows only in the byte after it, here the r of "rest",
    // which must not be stored.
    cut.feed(std::string(16, '\n') + std::string(78, 'q') + "\r" + "rest");
    EXPECT_EQ(cut.finish()[17], std::string(78, 'q') + "\r");
}

class LoadMessages : public ::testing::Test {
  protected:
    drvsetup_test::TempDir dir;
    drvsetup_test::FaultyFileSystem fs;
    MessageSlots slots;
};

TEST_F(LoadMessages, ReadsTheFile) {
    drvsetup_test::write_file(dir / "msg", drvsetup_test::numbered_messages());
    ASSERT_EQ(load_messages(fs, dir / "msg", slots), LoadResult::loaded);
    EXPECT_EQ(slots[1], "slot 1\n");
    EXPECT_EQ(slots[17], "slot 17\n");
}

TEST_F(LoadMessages, FailsToOpenAMissingFileOrADirectory) {
    EXPECT_EQ(load_messages(fs, dir / "missing", slots), LoadResult::cannot_open);
    EXPECT_EQ(load_messages(fs, dir.path(), slots), LoadResult::cannot_open);
}

TEST_F(LoadMessages, AReadErrorFails) {
    drvsetup_test::write_file(dir / "msg", "one\ntwo\n");
    // The number picks the read that fails, here the first, so the file opens and the error comes
    // later.
    fs.reads[drvsetup_test::Role::message_file] = {1, std::nullopt};
    EXPECT_EQ(load_messages(fs, dir / "msg", slots), LoadResult::read_error);
}

TEST_F(LoadMessages, DoesNotReadPastTheSeventeenthSlot) {
    // The second read would fail; with all slots filled by the first it never comes.
    fs.reads[drvsetup_test::Role::message_file] = {2, std::nullopt};
    drvsetup_test::write_file(dir / "msg", drvsetup_test::numbered_messages());
    EXPECT_EQ(load_messages(fs, dir / "msg", slots), LoadResult::loaded);

    // The counterpart: 16 lines leave slot 17 empty, so the loader has to read again and meets the
    // failure. This shows that the success above came from stopping early.
    drvsetup_test::FaultyFileSystem short_of_slots;
    short_of_slots.reads[drvsetup_test::Role::message_file] = {2, std::nullopt};
    drvsetup_test::write_file(dir / "msg16",
                              "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n");
    EXPECT_EQ(load_messages(short_of_slots, dir / "msg16", slots), LoadResult::read_error);
}

TEST(ShowSlots, WritesTheSlotsExactlyAsStored) {
    MessageSlots slots;
    slots[3] = std::string(79, 'a');
    slots[4] = "bbb";
    slots[5] = "100% done\n";
    drvsetup_test::RecordingScreen screen;
    // Both ends of the range are included, so slots 2 to 5 give four events. Slot 2 was not set
    // and still gives an empty one, no line end is added after the 79 bytes, and the percent sign
    // passes through as plain text.
    show_slots(screen, slots, 2, 5);
    const std::vector<std::string> expected{"", std::string(79, 'a'), "bbb", "100% done\n"};
    EXPECT_EQ(screen.events, expected);
}

} // namespace
} // namespace drvsetup
