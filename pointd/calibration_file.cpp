/*
 * Reads and writes a Calibration as key = value text. parse_calibration cuts the text into lines,
 * takes off comments and blanks, and lets take_field store each value in Fields; the whole is
 * checked after the last line, and the first problem found ends the parse with a
 * CalibrationFileError. format_calibration writes the same keys in the form the parser takes, with
 * the device name confined to a comment.
 */
#include "pointd/calibration_file.hpp"

#include "pointd/errors.hpp"
#include "tp/escaped_bytes.hpp"

#include <array>
#include <charconv>
#include <optional>

namespace pointd {
namespace {

std::string_view trimmed(std::string_view text) {
    // The carriage return is included so that files with CR LF line ends parse as well.
    constexpr std::string_view blanks = " \t\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// An empty optional means that the key has not been seen, which tells a missing or repeated key
// from one whose value is 0 or no.
struct Fields {
    std::optional<bool> swap_axes;
    std::optional<std::int32_t> left;
    std::optional<std::int32_t> right;
    std::optional<std::int32_t> top;
    std::optional<std::int32_t> bottom;
};

using NumberField = std::optional<std::int32_t> Fields::*;

struct NumberKey {
    std::string_view name;
    NumberField field;
};

// Serves both the lookup in take_field and the check for missing keys; a key added here still has
// to be put into the Calibration and into format_calibration by hand.
constexpr auto number_keys = std::to_array<NumberKey>({
    {"left", &Fields::left},
    {"right", &Fields::right},
    {"top", &Fields::top},
    {"bottom", &Fields::bottom},
});

[[noreturn]] void fail(int line, const std::string& message) {
    throw CalibrationFileError(concat("line ", std::to_string(line), ": ", message));
}

std::int32_t parse_number(std::string_view value, int line) {
    std::int32_t number = 0;
    const auto* end = value.data() + value.size();
    const auto result = std::from_chars(value.data(), end, number);
    // from_chars stops at the first character it cannot use, so the end is compared too: 196.5
    // stops at the dot and is refused. 3000000000 fails as out of range, -5 passes and +5 does
    // not.
    if (value.empty() || result.ec != std::errc{} || result.ptr != end) {
        fail(line,
             concat("'", tp::escaped(value), "' is not a whole number of the device's range"));
    }
    return number;
}

bool parse_yes_no(std::string_view value, int line) {
    if (value == "yes") {
        return true;
    }
    if (value == "no") {
        return false;
    }
    fail(line, concat("swap_axes must be 'yes' or 'no', not '", tp::escaped(value), "'"));
}

void take_field(Fields& fields, std::string_view key, std::string_view value, int line) {
    if (key == "swap_axes") {
        if (fields.swap_axes) {
            fail(line, "swap_axes is given twice");
        }
        fields.swap_axes = parse_yes_no(value, line);
        return;
    }
    for (const NumberKey& number_key : number_keys) {
        if (key == number_key.name) {
            auto& field = fields.*number_key.field;
            if (field) {
                fail(line, concat(key, " is given twice"));
            }
            field = parse_number(value, line);
            return;
        }
    }
    fail(line, concat("unknown key '", tp::escaped(key), "'"));
}

// A device name goes into a comment line: control characters would end the
// comment and could smuggle keys into the file.
std::string comment_safe(std::string_view name) {
    std::string safe;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Taken as unsigned because a signed char would make bytes from 0x80 up negative, and the
        // test would turn UTF-8 letters beyond ASCII into question marks.
        safe += (byte < 0x20 || byte == 0x7f) ? '?' : c;
    }
    return safe;
}

} // namespace

Calibration parse_calibration(std::string_view text) {
    Fields fields;
    int line_number = 0;
    while (!text.empty()) {
        // Counted before any line is skipped, so blank and comment lines keep the number in step
        // with the file.
        ++line_number;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // The comment goes before the equals sign is looked for: "left = 196 # was = 200" leaves
        // "left = 196".
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            fail(line_number, "expected 'key = value'");
        }
        take_field(fields, trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)),
                   line_number);
    }
    // Has to come before the values are dereferenced below. No line is named, as a missing key has
    // none.
    for (const NumberKey& number_key : number_keys) {
        if (!(fields.*number_key.field)) {
            throw CalibrationFileError(concat(number_key.name, " is missing"));
        }
    }
    const Calibration calibration{fields.swap_axes.value_or(false), *fields.left, *fields.right,
                                  *fields.top, *fields.bottom};
    if (const auto problem = calibration_problem(calibration)) {
        throw CalibrationFileError(concat("the calibration maps nothing: ", *problem));
    }
    return calibration;
}

std::string format_calibration(const Calibration& calibration, std::string_view device_name) {
    std::string text = "# pointd calibration";
    if (!device_name.empty()) {
        text += concat(" for \"", comment_safe(device_name), "\"");
    }
    text += "\n# Raw readings at the grid's edges: left of column 1, right of column 80,\n"
            "# top of row 1, bottom of row 25. swap_axes = yes: columns come from the\n"
            "# device's Y axis and rows from its X axis.\n";
    text += concat("swap_axes = ", calibration.swap_axes ? "yes" : "no", "\n");
    text += concat("left = ", std::to_string(calibration.left), "\n");
    text += concat("right = ", std::to_string(calibration.right), "\n");
    text += concat("top = ", std::to_string(calibration.top), "\n");
    text += concat("bottom = ", std::to_string(calibration.bottom), "\n");
    return text;
}

} // namespace pointd
