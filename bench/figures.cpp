/*
 * Takes the benchmark's figures: relay, key and screen latency, text throughput, idle CPU,
 * start-up time and peak memory, for the terminal and, in most cases, a peer beside it. A
 * measurement starts its own processes, drives them through pseudo-terminals and a touch input,
 * and adds rows to the shared `Report`; an exception becomes an entry in the report's failures, so
 * the next figure can still run. Latency subjects are sampled in turn by one common loop. The
 * relay, key and text measurements also raise the peaks in a shared `Footprint`, so that is
 * reported after they have run.
 */
#include "bench/figures.hpp"

#include "tp_test/files.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace bench {

namespace {

using namespace std::chrono_literals;

// Bounds the waits for an answer, so that a subject that stays silent fails its figure instead of
// hanging the bench.
constexpr auto answer_deadline = 3s;
// Into how many turns a subject's samples are split; more blocks spread a slow spell more evenly
// over the subjects.
constexpr int blocks = 8;
// Samples taken and thrown away per subject before the recorded ones.
constexpr int warm_up = 20;
// The pause after a sample. It lies outside the timed span and lets the subject settle back into
// its wait.
constexpr std::int64_t pace_us = 1000;

// After a relayed message the terminal waits for the host's next line, and
// dispatches one more: two lines that are screen commands doing nothing.
constexpr std::string_view quiet_answer = "SCR12\rSCR12\r";
// A touch on the cell of key "1" (X 003-010, Y 005-009) and the release.
constexpr std::string_view touch_report = "T 005 007\r\n";
// Sent ahead of a timed touch, and on the text screen as the input that brings the acknowledge
// button's answer.
constexpr std::string_view release_report = "0\r\n";

double us_since(std::int64_t start_ns, std::int64_t end_ns) {
    return static_cast<double>(end_ns - start_ns) / 1000.0;
}

// `sample` is given the sample's number, negative during warm-up, and returns a time in
// microseconds. The functions stored here hold references to running programs, which therefore
// have to outlive the sampling.
struct LatencySubject {
    std::string name;
    std::function<double(int)> sample;
    Latencies latencies{};
};

// Samples every subject in turn, block by block, so that a slow spell of
// the machine falls on all of them alike.
void run_interleaved(std::vector<LatencySubject>& subjects, int count) {
    for (auto& subject : subjects) {
        for (int i = 0; i < warm_up; ++i) {
            // Warm-up numbers run from -1 down to -20, apart from the recorded ones that start at
            // 0, and the results are dropped.
            subject.sample(-1 - i);
            sleep_us(pace_us);
        }
    }
    // Rounds up, so the samples taken can exceed `count`: 100 asked for gives 13 per block and 104
    // in all. The notes in the report therefore use the size of the recorded list.
    const int per_block = (count + blocks - 1) / blocks;
    for (int block = 0; block < blocks; ++block) {
        for (auto& subject : subjects) {
            for (int i = 0; i < per_block; ++i) {
                // Numbers run on across blocks: with 13 per block, block 1 begins at 13.
                // Successive messages thus differ, and a late answer to an earlier one is noticed.
                subject.latencies.us.push_back(subject.sample(block * per_block + i));
                sleep_us(pace_us);
            }
        }
    }
}

// A file that cannot be looked at counts as empty; no error is raised.
long long read_file_size(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// Eight characters for the numbers used here: 42 gives "R0000042". Warm-up numbers count down from
// the top, -1 giving "R9999998", so they stay clear of the recorded messages.
std::string message(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "R%07d", n < 0 ? 9999999 + n : n);
    return text;
}

// Both texts are compared without the end character the caller read up to. A mismatch throws,
// which ends the whole figure, since a time for a wrong answer would mean nothing.
void expect(const std::string& got, std::string_view wanted, const char* what) {
    if (got != wanted) {
        throw BenchError(std::string(what) + ": got \"" + got + "\", expected \"" +
                         std::string(wanted) + "\"");
    }
}

// The peers of a latency figure, each sampled in turn with the terminal.
struct LatencyPeers {
    // The members refer to elements of the caller's list of subjects, so that list must not grow
    // while this is in use.
    const LatencySubject& floor;
    const LatencySubject& poll;
    // Null when no socat program was given; its rows are then left out.
    const LatencySubject* socat;
    // The largest ratio allowed to socat's p50, chosen by the caller: 1.0 for relayed lines, 1.25
    // for keys.
    double socat_limit;
};

// The latency rows: p50 against the design floor and both peers, p99
// against the poll relay (the target) and against the floor and socat (for
// the record).
void add_latency_rows(Report& report, const std::string& what, const LatencySubject& ours,
                      const LatencyPeers& peers) {
    const LatencySubject& poll = peers.poll;
    const LatencySubject* socat = peers.socat;
    const double p50 = ours.latencies.percentile(0.5);
    const double p99 = ours.latencies.percentile(0.99);
    const std::string samples = std::to_string(ours.latencies.us.size()) + " samples each";
    // A limit of 1.1 on the ratio means that with a floor of 50 us the terminal may take up to 55
    // us.
    report.add({.name = what + " p50 vs design floor",
                .unit = "us",
                .ours = p50,
                .peer = peers.floor.latencies.percentile(0.5),
                .peer_name = "design floor",
                .target = Target::ratio_at_most,
                .limit = 1.1});
    if (socat != nullptr) {
        report.add({.name = what + " p50 vs socat",
                    .unit = "us",
                    .ours = p50,
                    .peer = socat->latencies.percentile(0.5),
                    .peer_name = "socat",
                    .target = Target::ratio_at_most,
                    .limit = peers.socat_limit});
    }
    report.add({.name = what + " p50 vs poll relay",
                .unit = "us",
                .ours = p50,
                .peer = poll.latencies.percentile(0.5),
                .peer_name = "poll relay",
                .target = Target::ratio_at_most,
                .limit = 1.25,
                .note = samples});
    report.add({.name = what + " p99 vs poll relay",
                .unit = "us",
                .ours = p99,
                .peer = poll.latencies.percentile(0.99),
                .peer_name = "poll relay",
                .target = Target::ratio_at_most,
                .limit = 1.5});
    // Neither a target nor a limit is set on this row, so it names only the two values.
    report.add({.name = what + " p99 vs design floor",
                .unit = "us",
                .ours = p99,
                .peer = peers.floor.latencies.percentile(0.99),
                .peer_name = "design floor"});
    if (socat != nullptr) {
        report.add({.name = what + " p99 vs socat",
                    .unit = "us",
                    .ours = p99,
                    .peer = socat->latencies.percentile(0.99),
                    .peer_name = "socat"});
    }
}

// Runs one figure and turns an exception into a line of the report's failures. Rows that the body
// added before it threw stay in the report.
template <typename Body> void guarded(Report& report, const char* figure, Body body) {
    try {
        body();
    } catch (const std::exception& error) {
        report.failures.push_back(std::string(figure) + ": " + error.what());
    }
}

// The design floor first, then the relays.
std::vector<PeerRun::Kind> peer_kinds(const Programs& programs) {
    // The order is relied on: callers put the terminal at index 0, then read the floor at 1, the
    // poll relay at 2 and socat, if there, at 3.
    std::vector<PeerRun::Kind> kinds = {PeerRun::Kind::design_floor, PeerRun::Kind::poll_relay};
    if (!programs.socat.empty()) {
        kinds.push_back(PeerRun::Kind::socat);
    }
    return kinds;
}

// Raises the peer's peak to this process's if it is higher, so the footprint ends up with the
// largest seen over all figures. The design floor has no slot. It reads from the peer's process,
// so it comes before the peer is destroyed.
void note_peer_footprint(PeerRun& peer, Footprint& footprint) {
    if (peer.kind == PeerRun::Kind::design_floor) {
        return;
    }
    long& slot =
        peer.kind == PeerRun::Kind::poll_relay ? footprint.poll_relay_kib : footprint.socat_kib;
    slot = std::max(slot, peer.process().peak_rss_kib());
}

// The design floor sends the key code for a touch and nothing for the
// release, as the terminal does.
double floor_key_sample(PeerRun& floor) {
    // The floor answers nothing to a release, so there is no reply to wait for. That it took the
    // report shows in the empty input, and that it is back in its wait in the main thread's
    // sleeping state 'S'.
    floor.work.point.write(release_report);
    wait_until(
        [&] {
            return floor.work.point.unread() == 0 && floor.process().main_thread_state() == 'S';
        },
        answer_deadline, "the design floor to wait for a touch");
    // The clock is read just before the write and again right after the answer; checking the text
    // and sending the host's answer stay outside the span.
    const std::int64_t start = now_ns();
    floor.work.point.write(touch_report);
    const std::string got = floor.host.read_through('\r', answer_deadline);
    const std::int64_t end = now_ns();
    expect(got, "1", "key code from the design floor");
    floor.host.write(quiet_answer);
    return us_since(start, end);
}

// Relayed by peers as it is: the release report, then the touch report.
double peer_key_sample(PeerRun& peer) {
    if (peer.kind == PeerRun::Kind::design_floor) {
        return floor_key_sample(peer);
    }
    // The release comes through the peer as a line and has to be read off first, or it would be
    // taken for the answer to the touch.
    peer.work.point.write(release_report);
    peer.host.read_through('\n', answer_deadline);
    // The peer can still be running just after its output arrives. Waiting for it to sleep makes
    // the timed span start from a blocked wait, as it does for the terminal.
    wait_until([&] { return peer.process().main_thread_state() == 'S'; }, answer_deadline,
               "the peer to wait");
    const std::int64_t start = now_ns();
    peer.work.point.write(touch_report);
    const std::string got = peer.host.read_through('\n', answer_deadline);
    const std::int64_t end = now_ns();
    // Only the line feed is cut from the expected text, so the carriage return before it must have
    // come through as well.
    expect(got, touch_report.substr(0, touch_report.size() - 1), "touch report through the peer");
    return us_since(start, end);
}

} // namespace

