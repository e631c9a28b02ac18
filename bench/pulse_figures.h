// The benchmark's figures from recorded pulse trains: which frames belong to
// each held lever position, their widths and periods, and how long a key
// takes to reach the pulses.
//
// A mark log (the pty driver's key log, the reference's phase log) has one
// line per key or stretch: "<CLOCK_MONOTONIC ns> <key> <phase>", key one of
// v m h esc, phase hold, press or end. A hold lasts until the next mark.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "lptscope/frames.h"
#include "lptscope/stats.h"

namespace lptservo::bench {

struct Mark {
  std::uint64_t ns = 0;
  std::string key;
  std::string phase;
};

// The marks of a log, or the message naming the file and line at fault.
std::variant<std::vector<Mark>, std::string> loadMarks(const std::string& path);

// Frames in flight when a hold starts are not part of it: a hold's frames
// begin this long after its mark.
inline constexpr std::uint64_t HoldSettleNs = 100'000'000;

// What lptservo's profile means for one lever key: the width limit of the
// control loop and the pulse it intends, (limit passes + 1) / loopsPerMs.
struct IntendedWidth {
  float limit = 0;
  double us = 0;
};
IntendedWidth intendedWidth(float loopsPerMs, char key);

// The nominal widths of the three lever positions, 1.0, 1.5 and 2.0 ms.
double nominalWidthUs(char key);

struct PositionFigures {
  scope::Spread width;
  std::optional<scope::Spread> period;
};

// The frames of the first hold of `key`: rising edge from HoldSettleNs after
// its mark, falling edge before the next mark.
std::optional<PositionFigures> holdFigures(std::span<const scope::Frame> frames,
                                           std::span<const Mark> marks, char key);

// The reference's stall log: per pulse, its rising edge, the time the
// reference was stopped inside it and how often its spin read the clock
// ("<rise ns> <stalled ns> <clock reads>" per line).
struct Stall {
  std::uint64_t riseNs = 0;
  std::uint64_t stalledNs = 0;
  std::uint64_t reads = 0;
};
std::variant<std::vector<Stall>, std::string> loadStalls(const std::string& path);

// What the machine does to a counted loop, seen in the reference's pulses
// that rise within the first hold of `key` (from HoldSettleNs after its mark
// to the next mark):
//   stalledNs    the spread of the time the reference was stopped per pulse;
//   countedNs    the pulse a counted loop would have made: the nominal width
//                times the median clock-read count over this pulse's count
//                (a pulse with fewer reads ran slower or was stopped);
//   windowDriftPercent  how far the clock-read rate of any one-second
//                stretch of pulses strays from the rate of the median pulse,
//                the most in either direction: a counted loop measured in
//                one second and used in another is off by up to that much.
struct MachineFigures {
  scope::Spread stalledNs;
  scope::Spread countedNs;
  double windowDriftPercent = 0;
};
std::optional<MachineFigures> holdMachineFigures(std::span<const Stall> stalls,
                                                 std::span<const Mark> marks, char key);

// The pulse train a counted loop would have made in the reference's place,
// as recording-port writes: per stall-log pulse, a rise at its rising edge
// and a fall countedNs later (see MachineFigures), the median of each hold's
// clock-read counts standing for the nominal width.
std::vector<scope::PortWrite> countedLoopWrites(std::span<const Stall> stalls,
                                                std::span<const Mark> marks);

// Per press (marks with phase "press"), in ns:
//   toFrameNs  the wait for the loop to take the key: from the key to the end
//              of the pulse before the first pulse of the new width, after
//              which the loop polls the keyboard and starts the frame that
//              carries the key (0 if the key came in the microseconds
//              between that pulse's end and the poll);
//   toRiseNs   to the rising edge of the first pulse of the new width;
//   toEndNs    to its falling edge, when the servo has the whole pulse.
// A pulse is "of the new width" when the key's intended width is the
// nearest of the three to it. A press with no such pulse before the next
// mark counts as missed.
struct Latency {
  std::vector<std::uint64_t> toFrameNs, toRiseNs, toEndNs;  // each sorted
  int presses = 0;
  int missed = 0;
};
Latency pressLatency(std::span<const scope::Frame> frames, std::span<const Mark> marks,
                     float loopsPerMs);

}  // namespace lptservo::bench
