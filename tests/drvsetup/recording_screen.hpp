#pragma once
// A screen that writes down what the installer did with it, one event a
// line: "clear", "wait", the text shown, or "report: " and a report.

#include "drvsetup/screen.hpp"

#include <string>
#include <vector>

namespace drvsetup_test {

class RecordingScreen final : public drvsetup::Screen {
  public:
    void clear_display() override { events.emplace_back("clear"); }
    void show_text(std::string_view text) override { events.emplace_back(text); }
    void wait_for_enter() override { events.emplace_back("wait"); }
    void defer_break() override {
        ++m_held;
        held_while_changing = true;
    }
    void allow_break() override { --m_held; }
    void report(std::string_view text) override {
        events.push_back("report: " + std::string(text));
    }

    bool break_held() const { return m_held > 0; }

    std::vector<std::string> events;
    bool held_while_changing = false;

  private:
    int m_held = 0;
};

} // namespace drvsetup_test
