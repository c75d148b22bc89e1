// The terminal's hot paths under Google Benchmark, on the real channel layer
// over devices that do no I/O: `print_text` with the renderer turning every
// call into terminal bytes (plain text, and text dense with controls), and
// `read_line` emptying a full 512-byte receive queue.

#include "bench/hot_paths.hpp"

#include "touchpanel/channels/channel_layer.hpp"
#include "touchpanel/channels/renderer.hpp"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace bench {

namespace {

// Devices whose console is the renderer and whose ports are bare queues.
class BarePort final : public tp::SerialPort {
  public:
    void open() override {}
    tp::ReceiveQueue& queue() override { return m_queue; }
    void send(std::string_view) override {}
    std::int32_t transmit_free() override { return 512; }
    void suspend() override {}
    void resume() override {}
    void close() override {}
    std::string path() override { return "bare"; }

  private:
    tp::ReceiveQueue m_queue;
};

class NoInput final : public tp::InputDevice {
  public:
    void open(std::string_view) override {}
    std::optional<std::uint8_t> read_byte() override { return std::nullopt; }
    void close() override {}
};

class RenderedConsole final : public tp::ConsoleDevice {
  public:
    void update(tp::ConsoleModel& model) override {
        const std::string bytes = m_renderer.render(model);
        m_drawn += bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    bool redirected() override { return false; }
    void discard_typeahead() override {}
    void pause_briefly() override {}
    void wait_for_key(std::optional<std::chrono::seconds>) override {}

    std::size_t drawn() const { return m_drawn; }

  private:
    tp::Renderer m_renderer;
    std::size_t m_drawn = 0;
};

class StillClock final : public tp::Clock {
  public:
    std::uint64_t ticks() override { return 0; }
    bool take_break() override { return false; }
    bool terminate_requested() override { return false; }
    void wait_serial(unsigned) override { throw std::logic_error("a benchmark read waited"); }
};

class NoCommands final : public tp::CommandRunner {
  public:
    std::string interpreter() override { return "/bin/sh"; }
    tp::SpawnOutcome run(const std::vector<std::string>&, tp::ConsoleModel&) override {
        return tp::SpawnOutcome::started;
    }
};

class SilentNotes final : public tp::Notes {};

struct HotPathDevices {
    HotPathDevices() { devices.serial = {&ports[0], &ports[1]}; }
    HotPathDevices(const HotPathDevices&) = delete;
    HotPathDevices& operator=(const HotPathDevices&) = delete;

    std::array<BarePort, 2> ports;
    NoInput input;
    RenderedConsole console;
    StillClock clock;
    NoCommands commands;
    SilentNotes notes;
    tp::Devices devices{{}, &input, &console, &clock, &commands, &notes};
};

// 256 bytes of host text as the pass-through prints it: printable words with
// a carriage return now and then (line feeds are taken out before printing).
std::string plain_chunk() {
    const std::string words = "Order 4711 ready at gate 3, please confirm the pallet count. ";
    std::string text;
    while (text.size() < 256) {
        text += words;
        if (text.size() % 3 == 0) {
            text += '\r';
        }
    }
    text.resize(256);
    return text;
}

// 256 bytes where every other byte is a console control or a glyph byte:
// tabs, cursor moves, bells, line ends, a home, code page 437 glyphs.
std::string control_chunk() {
    // clang-format off
    const char controls[] = {'\t', 28, 29, 30, 31, 7, 13, 10, 11, 1, 2, static_cast<char>(0xb0),
                             static_cast<char>(0xdb), 27, 127, 4};
    // clang-format on
    std::string text;
    for (std::size_t i = 0; text.size() < 256; ++i) {
        text += static_cast<char>('A' + i % 26);
        text += controls[i % sizeof controls];
    }
    text.resize(256);
    return text;
}

void run_print_text(benchmark::State& state, const std::string& chunk) {
    HotPathDevices devices;
    tp::ChannelLayer channels(devices.devices);
    channels.clear_screen();
    for (auto _ : state) {
        channels.print_text(chunk, tp::LineEnd::none);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(chunk.size()));
    state.counters["drawn_per_call"] =
        static_cast<double>(devices.console.drawn()) /
        static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}

void print_text_plain(benchmark::State& state) {
    run_print_text(state, plain_chunk());
}
void print_text_controls(benchmark::State& state) {
    run_print_text(state, control_chunk());
}

// A full queue of lines of `length` bytes and their carriage returns, read
// back line by line; the refill is one push of the 512 bytes.
void read_line_full_queue(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    std::string lines;
    while (lines.size() + length + 1 <= tp::ReceiveQueue::capacity) {
        lines += std::string(length, 'x');
        lines += '\r';
    }
    const auto per_fill = static_cast<std::int64_t>(lines.size() / (length + 1));
    HotPathDevices devices;
    tp::ChannelLayer channels(devices.devices);
    channels.open_serial_channel(2, "COM1:9600,N,8,1,CS0,DS0", 256);
    tp::ReceiveQueue& queue = devices.ports[tp::port_index(1)].queue();
    for (auto _ : state) {
        queue.push(lines);
        for (std::int64_t i = 0; i < per_fill; ++i) {
            benchmark::DoNotOptimize(channels.read_line(2));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(lines.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * per_fill);
}

} // namespace

void register_hot_paths() {
    benchmark::RegisterBenchmark("print_text/plain", print_text_plain);
    benchmark::RegisterBenchmark("print_text/controls", print_text_controls);
    benchmark::RegisterBenchmark("read_line/full_queue", read_line_full_queue)
        ->ArgName("line")
        ->Arg(7)
        ->Arg(63)
        ->Arg(511);
}

} // namespace bench
