/*
 * Leads the operator through the keypad and judges each touch against the key asked for. Reports
 * come either from the FIFO named in the options or from a pointd started for this run, and
 * verify_step reads both through the same TouchReports pointer. Each report becomes a cell, then a
 * TouchResult, and the list of results feeds the screen, the printed lines and the exit status. On
 * a terminal the keyboard is polled together with the reports; otherwise the touches alone drive
 * the run.
 */
#include "setup/verify.hpp"

#include "setup/console_screen.hpp"
#include "setup/run_program.hpp"
#include "setup/steps.hpp"
#include "setup/touch_reports.hpp"
#include "tp/retry_eintr.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

namespace setup {

// `given` stays empty when the cell lies in no key's zone. The distance is taken from the asked
// key even when another key was hit, and stays 0 if the asked key has no zone.
TouchResult judge_touch(char asked, tp::Cell cell) {
    TouchResult result;
    result.asked = asked;
    result.cell = cell;
    if (const tp::KeyArea* area = tp::key_area_at(cell)) {
        result.given = area->key;
    }
    if (const tp::KeyArea* area = tp::key_area_of(asked)) {
        result.distance = tp::distance_from_centre(cell, *area);
    }
    return result;
}

std::string describe_touch(const TouchResult& result) {
    std::array<char, 32> distance{};
    std::snprintf(distance.data(), distance.size(), "%.1f", result.distance);
    return std::string("key ") + result.asked + ": column " + std::to_string(result.cell.column) +
           ", row " + std::to_string(result.cell.row) + " gives " +
           (result.given ? std::string(1, *result.given) : std::string("no key")) + ", " +
           distance.data() + " cells from its centre: " + (result.passes() ? "pass" : "FAIL");
}

std::vector<char> keys_to_verify() {
    std::vector<char> keys;
    for (const tp::KeyArea& area : tp::keypad_areas()) {
        keys.push_back(area.key);
    }
    return keys;
}

namespace {

// `asked` is 0 once no key is left to ask for. The rows are filled in by fixed index up to 24, so
// keypad_rows has to return at least 25 of them.
std::vector<std::string> verify_rows(char asked, const std::vector<TouchResult>& results) {
    std::vector<tp::Cell> marks;
    for (const TouchResult& result : results) {
        marks.push_back(result.cell);
    }
    std::vector<std::string> rows = tp::keypad_rows(marks);
    rows[0] = "touchpanel-setup verify: the keypad's zones as the terminal reads touches";
    rows[1] = asked != 0 ? std::string("Touch the key ") + asked + ".   (S: skip it, Q: stop)"
                         : std::string("Every key was asked for.   (any key: end)");
    if (!results.empty()) {
        rows[17] = describe_touch(results.back());
    }
    int passed = 0;
    for (const TouchResult& result : results) {
        passed += result.passes() ? 1 : 0;
    }
    rows[24] = std::to_string(passed) + " of " + std::to_string(results.size()) +
               " touches gave the key asked for";
    return rows;
}

} // namespace

namespace {

// A FIFO in a directory of the tool's own, and pointd writing it with the
// calibration (when there is one) and the device of the options.
class OwnPointd {
  public:
    // Each early return leaves m_reports empty, so reports() gives null, and the destructor still
    // removes what had been made by then.
    explicit OwnPointd(const Options& options) {
        std::string directory = (std::getenv("TMPDIR") != nullptr && *std::getenv("TMPDIR") != '\0'
                                     ? std::string(std::getenv("TMPDIR"))
                                     : std::string("/tmp")) +
                                "/touchpanel-setup-XXXXXX";
        // mkdtemp writes the real name over the X's in place, so `directory` is copied to
        // m_directory only after it succeeds.
        if (::mkdtemp(directory.data()) == nullptr) {
            return;
        }
        m_directory = directory;
        m_fifo = directory + "/POINT";
        if (::mkfifo(m_fifo.c_str(), 0600) != 0) {
            return;
        }
        // The reading end is opened before pointd starts, so pointd finds a reader from its first
        // open: a non-blocking open for writing fails on a FIFO that has none.
        m_reports.emplace(m_fifo);
        std::vector<std::string> argv{program_or_installed(options.pointd, "pointd"), "--output",
                                      m_fifo};
        // Without a readable calibration file pointd is started without the option, so the panel
        // can be tried before it is calibrated.
        if (::access(options.calibration_file.c_str(), R_OK) == 0) {
            argv.insert(argv.end(), {"--calibration", options.calibration_file});
        }
        if (!options.device.empty()) {
            argv.insert(argv.end(), {"--device", options.device});
        }
        m_pointd.emplace(argv);
    }
    ~OwnPointd() {
        // The order matters: pointd goes while its FIFO still has a reader, and the FIFO is
        // unlinked before rmdir, which removes only an empty directory.
        m_pointd.reset();
        m_reports.reset();
        if (!m_fifo.empty()) {
            ::unlink(m_fifo.c_str());
        }
        if (!m_directory.empty()) {
            ::rmdir(m_directory.c_str());
        }
    }
    // A copy would remove the same directory a second time.
    OwnPointd(const OwnPointd&) = delete;
    OwnPointd& operator=(const OwnPointd&) = delete;

