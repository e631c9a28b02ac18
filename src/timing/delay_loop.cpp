// The delay loop's pass and its weight.
#include "timing/delay_loop.h"

#include <algorithm>
#include <cmath>

#include "console/clock_ns.h"

namespace lptservo {
namespace {

unsigned weight = 1;
std::int64_t passesRun = 0;

// Time the measuring run should take, and its pass count.
constexpr double TargetRunNs = 1e9;
constexpr double MeasuringPasses = 100001;

// One pass: a chain of dependent multiply-adds. The empty asm makes the
// compiler keep every step in a register and run all of them, so the pass
// can be neither removed nor vectorised, and it touches no memory.
inline void onePass(unsigned steps) {
  std::uint64_t x = steps;
  for (unsigned i = 0; i < steps; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    asm volatile("" : "+r"(x));
  }
}

}  // namespace

std::int64_t delayPasses(float limit) {
  if (!(limit >= 0)) return 0;
  return static_cast<std::int64_t>(std::floor(std::min(limit, DelayLimitBound))) + 1;
}

void delayLoop(float limit) {
  const unsigned steps = weight;
  const std::int64_t passes = delayPasses(limit);
  passesRun += passes;
  for (std::int64_t n = passes; n > 0; --n) {
    onePass(steps);
    asm volatile("" : "+r"(n));
  }
}

std::int64_t delayPassesRun() { return passesRun; }

unsigned passWeight() { return weight; }
void setPassWeight(unsigned w) { weight = std::max(1u, w); }

unsigned choosePassWeight() {
  // Try a small weight on a run long enough to time well, then scale.
  constexpr unsigned ProbeWeight = 256;
  constexpr float ProbeLimit = 2000;
  const unsigned saved = weight;
  weight = ProbeWeight;
  delayLoop(ProbeLimit);  // warm-up: caches, branch predictors, clock speed
  double bestNs = 1e300;
  for (int round = 0; round < 5; ++round) {
    const std::int64_t start = monotonicNs();
    delayLoop(ProbeLimit);
    bestNs = std::min(bestNs, static_cast<double>(monotonicNs() - start));
  }
  weight = saved;
  const double nsPerStep = bestNs / (static_cast<double>(delayPasses(ProbeLimit)) * ProbeWeight);
  const double steps = TargetRunNs / MeasuringPasses / std::max(nsPerStep, 1e-3);
  return static_cast<unsigned>(std::clamp(steps, 1.0, 1e7));
}

}  // namespace lptservo
