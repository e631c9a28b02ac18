// The benchmark's figures (definitions in pulse_figures.h).
#include "pulse_figures.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "timing/delay_loop.h"
#include "timing/timing_profile.h"

namespace lptservo::bench {
namespace {

// Turns three records of a session (key marks, port frames and per-pulse stall counts) into
// widths, periods, drift and key latency. The loaders parse one record per text line and stop at
// the first bad one. A mark's interval runs to the next mark, so the figures depend on the time
// order that loadMarks enforces. Hold figures gather what falls inside such an interval, while
// press figures look for the first pulse whose width fits the pressed key.
constexpr char LeverKeys[] = {'v', 'm', 'h'};

// Any key other than v and h counts as the centre.
float leverPositionOf(char key) { return key == 'v' ? -1.0f : key == 'h' ? 1.0f : 0.0f; }

// The last mark has no successor, so its interval is open-ended.
std::uint64_t markEndNs(std::span<const Mark> marks, std::size_t i) {
  return i + 1 < marks.size() ? marks[i + 1].ns : std::numeric_limits<std::uint64_t>::max();
}

// The lever key whose intended width is nearest to highNs.
char nearestKey(std::uint64_t highNs, float loopsPerMs) {
  char best = 'm';
  double bestDistance = std::numeric_limits<double>::infinity();
  for (char key : LeverKeys) {
    const double d = std::fabs(static_cast<double>(highNs) / 1e3 - intendedWidth(loopsPerMs, key).us);
    // Strictly less, so a tie goes to the earlier key in LeverKeys. With loopsPerMs at 0 every
    // intended width is 0 and v wins.
    if (d < bestDistance) {
      bestDistance = d;
      best = key;
    }
  }
  return best;
}

}  // namespace

std::variant<std::vector<Mark>, std::string> loadMarks(const std::string& path) {
  std::ifstream in(path);
  if (!in) return "lptservo: bench: cannot read " + path;
  std::vector<Mark> marks;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream fields(line);
    Mark m;
    // Equal times pass and only a step back is refused. An empty line fails too, as it has no
    // fields.
    if (!(fields >> m.ns >> m.key >> m.phase) || (!marks.empty() && m.ns < marks.back().ns)) {
      return "lptservo: bench: " + path + ":" + std::to_string(number) +
             ": expected \"<ns> <key> <phase>\" after the line before, got \"" + line + "\"";
    }
    marks.push_back(std::move(m));
  }
  return marks;
}

IntendedWidth intendedWidth(float loopsPerMs, char key) {
  // The profile's formulas, from a measured loopsPerMs.
  const double l = static_cast<double>(loopsPerMs);
  const auto center = static_cast<float>(std::floor(l * CenterFactor));
  const auto deflection = static_cast<float>(std::floor(l / DeflectionDivisor));
  IntendedWidth w;
  w.limit = leverPositionOf(key) * deflection + center;
  // Passes over passes per millisecond gives milliseconds, hence the 1e3: at l = 1000, 1500 passes
  // are 1500 us. The test keeps a zero loopsPerMs out of the division.
  w.us = loopsPerMs > 0 ? static_cast<double>(delayPasses(w.limit)) / l * 1e3 : 0;
  return w;
}

// Gives 1000 us for v, 1500 for m and 2000 for h.
double nominalWidthUs(char key) { return 1500.0 + 500.0 * static_cast<double>(leverPositionOf(key)); }

// Only the first hold of the key counts, since the loop returns on it whether or not it held any
// frames.
std::optional<PositionFigures> holdFigures(std::span<const scope::Frame> frames,
                                           std::span<const Mark> marks, char key) {
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].phase != "hold" || marks[i].key != std::string(1, key)) continue;
    const std::uint64_t from = marks[i].ns + HoldSettleNs;
    const std::uint64_t to = markEndNs(marks, i);
    std::vector<scope::Frame> held;
    for (const scope::Frame& f : frames) {
      // The pulse must also end before the next key, so one cut across by the key change is left
      // out.
      if (f.startNs >= from && f.startNs + f.highNs < to) held.push_back(f);
    }
    // The period of the hold's last frame runs past its end.
    if (!held.empty() && held.back().periodNs && held.back().startNs + *held.back().periodNs >= to) {
      // Only the period is dropped. The frame's width stays, because its pulse ended inside the
      // hold.
      held.back().periodNs.reset();
    }
    const std::vector<std::uint64_t> widths = scope::sortedHighTimesNs(held);
    const std::optional<scope::Spread> width = scope::spreadOfSorted(widths);
    if (!width) return std::nullopt;
    const std::vector<std::uint64_t> periods = scope::sortedPeriodsNs(held);
    return PositionFigures{*width, scope::spreadOfSorted(periods)};
  }
  return std::nullopt;
}

std::variant<std::vector<Stall>, std::string> loadStalls(const std::string& path) {
  std::ifstream in(path);
  if (!in) return "lptservo: bench: cannot read " + path;
  std::vector<Stall> stalls;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream fields(line);
    Stall s;
    // A count of 0 is refused because the figures below divide by reads.
    if (!(fields >> s.riseNs >> s.stalledNs >> s.reads) || s.reads == 0) {
      return "lptservo: bench: " + path + ":" + std::to_string(number) +
             ": expected \"<rise ns> <stalled ns> <clock reads above 0>\", got \"" + line + "\"";
    }
    stalls.push_back(s);
  }
  return stalls;
}

