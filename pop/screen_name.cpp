/*
 * Decides by an allow-list whether a name may become a file name, and builds a fallback screen
 * that shows the name itself. The fallback passes the name through printable_screen_name first, so
 * it also works for names the check refuses.
 */
#include "pop/screen_name.hpp"

#include <algorithm>

namespace pop {
namespace {

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

} // namespace

bool is_plain_screen_name(std::string_view name) {
    return !name.empty() && name.size() <= max_screen_name_length && name.front() != '-' &&
           std::all_of(name.begin(), name.end(), is_name_char);
}

std::string printable_screen_name(std::string_view name) {
    const bool cut = name.size() > max_screen_name_length;
    std::string out(name.substr(0, max_screen_name_length));
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c < ' ' || c > '~'; }, '?');
    if (cut) {
        out += "...";
    }
    return out;
}

Screen name_screen(std::string_view name) {
    Screen screen;
    ScreenRow& status = screen.rows.back();
    status.fill(Cell::draw(U' '));
    const std::string text = printable_screen_name(name);
    const std::size_t shown = std::min(text.size(), status.size());
    for (std::size_t i = 0; i < shown; ++i) {
        status[i] = Cell::draw(static_cast<unsigned char>(text[i]));
    }
    return screen;
}

} // namespace pop
