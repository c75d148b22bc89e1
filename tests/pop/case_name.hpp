#pragma once
// Test names for table-driven cases: the case's description with every
// character that a test name may not hold turned into '_'.

#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace pop_test {

struct CaseName {
    template <class Case> std::string operator()(const testing::TestParamInfo<Case>& info) const {
        std::string name = info.param.what;
        for (char& c : name) {
            if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
                c = '_';
            }
        }
        return name + "_" + std::to_string(info.index);
    }
};

} // namespace pop_test