// Times a line from its write on the auxiliary port until its carriage return has been read on the
// host port, for the terminal and the peers alike.
void measure_relay(const Programs& programs, const Plan& plan, Report& report,
                   Footprint& footprint) {
    guarded(report, "relay latency", [&] {
        TerminalRun ours(programs);
        ours.start();
        // The sampling functions keep references to the peers. Holding each peer through a pointer
        // leaves it at the same address when this vector grows.
        std::vector<std::unique_ptr<PeerRun>> peers;
        std::vector<LatencySubject> subjects;
        subjects.push_back({"touchpanel", [&](int n) {
                                const std::string line = message(n);
                                const std::int64_t start = now_ns();
                                ours.auxiliary.write(line + "\r");
                                const std::string got =
                                    ours.host.read_through('\r', answer_deadline);
                                const std::int64_t end = now_ns();
                                expect(got, line, "relayed message");
                                // Sent after the end time is taken. Without it the terminal would
                                // still be waiting for the host's line when the next message
                                // arrives.
                                ours.host.write(quiet_answer);
                                return us_since(start, end);
                            }});
        for (const PeerRun::Kind kind : peer_kinds(programs)) {
            peers.push_back(std::make_unique<PeerRun>(programs, kind, false));
            PeerRun& peer = *peers.back();
            peer.start();
            subjects.push_back({PeerRun::name(kind), [&peer](int n) {
                                    const std::string line = message(n);
                                    const std::int64_t start = now_ns();
                                    peer.auxiliary.write(line + "\r");
                                    const std::string got =
                                        peer.host.read_through('\r', answer_deadline);
                                    const std::int64_t end = now_ns();
                                    expect(got, line, "relayed message");
                                    // The floor takes the host's answer as
                                    // the terminal does.
                                    if (peer.kind == PeerRun::Kind::design_floor) {
                                        peer.host.write(quiet_answer);
                                    }
                                    return us_since(start, end);
                                }});
        }
        // All subjects are already running at this point, so their start-up is in no sample and
        // they share the machine for the whole run.
        run_interleaved(subjects, plan.relay_lines);
        // Peak memory is read while the processes still exist; they end when this body is left.
        footprint.ours_kib = std::max(footprint.ours_kib, ours.process().peak_rss_kib());
        for (auto& peer : peers) {
            note_peer_footprint(*peer, footprint);
        }
        // The list of subjects is complete by now, so references and the pointer into it stay
        // valid.
        add_latency_rows(
            report, "relay latency", subjects[0],
            {subjects[1], subjects[2], subjects.size() > 3 ? &subjects[3] : nullptr, 1.0});
    });
}

