#pragma once
// Whether a device is the operator's own terminal: the keyboard (standard
// input), the screen (standard output), the controlling terminal, or
// /dev/tty itself. A serial port or pointing device that is one of them
// would take the operator's keys or hand a peer's bytes to the screen raw,
// so such a device is refused before its mode is changed or a byte moves.
// No descriptor left to look (at /proc/self/stat) is Fault 7, with a detail
// that says so ("cannot be told from the console: Too many open files").

namespace tp {

bool is_operator_terminal(int fd);

} // namespace tp
