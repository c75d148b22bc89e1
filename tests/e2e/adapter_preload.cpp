// Preloaded into the terminal (LD_PRELOAD) by the tests: a USB serial
// adapter whose driver quietly holds another speed than the one asked for,
// as real adapters' drivers do with a speed their chip cannot make. On the
// device named by TP_ADAPTER_DEVICE (a pseudo-terminal's slave), every
// tcsetattr() that asks for 9600 bit/s sets 115200 instead and reports
// success, once the first TP_ADAPTER_TAKES (default 0) such calls have gone
// through as asked. Every other call and device is left alone.

#include <dlfcn.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstdlib>

namespace {

using Tcsetattr = int (*)(int, int, const termios*);

bool is_the_adapter(int fd) {
    const char* path = std::getenv("TP_ADAPTER_DEVICE");
    struct stat adapter {};
    struct stat opened {};
    return path != nullptr && ::stat(path, &adapter) == 0 && ::fstat(fd, &opened) == 0 &&
           S_ISCHR(opened.st_mode) && opened.st_rdev == adapter.st_rdev;
}

int takes_left() {
    static int left = [] {
        const char* takes = std::getenv("TP_ADAPTER_TAKES");
        return takes != nullptr ? std::atoi(takes) : 0;
    }();
    return left--;
}

} // namespace

extern "C" int tcsetattr(int fd, int when, const termios* settings) {
    static const auto real = reinterpret_cast<Tcsetattr>(::dlsym(RTLD_NEXT, "tcsetattr"));
    if (settings == nullptr || cfgetospeed(settings) != B9600 || !is_the_adapter(fd) ||
        takes_left() > 0) {
        return real(fd, when, settings);
    }
    termios changed = *settings;
    cfsetospeed(&changed, B115200);
    cfsetispeed(&changed, B115200);
    return real(fd, when, &changed);
}
