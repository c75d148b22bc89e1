#pragma once
// The receive queue of one serial port: 512 bytes, filled in the background.
//
// The background side (the serial port, during the program's waits, or a
// test script) appends bytes as they arrive. When the queue is full an
// arriving byte is thrown away and the overflow mark is set; a byte received
// with a framing, break or overrun error goes in with its top bit set and
// sets the line-error mark. A hang-up (the device went away) is a line error
// that stays: every later read reports it.
//
// The program side takes bytes and, before every read, the marks: taking a
// mark clears it, and a mark set later is reported by the read after.
// Both sides run on the program's one thread; the queue holds no lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

    // Program side.
    bool empty() const;
    std::size_t size() const;
    std::optional<std::uint8_t> pop();
    // Appends up to `most` bytes to `out`, as many pops would; returns how many.
    std::size_t pop_into(std::string& out, std::size_t most);
    // The bytes from the front up to the ring's end (all of them when they do
    // not wrap), to be looked at in place; `drop` then takes the first
    // `count` of them as that many pops would.
    std::string_view front_run() const;
    void drop(std::size_t count);
    // Takes the marks that the next read must report: fault 57 for a line
    // error or hang-up, else 69 for an overflow, else 0. The hang-up stays.
    int take_mark_fault();
    // Discards the contents and both marks (suspension of the port).
    void clear();
    bool hung_up() const;

  private:
    bool put(std::uint8_t byte);

    std::array<std::uint8_t, capacity> m_ring{};
    std::size_t m_head = 0;
    std::size_t m_count = 0;
    bool m_overflow = false;
    bool m_line_error = false;
    bool m_hang_up = false;
};

} // namespace tp
