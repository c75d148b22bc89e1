/*
 * Passes device calls on to m_memory, and at each console update replays the rendered bytes on
 * m_screen and aborts if they break the vocabulary or the screen differs from the model.
 */
#include "rendering_devices.hpp"

#include "fuzz_check.hpp"

namespace tp::fuzz {

void RenderingDevices::serial_send(int port, std::string_view bytes) {
    m_memory.serial_send(port, bytes);
    if (on_send) {
        on_send(port, bytes);
    }
}

void RenderingDevices::console_update(ConsoleModel& model) {
    const std::string bytes = m_renderer.render(model);
    if (const auto violation = m_screen.feed(bytes)) {
        fail("the console wrote bytes the renderer does not make", *violation);
    }
    if (const auto difference = m_screen.compare(model)) {
        fail("the screen differs from the console model", *difference);
    }
}

SpawnOutcome RenderingDevices::run_program(const std::vector<std::string>& argv,
                                           ConsoleModel& console) {
    // Drawn and checked first, since after m_screen.forget the old cells could no longer be
    // compared.
    console_update(console);
    const SpawnOutcome outcome = m_memory.run_program(argv, console);
    if (outcome == SpawnOutcome::started) {
        // All three forget together: a cell the model still knew would fail against the screen's
        // unknown one. A program that did not start leaves them as they were.
        console.forget_contents();
        m_renderer.forget();
        m_screen.forget();
    }
    return outcome;
}

void RenderingDevices::finish() {
    if (const auto violation = m_screen.feed(m_renderer.finish())) {
        fail("handing the terminal back wrote bytes the renderer does not make", *violation);
    }
}

} // namespace tp::fuzz
