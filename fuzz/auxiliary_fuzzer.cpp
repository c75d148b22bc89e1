// The auxiliary port and the pointing device: an arbitrary byte stream on the
// auxiliary port, cut into chunks that arrive at arbitrary moments, through
// the main loop's relay, with the pointing device's bytes (its end and its
// failures among them) from the input's second stream and the host's from the
// third. With header bit 4 the host answers each relayed message itself, so
// a short input can relay many.

#include "fuzz/terminal_run.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tp::fuzz::Source;
    tp::fuzz::run_terminal({data, size},
                           {Source::auxiliary_port, Source::pointing_device, Source::host_port});
    return 0;
}