// Runs two terminals side by side that differ only in the trace variable, so the ratio of their
// latencies is what tracing costs.
void measure_trace_cost(const Programs& programs, const Plan& plan, Report& report) {
    guarded(report, "trace cost", [&] {
        TerminalRun traced(programs);
        const std::string trace_path = traced.work.dir.path() + "/trace";
        // Has to be set before `start()`, since a process gets its environment when it is
        // launched.
        traced.extra_environment["TOUCHPANEL_TRACE"] = trace_path;
        traced.start();
        TerminalRun plain(programs);
        plain.start();
        const auto relay_sample = [](TerminalRun& run) {
            // The returned function keeps a reference to `run`, not a copy; both terminals are
            // declared before the subjects and outlive them.
            return [&run](int n) {
                const std::string line = message(n);
                const std::int64_t start = now_ns();
                run.auxiliary.write(line + "\r");
                const std::string got = run.host.read_through('\r', answer_deadline);
                const std::int64_t end = now_ns();
                expect(got, line, "relayed message");
                run.host.write(quiet_answer);
                return us_since(start, end);
            };
        };
        std::vector<LatencySubject> subjects;
        subjects.push_back({"traced", relay_sample(traced)});
        subjects.push_back({"untraced", relay_sample(plain)});
        run_interleaved(subjects, plan.relay_lines);
        const std::string samples =
            std::to_string(subjects[0].latencies.us.size()) + " samples each";
        report.add({.name = "relay latency, trace on, p50 vs off",
                    .unit = "us",
                    .ours = subjects[0].latencies.percentile(0.5),
                    .peer = subjects[1].latencies.percentile(0.5),
                    .peer_name = "trace off",
                    .target = Target::ratio_at_most,
                    .limit = 1.25,
                    .note = samples});
        report.add({.name = "relay latency, trace on, p99 vs off",
                    .unit = "us",
                    .ours = subjects[0].latencies.percentile(0.99),
                    .peer = subjects[1].latencies.percentile(0.99),
                    .peer_name = "trace off"});
        // Per relay: the message in and out and the host's two answers in
        // (SCR12 runs no screen).
        const double bytes = static_cast<double>(read_file_size(trace_path));
        // The warm-up relays are in the trace file too, so they belong in the divisor: 2000
        // recorded samples mean 2020 relays.
        const double relays = static_cast<double>(subjects[0].latencies.us.size() + warm_up);
        // Has neither peer nor target; the row only records the size.
        report.add({.name = "trace written per relay",
                    .unit = "bytes",
                    .ours = bytes / relays,
                    .note = "the message in and out, the host's two answers in"});
    });
}

