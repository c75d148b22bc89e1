// The host side: an arbitrary byte stream on the host port, cut into chunks
// that arrive at arbitrary moments, through the main loop, the host line
// reader, the dispatcher and both dialogs, with the pointing device's bytes
// from the input's second stream and the auxiliary port's from the third.

#include "fuzz/terminal_run.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tp::fuzz::Source;
    tp::fuzz::run_terminal({data, size},
                           {Source::host_port, Source::pointing_device, Source::auxiliary_port});
    return 0;
}
