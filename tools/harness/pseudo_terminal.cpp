/*
 * Makes a pseudo-terminal pair, sets up its slave side once and then watches it from the master
 * alone. The constructor's steps depend on their order: the slave can be opened only after it is
 * granted and unlocked. Both queries later ask the system afresh and store nothing.
 */
#include "pseudo_terminal.hpp"

#include "posix_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>

namespace tp::harness {

namespace {

termios slave_settings(termios settings, SlaveMode mode) {
    ::cfmakeraw(&settings);
    // cfmakeraw clears ICRNL, so it has to be set after that call.
    if (mode == SlaveMode::listening) {
        settings.c_iflag |= ICRNL;
    }
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

} // namespace

PseudoTerminal::PseudoTerminal(SlaveMode mode) {
    m_master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!m_master || ::grantpt(m_master.get()) != 0 || ::unlockpt(m_master.get()) != 0) {
        throw_errno("cannot make a pseudo-terminal");
    }
    char name[128] = {};
    if (::ptsname_r(m_master.get(), name, sizeof name) != 0) {
        throw_errno("cannot name a pseudo-terminal");
    }
    m_slave_path = name;
    // Opened once to set it up; closing it again leaves the master reporting
    // a hang-up until the next program opens the slave, which slave_open()
    // relies on.
    UniqueFd slave(retry_eintr([&] { return ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC); }));
    termios settings{};
    if (!slave || ::tcgetattr(slave.get(), &settings) != 0) {
        throw_errno("cannot open " + m_slave_path);
    }
    settings = slave_settings(settings, mode);
    if (::tcsetattr(slave.get(), TCSANOW, &settings) != 0) {
        throw_errno("cannot set up " + m_slave_path);
    }
    // The existing flags are read first and kept, as F_SETFL replaces the whole set.
    if (::fcntl(m_master.get(), F_SETFL, ::fcntl(m_master.get(), F_GETFL) | O_NONBLOCK) != 0) {
        throw_errno("cannot set up a pseudo-terminal");
    }
}

bool PseudoTerminal::slave_open() const {
    // No events are asked for because poll reports a hang-up regardless, and the zero timeout
    // makes this a pure query.
    pollfd p{m_master.get(), 0, 0};
    if (retry_eintr([&] { return ::poll(&p, 1, 0); }) < 0) {
        return false;
    }
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

bool PseudoTerminal::programmed_as_port() const {
    termios settings{};
    if (::tcgetattr(m_master.get(), &settings) != 0) {
        return false;
    }
    // PARMRK tells the terminal's setup from the one made here: cfmakeraw clears it, so a fresh
    // pair does not pass as programmed.
    return (settings.c_iflag & PARMRK) != 0 && (settings.c_cflag & CLOCAL) != 0 &&
           (settings.c_lflag & ICANON) == 0;
}

} // namespace tp::harness
