// Preloaded into the pointd program (LD_PRELOAD) by the tests: the path in
// POINTD_PIPE_DEVICE becomes a multitouch panel described as in
// evdev_pipe.hpp, read by pointd through its own libevdev; the test writes
// the panel's events into that FIFO.

#include "tests/pointd/evdev_pipe.hpp"

#include <cstdlib>

namespace {

struct Preloaded {
    Preloaded() {
        if (const char* path = std::getenv("POINTD_PIPE_DEVICE");
            path != nullptr && *path != '\0') {
            device = std::make_unique<pointd::test::PipeDevice>(
                pointd::test::described_panel(pointd::test::Protocol::multitouch), path);
        }
    }
    std::unique_ptr<pointd::test::PipeDevice> device;
};

const Preloaded preloaded;

} // namespace
