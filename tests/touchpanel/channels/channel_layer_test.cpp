// The byte rules of the serial and device channels: where a line read ends,
// what it keeps, the marks and the faults they give, what goes out on the
// line, and the option strings.

#include "tests/touchpanel/channels/channel_layer_fixture.hpp"
#include "tp_test/case_name.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tp::testing {
namespace {

using namespace std::string_literals;

// Byte i is a function of i alone, running from '!' (33) to 'z' (122) and starting again at i =
// 90. A lost or moved byte therefore shows in a comparison, and a shorter result is a prefix of a
// longer one: numbered(512) is what remains of numbered(600) after an overflow.
std::string numbered(std::size_t length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
        bytes += static_cast<char>('!' + i % 90); // never CR, LF or NUL
    }
    return bytes;
}

// Both ports are opened before the test body runs. The order matters, because bytes that arrive on
// a port not yet open are not received.
class SerialReads : public ChannelLayerTest {
  protected:
    void SetUp() override { open_ports(); }
};

// --- read_line on a serial channel ----------------------------------------------

TEST_F(SerialReads, CarriageReturnLineFeedPeerLeavesTheLineFeedWaiting) {
    // A serial read stops at the carriage return and does not look at what follows. The line feed
    // of a CR LF pair stays queued and becomes the first byte of the next line, so two reads leave
    // one byte waiting, the last line feed.
    devices.arrive(host_port, "SCR0\r\nSCR1\r\n");
    EXPECT_EQ(layer.read_line(host_channel), "SCR0");
    EXPECT_EQ(layer.read_line(host_channel), "\nSCR1");
    EXPECT_FALSE(layer.input_empty(host_channel));
    EXPECT_EQ(layer.chars_waiting(host_channel), 1);

    // The third argument is an absolute time on the devices' clock. The waiting line feed has no
    // carriage return behind it yet, so the read collects it and waits until tick 100.
    devices.arrive(host_port, "SCR2\r", 100);
    EXPECT_EQ(layer.read_line(host_channel), "\nSCR2");
    EXPECT_EQ(devices.now(), 100U) << "the read waited for the next carriage return";
    EXPECT_TRUE(layer.input_empty(host_channel));
}

// One row of the framing table: the bytes that arrive, the lines that successive reads must
// return, and how many bytes are still queued afterwards. The name becomes part of the test's
// name, so it must be letters, digits or underscores only.
struct LineCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    std::int32_t left_waiting;
    // GoogleTest finds this by argument lookup and prints the name in failure messages instead of
    // a dump of the structure.
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SerialLines : public SerialReads, public ::testing::WithParamInterface<LineCase> {};

// There is one read for each expected line and no more, since a further read would wait for bytes
// that were never scripted. The final count shows that the reads took nothing beyond their own
// carriage returns.
TEST_P(SerialLines, SplitAsTheFramingRulesSay) {
    const LineCase& c = GetParam();
    devices.arrive(host_port, c.bytes);
    for (const std::string& line : c.lines) {
        EXPECT_EQ(layer.read_line(host_channel), line);
    }
    EXPECT_EQ(layer.chars_waiting(host_channel), c.left_waiting);
}

