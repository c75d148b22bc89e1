/*
 * Plays one fuzz input through a whole terminal built on in-memory devices, then checks what it
 * left behind. The input is parsed into a header, which sets up the console and the command and
 * send callbacks, and into streams of timed events, which are scheduled before the terminal runs.
 * The run ends when the terminal returns or when the script runs out. Sent lines, commands and the
 * checkpoint are checked either way, closed channels only after a real stop.
 */
#include "fuzz/terminal_run.hpp"

#include "fuzz/fuzz_check.hpp"
#include "fuzz/rendering_devices.hpp"
#include "touchpanel/channels/channel_layer.hpp"
#include "touchpanel/channels/memory/devices.hpp"
#include "touchpanel/terminal.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace tp::fuzz {

namespace {

constexpr int host_port = 1;
constexpr int auxiliary_port = 2;
// Without the carriage return: on the wire such a line is 9 bytes.
constexpr std::size_t relayed_length = 8;
constexpr std::string_view host_answer = "SCR0\r";

// Anything but the host port maps to the auxiliary port, so callers deal with the pointing device
// first.
int port_of(Source source) {
    return source == Source::host_port ? host_port : auxiliary_port;
}

void schedule(MemoryDevices& memory, Source source, const std::vector<ScriptEvent>& events) {
    const bool device = source == Source::pointing_device;
    for (const ScriptEvent& e : events) {
        switch (e.kind) {
        case ScriptEvent::Kind::bytes:
            if (device) {
                memory.device_bytes(e.bytes, e.at);
            } else {
                memory.arrive(port_of(source), e.bytes, e.at);
            }
            break;
        case ScriptEvent::Kind::break_key:
            memory.press_break(e.at);
            break;
        case ScriptEvent::Kind::terminate:
            memory.request_terminate(e.at);
            break;
        case ScriptEvent::Kind::hang_up_or_end:
            if (device) {
                memory.device_end(e.at);
            } else {
                memory.hang_up(port_of(source), e.at);
            }
            break;
        case ScriptEvent::Kind::line_error_or_failure:
            if (device) {
                // A device failure needs no data, but a line error on a port has to have a byte to
                // arrive with; without one the event is dropped.
                memory.device_failure(e.at);
            } else if (!e.bytes.empty()) {
                memory.arrive_with_line_error(port_of(source),
                                              static_cast<std::uint8_t>(e.bytes[0]), e.at);
            }
            break;
        }
    }
}

bool has_data(const TerminalScript& script, const StreamSources& sources, Source wanted) {
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i] != wanted) {
            continue;
        }
        for (const ScriptEvent& e : script.streams[i]) {
            // Breaks, hang-ups and terminate requests carry no data, so a stream made of those
            // alone does not count.
            if (e.kind == ScriptEvent::Kind::bytes ||
                e.kind == ScriptEvent::Kind::line_error_or_failure) {
                return true;
            }
        }
    }
    return false;
}

// The text dialog's replies come in one order with nothing between them:
// "READY" when the text may come, "READY" again from the acknowledge button,
// and "A" when it is touched.
class TextDialogOrder {
  public:
    // Takes the lines to the host one by one, in the order they were sent.
    void next(std::string_view body, std::string_view line) {
        if (m_readies > 0) {
            // After one READY only a second will do, and after two only "A": a third READY fails,
            // and so does a relayed line in between. A run that ends partway through is accepted.
            const bool in_order =
                (m_readies == 1 && body == "READY") || (m_readies == 2 && body == "A");
            check(in_order, "a line to the host breaks the order READY, READY, A",
                  [&] { return printable(line); });
        } else {
            check(body != "A", "an \"A\" reached the host without its two READY lines");
        }
        // READY, READY, A takes the count through 1, 2 and back to 0. Other replies are free to
        // come while it is 0 and leave it there.
        m_readies = body == "READY" ? m_readies + 1 : 0;
    }

  private:
    int m_readies = 0;
};

void check_lines_sent(const MemoryDevices& memory, bool relays_possible) {
    // The transparent std::less<> lets contains() take a string_view without building a string for
    // each line.
    static const std::set<std::string, std::less<>> replies{"1", "0", "4", "5",    "8",
                                                            "9", "C", "A", "READY"};
    TextDialogOrder order;
    for (const std::string& entry : memory.log()) {
        check(!entry.starts_with("send 2 "), "the terminal sent something on the auxiliary port",
              [&] { return printable(entry); });
        if (!entry.starts_with("send 1 ")) {
            continue;
        }
        // Skips the 7 characters of "send 1 ".
        const std::string_view line = std::string_view(entry).substr(7);
        check(!line.empty() && line.back() == '\r',
              "a line to the host does not end with its carriage return",
              [&] { return printable(line); });
        const std::string_view body = line.substr(0, line.size() - 1);
        // A relayed line is judged by its length alone, as its content comes from the input. No
        // fixed reply is 8 characters long, so the two kinds cannot be confused.
        const bool relayed = relays_possible && body.size() == relayed_length;
        check(relayed || replies.contains(body),
              "the host got a line that is no reply of the terminal",
              [&] { return printable(line); });
        order.next(body, line);
    }
}

