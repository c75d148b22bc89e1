// The 512-byte receive queue: what fits, what is thrown away, and the marks
// that the next read reports (line error before overflow, each cleared when
// taken, a hang-up never cleared).

#include "touchpanel/channels/fault.hpp"
#include "touchpanel/channels/receive_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tp {
namespace {

// Byte i is (first + i) % 251, so numbered(412, 500) carries on exactly where numbered(500)
// stopped. The period is not a divisor of 512: a byte taken from one whole ring too far differs by
// 10 instead of looking right.
std::string numbered(std::size_t length, std::size_t first = 0) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
        bytes += static_cast<char>((first + i) % 251);
    }
    return bytes;
}

// The loop tests whether pop gave a byte, not the byte's value, so a zero byte does not end it.
// Marks are left alone; a test can still take them afterwards.
std::string drain(ReceiveQueue& queue) {
    std::string bytes;
    while (const auto byte = queue.pop()) {
        bytes += static_cast<char>(*byte);
    }
    return bytes;
}

TEST(ReceiveQueue, StartsEmptyWithoutMarks) {
    ReceiveQueue queue;
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.size(), 0U);
    EXPECT_FALSE(queue.pop());
    EXPECT_EQ(queue.take_mark_fault(), 0);
}

TEST(ReceiveQueue, KeepsEveryByteValueInOrder) {
    ReceiveQueue queue;
    std::string all;
    // The counter is an int because an 8-bit one would wrap to 0 after 255 and never end the loop.
    for (int value = 0; value < 256; ++value) {
        all += static_cast<char>(value);
    }
    EXPECT_EQ(queue.push(all), 256U);
    EXPECT_EQ(drain(queue), all);
    EXPECT_EQ(queue.take_mark_fault(), 0);
}

TEST(ReceiveQueue, The513thByteIsThrownAwayAndSetsTheOverflowMark) {
    ReceiveQueue queue;
    const std::string bytes = numbered(513);
    // push returns how many bytes were stored, not how many were offered: 512 of the 513 here.
    EXPECT_EQ(queue.push(bytes), 512U);
    EXPECT_EQ(queue.size(), 512U);
    EXPECT_FALSE(queue.empty());
    EXPECT_EQ(queue.take_mark_fault(), fault_code::buffer_overflow);
    EXPECT_EQ(queue.take_mark_fault(), 0) << "the mark is cleared when it is taken";
    EXPECT_EQ(queue.size(), 512U) << "taking the mark leaves the bytes";
    EXPECT_EQ(drain(queue), bytes.substr(0, 512));
}

// The overflow mark comes from a byte thrown away, not from the queue becoming full, so the 512th
// byte must leave it unset.
TEST(ReceiveQueue, ExactlyFullIsNoOverflow) {
    ReceiveQueue queue;
    EXPECT_EQ(queue.push(numbered(512)), 512U);
    EXPECT_EQ(queue.take_mark_fault(), 0);
}

TEST(ReceiveQueue, RoomFreedByReadingIsUsedAgainAcrossTheRingsEnd) {
    ReceiveQueue queue;
    queue.push(numbered(500));
    for (int i = 0; i < 400; ++i) {
        queue.pop();
    }
    // 100 bytes are left after the pops, so 412 more fill the queue to exactly 512. With the
    // ring's start at place 400, the first 12 go to places 500 to 511 and the other 400 wrap round
    // to places 0 to 399.
    EXPECT_EQ(queue.push(numbered(412, 500)), 412U);
    EXPECT_EQ(queue.take_mark_fault(), 0);
    // No place is free, so nothing is stored, but the mark is set and must outlast the drain
    // below.
    EXPECT_EQ(queue.push("x"), 0U);
    EXPECT_EQ(drain(queue), numbered(512, 400));
    EXPECT_EQ(queue.take_mark_fault(), fault_code::buffer_overflow);
}

// Taking many bytes at once gives what as many pops would, the ring's end
// or the queue's end on the way.
TEST(ReceiveQueue, PopIntoTakesWhatPopsWould) {
    struct Case {
        std::size_t head; // bytes pushed and popped first, moving the ring's start
        std::size_t held;
        std::size_t most;
    };
    // With head 500, the 100 held bytes lie in places 500 to 511 and 0 to 87, so taking 60 needs
    // 12 from before the ring's end and 48 from after it. Head 511 leaves a single byte before the
    // end. The other cases take less than is held, all of it, more than is held, and from an empty
    // queue.
    for (const Case c : {Case{0, 10, 4}, Case{0, 10, 10}, Case{0, 10, 30}, Case{500, 100, 60},
                         Case{500, 100, 100}, Case{511, 512, 512}, Case{300, 0, 5}}) {
        ReceiveQueue queue;
        queue.push(numbered(c.head));
        drain(queue);
        queue.push(numbered(c.held, 7));
        // The string starts non-empty to show that pop_into appends and keeps what the caller
        // already had.
        std::string taken = "x";
        const std::size_t expected = std::min(c.held, c.most);
        EXPECT_EQ(queue.pop_into(taken, c.most), expected) << c.head << " " << c.held;
        EXPECT_EQ(taken, "x" + numbered(expected, 7));
        EXPECT_EQ(drain(queue), numbered(c.held - expected, 7 + expected));
        EXPECT_EQ(queue.push(numbered(512)), 512U) << "all the room is back";
    }
}