// A carriage return ends a line unless it directly follows a line feed, in which case it is kept
// as data. In "\n\r\rX\r" the first carriage return is kept, the second ends the line "\n\r", and
// "X" is the next line. Rows with NUL bytes need the s suffix, or the string would stop at the
// first NUL. The literal with \x1a is split because the B after it would be read as another hex
// digit.
INSTANTIATE_TEST_SUITE_P(
    Table, SerialLines,
    ::testing::Values(
        LineCase{"LineFeedCarriageReturnNeverEndsALine", "A\n\rB\r", {"A\n\rB"}, 0},
        LineCase{"SeveralLineFeedsThenCarriageReturn", "A\n\n\rB\r", {"A\n\n\rB"}, 0},
        LineCase{"OnlyTheFirstCarriageReturnAfterLineFeedsIsKept", "\n\r\rX\r", {"\n\r", "X"}, 0},
        LineCase{"LoneCarriageReturnIsAnEmptyLine", "\r\rA\r", {"", "", "A"}, 0},
        LineCase{"NulBytesAreDropped", "\0A\0\0B\0\r"s, {"AB"}, 0},
        LineCase{"OnlyNulsGiveAnEmptyLine", "\0\0\r"s, {""}, 0},
        LineCase{"Byte26IsOrdinary",
                 "A\x1a"
                 "B\r",
                 {"A\x1a"
                  "B"},
                 0},
        LineCase{"HighBytesAreUnchanged", "\x80\xff\x1b[2J\r", {"\x80\xff\x1b[2J"}, 0},
        LineCase{"BytesAfterTheCarriageReturnStayQueued", "A\rBC", {"A"}, 2},
        LineCase{"LineFeedAloneIsStored", "\nA\n\r\r", {"\nA\n\r"}, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The decimal values are 'A', LF, CR, 'B', CR. The 13 after the 10 is data and the last 13 is the
// terminator, so four of the five bytes come back and the queue is empty.
TEST_F(SerialReads, ByteSequence65_10_13_66_13IsOneLineOfFourBytes) {
    devices.arrive(host_port, std::string{65, 10, 13, 66, 13});
    const std::string line = layer.read_line(host_channel);
    EXPECT_EQ(line, (std::string{65, 10, 13, 66}));
    EXPECT_TRUE(layer.input_empty(host_channel));
}

// The NULs sit at the start, in the middle and directly before the carriage return, so dropping
// them is checked at both edges of the line. The result has 297 bytes.
TEST_F(SerialReads, A300ByteLineComesBackWholeWithoutItsNuls) {
    std::string bytes = numbered(300);
    bytes[0] = '\0';
    bytes[150] = '\0';
    bytes[299] = '\0';
    devices.arrive(host_port, bytes + "\r");
    std::string expected = bytes;
    std::erase(expected, '\0');
    EXPECT_EQ(layer.read_line(host_channel), expected);
}

// read_chars is the raw counterpart of read_line: it counts and returns each byte as received. The
// 300 bytes plus CR and LF make 302, with the two NULs included.
TEST_F(SerialReads, ReadCharsKeepsNulsAndCarriageReturns) {
    std::string bytes = numbered(300);
    bytes[0] = '\0';
    bytes[150] = '\0';
    bytes += "\r\n";
    devices.arrive(host_port, bytes);
    EXPECT_EQ(layer.chars_waiting(host_channel), 302);
    EXPECT_EQ(layer.read_chars(host_channel, 302), bytes);
    EXPECT_TRUE(layer.input_empty(host_channel));
}

// The queue holds 512 bytes, so 1000 at once would overflow. They come in four pieces of 250 at
// ticks 10, 20, 30 and 40, and the waiting read must empty the queue between them. The carriage
// return at tick 50 completes the line.
TEST_F(SerialReads, LineLongerThanTheQueueArrivesWhileTheReadWaits) {
    const std::string bytes = numbered(1000);
    for (std::size_t i = 0; i < 4; ++i) {
        devices.arrive(host_port, bytes.substr(i * 250, 250), 10 * (i + 1));
    }
    devices.arrive(host_port, "\r", 50);
    EXPECT_EQ(layer.read_line(host_channel), bytes);
}

TEST_F(SerialReads, TheFramingRulesHoldAcrossTheQueuesEnd) {
    // The first line leaves the queue's front 12 bytes before the end of its
    // ring: the line feed, a NUL and the carriage return after them are read
    // across it.
    devices.arrive(host_port, numbered(499) + "\r");
    // This takes 500 bytes, the line and its carriage return. The next ten letters then fill
    // places 500 to 509, the line feed 510 and the NUL 511, and the carriage return lands in place
    // 0.
    EXPECT_EQ(layer.read_line(host_channel), numbered(499));
    devices.arrive(host_port, "ABCDEFGHIJ\n\0\rX\rYZ"s);
    // The dropped NUL does not separate the line feed from the carriage return: the pair still
    // counts as adjacent, so the carriage return is kept and the line runs on to the one after X.
    EXPECT_EQ(layer.read_line(host_channel), "ABCDEFGHIJ\n\rX");
    EXPECT_EQ(layer.chars_waiting(host_channel), 2);
}

TEST_F(SerialReads, LineOfTheLongestStringIsReadAndOneByteMoreIsFault14) {
    // Sends a line of the given length in pieces of 500 bytes, each one tick later than the last,
    // so that no single piece overfills the 512-byte queue. Times start from the present clock,
    // because the first long read has already moved it on when the second line is scripted.
    const auto feed = [&](std::size_t length) {
        const std::string bytes(length, 'x');
        MemoryDevices::Ticks at = devices.now();
        for (std::size_t offset = 0; offset < length; offset += 500) {
            devices.arrive(host_port, bytes.substr(offset, 500), ++at);
        }
        devices.arrive(host_port, "\r", ++at);
    };
    feed(max_string_length);
    EXPECT_EQ(layer.read_line(host_channel).size(), max_string_length);
    feed(max_string_length + 1);
    // The limit applies to the bytes stored in the line; the carriage return is not counted. That
    // is why exactly max_string_length passes above and one more 'x' faults here.
    EXPECT_EQ(fault_code_of([&] { layer.read_line(host_channel); }),
              fault_code::out_of_string_space);
}

// --- read_chars -------------------------------------------------------------------

TEST_F(SerialReads, ReadCharsOfZeroReturnsAtOnce) {
    // Nothing is scripted: a read that waited would end the script.
    EXPECT_EQ(layer.read_chars(host_channel, 0), "");
}

// Two bytes are ready at once, but a count of three is not met until tick 70. The read returns
// neither early nor with a short result.
TEST_F(SerialReads, ReadCharsWaitsForEveryByte) {
    devices.arrive(host_port, "AB");
    devices.arrive(host_port, "C", 70);
    EXPECT_EQ(layer.read_chars(host_channel, 3), "ABC");
    EXPECT_EQ(devices.now(), 70U);
}

// A count of zero is a valid request that returns an empty string; below zero it is refused as an
// illegal call before any waiting.
TEST_F(SerialReads, NegativeCountIsFault5) {
    EXPECT_EQ(fault_code_of([&] { layer.read_chars(host_channel, -1); }),
              fault_code::illegal_function_call);
}

// --- Marks --------------------------------------------------------------------------

TEST_F(SerialReads, OverflowIsNotSeenByTheQueriesAndFailsTheNextReadOnce) {
    // The queue keeps the first 512 of the 513 bytes and drops the last. The carriage return at
    // index 9 makes a complete line available, which shows that the overflow is reported even when
    // the read could have succeeded.
    std::string bytes = numbered(513);
    bytes[9] = '\r';
    devices.arrive(host_port, bytes);
    // The queries are asked twice to show that they neither raise the overflow mark nor clear it;
    // only a read does that.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(layer.input_empty(host_channel));
        EXPECT_EQ(layer.chars_waiting(host_channel), 512);
    }
    EXPECT_EQ(fault_code_of([&] { layer.read_line(host_channel); }), fault_code::buffer_overflow);
    EXPECT_EQ(layer.chars_waiting(host_channel), 512) << "the fault leaves the bytes in the queue";
    EXPECT_EQ(layer.read_line(host_channel), bytes.substr(0, 9));
    // The line took nine bytes and its carriage return, so 512 - 10 = 502 bytes are left, starting
    // at index 10.
    EXPECT_EQ(layer.read_chars(host_channel, 502), bytes.substr(10, 502));
}

// The last 88 of the 600 bytes are lost. The failed read consumes nothing, so repeating the same
// call returns the 512 oldest bytes.
TEST_F(SerialReads, OverflowFailsReadCharsToo) {
    devices.arrive(host_port, numbered(600));
    EXPECT_EQ(fault_code_of([&] { layer.read_chars(host_channel, 512); }),
              fault_code::buffer_overflow);
    EXPECT_EQ(layer.read_chars(host_channel, 512), numbered(512));
}

// The mark belongs to the port and not to a place in the queue: the first read fails although its
// own line, "AB", was received whole. Afterwards the damaged 'C' (0x43) is delivered with bit 7
// set, as 0xC3.
TEST_F(SerialReads, LineErrorFailsTheNextReadThenTheByteComesWithItsTopBitSet) {
    devices.arrive(host_port, "AB\r");
    devices.arrive_with_line_error(host_port, 'C');
    devices.arrive(host_port, "\r");
    EXPECT_EQ(fault_code_of([&] { layer.read_line(host_channel); }), fault_code::device_io_error);
    EXPECT_EQ(layer.read_line(host_channel), "AB");
    EXPECT_EQ(layer.read_line(host_channel), "\xC3");
}

// Each failed read clears one mark only. With both set, two reads fail in turn, the line error
// first and the overflow second, and the third returns the damaged byte that has been at the front
// all along.
TEST_F(SerialReads, LineErrorIsReportedBeforeOverflow) {
    devices.arrive_with_line_error(host_port, 'C');
    devices.arrive(host_port, numbered(600));
    EXPECT_EQ(fault_code_of([&] { layer.read_chars(host_channel, 1); }),
              fault_code::device_io_error);
    EXPECT_EQ(fault_code_of([&] { layer.read_chars(host_channel, 1); }),
              fault_code::buffer_overflow);
    EXPECT_EQ(layer.read_chars(host_channel, 1), "\xC3");
}

// The auxiliary port overflows first, yet the host read succeeds. The mark is still there when the
// auxiliary channel itself is read.
TEST_F(SerialReads, MarksBelongToTheirOwnPort) {
    devices.arrive(aux_port, numbered(600));
    devices.arrive(host_port, "OK\r");
    EXPECT_EQ(layer.read_line(host_channel), "OK");
    EXPECT_EQ(fault_code_of([&] { layer.read_line(aux_channel); }), fault_code::buffer_overflow);
}

// Unlike the overflow and line error marks, a hang-up is not cleared by reporting it. The complete
// line "AB\r" stays in the queue and is still counted, but no read on the host channel returns it.
TEST_F(SerialReads, HangUpFailsEveryLaterRead) {
    devices.arrive(host_port, "AB\r");
    devices.hang_up(host_port);
    EXPECT_FALSE(layer.input_empty(host_channel));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fault_code_of([&] { layer.read_line(host_channel); }),
                  fault_code::device_io_error);
    }
    EXPECT_EQ(layer.chars_waiting(host_channel), 3);
}

