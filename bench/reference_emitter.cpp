// lptservo_pulse_reference: the best pulse train software can make on this
// machine, for the benchmark to compare lptservo with. The same nominal
// frames as lptservo's (a gap of 18 ms after each pulse, then a pulse of
// 1.0, 1.5 and 2.0 ms, a stretch of each), timed by spinning on
// CLOCK_MONOTONIC instead of a counted loop, and recorded through the very
// recording port lptservo uses (virtual:FILE), so that the stamps and the
// file writes between pulses cost the same.
//
//   lptservo_pulse_reference LOG PHASES [SECONDS_PER_WIDTH]
//
// PHASES gets one line per stretch, "<ns> <v|m|h> hold", in the form of the
// key log of lptservo_pty_drive. LOG.stalls gets one line per pulse,
// "<rise ns> <stalled ns> <clock reads>":
//   - stalled: the time inside the pulse when this program was not running
//     (two clock readings in a row further apart than StallThresholdNs).
//     The reference's pulse absorbs a stall, as it reads the clock; a
//     counted loop is stretched by all of it.
//   - clock reads: how many times the spin read the clock in the pulse, a
//     counted loop of its own. How far it strays from its median is what
//     the machine does to any counted loop (stalls and speed changes).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "console/port.h"
#include "pty.h"

namespace lptservo::bench {
namespace {

constexpr long long NsPerMs = 1000000;
constexpr long long GapNs = 18 * NsPerMs;

// Two readings in a row further apart than this: the program was stopped.
constexpr long long StallThresholdNs = 2000;

struct Stretch {
  char key;
  long long widthNs;
};
constexpr Stretch Stretches[] = {{'v', 1000 * 1000}, {'m', 1500 * 1000}, {'h', 2000 * 1000}};

struct Spin {
  long long stalledNs = 0;
  long long reads = 0;
};

Spin spinUntil(long long deadlineNs) {
  Spin spin;
  long long last = monotonicNs();
  while (last < deadlineNs) {
    const long long now = monotonicNs();
    ++spin.reads;
    if (now - last > StallThresholdNs) spin.stalledNs += now - last;
    last = now;
  }
  return spin;
}

struct PulseNote {
  long long riseNs;
  Spin spin;
};

int emit(const char* logPath, const char* phasesPath, double seconds) {
  const std::string value = std::string("virtual:") + logPath;
  auto setting = parsePortSetting(value.c_str());
  if (auto* error = std::get_if<std::string>(&setting)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  auto opened = openPort(std::get<PortSetting>(setting));
  if (auto* error = std::get_if<std::string>(&opened)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  std::unique_ptr<Port> port = std::move(std::get<std::unique_ptr<Port>>(opened));
  const std::string stallsPath = std::string(logPath) + ".stalls";
  std::FILE* phases = std::fopen(phasesPath, "w");
  std::FILE* stalls = std::fopen(stallsPath.c_str(), "w");
  if (phases == nullptr || stalls == nullptr) {
    std::perror("lptservo: pulse reference: cannot create the phase or stall log");
    return 1;
  }
  std::vector<PulseNote> notes;
  notes.reserve(4096);

  port->write(0);
  for (const Stretch& s : Stretches) {
    const long long start = monotonicNs();
    std::fprintf(phases, "%lld %c hold\n", start, s.key);
    const long long end = start + static_cast<long long>(seconds * 1e9);
    long long low = monotonicNs();
    while (low < end) {
      spinUntil(low + GapNs);
      port->write(1);
      const long long high = monotonicNs();
      const Spin spin = spinUntil(high + s.widthNs);
      port->write(0);
      low = monotonicNs();
      notes.push_back({high, spin});
    }
  }
  const Text note = port->closingNote();
  port.reset();
  if (!note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
  for (const PulseNote& n : notes) {
    std::fprintf(stalls, "%lld %lld %lld\n", n.riseNs, n.spin.stalledNs, n.spin.reads);
  }
  if (std::fclose(phases) != 0 || std::fclose(stalls) != 0) {
    std::perror("lptservo: pulse reference: cannot write the phase or stall log");
    return 1;
  }
  return note.empty() ? 0 : 1;
}

}  // namespace
}  // namespace lptservo::bench

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: lptservo_pulse_reference LOG PHASES [SECONDS_PER_WIDTH]\n");
    return 2;
  }
  const double seconds = argc == 4 ? std::atof(argv[3]) : 10.5;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "lptservo: pulse reference: SECONDS_PER_WIDTH must be positive\n");
    return 2;
  }
  return lptservo::bench::emit(argv[1], argv[2], seconds);
}
