// Standard error for the diagnostics (linux/error_output.hpp): a pipe or a
// stream socket that takes no output is never waited for, the descriptor
// shared with others keeps its flags, and a line cut short is never glued
// to the next.

#include "tests/common/scripted_writes.hpp"
#include "touchpanel/channels/linux/error_output.hpp"
#include "tp/unique_fd.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace tp {
namespace {

enum class Stream { pipe, socket };

struct Ends {
    UniqueFd reader;
    UniqueFd writer; // blocking, as a standard error is
};

Ends make_ends(Stream kind) {
    int fds[2] = {-1, -1};
    if (kind == Stream::pipe) {
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        return {UniqueFd(fds[0]), UniqueFd(fds[1])};
    }
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Fills the writer until it takes nothing more, leaving it blocking.
void fill(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, '.');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::fcntl(fd, F_SETFL, flags);
}

// Reads what the reader holds now, pipe or socket.
std::string take(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string text;
    char buffer[4096];
    for (ssize_t got = 0; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::fcntl(fd, F_SETFL, flags);
    return text;
}

class FullStream : public ::testing::TestWithParam<Stream> {};

TEST_P(FullStream, IsNotWaitedForAndTakesLinesAgainOnceRead) {
    const Ends ends = make_ends(GetParam());
    ErrorOutput output(ends.writer.get());
    fill(ends.writer.get());
    EXPECT_FALSE(output.write("lost\n"));
    EXPECT_EQ(::fcntl(ends.writer.get(), F_GETFL) & O_NONBLOCK, 0)
        << "the shared description was left non-blocking";
    take(ends.reader.get());
    EXPECT_TRUE(output.write("next\n"));
    EXPECT_EQ(take(ends.reader.get()), "next\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, FullStream, ::testing::Values(Stream::pipe, Stream::socket),
                         [](const auto& param_info) {
                             return std::string(param_info.param == Stream::pipe ? "Pipe"
                                                                                 : "Socket");
                         });

TEST(ErrorOutput, ALineCutShortIsNeverGluedToTheNext) {
    const Ends ends = make_ends(Stream::pipe);
    ErrorOutput output(ends.writer.get());
    {
        const test::ScriptedWrites writes(
            {test::WriteStep::short_write(3), test::WriteStep::failure(EIO)});
        EXPECT_FALSE(output.write("first\n"));
    }
    EXPECT_TRUE(output.write("second\n"));
    EXPECT_EQ(take(ends.reader.get()), "fir\nsecond\n");
}

} // namespace
} // namespace tp