// Times a touch from the report's write until the key code has been read on the host port. Plain
// relays have no keypad, so for them the touch report itself coming through is the answer.
void measure_keys(const Programs& programs, const Plan& plan, Report& report,
                  Footprint& footprint) {
    guarded(report, "key latency", [&] {
        TerminalRun ours(programs);
        ours.start();
        std::vector<std::unique_ptr<PeerRun>> peers;
        std::vector<LatencySubject> subjects;
        subjects.push_back({"touchpanel", [&](int) {
                                // A prompt, its screen, and the full keypad waiting in
                                // its touch read after the release.
                                ours.host.write("SCR1\rP\r");
                                // Both stamps are taken off the log, here and in the other
                                // figures, so that the next sample does not read one left over
                                // from this screen.
                                ours.work.pop_log.next('S');
                                ours.work.pop_log.next('E');
                                ours.work.point.write(release_report);
                                // The touch is only sent once the release has been consumed and
                                // the main thread sleeps; otherwise the time would include the
                                // rest of the keypad's setting up.
                                wait_until(
                                    [&] {
                                        return ours.work.point.unread() == 0 &&
                                               ours.process().main_thread_state() == 'S';
                                    },
                                    answer_deadline, "the keypad to wait for a touch");
                                const std::int64_t start = now_ns();
                                ours.work.point.write(touch_report);
                                const std::string got =
                                    ours.host.read_through('\r', answer_deadline);
                                const std::int64_t end = now_ns();
                                expect(got, "1", "key code");
                                // Gives the terminal the host's lines it waits for after a key
                                // code, so that the next sample's prompt finds it ready.
                                ours.host.write(quiet_answer);
                                return us_since(start, end);
                            }});
        for (const PeerRun::Kind kind : peer_kinds(programs)) {
            peers.push_back(std::make_unique<PeerRun>(programs, kind, true));
            PeerRun& peer = *peers.back();
            peer.start();
            subjects.push_back(
                {PeerRun::name(kind), [&peer](int) { return peer_key_sample(peer); }});
        }
        // A key sample includes a whole screen run outside its timed span, so this figure has a
        // sample count of its own, `plan.keys`.
        run_interleaved(subjects, plan.keys);
        footprint.ours_kib = std::max(footprint.ours_kib, ours.process().peak_rss_kib());
        for (auto& peer : peers) {
            note_peer_footprint(*peer, footprint);
        }
        add_latency_rows(
            report, "key latency", subjects[0],
            {subjects[1], subjects[2], subjects.size() > 3 ? &subjects[3] : nullptr, 1.25});
    });
}

// Times the way from the host's command to the first moment of the POP it starts. The peer is a
// shell started directly by the bench with the same command, the least that starting a screen this
// way costs.
void measure_screens(const Programs& programs, const Plan& plan, Report& report) {
    guarded(report, "screen latency", [&] {
        TerminalRun ours(programs);
        ours.start();
        // A workspace of its own gives the bare spawn its own stamp log, so its stamps cannot mix
        // with the terminal's.
        Workspace bare(programs);
        SpawnOptions spawn;
        spawn.argv = {"/bin/sh", "-c", "POP SCR0"};
        spawn.environment = bare.environment();
        spawn.cwd = bare.dir.path();
        std::vector<LatencySubject> subjects;
        subjects.push_back({"touchpanel", [&](int) {
                                const std::int64_t start = now_ns();
                                ours.host.write("SCR0\r");
                                // The end of the span is the time POP took as it began, carried in
                                // the stamp, so the time the bench needs to read the log is not
                                // counted.
                                const std::int64_t started = ours.work.pop_log.next('S');
                                ours.work.pop_log.next('E');
                                // The ports are suspended until the command is over.
                                ours.wait_ports_listening();
                                return us_since(start, started);
                            }});
        subjects.push_back({"bare spawn", [&](int) {
                                const std::int64_t start = now_ns();
                                // Creating the process is inside the timed span, because the
                                // terminal too has to start one for its screen.
                                Process shell(spawn);
                                const std::int64_t started = bare.pop_log.next('S');
                                bare.pop_log.next('E');
                                // Waits for the shell to be gone, so that its exit does not run
                                // into the next sample.
                                shell.wait();
                                return us_since(start, started);
                            }});
        run_interleaved(subjects, plan.screens);
        report.add({.name = "screen latency p50",
                    .unit = "us",
                    .ours = subjects[0].latencies.percentile(0.5),
                    .peer = subjects[1].latencies.percentile(0.5),
                    .peer_name = "bare spawn",
                    .target = Target::ratio_at_most,
                    .limit = 1.2,
                    .note = std::to_string(subjects[0].latencies.us.size()) + " samples each"});
        report.add({.name = "screen latency p99",
                    .unit = "us",
                    .ours = subjects[0].latencies.percentile(0.99),
                    .peer = subjects[1].latencies.percentile(0.99),
                    .peer_name = "bare spawn"});
    });
}

