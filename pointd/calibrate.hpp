#pragma once
// `pointd --calibrate`: shows the four marks one after the other on the
// console, takes one touch on each (the average position from touch-down to
// lift), fits a calibration and writes the calibration file.
//
// A calibration file that could not be written is refused before the first
// mark shows (PointdError saying why). A finger already on the panel at the start must lift before
// the first mark counts. The file is written only when all four touches fit; a stop signal, the
// device going away or touches that do not fit leave any earlier file as it was. The console is
// cleared and its cursor shown again on every way out. Returns 0 when the file was written and 1
// otherwise (the reason went to `log`); faults of the device or the file throw `PointdError`.

#include "pointd/event_source.hpp"
#include "pointd/stop_signals.hpp"

#include <ostream>
#include <string>

namespace pointd {

int run_calibration(EventSource& source, const std::string& file, StopSignals& stop,
                    std::ostream& screen, std::ostream& log);

} // namespace pointd