// The read already holds "AB" and is waiting for a carriage return when the port goes at tick 40.
// It ends with the fault at that moment and does not return the partial line.
TEST_F(SerialReads, HangUpEndsAWaitingRead) {
    devices.arrive(host_port, "AB");
    devices.hang_up(host_port, 40);
    EXPECT_EQ(fault_code_of([&] { layer.read_line(host_channel); }), fault_code::device_io_error);
    EXPECT_EQ(devices.now(), 40U);
}

// --- The break key and a terminate request during a waiting read -------------------

TEST_F(SerialReads, BreakKeyEndsAWaitingRead) {
    // Without the break at tick 100 the read would finish at tick 200, so the clock tells which of
    // the two events ended it.
    devices.arrive(host_port, "AB");
    devices.press_break(100);
    devices.arrive(host_port, "\r", 200);
    EXPECT_THROW(layer.read_line(host_channel), BreakKey);
    EXPECT_EQ(devices.now(), 100U);
}

// The break key is looked at only when a read has to wait. Here the whole line is queued, so the
// read returns it and the key press stays pending until poll_events raises it.
TEST_F(SerialReads, BreakKeyDoesNotCutShortAReadThatNeedsNoWait) {
    devices.arrive(host_port, "AB\r");
    devices.press_break();
    EXPECT_EQ(layer.read_line(host_channel), "AB");
    EXPECT_THROW(layer.poll_events(), BreakKey);
}