// Times a full screen, from the command until the ports listen again, with the shipped screen
// really drawn. The rows have no peer and no target.
void measure_ports_back(const Programs& programs, const Plan& plan, Report& report) {
    guarded(report, "ports open again after a screen", [&] {
        TerminalRun ours(programs);
        // POP stamps the command's start, then the real pop draws the
        // shipped screen, as on a kiosk.
        const std::string pop = ours.work.bin_dir + "/POP";
        // The workspace's own POP makes way for a script under the same name, which runs the
        // stamping program first and then becomes the real pop through exec.
        std::filesystem::remove(pop);
        tp::test::write_file(pop,
                             "#!/bin/sh\n" + tp::test::shell_quote(programs.bench_pop) +
                                 "\nPOP_SCREENS=" + tp::test::shell_quote(programs.screens_dir) +
                                 " exec " + tp::test::shell_quote(programs.pop) + " \"$@\"\n",
                             tp::test::FileMode::executable);
        ours.start();
        Latencies back;
        // Rounds -20 to -1 are the warm-up: they run in full but are not recorded.
        for (int i = -warm_up; i < plan.screens; ++i) {
            const std::int64_t start = now_ns();
            ours.host.write("SCR0\r");
            ours.work.pop_log.next('S');
            // Here 'E' marks only the end of the stamping program; the real pop draws after it.
            // The wait for the ports is therefore what ends the span.
            ours.work.pop_log.next('E');
            ours.wait_ports_listening();
            if (i >= 0) {
                back.us.push_back(us_since(start, now_ns()));
            }
            sleep_us(pace_us);
        }
        const std::string note = std::to_string(back.us.size()) + " SCR0 commands, real pop";
        report.add({.name = "ports open again after a screen p50",
                    .unit = "us",
                    .ours = back.percentile(0.5),
                    .note = note});
        report.add({.name = "ports open again after a screen p99",
                    .unit = "us",
                    .ours = back.percentile(0.99),
                    .note = note});
    });
}

namespace {

// Host text as a host sends it: lines of words ended by CR LF.
std::string host_text() {
    std::string text;
    // Stops at the first whole line that reaches 65536 bytes. A line is 65 bytes as long as its
    // number fits six digits, so 1009 lines make 65585 bytes.
    for (int line = 0; text.size() < 65536; ++line) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer,
                      "Line %06d of the host's text, shown on the operator's screen.\r\n", line);
        text += buffer;
    }
    return text;
}

// The outcome of one stream. `why` is empty when the text was taken and says otherwise what went
// wrong.
struct StreamResult {
    double rate = 0; // bytes per second actually sent
    // Set only when the terminal answers READY after the text; having sent all of it is not
    // enough.
    bool taken = false;
    std::string why{};
};

