#pragma once
// The in-memory devices with the real renderer in front of the console: every
// console update is rendered to ECMA-48 bytes as on Linux, and the bytes are
// read back by a strict `RenderedScreen` that must agree with the console
// model. A violation aborts the run (fuzz_check.hpp).
//
// Everything else goes to the `MemoryDevices` underneath. A command is run as
// on Linux: the screen is brought up to date first, and once the program has
// run, nothing drawn before can be trusted (model, renderer and screen all
// forget). `on_send` sees every line sent on a serial port, so a fuzz target
// can script a host that answers.

#include "memory_devices.hpp"
#include "rendered_screen.hpp"
#include "renderer.hpp"

#include <functional>

namespace tp::fuzz {

class RenderingDevices final : public Devices {
  public:
    explicit RenderingDevices(MemoryDevices& memory) : m_memory(memory) {}

    std::function<void(int port, std::string_view bytes)> on_send;

    // The bytes that hand the terminal back at the end, read like the rest.
    void finish();
    const RenderedScreen& screen() const { return m_screen; }

    void serial_open(const SerialSettings& settings) override { m_memory.serial_open(settings); }
    ReceiveQueue& serial_queue(int port) override { return m_memory.serial_queue(port); }
    void serial_send(int port, std::string_view bytes) override;
    std::int32_t serial_transmit_free(int port) override {
        return m_memory.serial_transmit_free(port);
    }
    void serial_suspend(int port) override { m_memory.serial_suspend(port); }
    void serial_resume(int port) override { m_memory.serial_resume(port); }
    void serial_close(int port) override { m_memory.serial_close(port); }
    void wait_serial(unsigned port_mask) override { m_memory.wait_serial(port_mask); }
    void device_open(std::string_view name) override { m_memory.device_open(name); }
    std::optional<std::uint8_t> device_read_byte() override { return m_memory.device_read_byte(); }
    void device_close() override { m_memory.device_close(); }
    void console_update(ConsoleModel& model) override;
    bool console_redirected() override { return m_memory.console_redirected(); }
    std::optional<std::string> environment(std::string_view name) override {
        return m_memory.environment(name);
    }
    SpawnOutcome run_program(const std::vector<std::string>& argv, ConsoleModel& console) override;
    std::uint64_t clock_ticks() override { return m_memory.clock_ticks(); }
    bool take_break() override { return m_memory.take_break(); }
    bool terminate_requested() override { return m_memory.terminate_requested(); }
    void discard_typeahead() override { m_memory.discard_typeahead(); }
    void pause_briefly() override { m_memory.pause_briefly(); }
    void wait_for_key() override { m_memory.wait_for_key(); }

  private:
    MemoryDevices& m_memory;
    Renderer m_renderer;
    RenderedScreen m_screen;
};

} // namespace tp::fuzz