void check_commands(const MemoryDevices& memory) {
    static const std::set<std::string, std::less<>> screens = [] {
        std::set<std::string, std::less<>> names;
        // The numbers have gaps: "POP SCR12" or "POP SCR18" would be refused.
        for (const int n :
             {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 20, 21, 22, 27}) {
            names.insert("POP SCR" + std::to_string(n));
        }
        return names;
    }();
    for (const auto& argv : memory.commands()) {
        // The size is tested first, so the indexing that follows is in range. The interpreter in
        // argv[0] is not compared with anything.
        check(argv.size() == 3 && argv[1] == "-c" && screens.contains(argv[2]),
              "a command line other than the pop-up utility on a screen of the table",
              [&] { return argv.empty() ? std::string() : printable(argv.back()); });
    }
}

void check_checkpoint(Checkpoint at) {
    // A new checkpoint in the terminal has to be added here too, or every run that ends on it
    // aborts.
    static constexpr auto all =
        std::to_array<Checkpoint>({10,  20,  21,  22,  30,  100, 101, 102, 103, 200, 201,
                                   202, 203, 205, 303, 304, 305, 400, 401, 402, 403, 800});
    check(std::find(all.begin(), all.end(), at) != all.end(),
          "the checkpoint is none of the terminal's", [&] { return std::to_string(at); });
}

// With TP_FUZZ_TRACE set, what a run did: its log and the screen at the end.
void trace(const MemoryDevices& memory, const ChannelLayer& channels, const RenderedScreen& screen,
           bool stopped) {
    if (std::getenv("TP_FUZZ_TRACE") == nullptr) {
        return;
    }
    for (const std::string& entry : memory.log()) {
        std::fprintf(stderr, "  %s\n", printable(entry).c_str());
    }
    std::fprintf(stderr, "  -- %s at tick %llu after %d bells; the rows known to hold text:\n",
                 stopped ? "stopped" : "script ended",
                 static_cast<unsigned long long>(memory.now()), screen.bells());
    for (int row = 1; row <= ConsoleModel::rows; ++row) {
        std::string text = channels.console().row_text(row);
        // For a row of nothing but blanks and question marks the search gives npos, and npos + 1
        // wraps to 0, so the whole text is erased and the row is not printed.
        text.erase(text.find_last_not_of(" ?") + 1);
        if (!text.empty()) {
            std::fprintf(stderr, "  %2d|%s\n", row, printable(text).c_str());
        }
    }
}

// Holds only once the terminal has returned by itself; a script that runs out may leave channels
// open.
void check_stopped(const MemoryDevices& memory, bool redirected) {
    check(!memory.port_open(host_port) && !memory.port_open(auxiliary_port) &&
              !memory.device_is_open(),
          "the terminal stopped with a channel still open");
    check(memory.key_waits() <= 1, "the stop waited for a key more than once");
    check(!redirected || memory.key_waits() == 0,
          "the stop waited for a key on a redirected console");
}

} // namespace

void run_terminal(std::span<const std::uint8_t> input, const StreamSources& sources) {
    const TerminalScript script = parse_terminal_script(input);
    const ScriptHeader& h = script.header;

    // Each object is built on the one before it, so the order of these four matters; they are
    // destroyed in reverse.
    MemoryDevices memory;
    RenderingDevices devices(memory);
    ChannelLayer channels(devices.devices());
    Terminal terminal(channels);

    memory.set_redirected(h.redirected);
    memory.command_duration = h.command_duration;
    int commands = 0;
    // The callback captures locals by reference, which is sound because the devices are used only
    // within this function.
    memory.on_command = [&h, &commands](const std::vector<std::string>&, ConsoleModel& console) {
        if (h.utility_moves_cursor) {
            console.set_cursor({h.cursor_row, h.cursor_column});
        }
        // Commands count from 1, so a failing_command of 0 fails none and 2 fails just the second.
        if (++commands == h.failing_command) {
            return h.failure_is_no_memory ? SpawnOutcome::no_memory : SpawnOutcome::failed;
        }
        return SpawnOutcome::started;
    };
    if (h.host_answers_relays) {
        memory.on_send = [&memory](int port, std::string_view bytes) {
            // The length marks a relayed line, carriage return included. No fixed reply reaches 9
            // bytes; the longest, READY with its return, has 6.
            if (port == host_port && bytes.size() == relayed_length + 1) {
                // Arrives one tick after the send, not within it.
                memory.arrive(host_port, host_answer, memory.now() + 1);
            }
        };
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // Stream i belongs to sources[i], so the order a target lists its sources in decides which
        // part of the input drives which device.
        schedule(memory, sources[i], script.streams[i]);
    }

    bool stopped = false;
    try {
        check(terminal.run() == 0, "the terminal exited with a status other than 0");
        // Reached only if run() returns; ScriptEnd skips it and leaves the flag false.
        stopped = true;
    } catch (const ScriptEnd&) {
        // The script ran out while the terminal waited: as far as this input goes.
    }
    // Runs after either ending, so the bytes that hand the terminal back are read for every input
    // that gets this far.
    devices.finish();
    trace(memory, channels, devices.screen(), stopped);

    // Without auxiliary data there is nothing to relay, so an 8-character line to the host is then
    // an error.
    check_lines_sent(memory, has_data(script, sources, Source::auxiliary_port));
    check_commands(memory);
    check_checkpoint(terminal.checkpoint());
    if (stopped) {
        check_stopped(memory, h.redirected);
    }
}

} // namespace tp::fuzz
