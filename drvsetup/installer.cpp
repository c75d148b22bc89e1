#include "drvsetup/installer.hpp"

#include "drvsetup/config_sys.hpp"
#include "drvsetup/driver_copy.hpp"
#include "drvsetup/exit_code.hpp"
#include "drvsetup/messages.hpp"
#include "drvsetup/names.hpp"
#include "tp/escaped_bytes.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace drvsetup {

namespace {

// At 64512 bytes and more the required space (length + 1024) no longer fits
// the 16-bit count the drive's free space is compared with, and beyond 65535
// no 16-bit length holds the image.
constexpr std::uint64_t driver_size_limit = 64512;
constexpr std::uint64_t space_margin = 1024;

// Empty: go on with the next step. Otherwise: end with this code.
using StepResult = std::optional<ExitCode>;

class Installation {
  public:
    Installation(const InstallerInput& input, FileSystem& fs, Screen& screen)
        : m_input(input), m_fs(fs), m_screen(screen) {}

    StepResult check_arguments();
    StepResult read_messages();
    StepResult find_boot_drive();
    StepResult show_first_screen();
    StepResult open_driver();
    StepResult measure_driver();
    StepResult reserve_image();
    StepResult read_image();
    StepResult compute_names();
    StepResult show_second_screen();
    StepResult update_config();
    StepResult check_free_space();
    StepResult copy_driver();
    StepResult show_last_screen();
    StepResult finish();

  private:
    bool installed_so_far() const { return m_result == ExitCode::installed_c; }
    // "drive C (/mnt/c)": the drive as the user set it, its path escaped.
    std::string drive_text() const;
    bool take_root();

    const InstallerInput& m_input;
    FileSystem& m_fs;
    Screen& m_screen;