// The auxiliary channel has nothing queued, so the read waits. The request ends it with its own
// exception type and not with a Fault that carries a code.
TEST_F(SerialReads, TerminateRequestEndsAWaitingRead) {
    devices.request_terminate(100);
    EXPECT_THROW(layer.read_chars(aux_channel, 1), TerminateRequest);
    EXPECT_EQ(devices.now(), 100U);
}

// --- wait_for_input -----------------------------------------------------------------

TEST_F(SerialReads, WaitForInputReturnsWhenEitherPortHasAByte) {
    devices.arrive(aux_port, "X", 30);
    devices.arrive(host_port, "Y", 60);
    layer.wait_for_input({host_channel, aux_channel});
    EXPECT_EQ(devices.now(), 30U);
    EXPECT_TRUE(layer.input_empty(host_channel));
    EXPECT_FALSE(layer.input_empty(aux_channel));
}

TEST_F(SerialReads, WaitForInputEndsWithTheBreakKey) {
    devices.press_break(30);
    EXPECT_THROW(layer.wait_for_input({host_channel, aux_channel}), BreakKey);
}

// A host hang-up ends the wait at tick 30, without an exception and long before the auxiliary
// bytes of tick 1000. No byte has come in, so a caller must ask hung_up as well as input_empty to
// learn why the wait ended.
TEST_F(SerialReads, WaitForInputEndsWhenTheHostPortHangsUpAndItsReadIsFault57) {
    devices.hang_up(host_port, 30);
    devices.arrive(aux_port, "late", 1000);
    EXPECT_NO_THROW(layer.wait_for_input({host_channel, aux_channel}));
    EXPECT_EQ(devices.now(), 30U);
    EXPECT_TRUE(layer.hung_up(host_channel));
    EXPECT_TRUE(layer.input_empty(host_channel));
    EXPECT_EQ(fault_code_of([&] { layer.read_line(host_channel); }), fault_code::device_io_error);
}

