// lptservo_loop_probe: the start-up measurement and the centre pulse, many
// times over, without a terminal; for trying what keeps the delay loop
// steady. Each trial is one start of the program in miniature: choose the
// pass weight, measure loopsPerMs against the hundredths clock as the
// start-up does, then run frames of the centre width and time each pulse
// with CLOCK_MONOTONIC (outside the loop).
//
//   lptservo_loop_probe [--trials N] [--pulses N] [--body B]
//                       [--tick | --mid-tick] [--warm-up-ms MS] [--pin] [--lock]
//
// --body chain is the program's own delayLoop; volatile (a counter in
// memory), pause (the pause instruction) and add (a chain of additions) are
// the alternatives it was chosen over, each with its own weight chosen the
// same way. --tick starts the measurement right after a tick of the clock,
// --warm-up-ms runs the loop that long before the weight is chosen, --pin
// and --lock are stayOnThisProcessor and lockMemory.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/machine.h"
#include "console/platform.h"
#include "pty.h"
#include "timing/delay_loop.h"
#include "timing/steady.h"
#include "timing/timing_profile.h"

#include <sched.h>
#include <sys/mman.h>

namespace lptservo::bench {
namespace {

// --- set-ups tried and not kept in the program ---------------------------

// Stays on the processor it runs on now.
void stayOnThisProcessor() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// Locks the pages in memory, best effort.
void lockMemory() { mlockall(MCL_CURRENT | MCL_FUTURE); }

// The first reading after a tick of the hundredths clock.
float clockReadingAfterTick() {
  const float first = secondsSinceMidnight();
  const long long giveUp = monotonicNs() + 50'000'000;
  for (;;) {
    const float now = secondsSinceMidnight();
    if (now != first || monotonicNs() >= giveUp) return now;
  }
}

// --- the alternative pass bodies -----------------------------------------

unsigned altWeight = 1;
volatile std::uint64_t memoryCounter = 0;

void volatilePasses(std::int64_t passes) {
  for (std::int64_t n = passes; n > 0; --n) {
    for (unsigned i = 0; i < altWeight; ++i) memoryCounter = memoryCounter + 1;
  }
}

void pausePasses(std::int64_t passes) {
  for (std::int64_t n = passes; n > 0; --n) {
    for (unsigned i = 0; i < altWeight; ++i) __builtin_ia32_pause();
    asm volatile("" : "+r"(n));
  }
}

void addPasses(std::int64_t passes) {
  for (std::int64_t n = passes; n > 0; --n) {
    std::uint64_t x = altWeight;
    for (unsigned i = 0; i < altWeight; ++i) {
      x = x + 1;
      asm volatile("" : "+r"(x));
    }
    asm volatile("" : "+r"(n));
  }
}

using Body = std::function<void(float)>;

Body bodyNamed(const std::string& name) {
  if (name == "chain") return [](float limit) { delayLoop(limit); };
  void (*passes)(std::int64_t) = name == "volatile" ? volatilePasses
                                 : name == "pause"  ? pausePasses
                                 : name == "add"    ? addPasses
                                                    : nullptr;
  if (passes == nullptr) return nullptr;
  return [passes](float limit) { passes(delayPasses(limit)); };
}

// choosePassWeight's rule for an alternative body: a probe weight timed on
// short runs, scaled so that 100,001 passes take about a second.
void chooseAltWeight(const Body& body) {
  constexpr unsigned ProbeWeight = 64;
  altWeight = ProbeWeight;
  body(2000);
  long long best = 1LL << 62;
  for (int round = 0; round < 5; ++round) {
    const long long start = monotonicNs();
    body(2000);
    best = std::min(best, monotonicNs() - start);
  }
  const double nsPerStep = static_cast<double>(best) / (2001.0 * ProbeWeight);
  altWeight = static_cast<unsigned>(std::clamp(1e9 / 100001 / nsPerStep, 1.0, 1e7));
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

struct Options {
  int trials = 10;
  int pulses = 100;
  std::string body = "chain";
  bool tick = false;
  bool midTick = false;
  double warmUpMs = 0;
  bool pin = false;
  bool lock = false;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: lptservo_loop_probe [--trials N] [--pulses N] [--body chain|volatile|pause|add]"
               " [--tick | --mid-tick] [--warm-up-ms MS] [--pin] [--lock]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--trials") o.trials = std::atoi(value().c_str());
    else if (a == "--pulses") o.pulses = std::atoi(value().c_str());
    else if (a == "--body") o.body = value();
    else if (a == "--tick") o.tick = true;
    else if (a == "--mid-tick") o.midTick = true;
    else if (a == "--warm-up-ms") o.warmUpMs = std::atof(value().c_str());
    else if (a == "--pin") o.pin = true;
    else if (a == "--lock") o.lock = true;
    else usage();
  }
  if (o.trials < 1 || o.pulses < 1) usage();
  return o;
}

}  // namespace