    MessageSlots m_slots;
    BootDrive m_boot;
    std::string m_root;
    File m_driver;
    std::uint64_t m_length = 0;
    std::string m_image;
    std::string m_driver_name;
    std::string m_device_line;
    std::uint64_t m_required = 0;
    File m_root_dir;
    std::string m_last_report; // shown after the last screen
    ConfigChange m_config;
    DriverUndo m_driver_undo;
    ExitCode m_result = ExitCode::installed_c;
};

struct InstallStep {
    int number;
    StepResult (Installation::*run)();
};

constexpr InstallStep install_steps[] = {
    {1, &Installation::check_arguments}, {2, &Installation::read_messages},
    {3, &Installation::find_boot_drive}, {4, &Installation::show_first_screen},
    {5, &Installation::open_driver},     {6, &Installation::measure_driver},
    {7, &Installation::reserve_image},   {8, &Installation::read_image},
    {9, &Installation::compute_names},   {10, &Installation::show_second_screen},
    {11, &Installation::update_config},  {12, &Installation::check_free_space},
    {13, &Installation::copy_driver},    {14, &Installation::show_last_screen},
    {15, &Installation::finish},
};

StepResult Installation::check_arguments() {
    if (m_input.arguments.size() < 2) {
        return ExitCode::too_few_arguments;
    }
    return std::nullopt;
}

StepResult Installation::read_messages() {
    switch (load_messages(m_fs, m_input.arguments[0], m_slots)) {
    case LoadResult::loaded:
        return std::nullopt;
    case LoadResult::cannot_open:
        return ExitCode::messages_unopenable;
    case LoadResult::read_error:
        return ExitCode::messages_unreadable;
    }
    return ExitCode::messages_unreadable;
}

StepResult Installation::find_boot_drive() {
    m_boot = boot_drive(m_input.comspec);
    m_root = (m_boot.is_c() ? m_input.drive_c_root : m_input.drive_a_root).value_or("");
    return std::nullopt;
}

StepResult Installation::show_first_screen() {
    m_screen.clear_display();
    if (m_boot.is_c()) {
        show_slots(m_screen, m_slots, 3, 4);
    } else {
        show_slots(m_screen, m_slots, 1, 2);
    }
    m_screen.wait_for_enter();
    return std::nullopt;
}

StepResult Installation::open_driver() {
    // A name that cannot stand in the root or in a "device=" line is refused
    // as if the file could not be opened: nothing has changed yet, and the
    // fix is the same, another driver argument.
    m_driver_name = driver_name(base_name(m_input.arguments[1]));
    if (!is_usable_driver_name(m_driver_name)) {
        return ExitCode::driver_unopenable;
    }
    m_driver = m_fs.open_read(m_input.arguments[1]);
    if (!m_driver.is_open()) {
        return ExitCode::driver_unopenable;
    }
    return std::nullopt;
}

StepResult Installation::measure_driver() {
    const auto length = m_fs.regular_size(m_driver.fd());
    if (!length || *length >= driver_size_limit) {
        return ExitCode::driver_length;
    }
    m_length = *length;
    return std::nullopt;
}

StepResult Installation::reserve_image() {
    try {
        m_image.resize(static_cast<std::size_t>(m_length));
    } catch (const std::bad_alloc&) {
        return ExitCode::no_memory;
    }
    return std::nullopt;
}

StepResult Installation::read_image() {
    if (read_full(m_fs, m_driver.fd(), m_image) < m_image.size()) {
        return ExitCode::driver_read_short;
    }
    return std::nullopt;
}

StepResult Installation::compute_names() {
    m_required = m_length + space_margin;
    m_device_line = device_line(m_driver_name);
    return std::nullopt;
}

StepResult Installation::show_second_screen() {
    m_screen.clear_display();
    if (!m_boot.is_c()) {
        show_slots(m_screen, m_slots, 5, 7);
        m_screen.wait_for_enter();
    }
    return std::nullopt;
}

std::string Installation::drive_text() const {
    return std::string("drive ") + m_boot.letter + " (" + tp::escaped(m_root) + ")";
}

// Opens the root once and holds it. A drive that does not exist is the
// silent code 10 it always was; a root that cannot be opened or held is
// refused with its reason, since going on without the hold could mix this
// run's changes with another's.
bool Installation::take_root() {
    RootDir root = m_fs.open_root(m_root);
    if (!root.dir.is_open()) {
        if (root.error != ENOENT && root.error != ENOTDIR) {
            m_last_report = "cannot open the root of " + drive_text() +
                            " to hold it against other installers: " + std::strerror(root.error) +
                            "; nothing was changed";
        }
        return false;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_input.lock_wait);
    switch (m_fs.hold_root(root.dir.fd(), m_input.lock_wait, [&] {
        m_screen.report("another installer is changing " + drive_text() + "; waiting up to " +
                        std::to_string(seconds.count()) + " s for it to end");
    })) {
    case Hold::held:
    case Hold::unsupported: // no installer can hold it, so none holds it now
        break;
    case Hold::timed_out:
        m_last_report = "another installer was still changing " + drive_text() + " after " +
                        std::to_string(seconds.count()) + " s; nothing was changed";
        return false;
    case Hold::failed:
        m_last_report = "cannot hold the root of " + drive_text() +
                        " against other installers; nothing was changed";
        return false;
    }
    m_root_dir = std::move(root.dir);
    return true;
}

// Another installer at work on the same root is waited for before the break
// key is held back, so that a wait for it can still be broken off.
StepResult Installation::update_config() {
    if (!take_root()) {
        m_result = ExitCode::config_unopenable;
        return std::nullopt;
    }
    m_screen.defer_break();
    m_fs.remove_leftovers(m_root_dir.fd());
    m_result = open_config_sys(m_fs, m_root_dir.fd(), m_device_line, m_config);
    return std::nullopt;
}

StepResult Installation::check_free_space() {
    if (!installed_so_far()) {
        return std::nullopt;
    }
    const auto free = m_fs.free_bytes(m_root_dir.fd());
    if (!free) {
        m_result = ExitCode::free_space_unknown;
    } else if (*free == 0 || *free < m_required) {
        m_result = ExitCode::free_space_short;
    }
    return std::nullopt;
}

// The device line is written last, into the room step 11 took for it, once
// the driver stands in the root: whenever the installer ends, even killed,
// "config.sys" names no driver that is not there. A failure of any step from
// 11 on puts the driver and "config.sys" back as they were.
StepResult Installation::copy_driver() {
    if (!m_root_dir.is_open()) {
        return std::nullopt; // nothing was begun
    }
    const int root = m_root_dir.fd();
    if (installed_so_far()) {
        m_result = write_driver_file(m_fs, root, m_driver_name, m_image, m_driver, m_driver_undo);
    }
    if (installed_so_far()) {
        m_result = write_device_line(m_fs, root, m_config);
        if (installed_so_far()) {
            keep_driver_file(m_fs, root, m_driver_undo);
        } else {
            restore_driver_file(m_fs, root, m_driver_undo);
        }
        if (m_config.replaced) {
            m_last_report = std::string(config_sys_name) + " on " + drive_text() +
                            " was replaced by another program during the installation; "
                            "this run's line and driver were taken back";
        }
    } else {
        drop_config_change(m_fs, root, m_config);
    }
    m_root_dir.close();
    m_screen.allow_break();
    return std::nullopt;
}

StepResult Installation::show_last_screen() {
    if (!m_boot.is_c()) {
        if (installed_so_far()) {
            m_result = ExitCode::installed_a;
        }
        m_screen.clear_display();
        show_slots(m_screen, m_slots, 8, 10);
        m_screen.wait_for_enter();
    }
    return std::nullopt;
}

StepResult Installation::finish() {
    m_screen.clear_display();
    if (!m_last_report.empty()) {
        m_screen.report(m_last_report);
    }
    return m_result;
}

} // namespace

int run_installer(const InstallerInput& input, FileSystem& fs, Screen& screen) {
    Installation installation(input, fs, screen);
    for (const InstallStep& step : install_steps) {
        if (const StepResult end = (installation.*step.run)()) {
            return exit_status(*end);
        }
    }
    return exit_status(ExitCode::installed_c);
}

} // namespace drvsetup
