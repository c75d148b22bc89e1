#pragma once
// The receive queue of one serial port: 512 bytes, filled in the background.
//
// The background side (a receiver thread, or a test script) appends bytes as
// they arrive. When the queue is full an arriving byte is thrown away and the
// overflow mark is set; a byte received with a framing, break or overrun error
// goes in with its top bit set and sets the line-error mark. A hang-up (the
// device went away) is a line error that stays: every later read reports it.
//
// The program side takes bytes and, before every read, the marks: taking a
// mark and clearing it is one step under the queue's lock, so a mark set in
// between is never lost. All members are safe to call from both sides.
//
// A background side that reads from a device only as much as fits can wait
// for the program to make room (`wait_for_room`) instead of throwing bytes
// away at once; taking bytes and clearing wake that wait.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace tp {

class ReceiveQueue {
  public:
    static constexpr std::size_t capacity = 512;

    // Background side. Returns the number of bytes that found room.
    std::size_t push(std::string_view bytes);
    void push_with_line_error(std::uint8_t byte);
    void set_hang_up();
    // The bytes that still fit.
    std::size_t room() const;
    // Waits until at least `wanted` bytes fit (or the queue is empty),
    // `cancel` is set or `until` has passed; returns the room then. A thread
    // that sets `cancel` calls `interrupt_room_wait` afterwards.
    std::size_t wait_for_room(std::size_t wanted, std::chrono::steady_clock::time_point until,
                              const std::atomic<bool>& cancel);
    void interrupt_room_wait();

    // Program side.
    bool empty() const;
    std::size_t size() const;
    std::optional<std::uint8_t> pop();
    // Takes the marks that the next read must report: fault 57 for a line
    // error or hang-up, else 69 for an overflow, else 0. The hang-up stays.
    int take_mark_fault();
    // Discards the contents and both marks (suspension of the port).
    void clear();
    bool hung_up() const;

  private:
    bool put_locked(std::uint8_t byte);
    void room_made_locked();

    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    // The room a waiter in `wait_for_room` asks for; 0 while none waits.
    std::size_t m_room_wanted = 0;
    std::array<std::uint8_t, capacity> m_ring{};
    std::size_t m_head = 0;
    std::size_t m_count = 0;
    bool m_overflow = false;
    bool m_line_error = false;
    bool m_hang_up = false;
};

} // namespace tp