// Looking at the front in place: the bytes up to the ring's end, then after
// dropping them the rest, as pops would give them.
TEST(ReceiveQueue, FrontRunAndDropTakeWhatPopsWould) {
    struct Case {
        std::size_t head; // bytes pushed and popped first, moving the ring's start
        std::size_t held;
        std::size_t first_run; // what front_run shows before a drop
    };
    // The first run is the smaller of held and the places left before the ring's end: 512 - 500 =
    // 12, and 512 - 511 = 1. A head of 512 has gone once round to place 0, so its 30 bytes are one
    // run.
    for (const Case c : {Case{0, 10, 10}, Case{500, 100, 12}, Case{511, 512, 1}, Case{300, 0, 0},
                         Case{512, 30, 30}}) {
        ReceiveQueue queue;
        queue.push(numbered(c.head));
        drain(queue);
        queue.push(numbered(c.held, 7));
        std::string taken;
        // The run is fetched again after each drop, because a drop moves the front and the old
        // view no longer starts there.
        for (std::string_view run = queue.front_run(); !run.empty(); run = queue.front_run()) {
            if (taken.empty()) {
                EXPECT_EQ(run.size(), c.first_run) << c.head << " " << c.held;
            }
            // Dropping at most 5 bytes also tests a drop that ends inside a run: the run of 12
            // goes as 5, 5 and 2. The bytes are copied before the drop, which gives their places
            // back to the queue.
            const std::size_t count = std::min<std::size_t>(run.size(), 5);
            taken += run.substr(0, count);
            queue.drop(count);
        }
        EXPECT_EQ(taken, numbered(c.held, 7)) << c.head << " " << c.held;
        EXPECT_TRUE(queue.empty());
        // If this drop lowered the count below zero or moved the front alone, the full push after
        // it would not fit exactly.
        queue.drop(3);
        EXPECT_EQ(queue.push(numbered(512)), 512U) << "dropping from an empty queue takes nothing";
    }
}

TEST(ReceiveQueue, LineErrorByteGoesInWithItsTopBitSet) {
    ReceiveQueue queue;
    queue.push("A");
    queue.push_with_line_error('B');
    queue.push("C");
    EXPECT_EQ(queue.take_mark_fault(), fault_code::device_io_error);
    EXPECT_EQ(queue.take_mark_fault(), 0);
    // 'B' is 0x42, and with the top bit set 0xC2. The literal is split because a C straight after
    // \xC2 would be read as another hex digit of the escape.
    EXPECT_EQ(drain(queue), "A\xC2"
                            "C");
}

TEST(ReceiveQueue, LineErrorIsReportedBeforeOverflowAndEachOnce) {
    ReceiveQueue queue;
    queue.push(numbered(512));
    queue.push("x");
    // The queue is full, so 'y' itself is lost, yet its line error is still marked. Both marks are
    // now set, and the takes below show their order.
    queue.push_with_line_error('y');
    EXPECT_EQ(queue.take_mark_fault(), fault_code::device_io_error);
    EXPECT_EQ(queue.take_mark_fault(), fault_code::buffer_overflow);
    EXPECT_EQ(queue.take_mark_fault(), 0);
    EXPECT_EQ(queue.size(), 512U);
}

TEST(ReceiveQueue, HangUpIsReportedByEveryLaterTake) {
    ReceiveQueue queue;
    queue.push("AB");
    queue.set_hang_up();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(queue.take_mark_fault(), fault_code::device_io_error);
    }
    EXPECT_TRUE(queue.hung_up());
    // The hang-up does not discard what arrived before it: both bytes are still queued.
    EXPECT_EQ(queue.size(), 2U);
}

TEST(ReceiveQueue, ClearDiscardsBytesAndBothMarks) {
    ReceiveQueue queue;
    // 600 bytes overflow the queue and the next line adds a line error, so both marks are set when
    // clear runs.
    queue.push(numbered(600));
    queue.push_with_line_error('z');
    queue.clear();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.take_mark_fault(), 0);
    EXPECT_EQ(queue.push("new"), 3U);
    EXPECT_EQ(drain(queue), "new");
}

} // namespace
} // namespace tp
