#pragma once
// What to do about a program that has a kiosk's serial adapter open, by the
// name the kernel gives the process: the usual ones (a login prompt, a
// modem manager probing new adapters, a braille display driver that takes
// some USB serial chips, the terminal itself) each with the way to keep it
// off the adapter for good; anything else (a forgotten cat or minicom) is to
// be ended.

#include "tp/device_holders.hpp"

#include <string>

namespace setup {

// One sentence for `holder` on the adapter `name` (ttyUSB0).
std::string advice_for(const tp::DeviceHolder& holder, const std::string& name);

} // namespace setup
