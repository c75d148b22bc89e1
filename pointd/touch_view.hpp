#pragma once
// `pointd --test`: a live view of the touches over the 80x25 grid with the
// keypad's zones drawn (keypad_cells.hpp: the terminal's own zones). Each
// touch is marked where it lands, with the report pointd would send for it
// and the key the terminal would give (the cell it reads from the report's X
// and Y); a release says so. No report is written anywhere. It runs until a key is typed on the
// keyboard (or the keyboard's input ends), or a stop signal; the keyboard's
// settings are put back, the screen cleared and the cursor shown again on
// every way out. A device that goes away is said on the view, which stays
// until the key.

#include "pointd/event_source.hpp"
#include "pointd/report_loop.hpp"
#include "pointd/stop_signals.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace pointd {

// The view's 25 rows for the touches so far (the latest last) and the line
// that describes the latest event.
std::vector<std::string> touch_view_rows(const std::vector<Cell>& touches,
                                         const std::string& latest);
// "T 040 021: column 40, row 21 gives the key C" (or "gives no key").
std::string describe_report(const std::string& report);

int run_touch_view(EventSource& source, const MappingSettings& mapping, StopSignals& stop,
                   int keyboard_fd, std::ostream& screen);

} // namespace pointd
