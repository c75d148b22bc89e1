/*
 * Puts the renderer between its caller and the in-memory console, and aborts the run on a wrong
 * byte or a wrong screen. Console updates and commands both come through update(), which renders
 * the model, feeds the bytes to the screen and compares the two. Model, renderer and screen have
 * to change together, whether restored from the kept first update or made to forget.
 */
#include "fuzz/rendering_devices.hpp"

#include "fuzz/fuzz_check.hpp"

#include <optional>

namespace tp::fuzz {

RenderingDevices::RenderingDevices(MemoryDevices& memory)
    : m_console(*this, *memory.devices().console), m_commands(*this, *memory.devices().commands),
      m_devices(memory.devices()) {
    // Only this object's own Devices is redirected. It points at members of this object, so it
    // must not outlive it.
    m_devices.console = &m_console;
    m_devices.commands = &m_commands;
}

namespace {

// A first update as rendered and checked: the model it met, and the model,
// renderer and screen it left.
struct FirstUpdate {
    ConsoleModel met;
    ConsoleModel left;
    Renderer renderer;
    RenderedScreen screen;
};

} // namespace

void RenderingDevices::Console::update(ConsoleModel& model) {
    m_rendering.update(model);
}

void RenderingDevices::update(ConsoleModel& model) {
    if (m_updated) {
        render_and_check(model);
        return;
    }
    m_updated = true;
    static std::optional<FirstUpdate> first;
    if (first && first->met == model) {
        model = first->left;
        m_renderer = first->renderer;
        m_screen = first->screen;
        return;
    }
    // Copied beforehand because rendering takes the model by mutable reference and may change it.
    const ConsoleModel met = model;
    render_and_check(model);
    if (!first) {
        first = FirstUpdate{met, model, m_renderer, m_screen};
    }
}

void RenderingDevices::render_and_check(ConsoleModel& model) {
    m_bytes.clear();
    m_renderer.render_into(m_bytes, model);
    if (const auto violation = m_screen.feed(m_bytes)) {
        fail("the console wrote bytes the renderer does not make", *violation);
    }
    if (const auto difference = m_screen.compare(model)) {
        fail("the screen differs from the console model", *difference);
    }
}

SpawnOutcome RenderingDevices::Commands::run(const std::vector<std::string>& argv,
                                             ConsoleModel& console) {
    m_rendering.m_console.update(console);
    const SpawnOutcome outcome = m_memory.run(argv, console);
    // If the program did not start, all three keep what they know, and the next update is checked
    // against it.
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
