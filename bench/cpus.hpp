#pragma once
// Which CPUs the bench and everything it starts run on.
//
// A latency sample is a chain of wake-ups across three threads (the bench's
// sampler, its console reader and the program measured). Left to the
// scheduler of a shared machine, where each process lands, and so what a
// wake-up costs, changes from one process to the next: two starts of the
// same peer differed by a third in one run. Held to the same few CPUs,
// every subject of a figure meets the same machine, and ratios taken in
// turn hold from run to run.

#include <optional>
#include <string>
#include <vector>

namespace bench {

// The CPUs to hold to: "all" (none chosen: the scheduler decides), a list
// such as "4,5,6" or "4-6", or empty for the default, the `count` CPUs of
// those allowed that were idlest over a quarter of a second. Returns
// nothing for "all"; throws `BenchError` for a list that cannot be used.
std::optional<std::vector<int>> choose_cpus(const std::string& wanted, int count = 3);

// Holds this process, its later threads and the programs it starts to
// `cpus`. Throws `BenchError` when the kernel refuses.
void hold_to_cpus(const std::vector<int>& cpus);

// "4,5,6" for the table and the JSON.
std::string cpus_text(const std::vector<int>& cpus);

} // namespace bench