// The auxiliary port hung up is empty and no fault: the wait goes on for the
// host, a warning says at once that the port went, and only its next read
// faults.
TEST_F(SerialReads, AnAuxiliaryPortThatHangsUpIsAWarningAndFaultsOnlyItsNextRead) {
    devices.hang_up(aux_port, 30);
    devices.arrive(host_port, "late\r", 1000);
    EXPECT_NO_THROW(layer.wait_for_input({host_channel, aux_channel}));
    EXPECT_EQ(devices.now(), 1000U);
    EXPECT_TRUE(layer.hung_up(aux_channel));
    EXPECT_TRUE(layer.input_empty(aux_channel));
    EXPECT_EQ(layer.read_line(host_channel), "late");
    const auto& told = devices.diagnostics();
    // This is an ASSERT because the lines below call back(), which needs at least one entry. The
    // count of one shows that the warning is not repeated while the wait goes on.
    ASSERT_EQ(std::count_if(told.begin(), told.end(),
                            [](const std::string& line) {
                                return line.find("auxiliary port") != std::string::npos;
                            }),
              1);
    EXPECT_TRUE(told.back().starts_with("4 auxiliary port ")) << told.back();
    EXPECT_NE(told.back().find(" hung up or failed"), std::string::npos) << told.back();
    EXPECT_EQ(fault_code_of([&] { layer.read_line(aux_channel); }), fault_code::device_io_error);
}

// The auxiliary port is already gone when the wait begins. That must not keep the host's queued
// line from ending the wait and being read.
TEST_F(SerialReads, WaitForInputLetsBytesWaitingOnAnotherPortBeReadFirst) {
    devices.hang_up(aux_port);
    devices.arrive(host_port, "SCR0\r");
    EXPECT_NO_THROW(layer.wait_for_input({host_channel, aux_channel}));
    EXPECT_EQ(layer.read_line(host_channel), "SCR0");
}

// --- send_line ----------------------------------------------------------------------

struct SendCase {
    const char* name;
    std::string text;
    friend void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }
};

// The ports are opened by SerialReads before each row runs, so a row needs only the text to send.
class SendLine : public SerialReads, public ::testing::WithParamInterface<SendCase> {};

