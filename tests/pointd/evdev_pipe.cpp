/*
 * Makes a FIFO pass for an evdev node by replacing the process's ioctl() and read(). A PipeDevice
 * creates the FIFO and enters its identity in a registry; the replacements look a descriptor up
 * there and, on a match, answer evdev ioctls from the libevdev description. Events themselves
 * travel through the FIFO, so reading them stays the kernel's work until the device is unplugged.
 * One mutex guards the registry. The order of use is to construct the device, let the reader open
 * the path, then write events.
 */
#include "tests/pointd/evdev_pipe.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace pointd::test {
namespace {

// Device and inode number identify the FIFO whichever descriptor or path it was opened through.
// `pipe` is not owned: the PipeDevice removes its own entry when it is destroyed.
struct Registered {
    dev_t device;
    ino_t inode;
    PipeDevice* pipe;
    bool unplugged;
};

// Hold this across registered() and every use of the entry it returns, because adding or erasing a
// device can move the vector's elements. It is not recursive, so code holding it must not reach
// the read() below or an evdev ioctl().
std::mutex registry_mutex;
// Built on first use, so a PipeDevice constructed during static initialization finds it ready. It
// is complete before that object is, and is therefore destroyed after it.
std::vector<Registered>& registry() {
    static std::vector<Registered> entries;
    return entries;
}

// The registered device behind `fd`, if it is one of ours.
Registered* registered(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        return nullptr;
    }
    for (Registered& entry : registry()) {
        if (entry.device == info.st_dev && entry.inode == info.st_ino) {
            return &entry;
        }
    }
    return nullptr;
}

// Bit 330, for example, is bit 2 of byte 41. Codes beyond the buffer are dropped, so a caller with
// a short buffer gets the set cut off at its end.
void set_bit(unsigned char* bits, std::size_t size, unsigned bit) {
    if (bit / 8 < size) {
        bits[bit / 8] = static_cast<unsigned char>(bits[bit / 8] | (1u << (bit % 8)));
    }
}

// The result is inclusive, so loops over it use <=. A type not listed gives 0, and only its code 0
// is then looked at.
unsigned max_code_of(unsigned type) {
    switch (type) {
    case EV_KEY:
        return KEY_MAX;
    case EV_REL:
        return REL_MAX;
    case EV_ABS:
        return ABS_MAX;
    case EV_MSC:
        return MSC_MAX;
    case EV_SW:
        return SW_MAX;
    case EV_LED:
        return LED_MAX;
    case EV_SND:
        return SND_MAX;
    case EV_FF:
        return FF_MAX;
    default:
        return 0;
    }
}

// EVIOCGMTSLOTS: the caller names the code in the first word; the values of
// that code in each slot follow it.
int answer_slots(const libevdev* device, unsigned char* bytes, std::size_t size) {
    std::uint32_t code = 0;
    std::memcpy(&code, bytes, sizeof code);
    const int slots = libevdev_get_num_slots(device);
    // The request's size sets the number of values: 20 bytes hold the code and four slots. Slots
    // the device lacks read as 0; libevdev gives -1 as the count for a device without slots, hence
    // the signed comparison.
    for (std::size_t slot = 0; slot < (size - sizeof code) / sizeof(std::int32_t); ++slot) {
        const std::int32_t value =
            static_cast<int>(slot) < slots
                ? libevdev_get_slot_value(device, static_cast<unsigned>(slot), code)
                : 0;
        std::memcpy(bytes + sizeof code + slot * sizeof value, &value, sizeof value);
    }
    return 0;
}

// EVIOCGKEY, EVIOCGLED, EVIOCGSW, EVIOCGSND: the codes that are on now.
int answer_state_bits(const libevdev* device, unsigned nr, unsigned char* bytes, std::size_t size) {
    // answer() passes only these four numbers, so the last arm can stand for EVIOCGSND.
    const unsigned type = nr == _IOC_NR(EVIOCGKEY(0))   ? EV_KEY
                          : nr == _IOC_NR(EVIOCGLED(0)) ? EV_LED
                          : nr == _IOC_NR(EVIOCGSW(0))  ? EV_SW
                                                        : EV_SND;
    for (unsigned code = 0; code <= max_code_of(type); ++code) {
        if (libevdev_has_event_code(device, type, code) &&
            libevdev_get_event_value(device, type, code) != 0) {
            set_bit(bytes, size, code);
        }
    }
    // As in the kernel, success returns the number of bytes filled, not 0.
    return static_cast<int>(size);
}

// EVIOCGBIT: the event types (type 0), or the codes of one type.
int answer_capabilities(const libevdev* device, unsigned type, unsigned char* bytes,
                        std::size_t size) {
    if (type == 0) {
        for (unsigned t = 0; t <= EV_MAX; ++t) {
            if (libevdev_has_event_type(device, t)) {
                set_bit(bytes, size, t);
            }
        }
    } else {
        for (unsigned code = 0; code <= max_code_of(type); ++code) {
            if (libevdev_has_event_code(device, type, code)) {
                set_bit(bytes, size, code);
            }
        }
    }
    return static_cast<int>(size);
}

