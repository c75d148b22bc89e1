/*
 * Checks a screen file in two forms: its raw lines, for characters that cannot be drawn and text
 * outside the grid, and the parsed Screen, for drawing on rows the terminal uses and for boxes
 * that do not match the touch zones. Each stage appends to one list of findings, which
 * check_screen finally sorts by position. The role decides which rows are reserved and which keys
 * are expected; a plain screen has only row 1 reserved and no keys.
 */
#include "pop/screen_check.hpp"

#include "pop/boxes.hpp"
#include "pop/glyph_width.hpp"
#include "pop/screen_parser.hpp"
#include "pop/utf8.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace pop {
namespace {

// The terminal moves the cursor to row 23 before the prompt screen and prints
// the host's prompt there; its line end takes the cursor to row 24.
constexpr int first_prompt_row = 23;
constexpr int last_prompt_row = 24;

std::string hex_bytes(std::string_view bytes) {
    std::string text;
    for (const char b : bytes) {
        // Room for a space, two digits and the terminator; the first byte gets no space, so two
        // bytes read like "C3 28". The unsigned char cast below keeps a byte such as C3 from being
        // widened as a negative number and printed with leading F digits.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%s%02X", text.empty() ? "" : " ",
                      static_cast<unsigned char>(b));
        text += hex;
    }
    return text;
}

std::string code_point_name(char32_t c) {
    char name[16];
    // At least four digits are printed, so 7 becomes "U+0007"; the longest valid code point,
    // "U+10FFFF", fits the buffer easily.
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
    return name;
}

std::string replacement_reason(std::string_view bytes, const DecodedChar& decoded) {
    if (!decoded.valid) {
        return (bytes.size() == 1 ? "byte " : "bytes ") + hex_bytes(bytes) +
               (bytes.size() == 1 ? " is" : " are") + " not UTF-8";
    }
    const char32_t c = decoded.code_point;
    // Covers the C0 controls, DEL and the C1 controls, which get a clearer message than other
    // refused characters.
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    return code_point_name(c) +
           (control ? " is a control character" : " is not a character pop draws one column wide");
}

// A space or a transparent mark past the edge loses nothing visible, so neither counts as text.
bool is_text(char32_t c) {
    return c != U' ' && c != transparent_mark;
}

// The characters of one line: each that pop would show as the replacement
// character, and any text past the last column.
void check_line(std::string_view line, int line_number, std::vector<Finding>& findings) {
    int column = 0;
    std::optional<int> first_past, last_past;
    // Columns count decoded characters, not bytes: a two-byte letter moves pos by 2 and column by
    // 1. The loop relies on decode_utf8 giving a length of at least 1, for invalid bytes too.
    for (std::size_t pos = 0; pos < line.size();) {
        const DecodedChar decoded = decode_utf8(line, pos);
        const std::string_view bytes = line.substr(pos, decoded.length);
        pos += decoded.length;
        ++column;
        const bool shown_as_is = decoded.valid && is_single_cell(decoded.code_point);
        if (column > screen_columns) {
            // Past the last column a bad character is not reported by itself; it only extends the
            // range of lost text.
            if (!shown_as_is || is_text(decoded.code_point)) {
                // The first column is kept and the last one overwritten, so text at columns 83 and
                // 90 gives one finding for 83-90, whatever lies between.
                first_past = first_past.value_or(column);
                last_past = column;
            }
        } else if (!shown_as_is) {
            findings.push_back({line_number, column, FindingKind::replacement_character,
                                replacement_reason(bytes, decoded) +
                                    "; pop shows the replacement character there"});
        }
    }
    if (first_past) {
        findings.push_back({line_number, *first_past, FindingKind::past_last_column,
                            "text in columns " + std::to_string(*first_past) + "-" +
                                std::to_string(*last_past) + " lies past column " +
                                std::to_string(screen_columns) + "; pop does not draw it"});
    }
}

bool holds_text(std::string_view line) {
    // Works on raw bytes without decoding, so malformed bytes count as text too.
    return line.find_first_not_of(" ~") != std::string_view::npos;
}

void check_lines(std::string_view bytes, std::vector<Finding>& findings) {
    const std::vector<std::string_view> lines = screen_lines(bytes);
    std::optional<int> first_past, last_past;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int line_number = static_cast<int>(i) + 1;
        if (line_number <= screen_rows) {
            // Only lines that have a row on the screen are checked character by character; the
            // later ones share a single finding for the whole range.
            check_line(lines[i], line_number, findings);
        } else if (holds_text(lines[i])) {
            first_past = first_past.value_or(line_number);
            last_past = line_number;
        }
    }
    if (first_past) {
        // Column 0 makes this a finding about a whole line, and also sorts it ahead of others on
        // that line.
        findings.push_back({*first_past, 0, FindingKind::past_last_row,
                            "text on lines " + std::to_string(*first_past) + "-" +
                                std::to_string(*last_past) + " lies past row " +
                                std::to_string(screen_rows) + "; pop does not draw it"});
    }
}

const Cell& cell_at(const Screen& screen, int row, int column) {
    return screen.rows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
}

// A drawn space still overwrites what the terminal shows. Under any it counts as drawing; under
// text it does not, so a row may be blanked.
enum class Drawing { any, text };

// The first column of the row that draws over what the terminal prints there.
std::optional<int> first_drawn(const Screen& screen, int row, Drawing what) {
    for (int column = 1; column <= screen_columns; ++column) {
        const Cell& cell = cell_at(screen, row, column);
        if (cell.drawn && (what == Drawing::any || cell.glyph != U' ')) {
            return column;
        }
    }
    return std::nullopt;
}

