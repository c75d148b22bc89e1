#include "pop/utf8.hpp"

#include <array>
#include <cstdint>

namespace pop {
namespace {

// How a lead byte goes on: the number of continuation bytes and the range
// the first of them must lie in (this excludes overlong forms, surrogates and
// values above U+10FFFF); later continuation bytes are 0x80..0xBF.
struct LeadRule {
    std::uint8_t first_lead;
    std::uint8_t last_lead;
    int continuations;
    std::uint8_t second_min;
    std::uint8_t second_max;
    std::uint8_t payload_mask;
};

constexpr auto lead_rules = std::to_array<LeadRule>({
    {0xC2, 0xDF, 1, 0x80, 0xBF, 0x1F},
    {0xE0, 0xE0, 2, 0xA0, 0xBF, 0x0F},
    {0xE1, 0xEC, 2, 0x80, 0xBF, 0x0F},
    {0xED, 0xED, 2, 0x80, 0x9F, 0x0F},
    {0xEE, 0xEF, 2, 0x80, 0xBF, 0x0F},
    {0xF0, 0xF0, 3, 0x90, 0xBF, 0x07},
    {0xF1, 0xF4, 3, 0x80, 0xBF, 0x07},
});

const LeadRule* rule_for(std::uint8_t lead) {
    for (const LeadRule& rule : lead_rules) {
        if (lead >= rule.first_lead && lead <= rule.last_lead) {
            return &rule;
        }
    }
    return nullptr;
}

std::uint8_t byte_at(std::string_view bytes, std::size_t pos) {
    return static_cast<std::uint8_t>(bytes[pos]);
}

} // namespace

DecodedChar decode_utf8(std::string_view bytes, std::size_t pos) {
    const std::uint8_t lead = byte_at(bytes, pos);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    const LeadRule* rule = rule_for(lead);
    if (rule == nullptr) {
        return {replacement_character, 1, false};
    }
    // F4 allows only 80..8F after it: nothing above U+10FFFF.
    const std::uint8_t second_max = lead == 0xF4 ? std::uint8_t{0x8F} : rule->second_max;
    char32_t value = lead & rule->payload_mask;
    for (int i = 1; i <= rule->continuations; ++i) {
        const std::size_t at = pos + static_cast<std::size_t>(i);
        if (at >= bytes.size()) {
            return {replacement_character, static_cast<std::size_t>(i), false};
        }
        const std::uint8_t b = byte_at(bytes, at);
        const std::uint8_t lo = i == 1 ? rule->second_min : std::uint8_t{0x80};
        const std::uint8_t hi = i == 1 ? second_max : std::uint8_t{0xBF};
        if (b < lo || b > hi) {
            return {replacement_character, static_cast<std::size_t>(i), false};
        }
        value = (value << 6) | (b & 0x3Fu);
    }
    return {value, static_cast<std::size_t>(rule->continuations) + 1, true};
}

} // namespace pop
