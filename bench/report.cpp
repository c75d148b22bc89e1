/*
 * Turns measured figures into verdicts, a text table and a JSON file. A figure judges its own
 * target, and the report joins those verdicts with its list of failed measurements. NaN stands for
 * a value that was not measured and keeps that meaning along the way: it fails a target, prints as
 * "-" and becomes null in JSON. The table and the JSON take ratio, target text and verdict from
 * the same Figure methods, so the two agree.
 */
#include "bench/report.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

// Gives fewer decimals as the magnitude grows, so that columns stay narrow: 1234.6 becomes "1235",
// 12.34 "12.3", 0.5 "0.50" and 0.01234 "0.0123". The sign plays no part in choosing the format.
std::string number(double value) {
    if (std::isnan(value)) {
        return "-";
    }
    char text[32];
    const double magnitude = std::fabs(value);
    if (magnitude >= 1000) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else if (magnitude >= 10) {
        std::snprintf(text, sizeof text, "%.1f", value);
    } else if (magnitude >= 0.1) {
        std::snprintf(text, sizeof text, "%.2f", value);
    } else {
        std::snprintf(text, sizeof text, "%.3g", value);
    }
    return text;
}

std::string json_string(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string json_number(double value) {
    // JSON has no spelling for NaN or infinity, so both become null.
    if (std::isnan(value) || std::isinf(value)) {
        return "null";
    }
    std::ostringstream out;
    out.precision(6);
    out << value;
    return out.str();
}

// Display width of a UTF-8 string: its bytes less the continuation bytes.
std::size_t width(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// Pads by display width, not by byte count, so a cell with multi-byte characters still lines up.
// Text already wide enough comes back uncut.
std::string pad(const std::string& text, std::size_t to) {
    const std::size_t have = width(text);
    return have >= to ? text : text + std::string(to - have, ' ');
}

} // namespace

bool Figure::met() const {
    switch (target) {
    case Target::none:
        // A figure without a target counts as met, so it cannot spoil all_met(); both reports show
        // it as "-" or null instead.
        return true;
    case Target::ratio_at_most:
        return !std::isnan(ratio()) && ratio() <= limit;
    case Target::ratio_at_least:
        return !std::isnan(ratio()) && ratio() >= limit;
    case Target::at_most:
        return !std::isnan(ours) && ours <= limit;
    case Target::at_least:
        return !std::isnan(ours) && ours >= limit;
    }
    return false;
}

std::string Figure::target_text() const {
    switch (target) {
    case Target::none:
        return "-";
    case Target::ratio_at_most:
        return "ratio <= " + number(limit);
    case Target::ratio_at_least:
        return "ratio >= " + number(limit);
    case Target::at_most:
        return "<= " + number(limit) + " " + unit;
    case Target::at_least:
        return ">= " + number(limit) + " " + unit;
    }
    return "-";
}

double Latencies::percentile(double fraction) const {
    if (us.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    std::vector<double> sorted = us;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank, counted from 1: with 10 samples, 0.5 gives rank 5 and 0.95 gives ceil(9.5) =
    // 10, the largest. The clamp keeps a fraction of 0 from reaching before the first element.
    const auto rank =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// One failed measurement is enough for false, even when each figure present meets its target.
bool Report::all_met() const {
    return failures.empty() &&
           std::all_of(figures.begin(), figures.end(), [](const Figure& f) { return f.met(); });
}

void Report::print_table() const {
    const std::vector<std::string> header = {"figure", "ours", "peer", "ratio", "target", "met"};
    std::vector<std::vector<std::string>> rows;
    for (const Figure& f : figures) {
        const std::string name = f.unit.empty() ? f.name : f.name + " (" + f.unit + ")";
        const std::string peer = std::isnan(f.peer) ? "-" : number(f.peer) + " " + f.peer_name;
        const std::string met = f.target == Target::none ? "-" : f.met() ? "yes" : "NO";
        rows.push_back({name, number(f.ours), peer, number(f.ratio()), f.target_text(), met});
    }
    // Each column is as wide as its widest cell, header included. The loop indexes rows by header
    // column, so a row needs as many cells as the header.
    std::vector<std::size_t> widths(header.size());
    for (std::size_t c = 0; c < header.size(); ++c) {
        widths[c] = width(header[c]);
        for (const auto& row : rows) {
            widths[c] = std::max(widths[c], width(row[c]));
        }
    }
    auto print_row = [&](const std::vector<std::string>& row) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += pad(row[c], widths[c] + 2);
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        std::puts(line.c_str());
    };
    print_row(header);
    std::string rule;
    for (const std::size_t w : widths) {
        rule += std::string(w, '-') + "  ";
    }
    std::puts(rule.c_str());
    for (const auto& row : rows) {
        print_row(row);
    }
    for (const Figure& f : figures) {
        if (!f.note.empty()) {
            std::printf("  %s: %s\n", f.name.c_str(), f.note.c_str());
        }
    }
    for (const std::string& failure : failures) {
        std::printf("  not measured: %s\n", failure.c_str());
    }
}

void Report::write_json(const std::string& path, const std::string& machine) const {
    std::ofstream out(path, std::ios::trunc);
    out << "{\n  \"machine\": " << json_string(machine)
        << ",\n  \"all_met\": " << (all_met() ? "true" : "false") << ",\n  \"figures\": [\n";
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const Figure& f = figures[i];
        out << "    {\"figure\": " << json_string(f.name) << ", \"unit\": " << json_string(f.unit)
            << ", \"ours\": " << json_number(f.ours) << ", \"peer\": " << json_number(f.peer)
            << ", \"peer_name\": " << json_string(f.peer_name)
            << ", \"ratio\": " << json_number(f.ratio())
            << ", \"target\": " << json_string(f.target_text()) << ", \"met\": "
            << (f.target == Target::none ? "null"
                : f.met()                ? "true"
                                         : "false");
        if (!f.note.empty()) {
            out << ", \"note\": " << json_string(f.note);
        }
        // JSON allows no comma after the last element, hence the look at the next index.
        out << "}" << (i + 1 < figures.size() ? "," : "") << "\n";
    }
    out << "  ],\n  \"not_measured\": [";
    for (std::size_t i = 0; i < failures.size(); ++i) {
        out << (i == 0 ? "" : ", ") << json_string(failures[i]);
    }
    out << "]\n}\n";
}

} // namespace bench
