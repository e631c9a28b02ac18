// lptscope's outputs: the readable report, the CSV of frames and the SVG
// plot of high time against time. Times in microseconds are printed exactly,
// with three decimals (the log has nanosecond resolution).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lptscope/stats.h"
#include "lptscope/text_sink.h"

namespace lptservo::scope {

// 1500020 ns -> "1500.020".
std::string formatMicros(std::uint64_t ns);

// The report: writes, frames, high time and period (min, median, p99, max),
// the width groups, bytes other than 0 and 1, and a pulse the log ends in.
void writeReport(const Analysis& analysis, std::string_view sourceName, TextSink& out);

// A header line "frame,start_ns,high_us,period_us", then one row per frame
// numbered from 1; the period is empty where unknown (the last frame).
void writeCsv(std::span<const Frame> frames, TextSink& out);

// A self-contained SVG: one dot per frame (merged where they fall on the same
// spot) at its start in seconds from the first frame and its high time in
// microseconds, with axes, ticks and labels.
void writeSvg(const Analysis& analysis, std::string_view sourceName, TextSink& out);

}  // namespace lptservo::scope