// Sends `rate` bytes per second in small paced writes for `seconds`. After a
// delay of the sender's own (preempted on a busy machine) the schedule starts
// afresh rather than catching up in a burst: a burst of more than the queue
// holds would overflow it whatever the terminal's speed.
StreamResult stream_text(TerminalRun& run, double rate, double seconds) {
    static const std::string text = host_text();
    constexpr std::size_t chunk = 128;
    // The time one chunk may take at the wanted rate: 128 bytes at 5,000,000 B/s is 25,600 ns.
    const auto interval_ns = static_cast<std::int64_t>(static_cast<double>(chunk) * 1e9 / rate);
    const std::int64_t start = now_ns();
    const std::int64_t end = start + static_cast<std::int64_t>(seconds * 1e9);
    std::int64_t due = start;
    std::int64_t blocked_since = 0;
    std::size_t offset = 0;
    std::uint64_t sent = 0;
    StreamResult result;
    for (std::uint64_t writes = 0;; ++writes) {
        std::int64_t now = now_ns();
        // Spins on the clock instead of sleeping, since at these rates the gap is some
        // microseconds, and waking from a sleep can take longer than that.
        while (now < due) {
            now = now_ns();
        }
        if (now >= end) {
            break;
        }
        // Less than one interval of delay is made up by the next writes; beyond that the lost time
        // is given up, and the rate reported falls accordingly.
        if (now - due > interval_ns) {
            due = now;
        }
        const ssize_t put = ::write(run.host.master(), text.data() + offset, chunk);
        if (put > 0) {
            // Wrapping at the text's size less one chunk keeps the next 128 bytes inside the text
            // wherever the offset lands.
            offset = (offset + static_cast<std::size_t>(put)) % (text.size() - chunk);
            sent += static_cast<std::uint64_t>(put);
            // The schedule moves by what was really taken: a write of 64 of the 128 bytes moves it
            // half an interval, so short writes do not lower the pace.
            due += interval_ns * put / static_cast<ssize_t>(chunk);
            blocked_since = 0;
        } else if (put < 0 && errno == EAGAIN) {
            // Keeps the time of the first refusal in a row; a write that gets through clears it.
            // After 50 ms without room the terminal counts as stuck.
            blocked_since = blocked_since == 0 ? now : blocked_since;
            if (now - blocked_since > 50'000'000) {
                result.why = "the terminal stopped taking host text";
                break;
            }
        }
        // Looked at on one pass in 1024, refused writes included, so that the check seldom
        // disturbs the pacing.
        if (writes % 1024 == 0 && !run.host.programmed()) {
            result.why = "the terminal closed its ports (receive overflow)";
            break;
        }
    }
    // Worked out from the bytes sent and the time elapsed, so it can be below the rate asked for.
    result.rate = static_cast<double>(sent) * 1e9 / static_cast<double>(now_ns() - start);
    if (!result.why.empty()) {
        return result;
    }
    // Let the last chunk be taken, then end the text after a pause: the
    // acknowledge button's "READY" means every chunk was taken.
    sleep_us(100'000);
    run.host.write("\x04");
    run.work.point.write(release_report);
    // A missing answer is one of the outcomes sought here. The exception is turned into a reason,
    // so the search over rates goes on instead of the figure failing.
    try {
        const std::string answer = run.host.read_through('\r', answer_deadline);
        result.taken = answer == "READY";
        result.why = result.taken ? "" : "answered \"" + answer + "\"";
    } catch (const BenchError&) {
        result.why = "no READY after the text (receive overflow)";
    }
    return result;
}

// A started terminal shows SCR3, answers READY and waits for host text.
void show_text_screen(TerminalRun& run) {
    // The first READY is read off here; a READY seen after the text can then only be the answer to
    // the acknowledge button. The text starts once the terminal sleeps in its wait.
    run.start();
    run.host.write("SCR3\r");
    run.work.pop_log.next('S');
    run.work.pop_log.next('E');
    expect(run.host.read_through('\r', answer_deadline), "READY", "text dialog");
    run.wait_asleep();
}

// Uses a new terminal per attempt, so that an overflow in one cannot affect the next.
StreamResult text_attempt(const Programs& programs, double rate, double seconds,
                          Footprint& footprint) {
    TerminalRun run(programs);
    show_text_screen(run);
    StreamResult result = stream_text(run, rate, seconds);
    footprint.ours_kib = std::max(footprint.ours_kib, run.process().peak_rss_kib());
    sleep_us(100'000); // for the error report to be drawn
    if (!result.taken) {
        // Adds what the console shows to the reason, when it shows a fault at all.
        if (const std::string fault = run.console.fault_shown(); !fault.empty()) {
            result.why += ": the screen shows " + fault;
        }
    }
    return result;
}

} // namespace

void measure_text_rate(const Programs& programs, const Plan& plan, Report& report,
                       Footprint& footprint) {
    guarded(report, "sustained text rate", [&] {
        // A 9600-bit/s line carries 960 bytes a second, at ten bits to a byte with the start and
        // stop bits.
        constexpr double line_rate = 960;
        constexpr double target = 5e6;
        // From the target upwards while it holds, else downwards until it
        // holds; an attempt that overflows ends within moments.
        double rate = plan.text_first_rate;
        double best = 0;
        std::string last_failure;
        // If 5 MB/s holds, 10 is tried, then 20, until one fails. If 5 fails and 2.5 holds, 5 is
        // tried once more, and a second failure ends the search. The number of attempts bounds it
        // either way.
        for (int attempt = 0; attempt < plan.text_attempts; ++attempt) {
            const StreamResult result = text_attempt(programs, rate, plan.text_seconds, footprint);
            if (result.taken) {
                // Records the rate really reached, not the one asked for.
                best = std::max(best, result.rate);
                rate *= 2;
                continue;
            }
            char rate_text[32];
            std::snprintf(rate_text, sizeof rate_text, "%.0f", rate);
            last_failure = std::string("at ") + rate_text + " B/s " + result.why;
            // A failure after a success ends the search; before one it only lowers the rate.
            if (best > 0) {
                break;
            }
            rate /= 2;
        }
        // When no rate held, the row is still added with 0, and its note tells of the last
        // failure.
        report.add({.name = "sustained text rate",
                    .unit = "B/s",
                    .ours = best,
                    .peer = line_rate,
                    .peer_name = "9600-bit/s line",
                    .target = Target::at_least,
                    .limit = target,
                    .note = last_failure});
    });
}

namespace {

// The bulk text: host text of `size` bytes ending in a line of the console's
// end mark.
std::string bulk_text(std::size_t size) {
    static const std::string text = host_text();
    std::string bulk;
    bulk.reserve(size + 64);
    while (bulk.size() < size) {
        // Repeats the text and cuts the last piece to fit: 100,000 bytes are one full text of
        // 65,585 and 34,415 more.
        bulk.append(text, 0, std::min(text.size(), size - bulk.size()));
    }
    // The cut can fall in the middle of a line, so a line end goes first to give the mark a line
    // to itself.
    bulk += "\r\n";
    bulk += Console::end_mark;
    bulk += "\r\n";
    return bulk;
}

// What one transfer gave; the medians later pick one of the two fields at a time.
struct BulkResult {
    double rate = 0; // bytes per second
    double busy = 0; // the reader's CPU time, % of the transfer's
};

// Writes `bulk` to the host port as fast as the pseudo-terminal takes it;
// the bytes per second from the first write until `console` has drawn the
// end mark, and the CPU share of `reader` meanwhile.
BulkResult send_bulk(Pty& host, const Console& console, const std::string& bulk,
                     const Process& reader) {
    // Counted before the first byte, so that the wait at the end looks for a new mark and not one
    // drawn earlier.
    const std::uint64_t marks = console.end_marks();
    const std::int64_t cpu_before = reader.cpu_ns();
    const std::int64_t start = now_ns();
    std::size_t sent = 0;
    std::int64_t progress = start;
    while (sent < bulk.size()) {
        // Waits up to 100 ms for room so that the bench does not spin against the reader. The
        // result is not needed, because the write tells whether there was room.
        pollfd room{host.master(), POLLOUT, 0};
        ::poll(&room, 1, 100);
        const ssize_t put = ::write(host.master(), bulk.data() + sent,
                                    std::min<std::size_t>(bulk.size() - sent, 4096));
        const std::int64_t now = now_ns();
        if (put > 0) {
            sent += static_cast<std::size_t>(put);
            progress = now;
        } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
            // A full or interrupted write is tried again; other errors end the transfer at once.
            throw BenchError("the host port refused text");
        } else if (now - progress > 2'000'000'000) {
            throw BenchError("the host text was not taken for 2 s");
        }
    }
    // The clock runs until the mark is drawn, not just until the last byte is written, so text
    // still queued is not counted as done.
    wait_until([&] { return console.end_marks() > marks; }, answer_deadline,
               "the last line of the bulk text to be drawn");
    const auto took = static_cast<double>(now_ns() - start);
    return {.rate = static_cast<double>(bulk.size()) * 1e9 / took,
            .busy = 100.0 * static_cast<double>(reader.cpu_ns() - cpu_before) / took};
}

// One terminal showing SCR3 takes the bulk text; the acknowledge button's
// "READY" after it says that no byte was lost to an overflow.
BulkResult terminal_bulk(const Programs& programs, const std::string& bulk, Footprint& footprint) {
    TerminalRun run(programs);
    show_text_screen(run);
    const BulkResult result = send_bulk(run.host, run.console, bulk, run.process());
    footprint.ours_kib = std::max(footprint.ours_kib, run.process().peak_rss_kib());
    run.host.write("\x04");
    run.work.point.write(release_report);
    std::string answer;
    try {
        answer = run.host.read_through('\r', answer_deadline);
    } catch (const BenchError&) {
        answer = "nothing";
    }
    if (answer != "READY") {
        const std::string fault = run.console.fault_shown();
        throw BenchError("after the bulk text the terminal answered " + answer +
                         (fault.empty() ? "" : ", the screen shows " + fault));
    }
    return result;
}

} // namespace

