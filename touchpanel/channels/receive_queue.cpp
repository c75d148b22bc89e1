/*
 * Keeps bytes in a ring described by a front index and a count; the write position is derived from
 * both, so full and empty stay distinct. Filling raises the count, taking advances the front and
 * lowers it. Marks are held apart from the bytes, so a fault can be reported while bytes are still
 * queued.
 */
#include "touchpanel/channels/receive_queue.hpp"

#include "touchpanel/channels/fault.hpp"

#include <algorithm>
#include <cstring>

namespace tp {

bool ReceiveQueue::put(std::uint8_t byte) {
    if (m_count == capacity) {
        m_overflow = true;
        return false;
    }
    m_ring[(m_head + m_count) % capacity] = byte;
    ++m_count;
    return true;
}

std::size_t ReceiveQueue::push(std::string_view bytes) {
    const std::size_t stored = std::min(bytes.size(), room());
    if (stored < bytes.size()) {
        m_overflow = true;
    }
    // At most two copies: up to the ring's end, then from its start.
    const std::size_t tail = (m_head + m_count) % capacity;
    // With head 500 and count 10 the tail is 510: pushing 5 bytes puts 2 at the end and 3 at the
    // start.
    const std::size_t first = std::min(stored, capacity - tail);
    std::memcpy(m_ring.data() + tail, bytes.data(), first);
    std::memcpy(m_ring.data(), bytes.data() + first, stored - first);
    m_count += stored;
    return stored;
}

void ReceiveQueue::push_with_line_error(std::uint8_t byte) {
    m_line_error = true;
    // On a full queue the byte is lost and both marks end up set.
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

std::size_t ReceiveQueue::pop_into(std::string& out, std::size_t most) {
    const std::size_t taken = std::min(most, m_count);
    const std::size_t first = std::min(taken, capacity - m_head);
    const auto* ring = reinterpret_cast<const char*>(m_ring.data());
    out.append(ring + m_head, first);
    out.append(ring, taken - first);
    m_head = (m_head + taken) % capacity;
    m_count -= taken;
    return taken;
}

// The view points into the ring, so use it before a later push reuses dropped cells. After a wrap,
// a second call following `drop` gives the rest.
std::string_view ReceiveQueue::front_run() const {
    return {reinterpret_cast<const char*>(m_ring.data()) + m_head,
            std::min(m_count, capacity - m_head)};
}

void ReceiveQueue::drop(std::size_t count) {
    count = std::min(count, m_count);
    m_head = (m_head + count) % capacity;
    m_count -= count;
}

int ReceiveQueue::take_mark_fault() {
    // An overflow set together with a line error waits for the next call; after a hang-up it is
    // never reached.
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

// The hang-up is kept, since emptying the queue does not bring the device back.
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
