#pragma once
// An input device without a kernel driver: a FIFO that libevdev reads as an
// evdev node, so that pointd's real device layer (EvdevDevice and libevdev
// under it) runs on machines without /dev/uinput.
//
// libevdev reads events with read() and learns the device with the evdev
// ioctls (EVIOCGBIT, EVIOCGABS, EVIOCGNAME, EVIOCGMTSLOTS, ...). The test
// program that links this file answers those ioctls itself for the FIFOs
// made here, from a description built with libevdev's own calls
// (libevdev_new, libevdev_enable_event_code, libevdev_set_abs_info,
// libevdev_enable_property) and the present state set on it
// (libevdev_set_event_value, libevdev_set_slot_value); every other ioctl and
// read goes to the kernel unchanged. Events are written into the FIFO as
// `input_event` records, as the kernel delivers them. `unplug` makes the
// device's reads fail with ENODEV, as a removed device's do.
//
// Link it only into a test program of its own: it replaces ioctl() and
// read() for the whole process. Built as a library to preload
// (evdev_pipe_preload.cpp), it gives the pointd program such a device at
// the path in POINTD_PIPE_DEVICE.

#include <libevdev/libevdev.h>

#include <memory>
#include <string>

namespace pointd::test {

// A panel of 0..1599 by 0..999 named "pipe multitouch panel" (four slots,
// BTN_TOUCH) or "pipe single-touch panel" (ABS_X, ABS_Y, BTN_TOUCH), no
// finger down; the caller owns it.
enum class Protocol { multitouch, single_touch };
libevdev* described_panel(Protocol protocol);

class PipeDevice {
  public:
    // `description` is a libevdev made with libevdev_new() and described;
    // the FIFO is made at `fifo_path`.
    PipeDevice(libevdev* description, const std::string& fifo_path);
    ~PipeDevice();
    PipeDevice(const PipeDevice&) = delete;
    PipeDevice& operator=(const PipeDevice&) = delete;

    const std::string& path() const { return m_path; }
    // The present state the device reports (after a SYN_DROPPED, for one).
    libevdev* state() const { return m_description; }

    // Writes one event; `open_writer` must have been called once the reader
    // has opened the FIFO.
    void open_writer();
    void emit(unsigned type, unsigned code, int value);
    void unplug();

  private:
    libevdev* m_description;
    std::string m_path;
    int m_writer = -1;
};

} // namespace pointd::test