std::optional<MachineFigures> holdMachineFigures(std::span<const Stall> stalls,
                                                 std::span<const Mark> marks, char key) {
  constexpr std::uint64_t WindowNs = 1'000'000'000;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].phase != "hold" || marks[i].key != std::string(1, key)) continue;
    const std::uint64_t from = marks[i].ns + HoldSettleNs;
    const std::uint64_t to = markEndNs(marks, i);
    std::vector<Stall> held;
    for (const Stall& s : stalls) {
      if (s.riseNs >= from && s.riseNs < to) held.push_back(s);
    }
    // Past this point the lists are not empty, which the dereferenced percentiles and spreads
    // below need.
    if (held.empty()) return std::nullopt;
    std::vector<std::uint64_t> stalled, reads;
    for (const Stall& s : held) {
      stalled.push_back(s.stalledNs);
      reads.push_back(s.reads);
    }
    // The copies are sorted, not held, whose original order the windows below walk through.
    std::sort(stalled.begin(), stalled.end());
    std::sort(reads.begin(), reads.end());
    const double medianReads = static_cast<double>(*scope::percentileNs(reads, 50));
    const double nominalNs = nominalWidthUs(key) * 1e3;
    std::vector<std::uint64_t> counted;
    for (const Stall& s : held) {
      // The width a loop that counts a fixed number of reads would give: fewer reads in a pulse
      // mean slower reads and a longer width. With a nominal 1,500,000 ns and a median of 3000, a
      // pulse of 2000 reads becomes 2,250,000 ns.
      counted.push_back(static_cast<std::uint64_t>(
          std::llround(nominalNs * medianReads / static_cast<double>(s.reads))));
    }
    std::sort(counted.begin(), counted.end());
    MachineFigures m{*scope::spreadOfSorted(stalled), *scope::spreadOfSorted(counted), 0};
    // Whole one-second windows of pulses: their mean read rate against the
    // median pulse's.
    for (std::size_t w = 0; w < held.size();) {
      // The window takes at least pulse w itself, so e - w is never 0 and w moves on each time.
      std::size_t e = w;
      std::uint64_t sum = 0;
      while (e < held.size() && held[e].riseNs < held[w].riseNs + WindowNs) sum += held[e++].reads;
      // A last window counts only if its rises span at least 0.9 s; a shorter remainder is
      // dropped.
      if (e == held.size() && held.back().riseNs < held[w].riseNs + WindowNs * 9 / 10) break;
      const double mean = static_cast<double>(sum) / static_cast<double>(e - w);
      const double drift = (mean / medianReads - 1) * 100;
      // Keeps the largest drift by size but with its sign, so -3 replaces +2.
      if (std::fabs(drift) > std::fabs(m.windowDriftPercent)) m.windowDriftPercent = drift;
      w = e;
    }
    return m;
  }
  return std::nullopt;
}

// Rebuilds each held pulse as a rise and a fall, with the width worked out as in
// holdMachineFigures. Here every hold is used, repeats included, and from the key itself without
// the settling time.
std::vector<scope::PortWrite> countedLoopWrites(std::span<const Stall> stalls,
                                                std::span<const Mark> marks) {
  std::vector<scope::PortWrite> writes;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].phase != "hold" || marks[i].key.size() != 1) continue;
    const std::uint64_t to = markEndNs(marks, i);
    std::vector<Stall> held;
    for (const Stall& s : stalls) {
      if (s.riseNs >= marks[i].ns && s.riseNs < to) held.push_back(s);
    }
    if (held.empty()) continue;
    std::vector<std::uint64_t> reads;
    for (const Stall& s : held) reads.push_back(s.reads);
    std::sort(reads.begin(), reads.end());
    const double medianReads = static_cast<double>(*scope::percentileNs(reads, 50));
    const double nominalNs = nominalWidthUs(marks[i].key[0]) * 1e3;
    for (const Stall& s : held) {
      const auto widthNs = static_cast<std::uint64_t>(
          std::llround(nominalNs * medianReads / static_cast<double>(s.reads)));
      writes.push_back({s.riseNs, 1});
      writes.push_back({s.riseNs + widthNs, 0});
    }
  }
  return writes;
}

// A missed press still counts in presses but adds no times. Each list is sorted by itself at the
// end, so equal indexes need not belong to the same press.
Latency pressLatency(std::span<const scope::Frame> frames, std::span<const Mark> marks,
                     float loopsPerMs) {
  Latency l;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].phase != "press" || marks[i].key.size() != 1) continue;
    ++l.presses;
    const std::uint64_t keyNs = marks[i].ns;
    const std::uint64_t limitNs = markEndNs(marks, i);
    const auto first = std::find_if(frames.begin(), frames.end(), [&](const scope::Frame& f) {
      return f.startNs > keyNs && nearestKey(f.highNs, loopsPerMs) == marks[i].key[0];
    });
    // A match that is still high when the next key comes is a miss, as the pulse did not finish
    // under this key.
    if (first == frames.end() || first->startNs + first->highNs >= limitNs) {
      ++l.missed;
      continue;
    }
    std::uint64_t previousEndNs = keyNs;
    if (first != frames.begin()) {
      const scope::Frame& before = *(first - 1);
      // If a pulse was high when the key came, the wait lasts until its end: key at 100, end at
      // 900, wait 800. If it had already ended, the wait is 0.
      previousEndNs = std::max(keyNs, before.startNs + before.highNs);
    }
    l.toFrameNs.push_back(previousEndNs - keyNs);
    l.toRiseNs.push_back(first->startNs - keyNs);
    l.toEndNs.push_back(first->startNs + first->highNs - keyNs);
  }
  for (auto* v : {&l.toFrameNs, &l.toRiseNs, &l.toEndNs}) std::sort(v->begin(), v->end());
  return l;
}

}  // namespace lptservo::bench
