#pragma once
// Whole small files: reading a text file with a size limit, and writing one
// so that a reader sees either the old file or the whole new one (a
// temporary file beside it, flushed to disk, then renamed over it). Failures
// throw `PointdError` naming the file; a failed write leaves no temporary
// file behind.

#include <cstddef>
#include <string>

namespace pointd {

// Refuses, without waiting, anything that is not a regular file (a FIFO, a
// device, a directory).
std::string read_text_file(const std::string& path, std::size_t max_size);

void write_file_atomically(const std::string& path, const std::string& text);

// Throws, before any work that would be lost, when `write_file_atomically`
// could not put a file at `path`: its directory does not exist or cannot be
// written, or `path` is a directory. Leaves nothing behind.
void check_writable(const std::string& path);

} // namespace pointd
