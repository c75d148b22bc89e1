#pragma once
// The conversation trace: one line per event of the terminal's conversation
// (bytes taken from each port and from POINT, lines sent, screens run,
// beeps, touches, faults, stops, the exit), each stamped with the whole
// milliseconds since the trace started, for people who need to know what a
// host and a terminal said to each other, and for tools that replay it.
//
// The format is docs/trace.md's: "<ms> <event words> [<bytes>]", the bytes
// escaped (escaped_bytes.hpp) after the words and one blank, so a line is
// printable ASCII ended by a line feed. The first line of a run, with the
// wall clock, the version and the process id, is the sink's to write
// (`trace_start_line` builds it).
//
// Off, a Trace costs one test per event (`on`). The sink is where the lines
// go; when it fails it says so once itself and the trace is off from then
// on. Nothing here changes what the terminal does, and nothing throws out of
// an event: a trace is never a reason for the terminal to stop.

#include <cstdint>
#include <string>
#include <string_view>

namespace tp {

class TraceSink {
  public:
    TraceSink() = default;
    TraceSink(const TraceSink&) = delete;
    TraceSink& operator=(const TraceSink&) = delete;
    virtual ~TraceSink() = default;

    // Appends one whole line, line feed included. False once the sink cannot
    // take lines any more: the trace ends there.
    virtual bool write_line(std::string_view line) = 0;
};

// "touchpanel-trace 1 start <wall clock> touchpanel <version> pid <pid>".
std::string trace_start_line(std::string_view wall_clock, std::string_view version, long pid);

class Trace {
  public:
    bool on() const { return m_sink != nullptr; }
    // Events from now on go to `sink`, timed from `now_ms`.
    void start(TraceSink& sink, std::uint64_t now_ms);
    void stop() { m_sink = nullptr; }

    // An event of fixed words alone ("beep"), or of words and bytes
    // ("recv host" and what was taken).
    void event(std::uint64_t now_ms, std::string_view words);
    void event(std::uint64_t now_ms, std::string_view words, std::string_view bytes);

  private:
    void write(std::uint64_t now_ms, std::string_view words, const std::string_view* bytes);

    TraceSink* m_sink = nullptr;
    std::uint64_t m_origin_ms = 0;
    std::string m_line;
};

} // namespace tp
