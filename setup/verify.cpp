#include "verify.hpp"

#include "console_screen.hpp"
#include "steps.hpp"
#include "tp/retry_eintr.hpp"
#include "tp/unique_fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

namespace setup {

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
    for (const tp::KeyArea& area : tp::keypad_layout) {
        keys.push_back(area.key);
    }
    return keys;
}

namespace {

// Touch reports line by line from the POINT FIFO (or file), waiting at most
// the time given for each; also wakes for a key.
class Reports {
  public:
    explicit Reports(const std::string& path)
        : m_fd(tp::retry_eintr([&] {
              return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
          })) {}
    bool open() const { return m_fd.valid(); }
    enum class Got { line, key, nothing, end };
    Got next(std::string& line, int key_fd, int timeout_ms) {
        for (;;) {
            if (const auto end = m_pending.find_first_of("\r\n"); end != std::string::npos) {
                line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                if (line.empty()) {
                    continue;
                }
                return Got::line;
            }
            if (m_ended) {
                return Got::end;
            }
            std::array<pollfd, 2> wanted{{{m_fd.get(), POLLIN, 0}, {key_fd, POLLIN, 0}}};
            const int ready = tp::retry_eintr(
                [&] { return ::poll(wanted.data(), key_fd >= 0 ? 2 : 1, timeout_ms); });
            if (ready <= 0) {
                return Got::nothing;
            }
            if (key_fd >= 0 && (wanted[1].revents & POLLIN) != 0) {
                return Got::key;
            }
            std::array<char, 256> bytes{};
            const ssize_t got = ::read(m_fd.get(), bytes.data(), bytes.size());
            if (got > 0) {
                m_pending.append(bytes.data(), static_cast<std::size_t>(got));
            } else if (got == 0 && (wanted[0].revents & POLLHUP) != 0) {
                m_ended = true;
            } else if (got < 0 && errno != EAGAIN) {
                m_ended = true;
            }
        }
    }

  private:
    tp::UniqueFd m_fd;
    std::string m_pending;
    bool m_ended = false;
};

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

int verify_step(const Options& options) {
    const std::string path = options.point.empty() ? "/run/touchpanel/POINT" : options.point;
    Reports reports(path);
    if (!reports.open()) {
        std::cerr << "touchpanel-setup: " << screen_text(path, 4096)
                  << " cannot be opened: " << std::strerror(errno)
                  << " (start pointd.service, or give --point)\n";
        return 1;
    }
    const bool interactive = ::isatty(STDIN_FILENO) != 0 && ::isatty(STDOUT_FILENO) != 0;
    std::unique_ptr<ConsoleScreen> screen;
    if (interactive) {
        screen = std::make_unique<ConsoleScreen>(STDIN_FILENO, STDOUT_FILENO);
    }
    const std::vector<char> keys = keys_to_verify();
    std::vector<TouchResult> results;
    std::size_t next = 0;
    bool stopped = false;
    while (!stopped && next < keys.size() &&
           (!options.touches || results.size() < static_cast<std::size_t>(*options.touches))) {
        if (screen) {
            screen->draw(verify_rows(keys[next], results));
        }
        std::string line;
        switch (reports.next(line, screen ? STDIN_FILENO : -1, 1000)) {
        case Reports::Got::nothing:
            break;
        case Reports::Got::end:
            stopped = true;
            break;
        case Reports::Got::key:
            if (const auto key = screen->key(0); key && (*key == 'q' || *key == 'Q')) {
                stopped = true;
            } else if (key && (*key == 's' || *key == 'S')) {
                ++next;
            }
            break;
        case Reports::Got::line:
            if (const auto cell = tp::report_cell(line)) {
                results.push_back(judge_touch(keys[next], *cell));
                if (!screen) {
                    std::cout << describe_touch(results.back()) << '\n' << std::flush;
                }
                // A touch that gives the wrong key asks for the same key again.
                next += results.back().passes() ? 1U : 0U;
            }
            break;
        }
    }
    const bool all_keys = next >= keys.size();
    if (screen && all_keys) {
        // The whole board stays until a key (or half a minute).
        screen->draw(verify_rows(0, results));
        screen->key(30000);
    }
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
    return all_keys && passed == static_cast<int>(results.size()) ? 0 : 1;
}

} // namespace setup
