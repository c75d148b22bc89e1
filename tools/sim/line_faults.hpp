#pragma once
// A line error on one of the terminal's ports, made from the sim's side of
// the pseudo-terminal. A pseudo-terminal has no framing errors or breaks;
// what the terminal reads after one on a real port (it programs its ports
// to mark line errors, PARMRK) is the mark 0xFF 0x00 and the byte that came
// with the error. The sim delivers that mark: since the line discipline
// doubles a 0xFF that arrives as data while marks are on, it turns marking
// off for the moment the three bytes need to pass, and back on. The
// terminal's own settings are otherwise left as it made them. Throws
// std::system_error when the port cannot be reached.

namespace tp::sim {

void send_line_error(int master);

} // namespace tp::sim
