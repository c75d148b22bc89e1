#pragma once
// How a fuzz target reports a broken property: a message on standard error
// and an abort, which libFuzzer records as a crash and saves the input of.

#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tp::fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
    std::fprintf(stderr, "\n*** property broken: %.*s\n", static_cast<int>(what.size()),
                 what.data());
    if (!detail.empty()) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
    }
    std::abort();
}

inline void check(bool holds, std::string_view what) {
    if (!holds) {
        fail(what);
    }
}

// The detail is made only when the property is broken: checks run on every
// execution, and building their messages would cost more than the checks.
template <std::invocable Detail>
inline void check(bool holds, std::string_view what, const Detail& detail) {
    if (!holds) {
        fail(what, detail());
    }
}

// Bytes shown with C escapes, for messages.
inline std::string printable(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    return out;
}

} // namespace tp::fuzz
