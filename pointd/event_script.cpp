#include "pointd/event_script.hpp"

#include "pointd/errors.hpp"
#include "tp/escaped_bytes.hpp"

#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>

#include <charconv>
#include <vector>

namespace pointd {
namespace {

// The words are views into `line`, so its text must outlive them. Counting \r as a blank lets
// lines with CRLF endings parse the same.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    constexpr std::string_view blanks = " \t\r";
    for (;;) {
        const auto start = line.find_first_not_of(blanks);
        if (start == std::string_view::npos) {
            return words;
        }
        line.remove_prefix(start);
        const auto end = line.find_first_of(blanks);
        words.push_back(line.substr(0, end));
        if (end == std::string_view::npos) {
            return words;
        }
        line.remove_prefix(end);
    }
}

std::int32_t number(std::string_view word) {
    std::int32_t value = 0;
    const auto* end = word.data() + word.size();
    const auto result = std::from_chars(word.data(), end, value);
    if (result.ec != std::errc{} || result.ptr != end) {
        throw ScriptError(concat("'", tp::escaped(word), "' is not a whole number"));
    }
    return value;
}

std::uint16_t code_of(unsigned type, std::string_view word) {
    const int code = libevdev_event_code_from_name_n(type, word.data(), word.size());
    if (code < 0) {
        throw ScriptError(concat("unknown event code '", tp::escaped(word), "'"));
    }
    return static_cast<std::uint16_t>(code);
}

void expect_words(const std::vector<std::string_view>& words, std::size_t least, std::size_t most,
                  std::string_view form) {
    if (words.size() < least || words.size() > most) {
        throw ScriptError(concat("expected '", form, "'"));
    }
}

ScriptLine event_line(const std::vector<std::string_view>& words) {
    const int type = libevdev_event_type_from_name_n(words[0].data(), words[0].size());
    if (type < 0) {
        throw ScriptError(concat("unknown statement or event type '", tp::escaped(words[0]), "'"));
    }
    const auto utype = static_cast<unsigned>(type);
    expect_words(words, utype == EV_SYN ? 2 : 3, 3, "TYPE CODE VALUE");
    return InputEvent{static_cast<std::uint16_t>(type), code_of(utype, words[1]),
                      words.size() == 3 ? number(words[2]) : 0};
}

} // namespace

ScriptLine parse_script_line(std::string_view line) {
    // Without a "#" find gives npos and the whole line stays. The cut comes first, so a device
    // name cannot contain "#".
    line = line.substr(0, line.find('#'));
    const auto words = words_of(line);
    if (words.empty()) {
        return std::monostate{};
    }
    if (words[0] == "name") {
        // Passing the word count as the upper limit allows names of any number of words.
        expect_words(words, 2, words.size(), "name NAME");
        // The words point into the same line, so the span from the first to the last keeps the
        // blanks between them exactly as written.
        const char* first = words[1].data();
        const char* last = words.back().data() + words.back().size();
        return ScriptName{std::string(first, last)};
    }
    if (words[0] == "abs") {
        expect_words(words, 4, 4, "abs CODE MINIMUM MAXIMUM");
        // The order of the two limits is not checked here; `touch_geometry` rejects a position
        // axis whose minimum is not below its maximum.
        return ScriptAxis{code_of(EV_ABS, words[1]), AxisRange{number(words[2]), number(words[3])}};
    }
    if (words[0] == "key") {
        expect_words(words, 2, 2, "key CODE");
        return ScriptKey{code_of(EV_KEY, words[1])};
    }
    if (words[0] == "wait") {
        expect_words(words, 2, 2, "wait MILLISECONDS");
        const std::int32_t ms = number(words[1]);
        if (ms < 0 || ms > 60000) {
            throw ScriptError("wait takes 0 to 60000 milliseconds");
        }
        return ScriptWait{std::chrono::milliseconds(ms)};
    }
    return event_line(words);
}

// Blank lines, waits and events change nothing. A repeated declaration replaces the earlier one.
void declare(DeviceCapabilities& caps, const ScriptLine& line) {
    if (const auto* name = std::get_if<ScriptName>(&line)) {
        caps.name = name->name;
    } else if (const auto* axis = std::get_if<ScriptAxis>(&line)) {
        switch (axis->code) {
        case ABS_X:
            caps.abs_x = axis->range;
            break;
        case ABS_Y:
            caps.abs_y = axis->range;
            break;
        case ABS_MT_SLOT:
            caps.mt_slot = axis->range;
            break;
        case ABS_MT_POSITION_X:
            caps.mt_x = axis->range;
            break;
        case ABS_MT_POSITION_Y:
            caps.mt_y = axis->range;
            break;
        // Only the presence of this axis matters, so its range is dropped.
        case ABS_MT_TRACKING_ID:
            caps.mt_tracking_id = true;
            break;
        // Other axes are valid in a script but have no field to go to.
        default:
            break;
        }
    } else if (const auto* key = std::get_if<ScriptKey>(&line)) {
        if (key->code == BTN_TOUCH) {
            caps.btn_touch = true;
        }
    }
}

} // namespace pointd
