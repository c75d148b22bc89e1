#pragma once
// The FIFO that the terminal reads as POINT, from pointd's side.
//
// `FifoWriter::open` makes the FIFO when the path names nothing (mode 0644
// less the umask) and refuses any path that exists and is not a FIFO. It
// opens the FIFO for reading and writing: pointd's own read end (which it
// never reads) keeps the FIFO from ever lacking a reader, so pointd neither
// blocks in open() waiting for the terminal nor gets SIGPIPE or EPIPE when the
// terminal goes, and the terminal, which opens POINT the ordinary way, finds
// a writer at once and sees end of file only when pointd stops.
//
// `reader_behind` asks the kernel how many written bytes are still unread
// (FIONREAD on pointd's own descriptor; a pipe counts for both ends). The
// caller writes only when it is 0, which keeps at most one report unread.
// `write_report` writes one report and its CR LF in a single write(), which
// a pipe performs whole (it is far below PIPE_BUF). The descriptor is
// non-blocking: a full pipe gives `false`. Other failures throw `PointdError`.

#include "tp/unique_fd.hpp"

#include <string>
#include <string_view>

namespace pointd {

class FifoWriter {
  public:
    static FifoWriter open(const std::string& path);

    bool reader_behind() const;
    bool write_report(std::string_view line);

    const std::string& path() const { return m_path; }
    int fd() const { return m_fd.get(); }

  private:
    FifoWriter(std::string path, tp::UniqueFd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}

    std::string m_path;
    tp::UniqueFd m_fd;
};

} // namespace pointd
