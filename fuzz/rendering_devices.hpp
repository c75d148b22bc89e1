#pragma once
// The in-memory devices with the real renderer in front of the console: every
// console update is rendered to ECMA-48 bytes as on Linux, and the bytes are
// read back by a strict `RenderedScreen` that must agree with the console
// model. A violation aborts the run (fuzz_check.hpp).
//
// Every other device is the `MemoryDevices`' own. A command is run as on
// Linux: the screen is brought up to date first, and once the program has
// run, nothing drawn before can be trusted (model, renderer and screen all
// forget). The memory devices' `on_send` sees every line sent on a serial
// port, so a fuzz target can script a host that answers.
//
// The first update of every run is the start-up's cleared screen, the same
// in every run: its rendering and check are done once per process, and each
// later run whose first update meets the same model takes the renderer,
// screen and model as that first one left them (all three are pure values of
// the model they met), so what a run costs is what its input drives.

#include "fuzz/rendered_screen.hpp"
#include "touchpanel/channels/memory/devices.hpp"
#include "touchpanel/channels/renderer.hpp"

#include <functional>
#include <string>

namespace tp::fuzz {

class RenderingDevices final {
  public:
    explicit RenderingDevices(MemoryDevices& memory);
    RenderingDevices(const RenderingDevices&) = delete;
    RenderingDevices& operator=(const RenderingDevices&) = delete;

    // The devices, for a ChannelLayer.
    const Devices& devices() const { return m_devices; }
    // The bytes that hand the terminal back at the end, read like the rest.
    void finish();
    const RenderedScreen& screen() const { return m_screen; }

  private:
    class Console final : public ConsoleDevice {
      public:
        Console(RenderingDevices& rendering, ConsoleDevice& memory)
            : m_rendering(rendering), m_memory(memory) {}
        void update(ConsoleModel& model) override;
        bool redirected() override { return m_memory.redirected(); }
        void discard_typeahead() override { m_memory.discard_typeahead(); }
        void pause_briefly() override { m_memory.pause_briefly(); }
        void wait_for_key(std::optional<std::chrono::seconds> limit) override {
            m_memory.wait_for_key(limit);
        }

      private:
        RenderingDevices& m_rendering;
        ConsoleDevice& m_memory;
    };
    class Commands final : public CommandRunner {
      public:
        Commands(RenderingDevices& rendering, CommandRunner& memory)
            : m_rendering(rendering), m_memory(memory) {}
        std::string interpreter() override { return m_memory.interpreter(); }
        SpawnOutcome run(const std::vector<std::string>& argv, ConsoleModel& console) override;
        std::optional<ProgramEnd> last_end() override { return m_memory.last_end(); }

      private:
        RenderingDevices& m_rendering;
        CommandRunner& m_memory;
    };

    // The first update of a run once per process, every other one rendered
    // and checked.
    void update(ConsoleModel& model);
    void render_and_check(ConsoleModel& model);

    Renderer m_renderer;
    // The last update's bytes, in a string used again so that its room
    // stays from one update to the next.
    std::string m_bytes;
    RenderedScreen m_screen;
    bool m_updated = false;
    Console m_console;
    Commands m_commands;
    Devices m_devices;
};

} // namespace tp::fuzz
