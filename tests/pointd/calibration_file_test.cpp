/*
 * Checks the text form of a touch panel calibration in both directions: parse_calibration turns
 * key = value lines into a Calibration, and format_calibration writes one out with a device name.
 * The first tests compare whole values, read from hand-written text or from what was just
 * formatted. The table at the end holds text that must be refused, and a case passes only if
 * CalibrationFileError carries the expected words.
 */
#include "pointd/calibration_file.hpp"
#include "tests/pointd/calibration_printer.hpp"
#include "tp_test/case_name.hpp"

#include <gtest/gtest.h>

namespace pointd {
namespace {

TEST(CalibrationFile, ReadsKeysCommentsBlanksAndDosLineEnds) {
    const Calibration c = parse_calibration("# made by hand\r\n"
                                            "\n"
                                            "  swap_axes=yes   # turned panel\r\n"
                                            "left = 196\n"
                                            "\tright\t=\t3905\n"
                                            "top = 3850\n"
                                            "bottom = -231");
    // The last line has no newline and must still count. Top may exceed bottom, and an edge may be
    // negative.
    EXPECT_EQ(c, (Calibration{true, 196, 3905, 3850, -231}));
}

TEST(CalibrationFile, SwapAxesMayBeLeftOut) {
    EXPECT_FALSE(parse_calibration("left=0\nright=10\ntop=0\nbottom=10\n").swap_axes);
}

TEST(CalibrationFile, WhatItWritesItReadsBack) {
    const Calibration c{true, -17, 4100, 3990, 12};
    EXPECT_EQ(parse_calibration(format_calibration(c, "eGalax Touch")), c);
}

TEST(CalibrationFile, DeviceNameCannotSmuggleKeysIntoTheFile) {
    const Calibration c{false, 0, 100, 0, 100};
    const std::string text = format_calibration(c, "evil\nleft = 50\r");
    // A line break kept from the name would start a new line, and left = 50 would count as a
    // setting beside the real left, 0.
    EXPECT_EQ(text.find("\nleft = 50"), std::string::npos);
    EXPECT_EQ(parse_calibration(text), c);
}

struct BadFile {
    const char* what;
    const char* text;
    const char* message;
};

void PrintTo(const BadFile& c, std::ostream* os) {
    *os << c.what;
}

class CalibrationFileRefusal : public testing::TestWithParam<BadFile> {};

TEST_P(CalibrationFileRefusal, IsRefusedWithItsLine) {
    const BadFile& bad = GetParam();
    try {
        parse_calibration(bad.text);
        FAIL() << bad.what << ": accepted";
    } catch (const CalibrationFileError& error) {
        // Matching a part of the message lets a case leave out the line number. Another exception
        // type is not caught here and fails the case too.
        EXPECT_NE(std::string(error.what()).find(bad.message), std::string::npos)
            << bad.what << ": " << error.what();
    }
}

// The literal with \x08 is split in two because a hex escape takes every hex digit that follows:
// joined, the e of "es" would become part of it. 4294967296 is 2^32, one past the largest unsigned
// 32-bit value.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationFileRefusal,
    testing::Values(
        BadFile{"missing key", "left=0\nright=10\ntop=0\n", "bottom is missing"},
        BadFile{"empty file", "", "left is missing"},
        BadFile{"repeated key", "left=0\nleft=1\nright=10\ntop=0\nbottom=10\n",
                "line 2: left is given twice"},
        BadFile{"unknown key", "left=0\nright=10\ntop=0\nbottom=10\nfuzz=3\n",
                "line 5: unknown key 'fuzz'"},
        BadFile{"no equals sign", "left 0\n", "line 1: expected 'key = value'"},
        BadFile{"not a number", "left=1O\n", "line 1: '1O' is not a whole number"},
        BadFile{"empty value", "left=\n", "line 1: '' is not a whole number"},
        BadFile{"beyond 32 bits", "left=4294967296\n", "is not a whole number"},
        BadFile{"plus sign", "left=+5\n", "is not a whole number"},
        BadFile{"bad swap", "swap_axes=true\n", "line 1: swap_axes must be 'yes' or 'no'"},
        // What a file holds is quoted with its control bytes escaped.
        BadFile{"escape sequence in a key", "\x1b[2Jleft=0\n", "unknown key '\\x1b[2Jleft'"},
        BadFile{"escape sequence in a value", "left=\x1b]0;x\x07\n",
                "'\\x1b]0;x\\x07' is not a whole number"},
        BadFile{"control byte in swap",
                "swap_axes=y\x08"
                "es\n",
                "not 'y\\x08es'"},
        BadFile{"equal edges", "left=5\nright=5\ntop=0\nbottom=10\n",
                "maps nothing: left and right are equal"}),
    tp::test::CaseName());

} // namespace
} // namespace pointd
