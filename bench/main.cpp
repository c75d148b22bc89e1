// touchpanel_bench: speed and footprint of the terminal, each figure against
// a peer measured in the same run, printed as one table and written as JSON.
//
//     touchpanel_bench --bin BUILD/bin --json BUILD/bench.json [--quick]
//                      [--only hot|whole|FIGURE,...] [--cpus LIST|all]
//                      [Google Benchmark flags]
//
// The bench holds itself and everything it starts to three CPUs, the idlest
// of those it may use unless --cpus names others ("all": no holding).
// FIGURE is one of relay, trace, keys, screens, ports, text, bulk, idle, startup.
//
// The hot paths run first under Google Benchmark, then the whole-program
// figures on pseudo-terminals and FIFOs. The exit status is 0 when every
// figure was measured, whether or not its target was met; 1 when one could
// not be measured; 2 for a bad command line.

#include "bench/cpus.hpp"
#include "bench/figures.hpp"
#include "bench/hot_paths.hpp"
#include "bench/report.hpp"
#include "bench/rig.hpp"

#include <benchmark/benchmark.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

struct Options {
    std::string bin_dir;
    std::string json_path;
    bool quick = false;
    double text_first_rate = 5e6;
    bool hot = true;
    bool whole = true;
    // Whole-program figures to measure; empty: all of them.
    std::string figures;
    // The CPUs to hold to (bench/cpus.hpp); empty: the three idlest.
    std::string cpus;
    // The commas around both strings make only whole names match: with figures "relay,keys",
    // ",keys," is found in ",relay,keys,", while a part such as "key" is not. The list must hold
    // no blanks.
    bool wants(const char* figure) const {
        return figures.empty() ||
               ("," + figures + ",").find(std::string(",") + figure + ",") != std::string::npos;
    }
};

// Keeps what Google Benchmark prints and turns each run into a table row.
class CapturingReporter : public benchmark::ConsoleReporter {
  public:
    // Holds a reference, so the report must outlive the reporter.
    explicit CapturingReporter(bench::Report& report) : m_report(report) {}
    // The base class prints first, so the usual console output stays as it is. Errored runs and
    // aggregates such as mean or median add no row, so with repetitions each one gives its own
    // row.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) {
                continue;
            }
            // The library sets this counter for a benchmark that declares how many bytes it
            // processed. A value of 2.5e8 becomes 250 MB/s; a benchmark without it is reported by
            // time per call.
            const auto rate = run.counters.find("bytes_per_second");
            bench::Figure figure;
            figure.name = run.benchmark_name();
            if (rate != run.counters.end()) {
                figure.unit = "MB/s";
                figure.ours = rate->second.value / 1e6;
            } else {
                figure.unit = "ns/call";
                // The time comes in the benchmark's own unit, nanoseconds by default, so the label
                // holds only for benchmarks that keep that default.
                figure.ours = run.GetAdjustedRealTime();
            }
            char note[64];
            std::snprintf(note, sizeof note, "%.0f ns per call", run.GetAdjustedRealTime());
            figure.note = note;
            m_report.add(figure);
        }
    }

  private:
    bench::Report& m_report;
};

std::string machine_text(const std::string& held_to) {
    utsname name{};
    ::uname(&name);
    std::string cpu = "unknown CPU";
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.starts_with("model name")) {
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    }
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    char text[256];
    std::snprintf(text, sizeof text, "%s, %ld CPUs, Linux %s, load %.2f, held to CPUs %s",
                  cpu.c_str(), ::sysconf(_SC_NPROCESSORS_ONLN), name.release, load,
                  held_to.c_str());
    return text;
}

bool parse(int& argc, char** argv, Options& options) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool has_value = i + 1 < argc;
        if (argument == "--bin" && has_value) {
            options.bin_dir = argv[++i];
        } else if (argument == "--json" && has_value) {
            options.json_path = argv[++i];
        } else if (argument == "--text-from" && has_value) {
            options.text_first_rate = std::atof(argv[++i]);
        } else if (argument == "--cpus" && has_value) {
            options.cpus = argv[++i];
        } else if (argument == "--quick") {
            options.quick = true;
        } else if (argument == "--only" && has_value) {
            const std::string which = argv[++i];
            options.hot = which == "hot";
            options.whole = !options.hot;
            if (which != "hot" && which != "whole") {
                options.figures = which;
            }
        } else if (argument.starts_with("--benchmark_")) {
            argv[kept++] = argv[i];
        } else {
            return false;
        }
    }
    argc = kept;
    return !options.bin_dir.empty();
}

