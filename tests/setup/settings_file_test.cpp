// The settings file's editing as text: the tool's settings set in place,
// next to their example or at the end; comments and others' settings kept;
// values quoted where they need it; and the file replaced whole with its
// mode.

#include "setup/settings_file.hpp"
#include "tp_test/files.hpp"
#include "tp_test/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace setup {
namespace {

// One edit of a settings text: the name labels the test, and the text before, with the settings
// applied, must equal the text after byte for byte.
struct EditCase {
    const char* name;
    const char* before;
    Settings settings;
    const char* after;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EditCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const EditCase& c, std::ostream* out) {
    *out << c.name;
}

// Each name becomes part of a test's name, so it must be unique and made of letters, digits and
// underscores only. Values with a space, a quote or a dollar sign come out in double quotes, with
// inner quotes and dollars escaped by a backslash; a plain path stays bare.
const EditCase edit_cases[] = {
    {"ActiveLinesGetTheirValueInPlace",
     "# Serial port 1, the host.\nTOUCHPANEL_COM1=/dev/ttyUSB8\n# Port "
     "2.\nTOUCHPANEL_COM2=/dev/ttyUSB5\n"
     "TOUCHPANEL_STOP_WAIT=60\n",
     {{"TOUCHPANEL_COM1", "/dev/serial/by-id/usb-A-port0"},
      {"TOUCHPANEL_COM2", "/dev/serial/by-id/usb-B-port0"}},
     "# Serial port 1, the host.\nTOUCHPANEL_COM1=/dev/serial/by-id/usb-A-port0\n# Port 2.\n"
     "TOUCHPANEL_COM2=/dev/serial/by-id/usb-B-port0\nTOUCHPANEL_STOP_WAIT=60\n"},
    {"ANameWithOnlyAnExampleGoesRightAfterIt",
     "# Options of pointd.\n#POINTD_OPTIONS=--device /dev/input/event3\nOTHER=1\n",
     {{"POINTD_OPTIONS", "--calibration /etc/touchpanel/pointd.cal"}},
     "# Options of pointd.\n#POINTD_OPTIONS=--device /dev/input/event3\n"
     "POINTD_OPTIONS=\"--calibration /etc/touchpanel/pointd.cal\"\nOTHER=1\n"},
    {"ANewNameIsAppendedAndForeignLinesStay",
     "FOO=bar\n# a comment\n\nexport BAZ=1\n",
     {{"TOUCHPANEL_COM1", "/dev/ttyUSB0"}},
     "FOO=bar\n# a comment\n\nexport BAZ=1\nTOUCHPANEL_COM1=/dev/ttyUSB0\n"},
    {"EveryActiveLineOfTheNameIsSetSoNoLaterOneWins",
     "TOUCHPANEL_COM1=/dev/ttyUSB8\nTOUCHPANEL_COM1=/dev/ttyUSB7\n",
     {{"TOUCHPANEL_COM1", "/dev/ttyUSB0"}},
     "TOUCHPANEL_COM1=/dev/ttyUSB0\nTOUCHPANEL_COM1=/dev/ttyUSB0\n"},
    {"QuotesAndDollarsAreEscaped",
     "",
     {{"POINTD_OPTIONS", "--name \"Touch $X\""}},
     "POINTD_OPTIONS=\"--name \\\"Touch \\$X\\\"\"\n"},
};

class SettingsEdits : public ::testing::TestWithParam<EditCase> {};

TEST_P(SettingsEdits, KeepEverythingButTheValuesSet) {
    EXPECT_EQ(with_settings(GetParam().before, GetParam().settings), GetParam().after);
}

// The last argument names each test after its case instead of its index.
INSTANTIATE_TEST_SUITE_P(SettingsFile, SettingsEdits, ::testing::ValuesIn(edit_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Writing and reading have to undo each other. The first setting replaces a line in place, and the
// second is appended with quotes and a dollar sign that need escaping.
TEST(SettingsFile, WhatIsWrittenReadsBackAsSet) {
    const Settings settings{{"TOUCHPANEL_COM1", "/dev/serial/by-id/usb-FTDI_A-if00-port0"},
                            {"POINTD_OPTIONS", "--name \"Touch $X\" --grab"}};
    // at() throws for a name that was not read back, which fails the test as well.
    const auto read = read_settings(with_settings("# c\nTOUCHPANEL_COM1=x\n", settings));
    EXPECT_EQ(read.at("TOUCHPANEL_COM1"), settings[0].second);
    EXPECT_EQ(read.at("POINTD_OPTIONS"), settings[1].second);
}

// Written as it is, such a value would become two lines, the second an assignment of its own:
// EVIL=1 here.
TEST(SettingsFile, AValueWithALineEndIsRefused) {
    EXPECT_THROW(with_settings("", {{"TOUCHPANEL_COM1", "/dev/x\nEVIL=1"}}), SettingsError);
}

TEST(SettingsFile, TheFileIsReplacedWholeKeepingItsMode) {
    tp::test::TempDir dir;
    const std::string path = dir.file("touchpanel");
    tp::test::write_file(path, "# kept\nTOUCHPANEL_COM1=/dev/ttyUSB8\n");
    // 0640 differs from the 0644 a new file gets under the common umask of 022, so a replacement
    // that forgot to copy the mode would show.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    write_settings_file(path, {{"TOUCHPANEL_COM1", "/dev/ttyUSB0"}});
    EXPECT_EQ(tp::test::read_file(path), "# kept\nTOUCHPANEL_COM1=/dev/ttyUSB0\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // st_mode holds the file type too; the mask leaves the permission bits with set-user-ID,
    // set-group-ID and sticky.
    EXPECT_EQ(info.st_mode & 07777, 0640U);
    // Nothing is left beside it.
    std::size_t entries = 0;
    // The iterator skips the dot entries, so the settings file alone gives a count of 1.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1U);
}

TEST(SettingsFile, ADirectoryThatCannotBeWrittenLeavesTheFileAsItWas) {
    tp::test::TempDir dir;
    // The parent directory is absent rather than write-protected, so the write fails for root too,
    // whom permission bits would not stop.
    EXPECT_THROW(write_settings_file(dir.file("missing/touchpanel"), {{"A", "1"}}), SettingsError);
}

} // namespace
} // namespace setup
