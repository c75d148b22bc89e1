#include "fuzz/rendering_devices.hpp"

#include "fuzz/fuzz_check.hpp"

namespace tp::fuzz {

RenderingDevices::RenderingDevices(MemoryDevices& memory)
    : m_console(*this, *memory.devices().console), m_commands(*this, *memory.devices().commands),
      m_devices(memory.devices()) {
    m_devices.console = &m_console;
    m_devices.commands = &m_commands;
}

void RenderingDevices::Console::update(ConsoleModel& model) {
    const std::string bytes = m_rendering.m_renderer.render(model);
    if (const auto violation = m_rendering.m_screen.feed(bytes)) {
        fail("the console wrote bytes the renderer does not make", *violation);
    }
    if (const auto difference = m_rendering.m_screen.compare(model)) {
        fail("the screen differs from the console model", *difference);
    }
}

SpawnOutcome RenderingDevices::Commands::run(const std::vector<std::string>& argv,
                                             ConsoleModel& console) {
    m_rendering.m_console.update(console);
    const SpawnOutcome outcome = m_memory.run(argv, console);
    if (outcome == SpawnOutcome::started) {
        console.forget_contents();
        m_rendering.m_renderer.forget();
        m_rendering.m_screen.forget();
    }
    return outcome;
}

void RenderingDevices::finish() {
    if (const auto violation = m_screen.feed(m_renderer.finish())) {
        fail("handing the terminal back wrote bytes the renderer does not make", *violation);
    }
}

} // namespace tp::fuzz
