/*
 * Holds arriving bytes in a fixed ring, described by a start index and a count, until `pop` hands
 * them out in arrival order. Both append paths go through `put`, which refuses a byte when full
 * instead of overwriting an unread one. Error marks live beside the bytes and are collected
 * separately through `take_mark_fault`.
 */
#include "receive_queue.hpp"

#include "fault.hpp"

namespace tp {

bool ReceiveQueue::put(std::uint8_t byte) {
    if (m_count == capacity) {
        m_overflow = true;
        return false;
    }
    // With the head at 510 and 5 bytes held, the next slot is 515 % 512 = 3.
    m_ring[(m_head + m_count) % capacity] = byte;
    ++m_count;
    return true;
}

std::size_t ReceiveQueue::push(std::string_view bytes) {
    std::size_t stored = 0;
    for (const char c : bytes) {
        if (put(static_cast<std::uint8_t>(c))) {
            ++stored;
        }
    }
    return stored;
}

void ReceiveQueue::push_with_line_error(std::uint8_t byte) {
    m_line_error = true;
    put(static_cast<std::uint8_t>(byte | 0x80U));
}

void ReceiveQueue::set_hang_up() {
    m_hang_up = true;
}

std::size_t ReceiveQueue::room() const {
    return capacity - m_count;
}

bool ReceiveQueue::empty() const {
    return m_count == 0;
}

std::size_t ReceiveQueue::size() const {
    return m_count;
}

std::optional<std::uint8_t> ReceiveQueue::pop() {
    if (m_count == 0) {
        return std::nullopt;
    }
    const std::uint8_t byte = m_ring[m_head];
    m_head = (m_head + 1) % capacity;
    --m_count;
    return byte;
}

int ReceiveQueue::take_mark_fault() {
    // An overflow mark set alongside a line error stays for the next call.
    if (m_hang_up || m_line_error) {
        m_line_error = false;
        return fault_code::device_io_error;
    }
    if (m_overflow) {
        m_overflow = false;
        return fault_code::buffer_overflow;
    }
    return 0;
}

// The hang-up mark survives.
void ReceiveQueue::clear() {
    m_head = 0;
    m_count = 0;
    m_overflow = false;
    m_line_error = false;
}

bool ReceiveQueue::hung_up() const {
    return m_hang_up;
}

} // namespace tp