void measure_bulk_text(const Programs& programs, const Plan& plan, Report& report,
                       Footprint& footprint) {
    guarded(report, "bulk text", [&] {
        const std::string bulk = bulk_text(plan.bulk_bytes);
        // Rounds in turn, so that a slow spell falls on both alike, and a
        // fresh peer each round as the terminal is, so that where one
        // process happened to land does not decide the peer's figure.
        std::vector<BulkResult> ours;
        std::vector<BulkResult> theirs;
        for (int round = 0; round < plan.bulk_rounds; ++round) {
            ours.push_back(terminal_bulk(programs, bulk, footprint));
            TextPeerRun peer(programs);
            peer.start();
            theirs.push_back(send_bulk(peer.host, peer.console, bulk, peer.process()));
        }
        const auto median = [](const std::vector<BulkResult>& results, double BulkResult::*field) {
            std::vector<double> values;
            for (const BulkResult& result : results) {
                values.push_back(result.*field);
            }
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        report.add({.name = "bulk text into SCR3",
                    .unit = "B/s",
                    .ours = median(ours, &BulkResult::rate),
                    .peer = median(theirs, &BulkResult::rate),
                    .peer_name = "C text peer",
                    .target = Target::ratio_at_least,
                    .limit = 0.8,
                    .note = std::to_string(plan.bulk_rounds) + " rounds of " +
                            std::to_string(bulk.size()) + " bytes, medians"});
        report.add({.name = "bulk text, reader busy",
                    .unit = "% of a core",
                    .ours = median(ours, &BulkResult::busy),
                    .peer = median(theirs, &BulkResult::busy),
                    .peer_name = "C text peer"});
    });
}

void measure_idle(const Programs& programs, const Plan& plan, Report& report) {
    guarded(report, "idle CPU", [&] {
        TerminalRun ours(programs);
        ours.start();
        Pty auxiliary;
        Pty host;
        SpawnOptions spin;
        spin.argv = {programs.spin_peer, auxiliary.slave_path(), host.slave_path()};
        Process spinner(spin);
        wait_until([&] { return host.programmed(); }, 5s, "the spinning peer to open its lines");
        sleep_us(300'000);
        const std::int64_t ours_before = ours.process().cpu_ns();
        const std::int64_t spin_before = spinner.cpu_ns();
        const std::int64_t start = now_ns();
        sleep_us(static_cast<std::int64_t>(plan.idle_seconds * 1e6));
        const double window = static_cast<double>(now_ns() - start);
        const double ours_share =
            100.0 * static_cast<double>(ours.process().cpu_ns() - ours_before) / window;
        const double spin_share =
            100.0 * static_cast<double>(spinner.cpu_ns() - spin_before) / window;
        report.add({.name = "idle CPU",
                    .unit = "% of a core",
                    .ours = ours_share,
                    .peer = spin_share,
                    .peer_name = "spinning loop",
                    .target = Target::at_most,
                    .limit = 0.1});
    });
}

void measure_startup(const Programs& programs, const Plan& plan, Report& report) {
    guarded(report, "start-up time", [&] {
        auto median_ms = [&](auto& subject) {
            Latencies times;
            for (int i = 0; i < plan.startups; ++i) {
                subject.host.reset_settings();
                subject.auxiliary.reset_settings();
                const std::int64_t start = now_ns();
                subject.launch();
                // Looked at every 20 us, so as not to crowd the program's own
                // calls on the line.
                wait_until([&] { return subject.host.programmed(); }, 5s,
                           "the program to open its ports");
                times.us.push_back(us_since(start, now_ns()) / 1000.0);
                subject.process().stop();
            }
            return times.percentile(0.5);
        };
        TerminalRun ours(programs);
        const double ours_ms = median_ms(ours);
        PeerRun poll(programs, PeerRun::Kind::poll_relay, false);
        const double poll_ms = median_ms(poll);
        report.add({.name = "start-up, exec to both ports open",
                    .unit = "ms",
                    .ours = ours_ms,
                    .peer = poll_ms,
                    .peer_name = "poll relay",
                    .target = Target::at_most,
                    .limit = 5});
        if (!programs.socat.empty()) {
            PeerRun socat(programs, PeerRun::Kind::socat, false);
            report.add({.name = "start-up vs socat",
                        .unit = "ms",
                        .ours = ours_ms,
                        .peer = median_ms(socat),
                        .peer_name = "socat"});
        }
    });
}

void report_footprint(const Footprint& footprint, Report& report) {
    if (footprint.ours_kib == 0) {
        return;
    }
    report.add({.name = "peak RSS",
                .unit = "KiB",
                .ours = static_cast<double>(footprint.ours_kib),
                .peer = footprint.poll_relay_kib > 0 ? static_cast<double>(footprint.poll_relay_kib)
                                                     : std::numeric_limits<double>::quiet_NaN(),
                .peer_name = "poll relay",
                .target = Target::at_most,
                .limit = 3500});
    if (footprint.socat_kib > 0) {
        report.add({.name = "peak RSS vs socat",
                    .unit = "KiB",
                    .ours = static_cast<double>(footprint.ours_kib),
                    .peer = static_cast<double>(footprint.socat_kib),
                    .peer_name = "socat"});
    }
}

} // namespace bench