// EVIOCGABS: one axis's range and value.
int answer_abs(const libevdev* device, unsigned code, void* arg) {
    const input_absinfo* info = libevdev_get_abs_info(device, code);
    // An axis the description lacks must fail; a zeroed answer would look like a real axis with an
    // empty range.
    if (info == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *static_cast<input_absinfo*>(arg) = *info;
    return 0;
}

// The ioctls that read no bit set: version, identity, and the grab and clock
// choices, which a described device simply accepts. Nullopt for any other.
std::optional<int> answer_plain(const libevdev* device, unsigned long request, void* arg) {
    if (request == EVIOCGVERSION) {
        *static_cast<int*>(arg) = EV_VERSION;
        return 0;
    }
    if (request == EVIOCGID) {
        auto* id = static_cast<input_id*>(arg);
        id->bustype = static_cast<__u16>(libevdev_get_id_bustype(device));
        id->vendor = static_cast<__u16>(libevdev_get_id_vendor(device));
        id->product = static_cast<__u16>(libevdev_get_id_product(device));
        id->version = static_cast<__u16>(libevdev_get_id_version(device));
        return 0;
    }
    // No grab or clock is remembered, so repeating or undoing either succeeds too.
    if (request == EVIOCGRAB || request == EVIOCSCLOCKID) {
        return 0;
    }
    return std::nullopt;
}

// The evdev ioctls, answered from the description as the kernel would from
// the device. Returns the ioctl's result; sets errno on failure.
int answer(const libevdev* device, unsigned long request, void* arg) {
    // A request packs direction, type, number and size. Where the caller picks the buffer length,
    // as for EVIOCGNAME, the whole value varies, so those requests are matched by number alone and
    // the length is taken from the size.
    const auto nr = static_cast<unsigned>(_IOC_NR(request));
    const std::size_t size = _IOC_SIZE(request);
    auto* bytes = static_cast<unsigned char*>(arg);
    const bool reads = _IOC_DIR(request) == _IOC_READ;
    // This must come before the clearing below, which would wipe the code the caller put in the
    // buffer.
    if (reads && nr == _IOC_NR(EVIOCGMTSLOTS(0)) && size >= sizeof(std::uint32_t)) {
        return answer_slots(device, bytes, size);
    }
    // The bit-set answers only ever set bits, so they rely on this. Other requests are left alone
    // because their argument may be a plain number rather than an address, as with EVIOCGRAB.
    if (reads) {
        std::memset(bytes, 0, size);
    }
    if (const std::optional<int> plain = answer_plain(device, request, arg)) {
        return *plain;
    }
    if (!reads) {
        errno = EINVAL;
        return -1;
    }
    if (nr == _IOC_NR(EVIOCGNAME(0))) {
        const char* name = libevdev_get_name(device);
        // The terminator counts: "pipe multitouch panel" returns 22 given enough room. A shorter
        // buffer gets a cut name without a terminator.
        const std::size_t length = std::min(size, std::strlen(name) + 1);
        std::memcpy(bytes, name, length);
        return static_cast<int>(length);
    }
    if (nr == _IOC_NR(EVIOCGPHYS(0)) || nr == _IOC_NR(EVIOCGUNIQ(0))) {
        // libevdev takes ENOENT here to mean that the string is not set and carries on; another
        // error would make it give up on the device.
        errno = ENOENT;
        return -1;
    }
    if (nr == _IOC_NR(EVIOCGPROP(0))) {
        for (unsigned prop = 0; prop <= INPUT_PROP_MAX; ++prop) {
            if (libevdev_has_property(device, prop)) {
                set_bit(bytes, size, prop);
            }
        }
        return static_cast<int>(size);
    }
    if (nr == _IOC_NR(EVIOCGKEY(0)) || nr == _IOC_NR(EVIOCGLED(0)) || nr == _IOC_NR(EVIOCGSW(0)) ||
        nr == _IOC_NR(EVIOCGSND(0))) {
        return answer_state_bits(device, nr, bytes, size);
    }
    // The event type is the distance from type 0's number. These numbers end just below the
    // EVIOCGABS ones, so the two range checks cannot both match.
    if (nr >= _IOC_NR(EVIOCGBIT(0, 0)) && nr < _IOC_NR(EVIOCGBIT(EV_MAX + 1, 0))) {
        return answer_capabilities(device, nr - static_cast<unsigned>(_IOC_NR(EVIOCGBIT(0, 0))),
                                   bytes, size);
    }
    // The size must match exactly, since answer_abs() writes a whole input_absinfo.
    if (nr >= _IOC_NR(EVIOCGABS(0)) && nr <= _IOC_NR(EVIOCGABS(ABS_MAX)) &&
        size == sizeof(input_absinfo)) {
        return answer_abs(device, nr - static_cast<unsigned>(_IOC_NR(EVIOCGABS(0))), arg);
    }
    errno = EINVAL;
    return -1;
}

} // namespace

