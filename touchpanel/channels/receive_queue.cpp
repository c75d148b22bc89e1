#include "receive_queue.hpp"

#include "fault.hpp"

#include <algorithm>

namespace tp {

bool ReceiveQueue::put_locked(std::uint8_t byte) {
    if (m_count == capacity) {
        m_overflow = true;
        return false;
    }
    m_ring[(m_head + m_count) % capacity] = byte;
    ++m_count;
    return true;
}

std::size_t ReceiveQueue::push(std::string_view bytes) {
    std::lock_guard lock(m_mutex);
    std::size_t stored = 0;
    for (const char c : bytes) {
        if (put_locked(static_cast<std::uint8_t>(c))) {
            ++stored;
        }
    }
    return stored;
}

void ReceiveQueue::push_with_line_error(std::uint8_t byte) {
    std::lock_guard lock(m_mutex);
    m_line_error = true;
    put_locked(static_cast<std::uint8_t>(byte | 0x80U));
}

void ReceiveQueue::set_hang_up() {
    std::lock_guard lock(m_mutex);
    m_hang_up = true;
}

std::size_t ReceiveQueue::room() const {
    std::lock_guard lock(m_mutex);
    return capacity - m_count;
}

std::size_t ReceiveQueue::wait_for_room(std::size_t wanted, std::chrono::steady_clock::time_point until,
                                        const std::atomic<bool>& cancel) {
    std::unique_lock lock(m_mutex);
    const std::size_t needed = std::clamp<std::size_t>(wanted, 1, capacity);
    m_room_wanted = needed;
    m_room.wait_until(lock, until, [&] { return capacity - m_count >= needed || cancel.load(); });
    m_room_wanted = 0;
    return capacity - m_count;
}

void ReceiveQueue::interrupt_room_wait() {
    // Taking the lock orders this after the waiter's look at its flag.
    std::lock_guard lock(m_mutex);
    m_room.notify_all();
}

void ReceiveQueue::room_made_locked() {
    if (m_room_wanted != 0 && capacity - m_count >= m_room_wanted) {
        m_room.notify_all();
    }
}

bool ReceiveQueue::empty() const {
    std::lock_guard lock(m_mutex);
    return m_count == 0;
}

std::size_t ReceiveQueue::size() const {
    std::lock_guard lock(m_mutex);
    return m_count;
}

std::optional<std::uint8_t> ReceiveQueue::pop() {
    std::lock_guard lock(m_mutex);
    if (m_count == 0) {
        return std::nullopt;
    }
    const std::uint8_t byte = m_ring[m_head];
    m_head = (m_head + 1) % capacity;
    --m_count;
    room_made_locked();
    return byte;
}

int ReceiveQueue::take_mark_fault() {
    std::lock_guard lock(m_mutex);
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

void ReceiveQueue::clear() {
    std::lock_guard lock(m_mutex);
    m_head = 0;
    m_count = 0;
    m_overflow = false;
    m_line_error = false;
    room_made_locked();
}

bool ReceiveQueue::hung_up() const {
    std::lock_guard lock(m_mutex);
    return m_hang_up;
}

} // namespace tp