// The carriage return is the only byte added: an empty text sends just that byte, and a text that
// contains CR, LF or NUL gets no translation. The auxiliary port is checked to show that nothing
// went out on the wrong line.
TEST_P(SendLine, SendsTheBytesUnchangedAndOneCarriageReturn) {
    layer.send_line(host_channel, GetParam().text);
    EXPECT_EQ(devices.sent(host_port), GetParam().text + "\r");
    EXPECT_EQ(devices.sent(aux_port), "");
}

INSTANTIATE_TEST_SUITE_P(Table, SendLine,
                         ::testing::Values(SendCase{"EmptyIsALoneCarriageReturn", ""},
                                           SendCase{"Ready", "READY"}, SendCase{"KeyCode", "C"},
                                           SendCase{"ControlAndHighBytes", "\0\n\r\x1a\x80\xff"s},
                                           SendCase{"LongLineIsNotFolded", numbered(600)}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Spells out the terminator as the number 13, so the expected bytes do not depend on an escape
// sequence.
TEST_F(SerialReads, ReadyGoesOutAsSixBytes) {
    layer.send_line(host_channel, "READY");
    EXPECT_EQ(devices.sent(host_port), (std::string{'R', 'E', 'A', 'D', 'Y', 13}));
}

TEST_F(SerialReads, EachChannelSendsOnItsOwnPort) {
    layer.send_line(aux_channel, "AUX");
    layer.send_line(host_channel, "HOST");
    EXPECT_EQ(devices.sent(aux_port), "AUX\r");
    EXPECT_EQ(devices.sent(host_port), "HOST\r");
}

// --- Opening and closing ----------------------------------------------------------------

TEST(ChannelLayerDevices, ASetWithADeviceMissingIsRefused) {
    // Each case takes a fresh copy of the full set and clears one pointer, so the refusal can have
    // only that cause. The constructor throws std::logic_error and not a Fault, which separates a
    // wrongly built program from a failure at run time.
    const MemoryDevices memory;
    Devices without_console = memory.devices();
    without_console.console = nullptr;
    EXPECT_THROW(ChannelLayer{without_console}, std::logic_error);
    Devices without_port = memory.devices();
    without_port.serial[port_index(aux_port)] = nullptr;
    EXPECT_THROW(ChannelLayer{without_port}, std::logic_error);
}

// The log holds the port numbers in the order they were opened, auxiliary port 2 before host port
// 1, as open_ports calls them. Comparing the whole vector also rules out extra device operations.
TEST_F(ChannelLayerTest, TheTwoOptionStringsOpenTheirPorts) {
    open_ports();
    EXPECT_EQ(devices.log(), (std::vector<std::string>{"open 2", "open 1"}));
    EXPECT_TRUE(devices.port_open(host_port));
    EXPECT_TRUE(devices.port_open(aux_port));
}

// The bytes are scripted before the port is open, so opening must start with an empty queue and
// not deliver them late.
TEST_F(ChannelLayerTest, BytesBeforeOpeningAreNotReceived) {
    devices.arrive(host_port, "early\r");
    open_ports();
    EXPECT_TRUE(layer.input_empty(host_channel));
}

// Derives from ChannelLayerTest and not SerialReads, because the host port must still be closed
// when the bad string is tried.
class BadOptions : public ChannelLayerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadOptions, AreFault5AndLeaveTheChannelClosed) {
    EXPECT_EQ(fault_code_of([&] { layer.open_serial_channel(host_channel, GetParam()); }),
              fault_code::illegal_function_call);
    EXPECT_FALSE(devices.port_open(host_port));
    // The query fails in its own right here: a channel that was never opened gives fault 5, which
    // shows that the failed open left nothing half set up.
    EXPECT_EQ(fault_code_of([&] { layer.input_empty(host_channel); }),
              fault_code::illegal_function_call);
}

// The strings are cut short, name another device, or differ from the accepted host string in
// speed, parity, data bits, stop bits or line options. They reach the parser and fail there with
// fault 5, unlike COM3 in the next test, whose settings are well formed.
INSTANTIATE_TEST_SUITE_P(Strings, BadOptions,
                         ::testing::Values("", "COM1", "COM1:", "LPT1:9600,N,8,1",
                                           "COM1:1200,N,8,1,CS0,DS0", "COM1:9600,E,8,1,CS0,DS0",
                                           "COM1:9600,N,7,1,CS0,DS0", "COM1:9600,N,8,2,CS0,DS0",
                                           "COM1:9600,N,8,1,CS1000,DS0", "COM1:9600,N,8,1,RS,CS0",
                                           "COM1:9600,N,8", "COM1:9600,N,8,1,CS"),
                         tp::test::CaseName());

TEST_F(ChannelLayerTest, APortTheMachineCannotHaveIsFault68) {
    EXPECT_EQ(
        fault_code_of([&] { layer.open_serial_channel(host_channel, "COM3:9600,N,8,1,CS0,DS0"); }),
        fault_code::device_unavailable);
}

// The option string is valid, so the fault is 68 and comes from the absent port. Sending on the
// channel afterwards gives fault 5, the answer for a closed channel.
TEST_F(ChannelLayerTest, AMissingPortIsFault68AndLeavesTheChannelClosed) {
    devices.remove_port(aux_port);
    EXPECT_EQ(fault_code_of([&] { layer.open_serial_channel(aux_channel, aux_options); }),
              fault_code::device_unavailable);
    EXPECT_EQ(fault_code_of([&] { layer.send_line(aux_channel, "x"); }),
              fault_code::illegal_function_call);
}

// All three channels are open first, so the one call has to close both ports and the pointing
// device. A later read then fails at once instead of waiting.
TEST_F(ChannelLayerTest, CloseAllChannelsClosesPortsAndDevice) {
    open_all();
    layer.close_all_channels();
    EXPECT_FALSE(devices.port_open(host_port));
    EXPECT_FALSE(devices.port_open(aux_port));
    EXPECT_FALSE(devices.device_is_open());
    EXPECT_EQ(fault_code_of([&] { layer.read_line(host_channel); }),
              fault_code::illegal_function_call);
}

// --- The device channel --------------------------------------------------------------

class DeviceReads : public ChannelLayerTest {
  protected:
    void SetUp() override { open_device(); }
};

// The device channel differs from a serial one here: after a carriage return it reads one more
// byte and discards it if it is a line feed. The second line therefore has no leading line feed.
TEST_F(DeviceReads, LineFeedAfterTheCarriageReturnIsTakenWithIt) {
    devices.device_bytes("0\r\n123,456\r\n");
    EXPECT_EQ(layer.read_line(device_channel), "0");
    EXPECT_EQ(layer.read_line(device_channel), "123,456");
}

// The byte read after a carriage return is held back when it is not a line feed. The first read
// holds B, the second holds the next carriage return, the third finds that one and returns an
// empty line while holding C, and the fourth starts from C.
TEST_F(DeviceReads, AnotherByteAfterTheCarriageReturnIsSavedForTheNextRead) {
    devices.device_bytes("A\rB\r\rC\r\n");
    EXPECT_EQ(layer.read_line(device_channel), "A");
    EXPECT_EQ(layer.read_line(device_channel), "B");
    EXPECT_EQ(layer.read_line(device_channel), "");
    EXPECT_EQ(layer.read_line(device_channel), "C");
}

// This is the price of reading one byte past the carriage return: the line is complete at once,
// but the read returns only at tick 90, when the next byte can be examined.
TEST_F(DeviceReads, ALoneCarriageReturnReturnsOnlyWhenTheNextByteArrives) {
    devices.device_bytes("0\r");
    devices.device_bytes("\n", 90);
    EXPECT_EQ(layer.read_line(device_channel), "0");
    EXPECT_EQ(devices.now(), 90U);
}

// The NUL is dropped and the carriage return after a line feed is data, as on a serial channel.
// Only the last carriage return, with its line feed, ends the line.
TEST_F(DeviceReads, NulIsDroppedAndLineFeedCarriageReturnIsKept) {
    devices.device_bytes("A\0\n\rB\r\n"s);
    EXPECT_EQ(layer.read_line(device_channel), "A\n\rB");
}

TEST_F(DeviceReads, EndBeforeTheFirstByteIsFault62) {
    devices.device_end();
    EXPECT_EQ(fault_code_of([&] { layer.read_line(device_channel); }), fault_code::input_past_end);
}

// Bytes already collected are returned as a line although no carriage return came. The end is
// reported by the following read, which has nothing to return.
TEST_F(DeviceReads, EndInsideALineReturnsWhatWasCollected) {
    devices.device_bytes("AB");
    devices.device_end();
    EXPECT_EQ(layer.read_line(device_channel), "AB");
    EXPECT_EQ(fault_code_of([&] { layer.read_line(device_channel); }), fault_code::input_past_end);
}

// The first read meets the end while looking past the carriage return and still returns "A". The
// end is then remembered: the bytes of tick 100 are never delivered, and each later read gives
// fault 62.
TEST_F(DeviceReads, EndIsForGood) {
    devices.device_bytes("A\r");
    devices.device_end();
    devices.device_bytes("B\r\n", 100);
    EXPECT_EQ(layer.read_line(device_channel), "A");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(fault_code_of([&] { layer.read_line(device_channel); }),
                  fault_code::input_past_end);
    }
}