    TouchReports* reports() { return m_reports && m_reports->open() ? &*m_reports : nullptr; }

  private:
    std::string m_directory;
    std::string m_fifo;
    std::optional<TouchReports> m_reports;
    std::optional<BackgroundProgram> m_pointd;
};

} // namespace

int verify_step(const Options& options) {
    // The touch reports: from the FIFO given, or from a pointd of our own.
    std::optional<TouchReports> given;
    std::optional<OwnPointd> own;
    TouchReports* source = nullptr;
    if (!options.point.empty()) {
        given.emplace(options.point);
        source = given->open() ? &*given : nullptr;
    } else {
        own.emplace(options);
        source = own->reports();
    }
    if (source == nullptr) {
        std::cerr << "touchpanel-setup: "
                  << screen_text(options.point.empty() ? "pointd's FIFO" : options.point, 4096)
                  << " cannot be opened: " << std::strerror(errno) << "\n";
        return 1;
    }
    TouchReports& reports = *source;
    const bool interactive = ::isatty(STDIN_FILENO) != 0 && ::isatty(STDOUT_FILENO) != 0;
    std::unique_ptr<ConsoleScreen> screen;
    if (interactive) {
        screen = std::make_unique<ConsoleScreen>(STDIN_FILENO, STDOUT_FILENO);
    }
    const std::vector<char> keys = keys_to_verify();
    std::vector<TouchResult> results;
    std::size_t next = 0;
    bool stopped = false;
    // Also guards keys[next], which is read only while this is false. With --touches the run ends
    // after that many results, right or wrong.
    const auto enough = [&] {
        return next >= keys.size() ||
               (options.touches && results.size() >= static_cast<std::size_t>(*options.touches));
    };
    while (!stopped && !reports.ended() && !enough()) {
        if (screen) {
            screen->draw(verify_rows(keys[next], results));
        }
        // poll ignores a descriptor of -1 and sets its revents to 0, so without a screen the
        // keyboard branch below, which uses `screen`, is not entered.
        std::array<pollfd, 2> wanted{
            {{reports.fd(), POLLIN, 0}, {screen ? STDIN_FILENO : -1, POLLIN, 0}}};
        if (tp::retry_eintr([&] { return ::poll(wanted.data(), wanted.size(), 1000); }) <= 0) {
            continue;
        }
        if (wanted[1].revents != 0) {
            const auto key = screen->key(0);
            // Readable input that yields no key stops the run as well as Q does.
            stopped = !key || *key == 'q' || *key == 'Q';
            next += key && (*key == 's' || *key == 'S') ? 1U : 0U;
        }
        for (const std::string& line : reports.take(wanted[0].revents)) {
            const auto cell = tp::report_cell(line);
            // Asked again for each line, because one take can bring several reports and an earlier
            // one may have passed the last key.
            if (!cell || enough()) {
                continue;
            }
            results.push_back(judge_touch(keys[next], *cell));
            if (!screen) {
                std::cout << describe_touch(results.back()) << '\n' << std::flush;
            }
            // A touch that gives the wrong key asks for the same key again.
            next += results.back().passes() ? 1U : 0U;
        }
    }
    const bool all_keys = next >= keys.size();
    if (screen && all_keys) {
        // The whole board stays until a key (or half a minute).
        screen->draw(verify_rows(0, results));
        screen->key(30000);
    }
    // The screen is given up before the results are printed as plain lines. A run without a screen
    // has printed them as they came, hence the test of `interactive` below.
    screen.reset();
    int passed = 0;
    for (const TouchResult& result : results) {
        passed += result.passes() ? 1 : 0;
        if (screen == nullptr && interactive) {
            std::cout << describe_touch(result) << '\n';
        }
    }
    std::cout << passed << " of " << results.size() << " touches gave the key asked for; "
              << (all_keys ? "every key was reached" : "not every key was reached") << '\n';
    // One wrong touch is enough for status 1, even if the key passed afterwards: with 12 keys and
    // one miss there are 13 results and 12 passes.
    return all_keys && passed == static_cast<int>(results.size()) ? 0 : 1;
}

} // namespace setup
