// The 512-byte receive queue: what fits, what is thrown away, and the marks
// that the next read reports (line error before overflow, each cleared when
// taken, a hang-up never cleared).

#include "fault.hpp"
#include "receive_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace tp {
namespace {

std::string numbered(std::size_t length, std::size_t first = 0) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
        bytes += static_cast<char>((first + i) % 251);
    }
    return bytes;
}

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
    EXPECT_EQ(queue.push(bytes), 512U);
    EXPECT_EQ(queue.size(), 512U);
    EXPECT_FALSE(queue.empty());
    EXPECT_EQ(queue.take_mark_fault(), fault_code::buffer_overflow);
    EXPECT_EQ(queue.take_mark_fault(), 0) << "the mark is cleared when it is taken";
    EXPECT_EQ(queue.size(), 512U) << "taking the mark leaves the bytes";
    EXPECT_EQ(drain(queue), bytes.substr(0, 512));
}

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
    EXPECT_EQ(queue.push(numbered(412, 500)), 412U);
    EXPECT_EQ(queue.take_mark_fault(), 0);
    EXPECT_EQ(queue.push("x"), 0U);
    EXPECT_EQ(drain(queue), numbered(512, 400));
    EXPECT_EQ(queue.take_mark_fault(), fault_code::buffer_overflow);
}

TEST(ReceiveQueue, LineErrorByteGoesInWithItsTopBitSet) {
    ReceiveQueue queue;
    queue.push("A");
    queue.push_with_line_error('B');
    queue.push("C");
    EXPECT_EQ(queue.take_mark_fault(), fault_code::device_io_error);
    EXPECT_EQ(queue.take_mark_fault(), 0);
    EXPECT_EQ(drain(queue), "A\xC2"
                            "C");
}

TEST(ReceiveQueue, LineErrorIsReportedBeforeOverflowAndEachOnce) {
    ReceiveQueue queue;
    queue.push(numbered(512));
    queue.push("x");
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
    EXPECT_EQ(queue.size(), 2U);
}

TEST(ReceiveQueue, ClearDiscardsBytesAndBothMarks) {
    ReceiveQueue queue;
    queue.push(numbered(600));
    queue.push_with_line_error('z');
    queue.clear();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.take_mark_fault(), 0);
    EXPECT_EQ(queue.push("new"), 3U);
    EXPECT_EQ(drain(queue), "new");
}

// The receiver fills the queue from its own thread while the program reads:
// every byte that found room comes out once, in order.
TEST(ReceiveQueue, BackgroundFillingWhileTheProgramReads) {
    ReceiveQueue queue;
    constexpr std::size_t total = 20000;
    const std::string bytes = numbered(total);
    std::size_t offered = 0;
    std::thread receiver([&] {
        while (offered < total) {
            const std::size_t chunk = std::min<std::size_t>(37, total - offered);
            const std::size_t room = ReceiveQueue::capacity - queue.size();
            const std::size_t now = std::min(chunk, room);
            if (now == 0) {
                std::this_thread::yield();
                continue;
            }
            EXPECT_EQ(queue.push(std::string_view(bytes).substr(offered, now)), now);
            offered += now;
        }
    });
    std::string received;
    while (received.size() < total) {
        if (const auto byte = queue.pop()) {
            received += static_cast<char>(*byte);
        } else {
            std::this_thread::yield();
        }
    }
    receiver.join();
    EXPECT_EQ(received, bytes);
    EXPECT_EQ(queue.take_mark_fault(), 0);
}

// A background side that waits for room: woken once the program has made
// the room it asked for, or by a clear, or by its cancel flag; otherwise it
// gives up at its deadline with the room there is.
struct RoomWaitCase {
    const char* name;
    void (*make_room)(ReceiveQueue& queue, std::atomic<bool>& cancel);
    std::size_t room_after;
};

const RoomWaitCase room_wait_cases[] = {
    {"PopsUpToTheWantedRoom",
     [](ReceiveQueue& queue, std::atomic<bool>&) {
         for (int i = 0; i < 128; ++i) {
             queue.pop();
         }
     },
     128},
    {"Clear", [](ReceiveQueue& queue, std::atomic<bool>&) { queue.clear(); }, ReceiveQueue::capacity},
    {"Cancel",
     [](ReceiveQueue& queue, std::atomic<bool>& cancel) {
         cancel.store(true);
         queue.interrupt_room_wait();
     },
     0},
};

class RoomWait : public ::testing::TestWithParam<RoomWaitCase> {};

TEST_P(RoomWait, EndsTheWaitLongBeforeItsDeadline) {
    ReceiveQueue queue;
    queue.push(numbered(ReceiveQueue::capacity));
    std::atomic<bool> cancel{false};
    std::size_t room = 1000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::thread waiter([&] { room = queue.wait_for_room(128, deadline, cancel); });
    // Most likely the waiter is asleep by now; if not, it finds the room at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A pop of fewer bytes than asked for does not end the wait.
    if (GetParam().room_after == 128) {
        queue.pop();
    }
    GetParam().make_room(queue, cancel);
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now(), deadline - std::chrono::seconds(30));
    EXPECT_GE(room, GetParam().room_after);
}

INSTANTIATE_TEST_SUITE_P(Table, RoomWait, ::testing::ValuesIn(room_wait_cases),
                         [](const auto& room_case) { return std::string(room_case.param.name); });

TEST(ReceiveQueue, AWaitForRoomThatNobodyMakesEndsAtItsDeadline) {
    ReceiveQueue queue;
    queue.push(numbered(ReceiveQueue::capacity));
    queue.pop();
    const std::atomic<bool> cancel{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    EXPECT_EQ(queue.wait_for_room(128, deadline, cancel), 1U);
    EXPECT_GE(std::chrono::steady_clock::now(), deadline);
}

} // namespace
} // namespace tp