void check_row(const Screen& screen, int row, Drawing what, const std::string& why,
               std::vector<Finding>& findings) {
    // Gives at most one finding per row, at the leftmost offending cell, with the row standing as
    // the line number.
    if (const std::optional<int> column = first_drawn(screen, row, what)) {
        findings.push_back(
            {row, *column, FindingKind::terminal_row, "row " + std::to_string(row) + " " + why});
    }
}

void check_terminal_rows(const Screen& screen, ScreenRole role, std::vector<Finding>& findings) {
    check_row(screen, 1, Drawing::any,
              "shows the relayed messages and the touch reports; the screen should leave it "
              "alone (a line of ~)",
              findings);
    if (role == ScreenRole::prompt) {
        for (int row = first_prompt_row; row <= last_prompt_row; ++row) {
            check_row(screen, row, Drawing::text,
                      "is where the terminal prints the host's prompt; keep it blank", findings);
        }
    }
    if (role == ScreenRole::text) {
        // front() needs the text role to have a key. With a button starting at row 20, rows 2 to
        // 19 are checked; row 1 was handled above under the stricter rule.
        const int button_row = key_zone_cells(role).front().cells.first_row;
        for (int row = 2; row < button_row; ++row) {
            check_row(screen, row, Drawing::text,
                      "is where the host's text goes, above the acknowledge button; keep it blank",
                      findings);
        }
    }
}

std::string rows_and_columns(const CellRange& r) {
    return "rows " + std::to_string(r.first_row) + "-" + std::to_string(r.last_row) + ", columns " +
           std::to_string(r.first_column) + "-" + std::to_string(r.last_column);
}

std::string key_name(char key) {
    return key == 'A' ? std::string("the acknowledge button (A)") : std::string("key ") + key;
}

bool overlap(const CellRange& a, const CellRange& b) {
    // Both ends are inclusive, so columns 1-10 and 10-20 overlap while 1-10 and 11-20 do not.
    return a.first_row <= b.last_row && b.first_row <= a.last_row &&
           a.first_column <= b.last_column && b.first_column <= a.last_column;
}

bool encloses(const CellRange& outer, const CellRange& inner) {
    // A range encloses itself, which is why check_keys must rule out equality when it looks for
    // boxes inside a key.
    return outer.first_row <= inner.first_row && inner.last_row <= outer.last_row &&
           outer.first_column <= inner.first_column && inner.last_column <= outer.last_column;
}

// A box is a key's when it overlaps the key's zone. A frame around two or
// more zones is a panel, and a box inside a key that is drawn exactly is part
// of that key's face; neither is a key of its own.
void check_keys(const Screen& screen, ScreenRole role, std::vector<Finding>& findings) {
    const std::vector<KeyZoneCells> keys = key_zone_cells(role);
    if (keys.empty()) {
        return;
    }
    const std::vector<CellRange> boxes = find_boxes(screen);
    // True when some box has precisely the zone's four bounds; a box one column off does not
    // count.
    const auto exact = [&](const KeyZoneCells& key) {
        return std::ranges::find(boxes, key.cells) != boxes.end();
    };
    std::vector<char> drawn;
    for (const CellRange& box : boxes) {
        const auto enclosed = std::ranges::count_if(
            keys, [&](const KeyZoneCells& key) { return encloses(box, key.cells); });
        // A smaller box is part of the key's face only if the zone's own outline is drawn too.
        // Without that outline it goes on to be reported as a misfit.
        const bool in_exact_key = std::ranges::any_of(keys, [&](const KeyZoneCells& key) {
            return box != key.cells && encloses(key.cells, box) && exact(key);
        });
        // Skipped boxes never reach drawn, so a panel around all the keys does not hide that the
        // keys themselves are missing.
        if (enclosed >= 2 || in_exact_key) {
            continue;
        }
        bool on_a_zone = false;
        for (const KeyZoneCells& key : keys) {
            if (!overlap(box, key.cells)) {
                continue;
            }
            on_a_zone = true;
            // A misfit counts as drawn too, so its key is not also reported missing. A box that
            // touches two zones without enclosing both is recorded, and judged, for each.
            drawn.push_back(key.key);
            if (box != key.cells) {
                findings.push_back({box.first_row, box.first_column, FindingKind::key_misfit,
                                    "the box of " + key_name(key.key) + " covers " +
                                        rows_and_columns(box) + "; its zone is " +
                                        rows_and_columns(key.cells)});
            }
        }
        if (!on_a_zone) {
            findings.push_back({box.first_row, box.first_column, FindingKind::key_without_zone,
                                "a key drawn where no key's zone is (" + rows_and_columns(box) +
                                    "); a touch there is no key"});
        }
    }
    for (const KeyZoneCells& key : keys) {
        // Reached with no entry for a key only when every box overlapping its zone was skipped
        // above, or none overlapped it.
        if (std::ranges::find(drawn, key.key) == drawn.end()) {
            findings.push_back({key.cells.first_row, key.cells.first_column,
                                FindingKind::key_missing,
                                key_name(key.key) + " is not drawn: no box fills its zone, " +
                                    rows_and_columns(key.cells)});
        }
    }
}

} // namespace

std::vector<Finding> check_screen(std::string_view bytes, ScreenRole role) {
    std::vector<Finding> findings;
    // This stage needs the raw bytes: a Screen has just 25 x 80 cells, so text beyond them has no
    // place in it.
    check_lines(bytes, findings);
    const Screen screen = parse_screen(bytes);
    check_terminal_rows(screen, role, findings);
    check_keys(screen, role, findings);
    // Findings come out in reading order. The sort is stable, so those at the same position keep
    // the order of the stages: characters, then terminal rows, then keys.
    std::ranges::stable_sort(findings, [](const Finding& a, const Finding& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    return findings;
}

} // namespace pop
