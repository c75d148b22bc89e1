/*
 * Picks the few CPUs a measurement runs on and pins the process to them. A request for "all"
 * yields no choice, a list is parsed and checked against the kernel's affinity mask, and an empty
 * request is answered by comparing two readings of /proc/stat. Choosing and pinning are separate
 * steps: choosing changes nothing, and the hold applies whatever list it is handed. The lists that
 * come out of the choice are in ascending order without duplicates.
 */
#include "bench/cpus.hpp"

#include "bench/rig.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace bench {

namespace {

// The result is ascending because the mask is walked from CPU 0 up; `choose_cpus` needs that order
// for its binary search.
std::vector<int> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        throw BenchError(std::string("sched_getaffinity: ") + std::strerror(errno));
    }
    std::vector<int> cpus;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cpus.push_back(static_cast<int>(cpu));
        }
    }
    return cpus;
}

struct Ticks {
    unsigned long long idle = 0;
    unsigned long long total = 0;
};

// Each CPU's idle and total ticks so far, from /proc/stat's "cpuN" lines
// (idle and iowait count as idle; guest time is inside user time already).
std::map<int, Ticks> cpu_ticks() {
    std::map<int, Ticks> ticks;
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);) {
        // Keeps "cpu0", "cpu1" and so on. The summary line has a blank as its fourth character and
        // is dropped, or the sum over the whole machine would pass for one CPU.
        if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') {
            continue;
        }
        std::istringstream fields(line.substr(3));
        int cpu = 0;
        fields >> cpu;
        Ticks t;
        // Stopping after eight fields leaves out the guest columns, which would otherwise be
        // counted twice in the total.
        for (int field = 0; field < 8; ++field) {
            unsigned long long value = 0;
            fields >> value;
            t.total += value;
            if (field == 3 || field == 4) {
                t.idle += value;
            }
        }
        ticks[cpu] = t;
    }
    return ticks;
}

int parse_cpu(std::string_view text, const std::string& wanted) {
    int cpu = -1;
    // `from_chars` takes no leading blank or plus sign, and the check on `end` refuses trailing
    // characters, so "", " 4" and "4x" all throw. The upper bound keeps the number inside a
    // `cpu_set_t`.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), cpu);
    if (error != std::errc{} || end != text.data() + text.size() || cpu < 0 || cpu >= CPU_SETSIZE) {
        throw BenchError("--cpus " + wanted + ": not a list of CPU numbers such as 4,5,6 or 4-6");
    }
    return cpu;
}

std::vector<int> parse_list(const std::string& wanted) {
    std::vector<int> cpus;
    std::string_view rest = wanted;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        // A trailing comma leaves `rest` empty and ends the loop, so "4," means CPU 4; an empty
        // item before a comma reaches `parse_cpu` and throws.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        const auto dash = item.find('-');
        const int first = parse_cpu(item.substr(0, dash), wanted);
        const int last =
            dash == std::string_view::npos ? first : parse_cpu(item.substr(dash + 1), wanted);
        if (last < first) {
            throw BenchError("--cpus " + wanted + ": a range runs from low to high");
        }
        for (int cpu = first; cpu <= last; ++cpu) {
            cpus.push_back(cpu);
        }
    }
    // Overlapping items are allowed: "4-6,5" gives 4, 5, 6, 5 and leaves here as 4, 5, 6.
    std::sort(cpus.begin(), cpus.end());
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    if (cpus.empty()) {
        throw BenchError("--cpus: no CPU given");
    }
    return cpus;
}

} // namespace

std::optional<std::vector<int>> choose_cpus(const std::string& wanted, int count) {
    if (wanted == "all") {
        return std::nullopt;
    }
    const std::vector<int> allowed = allowed_cpus();
    if (!wanted.empty()) {
        std::vector<int> cpus = parse_list(wanted);
        for (int cpu : cpus) {
            if (!std::binary_search(allowed.begin(), allowed.end(), cpu)) {
                throw BenchError("--cpus " + wanted + ": CPU " + std::to_string(cpu) +
                                 " is not one this process may run on");
            }
        }
        return cpus;
    }
    // With no more CPUs than asked for there is nothing to choose between, so the quarter second
    // of watching is skipped.
    if (static_cast<int>(allowed.size()) <= count) {
        return allowed;
    }
    const std::map<int, Ticks> before = cpu_ticks();
    sleep_us(250'000);
    const std::map<int, Ticks> after = cpu_ticks();
    std::vector<std::pair<double, int>> busy;
    for (int cpu : allowed) {
        const auto was = before.find(cpu);
        const auto now = after.find(cpu);
        // Only a CPU present in both readings has a difference to rank; others drop out here.
        if (was == before.end() || now == after.end()) {
            continue;
        }
        const double total = static_cast<double>(now->second.total - was->second.total);
        const double idle = static_cast<double>(now->second.idle - was->second.idle);
        // The share of time spent busy: 25 more ticks of which 20 idle give 1 - 20/25 = 0.2. A CPU
        // whose counters did not move counts as idle, which also avoids dividing by zero.
        busy.emplace_back(total > 0 ? 1.0 - idle / total : 0.0, cpu);
    }
    if (static_cast<int>(busy.size()) < count) {
        return allowed;
    }
    // Being stable, the sort leaves equally busy CPUs in ascending order, so a tie goes to the
    // lower number.
    std::stable_sort(busy.begin(), busy.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> cpus;
    for (int i = 0; i < count; ++i) {
        cpus.push_back(busy[static_cast<std::size_t>(i)].second);
    }
    std::sort(cpus.begin(), cpus.end());
    return cpus;
}

void hold_to_cpus(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) {
        CPU_SET(static_cast<std::size_t>(cpu), &set);
    }
    // The mask belongs to the calling thread and is inherited by threads and programs created
    // afterwards; those already running keep theirs, so this has to come before them.
    if (::sched_setaffinity(0, sizeof set, &set) != 0) {
        throw BenchError("sched_setaffinity(" + cpus_text(cpus) + "): " + std::strerror(errno));
    }
}

std::string cpus_text(const std::vector<int>& cpus) {
    std::string text;
    for (int cpu : cpus) {
        text += (text.empty() ? "" : ",") + std::to_string(cpu);
    }
    return text;
}

} // namespace bench
