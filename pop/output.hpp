#pragma once
// Writing pop's output to a file descriptor in full.
//
// write_all retries on EINTR, goes on after partial writes, and waits for the
// descriptor to take more when it was left non-blocking by someone else
// (EAGAIN). It returns false on any other error (a closed pipe, an I/O error);
// what was written until then stays written.

#include <string_view>

namespace pop {

bool write_all(int fd, std::string_view bytes);

} // namespace pop
