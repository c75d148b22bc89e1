// The journal's MESSAGE_IDs against the package's message catalog: every
// kind of event and every fault the terminal names has an id of its own,
// and the catalog explains each one.

#include "linux_journal.hpp"
#include "terminal.hpp"
#include "tp_test/files.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace tp {
namespace {

// The ids the catalog has an entry for ("-- ID" lines).
std::set<std::string> catalog_ids() {
    std::istringstream lines(
        test::read_file(TP_SOURCE_DIR "/packaging/journal/touchpanel.catalog"));
    std::set<std::string> ids;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("-- ")) {
            ids.insert(line.substr(3));
        }
    }
    return ids;
}

TEST(JournalMessageIds, EveryEventAndFaultHasItsOwnIdAndCatalogEntry) {
    const std::set<std::string> catalog = catalog_ids();
    std::set<std::string_view> seen;
    auto check = [&](DiagnosticEvent event, int fault, const std::string& what) {
        const std::string_view id = journal_message_id(event, fault);
        EXPECT_EQ(id.size(), 32U) << what;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string_view::npos) << what;
        EXPECT_TRUE(seen.insert(id).second) << what << ": its id is another's";
        EXPECT_TRUE(catalog.contains(std::string(id))) << what << ": no catalog entry for " << id;
    };
    check(DiagnosticEvent::start, 0, "the start");
    check(DiagnosticEvent::stop, 0, "a stop");
    check(DiagnosticEvent::fault, 0, "a fault without a name");
    for (int code = 1; code <= 255; ++code) {
        if (fault_message(code) != fault_message(0)) {
            check(DiagnosticEvent::fault, code, "fault " + std::to_string(code));
        }
    }
    EXPECT_EQ(catalog.size(), seen.size()) << "the catalog explains ids the terminal never uses";
    // A code without an entry of its own is filed as a fault all the same.
    EXPECT_EQ(journal_message_id(DiagnosticEvent::fault, 250),
              journal_message_id(DiagnosticEvent::fault, 0));
    EXPECT_EQ(journal_message_id(DiagnosticEvent::other, 0), "");
}

} // namespace
} // namespace tp
