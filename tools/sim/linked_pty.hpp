#pragma once
// LinkedPty: a pseudo-terminal that an outside program (the host
// application, an auxiliary device's stand-in, socat) opens like a serial
// port through a symbolic link at a path the user names.
//
// `check_free` fails when anything at all is at the path: the sim never
// follows, replaces or removes what is not its own. `publish` makes the link
// (symlink(2) fails rather than replace what appeared meanwhile). The
// destructor removes the link only while it is still a symbolic link to this
// pseudo-terminal. The slave starts raw; the program may set it up as it
// likes. `unread` looks at the slave side through a descriptor of its own,
// opened for a moment. Failures throw std::runtime_error with the path in the message.

#include "tp/pseudo_terminal.hpp"

#include <optional>
#include <string>

namespace tp::sim {

class LinkedPty {
  public:
    explicit LinkedPty(std::string link_path);
    ~LinkedPty();
    LinkedPty(const LinkedPty&) = delete;
    LinkedPty& operator=(const LinkedPty&) = delete;

    static void check_free(const std::string& link_path);
    void publish();
    // How many bytes written to the master wait unread at the slave side;
    // nothing when it cannot be told (the slave is held exclusively).
    std::optional<int> unread() const;

    int master() const { return m_pty.master(); }
    bool slave_open() const { return m_pty.slave_open(); }
    const std::string& link_path() const { return m_link; }
    const std::string& slave_path() const { return m_pty.slave_path(); }

  private:
    PseudoTerminal m_pty;
    std::string m_link;
    bool m_published = false;
};

} // namespace tp::sim
