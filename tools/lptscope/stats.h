// Statistics of a decoded pulse train: percentiles of the high times and
// periods, and the distinct widths (the servo positions) seen.
//
// Percentiles use the nearest-rank definition: the P-th percentile of N
// sorted values is the value of rank ceil(P / 100 * N) (ranks from 1),
// taken as rank 1 for P = 0 and rank N for P >= 100. So the median is the
// lower middle value of an even count, and no percentile is ever a value
// that was not measured. P counts to four decimals (99.9, 99.99).
//
// Widths are grouped by the gaps between sorted high times: a new group
// starts where a high time exceeds the one below it by more than the
// tolerance (3 % of the lower one by default). A jittery but steady position
// is one group; positions a few percent apart are separate groups.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lptscope/frames.h"

namespace lptservo::scope {

inline constexpr double DefaultWidthTolerancePercent = 3.0;

// The nearest-rank percentile of sortedNs (ascending); nullopt if empty.
std::optional<std::uint64_t> percentileNs(std::span<const std::uint64_t> sortedNs,
                                          double percent);

struct Spread {
  std::uint64_t count = 0;
  std::uint64_t minNs = 0;
  std::uint64_t medianNs = 0;  // p50
  std::uint64_t p99Ns = 0;
  std::uint64_t p999Ns = 0;    // p99.9
  std::uint64_t maxNs = 0;
};

// The spread of sortedNs (ascending); nullopt if empty.
std::optional<Spread> spreadOfSorted(std::span<const std::uint64_t> sortedNs);

// The frames' high times and (where known) periods, sorted ascending.
std::vector<std::uint64_t> sortedHighTimesNs(std::span<const Frame> frames);
std::vector<std::uint64_t> sortedPeriodsNs(std::span<const Frame> frames);

struct WidthGroup {
  std::uint64_t medianNs = 0;  // nearest-rank median of the group
  std::uint64_t minNs = 0;
  std::uint64_t maxNs = 0;
  std::uint64_t count = 0;
  std::size_t firstFrame = 0;  // index of the group's earliest frame
  friend bool operator==(const WidthGroup&, const WidthGroup&) = default;
};

// The distinct widths in the order they first appear in the recording.
std::vector<WidthGroup> groupWidths(
    std::span<const Frame> frames,
    double tolerancePercent = DefaultWidthTolerancePercent);

// Everything the report shows.
struct Analysis {
  PulseTrain train;
  std::optional<Spread> highTime;
  std::optional<Spread> period;
  std::vector<WidthGroup> widths;
  double widthTolerancePercent = DefaultWidthTolerancePercent;
};

Analysis analyse(PulseTrain train,
                 double tolerancePercent = DefaultWidthTolerancePercent);

}  // namespace lptservo::scope
