/*
 * Builds the terminal's line settings, puts settings on a port and says in words where the port
 * differs from them. A caller passes the port's current settings through serial_line_settings()
 * and hands the result to program_port(), which sets them, reads them back and has
 * settings_differences() compare the two. The comparison takes speed, data bits, single flags and
 * read sizes in turn, and joins what it finds into one text. An empty text means success, and a
 * refused call is told apart by its errno.
 */
#include "tp/serial_line.hpp"

#include "tp/retry_eintr.hpp"

#include <array>
#include <cerrno>
#include <cstring>

namespace tp {

// Changes settings already read from the port, so fields not named here keep their values.
termios serial_line_settings(termios settings) {
    // IGNBRK and IGNPAR must be off, or breaks and damaged bytes would be dropped or passed on
    // without the mark PARMRK asks for. BRKINT would turn a break into a flush or a signal.
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR |
                                               ICRNL | IXON | IXOFF | IXANY | IMAXBEL | IUTF8);
    settings.c_iflag |= INPCK | PARMRK;
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CSIZE covers several bits, so the old size is cleared before CS8 goes in.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    return settings;
}

namespace {

// A flag of the settings and what it is called when it is on.
enum class Field { iflag, oflag, cflag, lflag };
// One row for each flag compared; a flag without a row is not reported. The name opens a phrase
// that settings_differences() completes, so it must read well before "on where off was set".
struct Flag {
    Field field;
    tcflag_t mask;
    const char* name;
};

// clang-format off
constexpr auto flags = std::to_array<Flag>({
    {Field::cflag, PARENB,  "parity"},
    {Field::cflag, CSTOPB,  "2 stop bits"},
    {Field::cflag, CRTSCTS, "hardware flow control"},
    {Field::cflag, CLOCAL,  "modem lines ignored"},
    {Field::cflag, CREAD,   "receiver"},
    {Field::iflag, IXON,    "software flow control of output"},
    {Field::iflag, IXOFF,   "software flow control of input"},
    {Field::iflag, PARMRK,  "marking of line errors"},
    {Field::iflag, ISTRIP,  "stripping of the eighth bit"},
    {Field::iflag, ICRNL,   "CR to LF translation"},
    {Field::iflag, IGNCR,   "ignoring CR"},
    {Field::iflag, INLCR,   "LF to CR translation"},
    {Field::oflag, OPOST,   "output processing"},
    {Field::lflag, ICANON,  "line editing"},
    {Field::lflag, ECHO,    "echo"},
});
// clang-format on

tcflag_t field_of(const termios& settings, Field field) {
    switch (field) {
    case Field::iflag:
        return settings.c_iflag;
    case Field::oflag:
        return settings.c_oflag;
    case Field::cflag:
        return settings.c_cflag;
    case Field::lflag:
        return settings.c_lflag;
    }
    // Reached only by a value outside the enumerators; each of those returns above.
    return 0;
}

// A speed_t is a code that need not equal the bit rate, hence the table from code to text.
struct SpeedName {
    speed_t speed;
    const char* bits;
};
// clang-format off
constexpr auto speeds = std::to_array<SpeedName>({
    {B0, "0"}, {B50, "50"}, {B75, "75"}, {B110, "110"}, {B134, "134"}, {B150, "150"},
    {B200, "200"}, {B300, "300"}, {B600, "600"}, {B1200, "1200"}, {B1800, "1800"},
    {B2400, "2400"}, {B4800, "4800"}, {B9600, "9600"}, {B19200, "19200"}, {B38400, "38400"},
    {B57600, "57600"}, {B115200, "115200"}, {B230400, "230400"},
});
// clang-format on

std::string speed_text(speed_t speed) {
    for (const SpeedName& each : speeds) {
        if (each.speed == speed) {
            return each.bits;
        }
    }
    // A speed without a row, such as B460800, is still reported, by its raw code.
    return "code " + std::to_string(speed);
}

// The default case stands for CS8, the one size not listed.
int data_bits(tcflag_t cflag) {
    switch (cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

// Puts a comma before every difference but the first, so the text stays empty until something
// differs.
void add(std::string& text, const std::string& difference) {
    text += (text.empty() ? "" : ", ") + difference;
}

} // namespace

std::string settings_differences(const termios& wanted, const termios& got) {
    std::string text;
    // One speed for both directions: the C library keeps them in one field.
    const speed_t out = cfgetospeed(&got);
    if (out != cfgetospeed(&wanted)) {
        add(text, "speed " + speed_text(out) + " bit/s where " + speed_text(cfgetospeed(&wanted)) +
                      " was set");
    }
    // Compared as a number and not through the flag table, because the size is a field of several
    // bits, not on or off.
    if (data_bits(got.c_cflag) != data_bits(wanted.c_cflag)) {
        add(text, std::to_string(data_bits(got.c_cflag)) + " data bits where " +
                      std::to_string(data_bits(wanted.c_cflag)) + " were set");
    }
    for (const Flag& flag : flags) {
        // Both sides are reduced to on or off, and the wording tells the port's state first: CREAD
        // wanted but missing gives "receiver off where on was set".
        const bool on = (field_of(got, flag.field) & flag.mask) != 0;
        if (on != ((field_of(wanted, flag.field) & flag.mask) != 0)) {
            add(text,
                std::string(flag.name) + (on ? " on where off" : " off where on") + " was set");
        }
    }
    // The two values shape a read together, so a change in either reports both: 0 and 5 where 1
    // and 0 were wanted gives "reads of 0 bytes within 5 tenths where 1 within 0 were set".
    if (got.c_cc[VMIN] != wanted.c_cc[VMIN] || got.c_cc[VTIME] != wanted.c_cc[VTIME]) {
        add(text, "reads of " + std::to_string(got.c_cc[VMIN]) + " bytes within " +
                      std::to_string(got.c_cc[VTIME]) + " tenths where " +
                      std::to_string(wanted.c_cc[VMIN]) + " within " +
                      std::to_string(wanted.c_cc[VTIME]) + " were set");
    }
    return text;
}

bool PortProgramming::device_gone() const {
    // Other errors, such as EINVAL or ENOTTY, count as a refusal. So does 0, the value when the
    // calls succeeded but the settings differ.
    return error == EIO || error == ENXIO || error == ENODEV;
}

PortProgramming program_port(int fd, const termios& wanted) {
    // TCSANOW does not wait for pending output to drain, which could take long on a line whose
    // output is held up.
    if (retry_eintr([&] { return ::tcsetattr(fd, TCSANOW, &wanted); }) != 0) {
        // Saved at once, since building the message may change errno.
        const int error = errno;
        return {"cannot be set up as a terminal device: " + std::string(std::strerror(error)),
                error};
    }
    termios got{};
    if (retry_eintr([&] { return ::tcgetattr(fd, &got); }) != 0) {
        const int error = errno;
        return {"cannot be set up as a terminal device: its settings cannot be read back: " +
                    std::string(std::strerror(error)),
                error};
    }
    // Success of tcsetattr() is not enough, so the outcome rests on what the port now reports. The
    // error stays 0 either way, and took() looks at the text alone.
    const std::string differences = settings_differences(wanted, got);
    return {differences.empty() ? differences
                                : "did not take the terminal's settings: " + differences,
            0};
}

} // namespace tp
