/*
 * Checks the rules that turn text from outside, such as COMSPEC, a path argument or a wait time,
 * into the values the installer works with. The functions take strings and return values, so the
 * tests are mostly tables of input and expected result, with the input printed on failure. A path
 * is cut to its base name, the name to 70 bytes, and a separate check tells whether that name may
 * be used.
 */
#include "drvsetup/names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drvsetup {
namespace {

// Only C, in either case, is taken over, and its case is kept. Unset, empty or anything else,
// another drive letter included, falls back to A.
TEST(BootDrive, ComesFromTheFirstLetterOfComspec) {
    struct Case {
        std::optional<std::string> comspec;
        char letter;
    };
    const Case cases[] = {
        {std::nullopt, 'A'},      {"", 'A'},
        {"C:\\COMMAND.COM", 'C'}, {"c:\\command.com", 'c'},
        {"D:\\COMMAND.COM", 'A'}, {"A:\\COMMAND.COM", 'A'},
        {"/bin/sh", 'A'},         {" C:\\COMMAND.COM", 'A'},
    };
    for (const Case& c : cases) {
        const BootDrive drive = boot_drive(c.comspec);
        EXPECT_EQ(drive.letter, c.letter) << c.comspec.value_or("(unset)");
        // Both 'C' and 'c' must count as drive C; 'A' is the one other letter in the table.
        EXPECT_EQ(drive.is_c(), c.letter != 'A') << c.comspec.value_or("(unset)");
    }
}

// Backslash, slash and colon all separate, and the last of them decides whichever kind it is. A
// path that ends in one has an empty base name, which is_usable_driver_name() refuses.
TEST(BaseName, IsThePartAfterTheLastSeparator) {
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\DRIVERS\\TOUCH\\PANEL.SYS", "PANEL.SYS"}, // drive, directories and a name
        {"A:PANEL.SYS", "PANEL.SYS"},                   // drive and a name
        {"PANEL.SYS", "PANEL.SYS"},                     // a name alone
        {"/usr/share/drivers/panel.sys", "panel.sys"},  // a path of this machine
        {"A:\\dir/sub\\panel.sys", "panel.sys"},        // separators mixed
        {"dir\\x:panel.sys", "panel.sys"},
        {"C:\\DRIVERS\\", ""},
        {"C:", ""},
        {"", ""},
    };
    for (const auto& [argument, base] : cases) {
        EXPECT_EQ(base_name(argument), base) << argument;
    }
}

TEST(DriverName, KeepsTheFirst70Bytes) {
    const std::string hundred(100, 'n');
    EXPECT_EQ(driver_name(hundred), std::string(70, 'n'));
    EXPECT_EQ(driver_name(std::string(70, 'n')), std::string(70, 'n'));
    EXPECT_EQ(driver_name("panel.sys"), "panel.sys");
    // The line is the prefix and the name, 7 + 70 = 77 bytes here, without a line end.
    EXPECT_EQ(device_line(driver_name(hundred)), "device=" + std::string(70, 'n'));
}

TEST(DriverName, RefusesNamesThatCannotStandInTheRootOrConfigSys) {
    // A name such as "panel.sys\r\nshell=x" would put a second line into "config.sys". That file's
    // own name is refused in any case, but compared as a whole, so "config.sys2" passes. A dot is
    // refused at the front only.
    const std::pair<std::string, bool> cases[] = {
        {"panel.sys", true},
        {"PANEL", true},
        {"Az09.!#$%&'()-@^_{}~`", true}, // every character a DOS name may hold
        // Anything else could make the device line more than a name.
        {"a b.sys", false},
        {"x;echo pwned;#", false},
        {"p|q", false},
        {"p>q", false},
        {"a\"b", false},
        {"a*b", false},
        {"a?b", false},
        {"a[1]", false},
        {"a=b", false},
        {"a,b", false},
        {"a+b", false},
        {"t\xc3\xbc.sys", false}, // bytes above 127 too
        {"", false},
        {".", false},
        {"..", false},
        {".drvsetup-999999-0.tmp", false}, // named like the installer's own temporary files
        {".panel.sys", false},
        {"...", false},
        {"panel.sys.", true}, // a dot elsewhere is a dot
        {"panel.sys\r\nshell=x", false},
        {"panel\n", false},
        {"tab\tname", false},
        {"del\x7f", false},
        {"eof\x1a", false},
        {"config.sys", false},
        {"CONFIG.SYS", false},
        {"Config.Sys", false},
        {"config.sys2", true},
    };
    for (const auto& [name, usable] : cases) {
        EXPECT_EQ(is_usable_driver_name(name), usable) << name;
    }
}

TEST(SameName, FoldsAsciiLettersOnly) {
    EXPECT_TRUE(same_name("CONFIG.SYS", "config.sys"));
    EXPECT_TRUE(same_name("Config.Sys", "cONFIG.sYS"));
    EXPECT_FALSE(same_name("config.sys", "config.sy"));
    EXPECT_FALSE(same_name("config.sys", "config_sys"));
    EXPECT_FALSE(same_name("\xc3\x9c", "\xc3\xbc")); // no case folding beyond ASCII
    // These pairs differ by 0x20, just as 'A' and 'a' do, so folding by that bit without first
    // checking for a letter would make them equal.
    EXPECT_FALSE(same_name("@", "`"));               // neighbours of the letters stay apart
    EXPECT_FALSE(same_name("[", "{"));
}

TEST(ChooseSpelling, PrefersTheExactSpellingThenByteOrder) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(choose_spelling(Names{}, "config.sys"), std::nullopt);
    EXPECT_EQ(choose_spelling(Names{"CONFIG.SYS"}, "config.sys"), "CONFIG.SYS");
    EXPECT_EQ(choose_spelling(Names{"Config.sys", "config.sys", "CONFIG.SYS"}, "config.sys"),
              "config.sys");
    // Capitals come before small letters in byte order, so "CONFIG.SYS" beats "Config.sys" at the
    // second byte. It stands last in the list to show that the list's order does not matter.
    EXPECT_EQ(choose_spelling(Names{"config.SYS", "Config.sys", "CONFIG.SYS"}, "config.sys"),
              "CONFIG.SYS");
}

TEST(LockWait, IsWholeSecondsUpToAnHourElseThirty) {
    using std::chrono::seconds;
    // Zero is a valid wait, and leading zeros are allowed. A value above 3600 gives 30 seconds,
    // not the nearest limit, and the 20-digit number, too large for 64 bits, must not wrap round
    // into the valid range.
    const std::pair<std::optional<std::string>, std::chrono::milliseconds> cases[] = {
        {std::nullopt, seconds(30)}, {"", seconds(30)},
        {"0", seconds(0)},           {"1", seconds(1)},
        {"0090", seconds(90)},       {"3600", seconds(3600)},
        {"3601", seconds(30)},       {"9999", seconds(30)},
        {"36000", seconds(30)},      {"-1", seconds(30)},
        {"1.5", seconds(30)},        {" 5", seconds(30)},
        {"5s", seconds(30)},         {"99999999999999999999", seconds(30)},
    };
    for (const auto& [text, wait] : cases) {
        EXPECT_EQ(lock_wait(text), wait) << text.value_or("(unset)");
    }
}

} // namespace
} // namespace drvsetup