bench::Programs find_programs(const Options& options) {
    const std::string bench_dir =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    const std::string bin_dir = std::filesystem::absolute(options.bin_dir).string();
    bench::Programs programs{
        .touchpanel = bin_dir + "/touchpanel",
        .pop = bin_dir + "/pop",
        .screens_dir = BENCH_SCREENS_DIR,
        .bench_pop = bench_dir + "/bench_pop",
        .poll_relay = bench_dir + "/poll_relay",
        .spin_peer = bench_dir + "/spin_peer",
        .design_floor = bench_dir + "/design_floor",
        .socat = bench::find_on_path("socat").value_or(""),
    };
    return programs;
}

void run_whole_program(const bench::Programs& programs, const Options& options,
                       bench::Report& report) {
    bench::Plan plan;
    if (options.quick) {
        plan = {.relay_lines = 400,
                .keys = 200,
                .screens = 100,
                .startups = 10,
                .idle_seconds = 2,
                .text_seconds = 1,
                .text_attempts = 6,
                .bulk_bytes = 1 << 20};
    }
    if (programs.socat.empty()) {
        report.failures.push_back("socat peer: socat is not installed");
    }
    plan.text_first_rate = options.text_first_rate;
    bench::Footprint footprint;
    auto stage = [&](const char* figure, const char* what, auto measure) {
        if (options.wants(figure)) {
            std::fprintf(stderr, "%s...\n", what);
            measure();
        }
    };
    stage("relay", "relay latency",
          [&] { bench::measure_relay(programs, plan, report, footprint); });
    stage("trace", "relay latency with the trace on",
          [&] { bench::measure_trace_cost(programs, plan, report); });
    stage("keys", "key latency", [&] { bench::measure_keys(programs, plan, report, footprint); });
    stage("screens", "screen latency", [&] { bench::measure_screens(programs, plan, report); });
    stage("ports", "ports open again after a screen",
          [&] { bench::measure_ports_back(programs, plan, report); });
    stage("text", "sustained text rate",
          [&] { bench::measure_text_rate(programs, plan, report, footprint); });
    stage("bulk", "bulk text",
          [&] { bench::measure_bulk_text(programs, plan, report, footprint); });
    stage("idle", "idle CPU", [&] { bench::measure_idle(programs, plan, report); });
    stage("startup", "start-up time", [&] { bench::measure_startup(programs, plan, report); });
    bench::report_footprint(footprint, report);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(
            stderr,
            "usage: %s --bin BUILD/bin [--json FILE] [--quick] [--only hot|whole|FIGURE,...]"
            " [--cpus LIST|all] [--benchmark_...]\n",
            argv[0]);
        return 2;
    }
    // Before any thread starts, so that every thread and child inherits it.
    std::string held_to = "all";
    try {
        if (const auto cpus = bench::choose_cpus(options.cpus)) {
            bench::hold_to_cpus(*cpus);
            held_to = bench::cpus_text(*cpus);
        }
    } catch (const bench::BenchError& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 2;
    }
    std::fprintf(stderr, "held to CPUs %s\n", held_to.c_str());
    bench::install_child_reaper();
    bench::Report report;
    if (options.hot) {
        bench::register_hot_paths();
        benchmark::Initialize(&argc, argv);
        CapturingReporter reporter(report);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
    }
    if (options.whole) {
        run_whole_program(find_programs(options), options, report);
    }
    std::puts("");
    report.print_table();
    if (!options.json_path.empty()) {
        report.write_json(options.json_path, machine_text(held_to));
        std::printf("\nfigures written to %s\n", options.json_path.c_str());
    }
    return report.failures.empty() ? 0 : 1;
}
