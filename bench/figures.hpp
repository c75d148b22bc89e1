#pragma once
// The whole-program figures, each measured against its peer in the same run
// (figures.cpp). Each adds its rows to the report; a measurement that fails
// (a program that does not start, an answer that never comes) adds a line
// to the report's failures instead and the others still run.

#include "bench/report.hpp"
#include "bench/subjects.hpp"

namespace bench {

struct Plan {
    int relay_lines = 2000;
    int keys = 2000;
    int screens = 500;
    int startups = 40;
    double idle_seconds = 10;
    double text_seconds = 5;
    int text_attempts = 10;
    double text_first_rate = 5e6; // bytes per second
    std::size_t bulk_bytes = 8 << 20;
    int bulk_rounds = 5;
};

// The highest resident set seen per subject, for the footprint figure.
struct Footprint {
    long ours_kib = 0;
    long poll_relay_kib = 0;
    long socat_kib = 0;
};

void measure_relay(const Programs& programs, const Plan& plan, Report& report,
                   Footprint& footprint);
// The relay latency with TOUCHPANEL_TRACE on, against the same terminal
// with it off, in the same run.
void measure_trace_cost(const Programs& programs, const Plan& plan, Report& report);
void measure_keys(const Programs& programs, const Plan& plan, Report& report, Footprint& footprint);
void measure_screens(const Programs& programs, const Plan& plan, Report& report);
// How long after a screen command a host must wait before it sends again:
// from the command's last byte until both ports are read again, with the
// real pop drawing a shipped screen.
void measure_ports_back(const Programs& programs, const Plan& plan, Report& report);
void measure_text_rate(const Programs& programs, const Plan& plan, Report& report,
                       Footprint& footprint);
// Host text written into SCR3 as fast as the pseudo-terminal takes it, until
// its last line is drawn, against the C peer that reads and prints it.
void measure_bulk_text(const Programs& programs, const Plan& plan, Report& report,
                       Footprint& footprint);
void measure_idle(const Programs& programs, const Plan& plan, Report& report);
void measure_startup(const Programs& programs, const Plan& plan, Report& report);
void report_footprint(const Footprint& footprint, Report& report);

} // namespace bench