libevdev* described_panel(Protocol protocol) {
    libevdev* device = libevdev_new();
    libevdev_set_name(device, protocol == Protocol::multitouch ? "pipe multitouch panel"
                                                               : "pipe single-touch panel");
    libevdev_set_id_bustype(device, BUS_USB);
    // The fields are value, minimum, maximum, fuzz, flat and resolution.
    const input_absinfo x{0, 0, 1599, 0, 0, 0};
    const input_absinfo y{0, 0, 999, 0, 0, 0};
    libevdev_enable_event_code(device, EV_ABS, ABS_X, &x);
    libevdev_enable_event_code(device, EV_ABS, ABS_Y, &y);
    if (protocol == Protocol::multitouch) {
        const input_absinfo slots{0, 0, 3, 0, 0, 0};
        const input_absinfo ids{0, -1, 65535, 0, 0, 0};
        libevdev_enable_event_code(device, EV_ABS, ABS_MT_SLOT, &slots);
        libevdev_enable_event_code(device, EV_ABS, ABS_MT_TRACKING_ID, &ids);
        libevdev_enable_event_code(device, EV_ABS, ABS_MT_POSITION_X, &x);
        libevdev_enable_event_code(device, EV_ABS, ABS_MT_POSITION_Y, &y);
        // An id of -1 marks an empty slot, while 0 is a valid id and would count as a finger. The
        // slots exist only once ABS_MT_SLOT is enabled, so this has to follow it.
        for (unsigned slot = 0; slot < 4; ++slot) {
            libevdev_set_slot_value(device, slot, ABS_MT_TRACKING_ID, -1);
        }
    }
    libevdev_enable_event_code(device, EV_KEY, BTN_TOUCH, nullptr);
    libevdev_enable_event_type(device, EV_SYN);
    libevdev_enable_property(device, INPUT_PROP_DIRECT);
    return device;
}

// Takes over `description`, which the destructor frees. The path must not exist yet, as mkfifo()
// fails on one that does.
PipeDevice::PipeDevice(libevdev* description, const std::string& fifo_path)
    : m_description(description), m_path(fifo_path) {
    struct stat info {};
    if (::mkfifo(m_path.c_str(), 0600) != 0 || ::stat(m_path.c_str(), &info) != 0) {
        throw std::runtime_error("cannot make the FIFO " + m_path);
    }
    const std::lock_guard lock(registry_mutex);
    registry().push_back({info.st_dev, info.st_ino, this, false});
}

PipeDevice::~PipeDevice() {
    if (m_writer >= 0) {
        ::close(m_writer);
    }
    {
        // The entry goes before the FIFO and the description do. Taking the lock waits for an
        // ioctl still being answered, and later ones no longer find the device; a leftover entry
        // could also match a new FIFO that reuses the inode number.
        const std::lock_guard lock(registry_mutex);
        auto& entries = registry();
        entries.erase(
            std::remove_if(entries.begin(), entries.end(),
                           [this](const Registered& entry) { return entry.pipe == this; }),
            entries.end());
    }
    ::unlink(m_path.c_str());
    libevdev_free(m_description);
}

void PipeDevice::open_writer() {
    if (m_writer < 0) {
        // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of waiting for
        // one.
        m_writer = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_writer < 0) {
            throw std::runtime_error("the FIFO " + m_path + " has no reader yet");
        }
    }
}

void PipeDevice::emit(unsigned type, unsigned code, int value) {
    open_writer();
    input_event event{};
    event.type = static_cast<__u16>(type);
    event.code = static_cast<__u16>(code);
    event.value = value;
    // A record this small is written to a FIFO in one piece, so the reader never meets half an
    // event. The time stamp stays zero.
    if (::write(m_writer, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) {
        throw std::runtime_error("cannot write an event into " + m_path);
    }
}

// Only sets a flag. The FIFO stays open and polls as before, so a reader blocked in poll() learns
// of it only when something wakes it and it reads.
void PipeDevice::unplug() {
    const std::lock_guard lock(registry_mutex);
    for (Registered& entry : registry()) {
        if (entry.pipe == this) {
            entry.unplugged = true;
        }
    }
}

} // namespace pointd::test

using pointd::test::registered;

// The process's ioctl() and read(): the devices made here are answered from
// their description, everything else goes to the kernel as it stands.
extern "C" int ioctl(int fd, unsigned long request, ...) __THROW {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    // Checking the type first spares other ioctls the lock and the fstat().
    if (_IOC_TYPE(request) == 'E') {
        const std::lock_guard lock(pointd::test::registry_mutex);
        if (const auto* entry = registered(fd)) {
            if (entry->unplugged) {
                errno = ENODEV;
                return -1;
            }
            return pointd::test::answer(entry->pipe->state(), request, arg);
        }
    }
    // The raw system call is needed because calling ioctl() here would enter this function again.
    return static_cast<int>(::syscall(SYS_ioctl, fd, request, arg));
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    {
        // The lock ends with this block, before the system call: a read waiting on an empty FIFO
        // would otherwise hold up unplug() and every evdev ioctl.
        const std::lock_guard lock(pointd::test::registry_mutex);
        if (const auto* entry = registered(fd); entry != nullptr && entry->unplugged) {
            errno = ENODEV;
            return -1;
        }
    }
    return ::syscall(SYS_read, fd, buffer, size);
}