// A failure is not treated like an end: the "12" already collected is not returned as a line, and
// the read faults with 57.
TEST_F(DeviceReads, AFailingReadIsFault57) {
    devices.device_bytes("12");
    devices.device_failure(10);
    EXPECT_EQ(fault_code_of([&] { layer.read_line(device_channel); }), fault_code::device_io_error);
}

TEST_F(DeviceReads, ChannelLengthIsOneWithoutAskingTheDevice) {
    // Nothing is scripted, so a read of the device would end the script.
    EXPECT_EQ(layer.channel_length(device_channel), 1);
    // The answer is still 1 with three bytes ready, so it is not a byte count. The read afterwards
    // shows that asking took nothing from the device.
    devices.device_bytes("0\r\n");
    EXPECT_EQ(layer.channel_length(device_channel), 1);
    EXPECT_EQ(layer.read_line(device_channel), "0");
}

// A serial read that waits is ended by the break key, but a device read is not: it goes on past
// tick 50 to the touch at tick 100. The press is kept for poll_events, which raises it once and
// clears it.
TEST_F(DeviceReads, BreakKeyDoesNotCutShortADeviceReadAndIsSeenAtTheNextBoundary) {
    devices.press_break(50);
    devices.touch("0", 100);
    EXPECT_EQ(layer.read_line(device_channel), "0");
    EXPECT_EQ(devices.now(), 100U);
    EXPECT_THROW(layer.poll_events(), BreakKey);
    EXPECT_NO_THROW(layer.poll_events()) << "one press is one break";
}

// A terminate request, unlike the break key, does end a device read that is waiting.
TEST_F(DeviceReads, TerminateRequestEndsADeviceRead) {
    devices.request_terminate(50);
    EXPECT_THROW(layer.read_line(device_channel), TerminateRequest);
}

// While the device read waits until tick 100, both ports must go on filling their queues. The
// auxiliary line is complete afterwards, and the host's 600 bytes have overflowed its queue,
// leaving 512 bytes and the mark.
TEST_F(DeviceReads, SerialReceivingGoesOnWhileADeviceReadWaits) {
    open_ports();
    devices.arrive(aux_port, "12345678\r", 20);
    devices.arrive(host_port, numbered(600), 40);
    devices.touch("0", 100);
    EXPECT_EQ(layer.read_line(device_channel), "0");
    EXPECT_EQ(layer.read_line(aux_channel), "12345678");
    EXPECT_EQ(layer.chars_waiting(host_channel), 512);
    EXPECT_EQ(fault_code_of([&] { layer.read_line(host_channel); }), fault_code::buffer_overflow);
}

} // namespace
} // namespace tp::testing
