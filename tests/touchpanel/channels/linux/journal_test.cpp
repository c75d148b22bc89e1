// The journal's MESSAGE_IDs against the package's message catalog: every
// kind of event and every fault the terminal names has an id of its own,
// and the catalog explains each one. The sink's datagrams, read off a
// socket of the test's own, and a journal that takes nothing more, which
// must never hold the terminal.

#include "touchpanel/channels/linux/journal.hpp"
#include "touchpanel/terminal.hpp"
#include "tp/unique_fd.hpp"
#include "tp_test/files.hpp"
#include "tp_test/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// A journal socket of the test's own, read only when the test asks.
class FakeJournalSocket {
  public:
    explicit FakeJournalSocket(std::string path)
        : m_path(std::move(path)), m_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        m_bound =
            ::bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    bool bound() const { return m_bound; }
    const std::string& path() const { return m_path; }

    // The fields of the next datagram, as KEY -> VALUE.
    std::map<std::string, std::string> receive() const {
        std::string datagram(65536, '\0');
        const ssize_t got = ::recv(m_fd.get(), datagram.data(), datagram.size(), MSG_DONTWAIT);
        std::map<std::string, std::string> fields;
        if (got <= 0) {
            return fields;
        }
        datagram.resize(static_cast<std::size_t>(got));
        std::istringstream lines(datagram);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t equals = line.find('=');
            fields[line.substr(0, equals)] =
                equals == std::string::npos ? "" : line.substr(equals + 1);
        }
        return fields;
    }

  private:
    std::string m_path;
    UniqueFd m_fd;
    bool m_bound = false;
};

// Counts what reaches standard error's place.
class CountingSink final : public DiagnosticSink {
  public:
    void diagnostic(Priority /*priority*/, std::string_view text) override {
        ++lines;
        last = std::string(text);
    }
    int lines = 0;
    std::string last;
};

TEST(JournalSink, SendsTheLineWithItsPriorityIdAndFaultFields) {
    const test::TempDir dir;
    const FakeJournalSocket socket(dir.file("journal.socket"));
    ASSERT_TRUE(socket.bound());
    CountingSink fallback;
    LinuxJournal journal(fallback, socket.path());

    const std::string text = "ERROR 57 AT LINE 101: host port /dev/pts/7 hung up or failed";
    journal.event(
        Priority::error, text,
        DiagnosticFields{DiagnosticEvent::fault, 57, 101, "TOUCHPANEL_COM1", "/dev/pts/7\x1b"});
    const auto fields = socket.receive();
    EXPECT_EQ(fields.at("MESSAGE"), text);
    EXPECT_EQ(fields.at("PRIORITY"), "3");
    EXPECT_EQ(fields.at("SYSLOG_IDENTIFIER"), "touchpanel");
    EXPECT_EQ(fields.at("MESSAGE_ID"), journal_message_id(DiagnosticEvent::fault, 57));
    EXPECT_EQ(fields.at("TOUCHPANEL_FAULT"), "57");
    EXPECT_EQ(fields.at("TOUCHPANEL_LINE"), "101");
    EXPECT_EQ(fields.at("TOUCHPANEL_PORT"), "TOUCHPANEL_COM1");
    EXPECT_EQ(fields.at("TOUCHPANEL_PORT_PATH"), "/dev/pts/7\\x1b") << "the path is escaped";

    // A line without fields: its text and priority, nothing of a fault.
    journal.diagnostic(Priority::warning, "a line with \x07 a bell");
    const auto plain = socket.receive();
    EXPECT_EQ(plain.at("MESSAGE"), "a line with \\x07 a bell");
    EXPECT_EQ(plain.at("PRIORITY"), "4");
    EXPECT_FALSE(plain.contains("TOUCHPANEL_FAULT"));
    EXPECT_EQ(fallback.lines, 0);
}

TEST(JournalSink, AMissingJournalSendsTheLineToTheFallback) {
    const test::TempDir dir;
    CountingSink fallback;
    LinuxJournal journal(fallback, dir.file("no-such.socket"));
    journal.diagnostic(Priority::info, "touchpanel starting");
    EXPECT_EQ(fallback.lines, 1);
    EXPECT_EQ(fallback.last, "touchpanel starting");
}

// A journal that is stuck (its socket full, nobody reading): every line
// returns at once and goes to the fallback. Run in a child, so that a sink
// that waits shows as a failure rather than as a test that never ends.
TEST(JournalSink, AJournalThatTakesNothingMoreNeverHoldsTheSender) {
    const test::TempDir dir;
    const FakeJournalSocket socket(dir.file("journal.socket"));
    ASSERT_TRUE(socket.bound());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CountingSink fallback;
        LinuxJournal journal(fallback, socket.path());
        for (int line = 0; line < 20000; ++line) {
            journal.diagnostic(Priority::warning, std::string(200, 'x'));
        }
        // The socket's queue holds far fewer than 20000 such lines.
        ::_exit(fallback.lines > 0 ? 0 : 3);
    }
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the sink waited for a journal that takes nothing";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "no line reached the fallback once the journal was full";
}

} // namespace
} // namespace tp
