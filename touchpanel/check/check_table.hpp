#pragma once
// The table `touchpanel --check` prints: one row per thing the terminal
// needs, whether it holds, what was found and, for a row that does not hold,
// what to do about it. A pure core: rows in, text out.
//
//   ok    host port       TOUCHPANEL_COM1=/dev/ttyUSB0: opened exclusively, ...
//   FAIL  auxiliary port  TOUCHPANEL_COM2=/dev/ttyUSB1 does not exist ...
//         fix: plug the adapter in, or set TOUCHPANEL_COM2 to ...
//
// Texts are escaped (tp/escaped_bytes.hpp) as they go in, so no control byte
// of a path or a process name reaches the terminal raw. Text wider than the
// row's room is folded at blanks under its column.

#include <string>
#include <string_view>
#include <vector>

namespace tp {

enum class Holds { yes, no };

struct CheckRow {
    Holds holds = Holds::yes;
    std::string what;  // "host port", "POINT"
    std::string found; // what was found, in words
    std::string fix;   // what to do, for a row that does not hold
};

class CheckTable {
  public:
    void add(Holds holds, std::string_view what, std::string_view found, std::string_view fix = {});
    bool all_hold() const;
    const std::vector<CheckRow>& rows() const { return m_rows; }
    // The whole table, a heading line first and a summary line last.
    std::string render() const;

  private:
    std::vector<CheckRow> m_rows;
};

} // namespace tp
