/*
 * Exercises FifoWriter on real FIFOs in a temporary directory that each test gets for itself. A
 * typical test opens the writer, attaches a reader through the fixture, then compares the bytes
 * that arrive with what reader_behind() says about bytes still unread. The writer has to come
 * first, because a blocking read-only open of a FIFO waits until something holds it open for
 * writing. The remaining cases cover which paths open() accepts and what one end sees when the
 * other closes.
 */
#include "pointd/errors.hpp"
#include "pointd/fifo_writer.hpp"
#include "tests/pointd/test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pointd {
namespace {

using namespace std::chrono_literals;

class FifoWriterTest : public testing::Test {
  protected:
    tp::UniqueFd open_reader() const {
        // Like the terminal: an ordinary blocking open, which finds pointd's
        // writer already there.
        return tp::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    }

    // Must stay declared before path, whose initialiser uses it: members are initialised in
    // declaration order.
    test::TempDir dir;
    std::string path = dir / "POINT";
};

TEST_F(FifoWriterTest, MakesTheFifoAndOpensItWithoutAReader) {
    FifoWriter fifo = FifoWriter::open(path);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // Nothing has been written yet, so nothing is unread; one report with no reader to drain it
    // turns the answer to true.
    EXPECT_FALSE(fifo.reader_behind());
    EXPECT_TRUE(fifo.write_report("0"));
    EXPECT_TRUE(fifo.reader_behind());
}

TEST_F(FifoWriterTest, UsesAnExistingFifo) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    FifoWriter fifo = FifoWriter::open(path);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FifoWriterTest, RefusesAPathThatIsNotAFifoAndLeavesItAlone) {
    test::write_file(path, "precious");
    EXPECT_THROW(FifoWriter::open(path), PointdError);
    EXPECT_EQ(test::read_file(path), "precious");
    EXPECT_THROW(FifoWriter::open(dir.path()), PointdError);
    EXPECT_THROW(FifoWriter::open(dir / "missing/POINT"), PointdError);
}

TEST_F(FifoWriterTest, WritesEachReportWithCrLf) {
    FifoWriter fifo = FifoWriter::open(path);
    tp::UniqueFd reader = open_reader();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(fifo.write_report("T 040 021"));
    std::string bytes(16, '\0');
    const ssize_t n = ::read(reader.get(), bytes.data(), bytes.size());
    // Nine characters plus CR and LF. The buffer holds 16 bytes, so surplus output would show up
    // in n.
    ASSERT_EQ(n, 11);
    bytes.resize(11);
    EXPECT_EQ(bytes, "T 040 021\r\n");
}

TEST_F(FifoWriterTest, ReaderIsBehindUntilItHasTakenTheWholeReport) {
    FifoWriter fifo = FifoWriter::open(path);
    tp::UniqueFd reader = open_reader();
    ASSERT_TRUE(fifo.write_report("T 001 001"));
    char byte = 0;
    // The report is 11 bytes long, so each of these ten single-byte reads leaves at least one byte
    // in the FIFO. Only the eleventh, the LF, empties it.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(::read(reader.get(), &byte, 1), 1);
        EXPECT_TRUE(fifo.reader_behind()) << i;
    }
    ASSERT_EQ(::read(reader.get(), &byte, 1), 1);
    EXPECT_EQ(byte, '\n');
    EXPECT_FALSE(fifo.reader_behind());
}

TEST_F(FifoWriterTest, AReaderThatLeavesCausesNoSigpipeAndTheNextOneReadsOn) {
    FifoWriter fifo = FifoWriter::open(path);
    {
        tp::UniqueFd reader = open_reader();
        ASSERT_TRUE(fifo.write_report("0"));
        ASSERT_EQ(test::read_report(reader.get(), 1s), "0");
    }
    // No reader now but pointd's own end: writing still works (a SIGPIPE
    // would end this test process).
    ASSERT_TRUE(fifo.write_report("T 002 003"));
    tp::UniqueFd reader = open_reader();
    ASSERT_TRUE(reader);
    EXPECT_EQ(test::read_report(reader.get(), 1s), "T 002 003");
    // The reader sees no end of file while the writer is open.
    bool eof = false;
    EXPECT_FALSE(test::read_report(reader.get(), 20ms, &eof));
    EXPECT_FALSE(eof);
}

TEST_F(FifoWriterTest, ReaderSeesEndOfFileOnlyWhenTheWriterCloses) {
    // Held by pointer so that reset() can close the writer at a chosen moment, while the reader
    // stays open.
    auto fifo = std::make_unique<FifoWriter>(FifoWriter::open(path));
    tp::UniqueFd reader = open_reader();
    fifo.reset();
    bool eof = false;
    EXPECT_FALSE(test::read_report(reader.get(), 1s, &eof));
    EXPECT_TRUE(eof);
}

} // namespace
} // namespace pointd