int probe(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const Body body = bodyNamed(o.body);
  if (!body) usage();
  const std::unique_ptr<Clock> clock = makeLocalClock();
  Machine m;
  m.clock = clock.get();
  installMachine(m);
  if (o.pin) stayOnThisProcessor();
  if (o.lock) lockMemory();

  std::vector<double> errors, spreads99, spreadsMax, intentErrors, clockErrors, loopBiases;
  for (int t = 0; t < o.trials; ++t) {
    if (o.warmUpMs > 0) {
      const long long end = monotonicNs() + static_cast<long long>(o.warmUpMs * 1e6);
      while (monotonicNs() < end) body(100);
    }
    if (o.body == "chain") setPassWeight(choosePassWeight());
    else chooseAltWeight(body);
    if (o.midTick) waitForMidHundredth();
    const float t0 = o.tick ? clockReadingAfterTick() : secondsSinceMidnight();
    const long long runStart = monotonicNs();
    body(MeasuringLimit);
    const long long runNs = monotonicNs() - runStart;
    const float t1 = secondsSinceMidnight();
    if (t1 == t0) {
      std::printf("trial %d: the clock did not move\n", t);
      continue;
    }
    const TimingProfile p = deriveTimingProfile(t0, t1);
    std::vector<double> widthsUs;
    for (int i = 0; i < o.pulses; ++i) {
      body(p.frameCount);
      const long long a = monotonicNs();
      body(p.centerCount);
      widthsUs.push_back(static_cast<double>(monotonicNs() - a) / 1e3);
    }
    const double median = percentile(widthsUs, 50);
    const double intended = static_cast<double>(delayPasses(p.centerCount)) /
                            static_cast<double>(p.loopsPerMs) * 1e3;
    // The two parts of the error: what the hundredths clock made of the
    // run's true length, and how much faster a pulse runs than the
    // measuring run did (interruptions and speed changes in the long run).
    const double clockError = (elapsedSeconds(t0, t1) * 1e9 / static_cast<double>(runNs) - 1) * 100;
    const double passNsRun = static_cast<double>(runNs) / static_cast<double>(delayPasses(MeasuringLimit));
    const double loopBias =
        (median * 1e3 / static_cast<double>(delayPasses(p.centerCount)) / passNsRun - 1) * 100;
    clockErrors.push_back(clockError);
    loopBiases.push_back(loopBias);
    errors.push_back((median - 1500) / 15);
    intentErrors.push_back((median - intended) / intended * 100);
    spreads99.push_back((percentile(widthsUs, 99) - median) / median * 100);
    spreadsMax.push_back((percentile(widthsUs, 100) - median) / median * 100);
    std::printf("trial %2d: run %.2f s, loopsPerMs %.0f, centre %.1f us (%+.2f %% vs 1.5 ms, %+.2f %% vs "
                "intended %.1f), p99-p50 %.2f %%, max-p50 %.2f %%; clock %+.2f %%, pulse pass vs run pass "
                "%+.2f %%\n",
                t, static_cast<double>(runNs) / 1e9, static_cast<double>(p.loopsPerMs), median,
                errors.back(), intentErrors.back(), intended, spreads99.back(), spreadsMax.back(),
                clockError, loopBias);
  }
  if (errors.empty()) return 1;
  std::vector<double> absErrors;
  for (double e : errors) absErrors.push_back(std::fabs(e));
  std::printf("%s%s%s%s warm-up %.0f ms: centre vs 1.5 ms median %+.2f %%, |error| median %.2f %% "
              "max %.2f %%; vs intended median %+.2f %%; p99-p50 median %.2f %%; max-p50 median %.2f %%; clock median %+.2f %%, pulse pass vs run pass median %+.2f %%\n",
              o.body.c_str(), o.tick ? " tick" : o.midTick ? " mid-tick" : "", o.pin ? " pin" : "", o.lock ? " lock" : "",
              o.warmUpMs, percentile(errors, 50), percentile(absErrors, 50), percentile(absErrors, 100),
              percentile(intentErrors, 50), percentile(spreads99, 50), percentile(spreadsMax, 50),
              percentile(clockErrors, 50), percentile(loopBiases, 50));
  installMachine({});
  return 0;
}

}  // namespace lptservo::bench

int main(int argc, char** argv) { return lptservo::bench::probe(argc, argv); }
