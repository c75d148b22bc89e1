#pragma once
// The programs the whole-program figures measure, each in a working
// directory of its own: the real touchpanel on two pseudo-terminals, the
// POINT FIFO and a console pseudo-terminal, with the bench's POP first on
// PATH; and the peers (the poll() relay, socat, the spinning loop, a bare
// spawn of the command interpreter) on the same kinds of files.

#include "bench/rig.hpp"

#include <memory>
#include <optional>
#include <string>

namespace bench {

// Where the programs are: the project's build/bin and the bench's own.
struct Programs {
    std::string touchpanel;
    std::string pop;         // the real pop, for the ports-back figure
    std::string screens_dir; // the shipped screens
    std::string bench_pop;
    std::string poll_relay;
    std::string spin_peer;
    std::string design_floor;
    std::string socat; // empty when socat is not installed
};

// The bench's POP stamps its start and end on a FIFO (bench_pop.cpp).
class PopLog {
  public:
    explicit PopLog(const std::string& path) : m_fifo(path) {}
    const std::string& path() const { return m_fifo.path(); }
    // The next stamp, which must be of `kind`.
    std::int64_t next(char kind, std::chrono::milliseconds within = std::chrono::seconds(5));

  private:
    Fifo m_fifo;
    std::string m_pending;
};

// A working directory with POINT, the POP log and a bin directory holding POP.
struct Workspace {
    explicit Workspace(const Programs& programs);
    std::map<std::string, std::string> environment() const;

    TempDir dir;
    std::string bin_dir;
    Fifo point;
    PopLog pop_log;
};

// The real terminal. `start` returns once both ports are programmed and the
// terminal's one thread sleeps in its idle wait on them.
class TerminalRun {
  public:
    explicit TerminalRun(const Programs& programs);
    // Spawns the terminal without waiting for anything.
    void launch();
    void start();
    // The terminal asleep in a wait that watches both ports: idle, or
    // waiting in a read, with the ports open (not suspended for a command).
    void wait_ports_listening() const;
    void wait_asleep() const;
    Process& process() { return *m_process; }

    const Programs& programs;
    Workspace work;
    Pty host;
    Pty auxiliary;
    Console console;
    // Added to the terminal's environment at the next launch.
    std::map<std::string, std::string> extra_environment{};

  private:
    tp::UniqueFd m_stderr;
    std::unique_ptr<Process> m_process;
};

// A peer relaying from `input` (a port's path or a FIFO) to the host port,
// or the design floor of the relay or key figure (design_floor.c), which
// watches both ports and POINT and draws on a console of its own.
class PeerRun {
  public:
    enum class Kind { poll_relay, socat, design_floor };
    PeerRun(const Programs& programs, Kind kind, bool from_point);
    static const char* name(Kind kind) {
        return kind == Kind::poll_relay ? "poll relay"
               : kind == Kind::socat    ? "socat"
                                        : "design floor";
    }
    void launch();
    void start();
    Process& process() { return *m_process; }

    const Programs& programs;
    Kind kind;
    bool from_point;
    Workspace work;
    Pty host;
    Pty auxiliary;
    // The design floor's screen; none for the relays.
    std::unique_ptr<Console> console;

  private:
    std::unique_ptr<Process> m_process;
};

// The C peer of the bulk-text figure: the host port read and each piece
// written to a console as it came (design_floor.c, "text").
class TextPeerRun {
  public:
    explicit TextPeerRun(const Programs& programs);
    void start();
    const Process& process() const { return *m_process; }

    Pty host;
    Console console;

  private:
    const Programs& m_programs;
    std::unique_ptr<Process> m_process;
};

std::optional<std::string> find_on_path(const std::string& name);

} // namespace bench
