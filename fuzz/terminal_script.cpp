/*
 * Turns raw input bytes into a header and up to three lists of timed events. parse_terminal_script
 * takes at most four bytes for the header, then walks the rest once and hands data bytes and
 * controls to a StreamBuilder, which gathers bytes into a chunk and stamps it with the stream's
 * clock when a control closes it. Input of any length parses: a short header is filled with zeros,
 * and a control cut off by the end of the input is dropped or loses its argument.
 */
#include "fuzz/terminal_script.hpp"

#include <algorithm>

namespace tp::fuzz {

namespace {

constexpr std::uint8_t control = 0xFF;
constexpr std::uint8_t end_of_stream = 0x00;
constexpr std::uint8_t last_short_pause = 0x7F;
constexpr std::uint8_t last_long_pause = 0xEF;
constexpr std::uint64_t long_pause_unit = 64;
constexpr std::uint8_t break_key = 0xF0;
constexpr std::uint8_t terminate = 0xF1;
constexpr std::uint8_t hang_up_or_end = 0xF2;
constexpr std::uint8_t line_error_or_failure = 0xF3;
constexpr std::uint8_t repeat = 0xF4;
// Enough for a line longer than the string limit; more only slows each run.
constexpr std::size_t repeat_budget = 40000;

constexpr auto command_durations = std::to_array<std::uint64_t>({0, 1, 40, 300});

ScriptHeader parse_header(std::span<const std::uint8_t> header) {
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t i = 0; i < header.size() && i < bytes.size(); ++i) {
        bytes[i] = header[i];
    }
    ScriptHeader h;
    h.command_duration = command_durations[bytes[0] & 0x03U];
    h.redirected = (bytes[0] & 0x04U) != 0;
    h.utility_moves_cursor = (bytes[0] & 0x08U) != 0;
    h.host_answers_relays = (bytes[0] & 0x10U) != 0;
    h.failing_command = bytes[1] & 0x3F;
    h.failure_is_no_memory = (bytes[1] & 0x40U) == 0;
    h.cursor_row = bytes[2];
    h.cursor_column = bytes[3];
    return h;
}

class StreamBuilder {
  public:
    explicit StreamBuilder(std::vector<ScriptEvent>& events) : m_events(&events) {}

    void data(std::uint8_t byte) { m_chunk.push_back(static_cast<char>(byte)); }
    void pause(std::uint64_t ticks) {
        // Flushed before the clock moves, so bytes gathered so far keep the earlier time;
        // otherwise they would arrive late by the whole pause.
        flush();
        m_at += ticks;
    }
    void event(ScriptEvent::Kind kind, std::string bytes = {}) {
        flush();
        m_events->push_back({kind, m_at, std::move(bytes)});
    }
    void flush() {
        if (!m_chunk.empty()) {
            // Copied before the move empties the chunk. An empty chunk never gets here, so a
            // repeat after a pause or a key event still finds the last real chunk.
            m_last = m_chunk;
            m_events->push_back({ScriptEvent::Kind::bytes, m_at, std::move(m_chunk)});
            m_chunk.clear();
        }
    }
    void repeat_last(std::size_t times) {
        flush();
        if (m_last.empty()) {
            return;
        }
        // The budget holds for each repeat control: a 300-byte chunk allows 40000 / 300 = 133
        // copies, so 255 is cut to 133. The empty check above keeps the divisor from being zero.
        times = std::min(times, repeat_budget / m_last.size());
        for (std::size_t i = 0; i < times; ++i) {
            ++m_at;
            m_events->push_back({ScriptEvent::Kind::bytes, m_at, m_last});
        }
    }

  private:
    // A pointer rather than a reference, so that a builder can be assigned over when the next
    // stream begins.
    std::vector<ScriptEvent>* m_events;
    std::string m_chunk;
    std::string m_last;
    std::uint64_t m_at = script_start;
};

} // namespace

TerminalScript parse_terminal_script(std::span<const std::uint8_t> input) {
    TerminalScript script;
    const std::size_t header_size = std::min<std::size_t>(input.size(), 4);
    script.header = parse_header(input.first(header_size));
    input = input.subspan(header_size);

    std::size_t stream = 0;
    StreamBuilder builder(script.streams[stream]);
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] != control) {
            builder.data(input[i]);
            continue;
        }
        if (++i == input.size()) {
            break;
        }
        const std::uint8_t code = input[i];
        if (code == control) {
            builder.data(control);
        } else if (code == end_of_stream) {
            builder.flush();
            if (++stream == script.streams.size()) {
                break;
            }
            // The new builder starts with its clock back at script_start and no last chunk, so a
            // repeat cannot reach into the previous stream.
            builder = StreamBuilder(script.streams[stream]);
        } else if (code <= last_short_pause) {
            builder.pause(code);
        } else if (code <= last_long_pause) {
            // 0x80 gives 1 * 64 = 64 ticks and 0xEF gives 112 * 64 = 7168.
            builder.pause(static_cast<std::uint64_t>(code - last_short_pause) * long_pause_unit);
        } else if (code == break_key) {
            builder.event(ScriptEvent::Kind::break_key);
        } else if (code == terminate) {
            builder.event(ScriptEvent::Kind::terminate);
        } else if (code == hang_up_or_end) {
            builder.event(ScriptEvent::Kind::hang_up_or_end);
        } else if (code == line_error_or_failure) {
            std::string byte;
            if (i + 1 < input.size()) {
                byte.push_back(static_cast<char>(input[++i]));
            }
            builder.event(ScriptEvent::Kind::line_error_or_failure, std::move(byte));
        } else if (code == repeat) {
            if (i + 1 < input.size()) {
                builder.repeat_last(input[++i]);
            }
        }
    }
    builder.flush();
    return script;
}

} // namespace tp::fuzz
