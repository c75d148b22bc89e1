#pragma once
// The bench's figures and their report: one table on standard output
// (figure, ours, peer, ratio, target, met) and the same figures as JSON.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace bench {

enum class Target {
    none,           // a figure for the record
    ratio_at_most,  // ours / peer <= limit
    ratio_at_least, // ours / peer >= limit
    at_most,        // ours <= limit
    at_least,       // ours >= limit
};

struct Figure {
    std::string name{};
    std::string unit{};
    double ours = std::numeric_limits<double>::quiet_NaN();
    double peer = std::numeric_limits<double>::quiet_NaN();
    std::string peer_name{};
    Target target = Target::none;
    double limit = 0;
    std::string note{};

    double ratio() const {
        return peer > 0 ? ours / peer : std::numeric_limits<double>::quiet_NaN();
    }
    // Whether the target holds; false too when a figure could not be measured.
    bool met() const;
    std::string target_text() const;
};

// A latency sample set in microseconds.
struct Latencies {
    std::vector<double> us{};
    double percentile(double fraction) const;
};

struct Report {
    std::vector<Figure> figures{};
    std::vector<std::string> failures{}; // measurements that could not be made
    void add(Figure figure) { figures.push_back(std::move(figure)); }
    void print_table() const;
    void write_json(const std::string& path, const std::string& machine) const;
    bool all_met() const;
};

} // namespace bench
