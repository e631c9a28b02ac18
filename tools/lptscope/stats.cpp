// Percentiles, spreads and width groups of a pulse train (rules in stats.h).
#include "lptscope/stats.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace lptservo::scope {
namespace {

// Percent is counted in millionths of the whole (1e-4 percent), so that
// ranks come from integer arithmetic: 99.9 % of 1000 is exactly rank 999.
constexpr std::uint64_t PartsPerWhole = 1'000'000;

// sortedNs must hold the high times of these same frames in ascending order. The groups are first
// cut from the sorted values, then matched back to the frames to learn where each one first
// appears.
std::vector<WidthGroup> groupSorted(std::span<const std::uint64_t> sortedNs,
                                    std::span<const Frame> frames,
                                    double tolerancePercent) {
  std::vector<WidthGroup> groups;
  const double factor = tolerancePercent / 100.0;
  std::size_t begin = 0;
  for (std::size_t i = 1; i <= sortedNs.size(); ++i) {
    // The end of the data closes the last group, and testing it first avoids reading past the end.
    // Each value is compared with its neighbour, not with the group's minimum: at 3 %, 1000000,
    // 1020000 and 1045000 form one group though its ends differ by 4.5 %, while a following
    // 1100000 starts a new one.
    const bool gap =
        i == sortedNs.size() ||
        static_cast<double>(sortedNs[i] - sortedNs[i - 1]) >
            static_cast<double>(sortedNs[i - 1]) * factor;
    if (!gap) continue;
    const auto members = sortedNs.subspan(begin, i - begin);
    WidthGroup g;
    g.minNs = members.front();
    g.maxNs = members.back();
    g.medianNs = *percentileNs(members, 50.0);
    g.count = members.size();
    // An index no frame has, marking the group as not yet seen.
    g.firstFrame = frames.size();
    groups.push_back(g);
    begin = i;
  }
  // The groups do not overlap and are in ascending order: find each frame's
  // group by its high time and keep the earliest frame of each.
  std::size_t unseen = groups.size();
  for (std::size_t f = 0; f < frames.size() && unseen > 0; ++f) {
    // Finds the first group whose maximum is not below the high time. This relies on the groups
    // still being in ascending width order, so it must come before the sort below.
    const auto it = std::lower_bound(
        groups.begin(), groups.end(), frames[f].highNs,
        [](const WidthGroup& g, std::uint64_t ns) { return g.maxNs < ns; });
    if (it != groups.end() && it->firstFrame == frames.size()) {
      it->firstFrame = f;
      --unseen;
    }
  }
  std::sort(groups.begin(), groups.end(),
            [](const WidthGroup& a, const WidthGroup& b) {
              return a.firstFrame < b.firstFrame;
            });
  return groups;
}

}  // namespace

std::optional<std::uint64_t> percentileNs(std::span<const std::uint64_t> sortedNs,
                                          double percent) {
  if (sortedNs.empty()) return std::nullopt;
  const std::uint64_t n = sortedNs.size();
  if (!(percent > 0.0)) return sortedNs.front();  // also NaN
  if (percent >= 100.0) return sortedNs.back();
  // Rounded, not truncated, because a product such as 99.9 * 1e4 may fall just below the whole
  // number.
  const auto parts = static_cast<std::uint64_t>(std::llround(percent * 1e4));
  // rank = ceil(parts * n / PartsPerWhole), split to stay inside 64 bits.
  const std::uint64_t whole = n / PartsPerWhole;
  const std::uint64_t rest = n % PartsPerWhole;
  // For 99.9 % of 1000 values, parts is 999000 and the rounded-up division gives rank 999. For 50
  // % of 2500000, the whole part gives 2 * 500000 and the rest 250000, so the rank is 1250000.
  std::uint64_t rank = whole * parts + (rest * parts + PartsPerWhole - 1) / PartsPerWhole;
  // A tiny positive percent can round to zero parts and so to rank 0, which would index before the
  // first value.
  rank = std::clamp<std::uint64_t>(rank, 1, n);
  return sortedNs[rank - 1];
}

std::optional<Spread> spreadOfSorted(std::span<const std::uint64_t> sortedNs) {
  if (sortedNs.empty()) return std::nullopt;
  Spread s;
  s.count = sortedNs.size();
  s.minNs = sortedNs.front();
  s.medianNs = *percentileNs(sortedNs, 50.0);
  s.p99Ns = *percentileNs(sortedNs, 99.0);
  s.p999Ns = *percentileNs(sortedNs, 99.9);
  s.maxNs = sortedNs.back();
  return s;
}

std::vector<std::uint64_t> sortedHighTimesNs(std::span<const Frame> frames) {
  std::vector<std::uint64_t> ns;
  ns.reserve(frames.size());
  for (const Frame& f : frames) ns.push_back(f.highNs);
  std::sort(ns.begin(), ns.end());
  return ns;
}

std::vector<std::uint64_t> sortedPeriodsNs(std::span<const Frame> frames) {
  std::vector<std::uint64_t> ns;
  ns.reserve(frames.size());
  for (const Frame& f : frames) {
    // Frames without a period are skipped, so the period count can be lower than the frame count.
    if (f.periodNs) ns.push_back(*f.periodNs);
  }
  std::sort(ns.begin(), ns.end());
  return ns;
}

std::vector<WidthGroup> groupWidths(std::span<const Frame> frames,
                                    double tolerancePercent) {
  const std::vector<std::uint64_t> sorted = sortedHighTimesNs(frames);
  return groupSorted(sorted, frames, tolerancePercent);
}

Analysis analyse(PulseTrain train, double tolerancePercent) {
  Analysis a;
  a.train = std::move(train);
  a.widthTolerancePercent = tolerancePercent;
  // Taken after the move, so that it views the frames where they now live.
  const std::span<const Frame> frames = a.train.frames;
  {
    // Sorted once for both the spread and the groups. The block releases this copy before the
    // periods are collected, which limits peak memory on long recordings.
    const std::vector<std::uint64_t> highs = sortedHighTimesNs(frames);
    a.highTime = spreadOfSorted(highs);
    a.widths = groupSorted(highs, frames, tolerancePercent);
  }
  const std::vector<std::uint64_t> periods = sortedPeriodsNs(frames);
  a.period = spreadOfSorted(periods);
  return a;
}

}  // namespace lptservo::scope
