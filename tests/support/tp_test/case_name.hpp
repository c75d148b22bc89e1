#pragma once
// Readable names for the cases of a parameterised test, for
// INSTANTIATE_TEST_SUITE_P's last argument: the case as its printer (a
// PrintTo next to the case's type) shows it, every run of characters that a
// test name may not hold made one '_', cut to a length that reads, and the
// case's index behind it, so that two cases that print alike stay apart.
//
//     INSTANTIATE_TEST_SUITE_P(Bounds, ColumnZones, testing::Values(...),
//                              tp::test::CaseName());
//
// CTest then lists "Bounds/ColumnZones.TextFallsInTheExpectedColumn/003_1_0",
// and a failure names the same case.

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace tp::test {

inline constexpr std::size_t case_name_length = 60;

inline std::string case_name(std::string_view printed, std::size_t index) {
    std::string name;
    for (const char c : printed) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
        if (name.size() >= case_name_length) {
            break;
        }
    }
    while (!name.empty() && name.back() == '_') {
        name.pop_back();
    }
    return (name.empty() ? "empty" : name) + "_" + std::to_string(index);
}

struct CaseName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return case_name(::testing::PrintToString(info.param), info.index);
    }
};

} // namespace tp::test
