// The terminal's conversations as data: every case of every scenario file
// under scenarios/ runs as a test of its own, Scenario_<File>.<CaseName>,
// each row of a table as one too, on the in-memory devices (scripted ports
// and touch panel, virtual clock, console model); see scenario_run.hpp and
// scenarios/README.md.
//
// The build hands over every *.scenario file of the folder (CMakeLists.txt).
// A file that cannot be read, or holds a line or a table the reader refuses,
// is a failing test, Scenario_<File>.ReadsTheFile, with the file and line,
// so no conversation drops out unseen.

#include "tests/touchpanel/scenario_run.hpp"
#include "tests/touchpanel/scenario_script.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tp::testing {
namespace {

using Words = std::vector<std::string>;

// --- Registration: one test per case ------------------------------------------

std::string test_name(const std::string& text) {
    std::string name;
    bool upper = true;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name.empty() ? "Unnamed" : name;
}

class ScenarioTest : public ::testing::Test {
  public:
    explicit ScenarioTest(Scenario scenario) : m_scenario(std::move(scenario)) {}
    void TestBody() override { run_scenario(m_scenario); }

  private:
    Scenario m_scenario;
};

class UnreadableFile : public ::testing::Test {
  public:
    explicit UnreadableFile(std::string error) : m_error(std::move(error)) {}
    void TestBody() override { ADD_FAILURE() << m_error; }

  private:
    std::string m_error;
};

Words scenario_files() {
    Words files;
    std::istringstream list(TP_SCENARIO_FILES);
    for (std::string file; std::getline(list, file, ',');) {
        files.push_back(std::string(TP_SCENARIO_DIR) + "/" + file);
    }
    return files;
}

[[maybe_unused]] const bool registered = [] {
    for (const std::string& file : scenario_files()) {
        std::string suite = "Scenario_";
        suite += test_name(std::filesystem::path(file).stem().string());
        try {
            std::set<std::string> names;
            for (Scenario& scenario : read_scenarios(file)) {
                std::string name = test_name(scenario.name);
                if (!names.insert(name).second) {
                    name += '_';
                    name += std::to_string(scenario.line);
                }
                const int line = scenario.line;
                ::testing::RegisterTest(suite.c_str(), name.c_str(), nullptr, nullptr, file.c_str(),
                                        line,
                                        [scenario = std::move(scenario)]() -> ::testing::Test* {
                                            return new ScenarioTest(scenario);
                                        });
            }
        } catch (const std::exception& error) {
            ::testing::RegisterTest(suite.c_str(), "ReadsTheFile", nullptr, nullptr, file.c_str(),
                                    0, [what = std::string(error.what())]() -> ::testing::Test* {
                                        return new UnreadableFile(what);
                                    });
        }
    }
    return true;
}();

} // namespace
} // namespace tp::testing
