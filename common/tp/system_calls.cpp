/*
 * Keeps one process-wide pointer to the table of calls in use, which ScopedSystemCalls redirects
 * and later restores.
 */
#include "tp/system_calls.hpp"

#include <unistd.h>

namespace tp {

namespace {

const SystemCalls posix_calls{
    [](int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); },
    [](int fd, const void* bytes, std::size_t size) { return ::write(fd, bytes, size); },
    [](pollfd* fds, nfds_t count, int timeout_ms) { return ::poll(fds, count, timeout_ms); },
};

const SystemCalls* current = &posix_calls;

} // namespace

const SystemCalls& system_calls() {
    return *current;
}
const SystemCalls& posix_system_calls() {
    return posix_calls;
}

// Only the address is kept, so `calls` must outlive this object; nested scopes must end in reverse
// order.
ScopedSystemCalls::ScopedSystemCalls(const SystemCalls& calls) : m_saved(current) {
    current = &calls;
}
ScopedSystemCalls::~ScopedSystemCalls() {
    current = m_saved;
}

} // namespace tp
