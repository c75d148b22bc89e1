// The terminal's hot paths under Google Benchmark, on the real channel layer
// over devices that do no I/O: `print_text` with the renderer turning every
// call into terminal bytes (plain text, and text dense with controls), and
// `read_line` emptying a full 512-byte receive queue.

#include "hot_paths.hpp"

#include "channel_layer.hpp"
#include "renderer.hpp"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace bench {

namespace {

// Devices whose console is the renderer and whose ports are bare queues.
class HotPathDevices final : public tp::Devices {
  public:
    void serial_open(const tp::SerialSettings&) override {}
    tp::ReceiveQueue& serial_queue(int port) override {
        return m_queues.at(static_cast<std::size_t>(port));
    }
    void serial_send(int, std::string_view bytes) override { m_sent += bytes.size(); }
    std::int32_t serial_transmit_free(int) override { return 512; }
    void serial_suspend(int) override {}
    void serial_resume(int) override {}
    void serial_close(int) override {}
    void wait_serial(unsigned) override { throw std::logic_error("a benchmark read waited"); }

    void device_open(std::string_view) override {}
    std::optional<std::uint8_t> device_read_byte() override { return std::nullopt; }
    void device_close() override {}

    void console_update(tp::ConsoleModel& model) override {
        const std::string bytes = m_renderer.render(model);
        m_drawn += bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    bool console_redirected() override { return false; }

    std::optional<std::string> environment(std::string_view) override { return std::nullopt; }
    tp::SpawnOutcome run_program(const std::vector<std::string>&, tp::ConsoleModel&) override {
        return tp::SpawnOutcome::started;
    }

    std::uint64_t clock_ticks() override { return 0; }
    bool take_break() override { return false; }
    bool terminate_requested() override { return false; }
    void discard_typeahead() override {}
    void pause_briefly() override {}
    void wait_for_key() override {}

    std::size_t drawn() const { return m_drawn; }

  private:
    std::array<tp::ReceiveQueue, 3> m_queues;
    tp::Renderer m_renderer;
    std::size_t m_drawn = 0;
    std::size_t m_sent = 0;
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
    tp::ChannelLayer channels(devices);
    channels.clear_screen();
    for (auto _ : state) {
        channels.print_text(chunk, tp::LineEnd::none);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(chunk.size()));
    state.counters["drawn_per_call"] =
        static_cast<double>(devices.drawn()) /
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
    tp::ChannelLayer channels(devices);
    channels.open_serial_channel(2, "COM1:9600,N,8,1,CS0,DS0", 256);
    tp::ReceiveQueue& queue = devices.serial_queue(1);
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
