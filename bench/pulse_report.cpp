// lptservo_pulse_report: the benchmark's table from one or more runs.
//
//   lptservo_pulse_report RUNDIR...
//
// Each RUNDIR holds what run_pulse_bench.sh leaves there: lptservo.log,
// keys.log and profile.txt (from lptservo_pty_drive), reference.log and
// reference-phases.log (from lptservo_pulse_reference), bench.csv (Google
// Benchmark's CSV) and load.txt. Every figure is worked out per run; the
// table shows the median of the runs (the lower middle one of an even
// count), then a line per run. With --counted-log it writes instead the
// recording a counted loop would have made in the reference's place.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "lptscope/load.h"
#include "pulse_figures.h"

namespace lptservo::bench {
namespace {

// The order is an index shared by lpt, ref and machine in Run: 0 is v, 1 is m, 2 is h. The report
// reads lpt[1] and ref[1] as the centre position without looking here, so m must stay in the
// middle.
constexpr char Keys[] = {'v', 'm', 'h'};

// The targets the figures are held against (an idle machine).
constexpr double CentreMedianTargetPercent = 1.0;
// Both spread limits are percentages of the median width. The targets table prints them as the
// fixed text "<= 1.5 / 5 %", so that text has to change along with these two.
constexpr double P99SpreadTargetPercent = 1.5;
constexpr double P999SpreadTargetPercent = 5.0;
// Both bounds are inclusive, and the targets table repeats them as fixed text.
constexpr double PeriodMinMs = 18.5, PeriodMaxMs = 21.0;
// Added to the measured median centre frame period to get the limit for the two key latency
// targets, so that limit moves with the runs.
constexpr double LatencySlackMs = 5.0;
// Printed with no decimals in the targets table, so a fractional limit would show rounded while
// the comparison used the exact value.
constexpr double PollTargetUs = 2, LeverTargetUs = 50, MainScreenTargetUs = 300;

// NAN stands for a figure the run could not give. It passes through the arithmetic, medianOf
// leaves it out, num prints it as "-", and any target compared with it comes out as missed.
struct Side {  // one pulse train's figures for one position
  double medianUs = NAN, p99Us = NAN, p999Us = NAN, maxUs = NAN;  // spreads: minus the median
  double periodMedianMs = NAN, periodP99Ms = NAN;
  double frames = NAN;
};

// loadRun fills this by position from a braced list, so the order of the members is part of the
// contract: a swapped pair would still compile.
struct Machine {  // what the reference saw of the machine (holdMachineFigures)
  double stallP99Us = NAN, stallP999Us = NAN, stallMaxUs = NAN;
  double countedP99Us = NAN, countedP999Us = NAN, countedMaxUs = NAN;  // minus the median
  double driftPercent = NAN;
};

// Everything the report needs from one RUNDIR. loadRun works the figures out once, and the tables
// then only pick members from it through medianOf.
struct Run {
  std::string dir;
  float loopsPerMs = 0;
  Side lpt[3], ref[3];
  Machine machine[3];
  double toFrameP50 = NAN, toFrameP99 = NAN, toRiseP50 = NAN, toRiseP99 = NAN, toEndP50 = NAN,
         toEndP99 = NAN;
  int presses = 0, missed = 0;
  // In microseconds, whatever unit the CSV row had. A benchmark absent from the CSV has no entry,
  // which the report turns into NAN.
  std::map<std::string, double> microUs;  // benchmark name -> median real time
  std::string load;
};

// Ends the process with status 1. Being noreturn, it lets the loaders call std::get for the good
// alternative straight after their error check.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

// Returns the train or does not return at all: a load error is printed and ends the program. The
// move hands the frames over without copying them.
scope::PulseTrain loadTrain(const std::string& path) {
  auto loaded = scope::loadLog(path);
  if (auto* message = std::get_if<std::string>(&loaded)) fail(*message);
  return std::get<scope::PulseTrain>(std::move(loaded));
}

std::vector<Mark> marksOf(const std::string& path) {
  auto loaded = loadMarks(path);
  if (auto* message = std::get_if<std::string>(&loaded)) fail(*message);
  return std::get<std::vector<Mark>>(std::move(loaded));
}

// A file that cannot be opened gives an empty string, not an error. For profile.txt the check in
// loadRun then stops the program; for load.txt the load is just left blank.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A position that was never held leaves every member NAN, and a hold without periods leaves just
// the two period members NAN. Example: a median of 1510000 ns and a p99 of 1525000 ns give
// medianUs 1510 and p99Us 15.
Side sideOf(const std::optional<PositionFigures>& f) {
  Side s;
  if (!f) return s;
  const double median = static_cast<double>(f->width.medianNs);
  s.frames = static_cast<double>(f->width.count);
  s.medianUs = median / 1e3;
  s.p99Us = (static_cast<double>(f->width.p99Ns) - median) / 1e3;
  s.p999Us = (static_cast<double>(f->width.p999Ns) - median) / 1e3;
  s.maxUs = (static_cast<double>(f->width.maxNs) - median) / 1e3;
  if (f->period) {
    s.periodMedianMs = static_cast<double>(f->period->medianNs) / 1e6;
    s.periodP99Ms = static_cast<double>(f->period->p99Ns) / 1e6;
  }
  return s;
}

// The input must already be sorted, as the vectors in Latency are. With no percentile to be had,
// as when every press was missed, the result is NAN.
double percentileMs(const std::vector<std::uint64_t>& sorted, double p) {
  const auto v = scope::percentileNs(sorted, p);
  return v ? static_cast<double>(*v) / 1e6 : NAN;
}

// Google Benchmark's CSV: the "_median" aggregate of each benchmark.
std::map<std::string, double> microFigures(const std::string& path) {
  std::map<std::string, double> out;
  std::ifstream in(path);
  std::string line;
  const std::map<std::string, double> perUs = {{"ns", 1e-3}, {"us", 1}, {"ms", 1e3}, {"s", 1e6}};
  while (std::getline(in, line)) {
    // Benchmark rows begin with a quoted name; the header and anything printed before it do not,
    // and are passed over.
    if (line.empty() || line[0] != '"') continue;
    const std::size_t close = line.find('"', 1);
    if (close == std::string::npos) continue;
    std::string name = line.substr(1, close - 1);
    const std::string suffix = "_median";
    // The length test comes first so that the subtraction cannot wrap, and it also refuses a name
    // that is nothing but the suffix.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    name.resize(name.size() - suffix.size());
    std::vector<std::string> cells;
    std::stringstream rest(line.substr(close + 2));
    for (std::string cell; std::getline(rest, cell, ',');) cells.push_back(cell);
    // iterations, real_time, cpu_time, time_unit, ...
    if (cells.size() < 4 || !perUs.count(cells[3])) continue;
    // The name was cut off before splitting, so cells[0] is the iteration count and cells[1] the
    // real time. A real time of 1500 with unit ns becomes 1500 * 1e-3 = 1.5 us. If a name occurs
    // twice, the later row wins.
    out[name] = std::atof(cells[1].c_str()) * perUs.at(cells[3]);
  }
  return out;
}

// A bad profile, recording, mark log or stall log ends the program; a missing bench.csv or
// load.txt only leaves its figures blank.
Run loadRun(const std::string& dir) {
  Run r;
  r.dir = dir;
  const std::string profile = readText(dir + "/profile.txt");
  // Written as !(x > 0) so that a NAN, which %f accepts, is refused along with zero and negatives.
  // The intended widths divide by this value.
  if (std::sscanf(profile.c_str(), "loopsPerMs %f", &r.loopsPerMs) != 1 || !(r.loopsPerMs > 0)) {
    fail("lptservo: bench: " + dir + "/profile.txt: no loopsPerMs above 0");
  }
  const scope::PulseTrain lpt = loadTrain(dir + "/lptservo.log");
  const scope::PulseTrain ref = loadTrain(dir + "/reference.log");
  const std::vector<Mark> keys = marksOf(dir + "/keys.log");
  const std::vector<Mark> phases = marksOf(dir + "/reference-phases.log");
  auto stallsLoaded = loadStalls(dir + "/reference.log.stalls");
  if (auto* message = std::get_if<std::string>(&stallsLoaded)) fail(*message);
  // A reference into stallsLoaded, which therefore has to live as long as the loop below uses it.
  const auto& stalls = std::get<std::vector<Stall>>(stallsLoaded);
  for (int i = 0; i < 3; ++i) {
    // Each train goes with its own mark log: lptservo's frames with the key log, the reference's
    // with the phase log. Crossing them would cut the holds at the wrong times.
    r.lpt[i] = sideOf(holdFigures(lpt.frames, keys, Keys[i]));
    r.ref[i] = sideOf(holdFigures(ref.frames, phases, Keys[i]));
    // Without figures for this hold the Machine keeps its NANs.
    if (const auto m = holdMachineFigures(stalls, phases, Keys[i])) {
      const auto us = [](std::uint64_t ns) { return static_cast<double>(ns) / 1e3; };
      const double counted = us(m->countedNs.medianNs);
      // In the member order of Machine. The stall times are taken as they are, the counted widths
      // minus their median. The drift loses its sign here, so that medians over runs compare sizes
      // and a fast run does not cancel a slow one.
      r.machine[i] = {us(m->stalledNs.p99Ns),
                      us(m->stalledNs.p999Ns),
                      us(m->stalledNs.maxNs),
                      us(m->countedNs.p99Ns) - counted,
                      us(m->countedNs.p999Ns) - counted,
                      us(m->countedNs.maxNs) - counted,
                      std::fabs(m->windowDriftPercent)};
    }
  }
  // The run's own loopsPerMs decides which pulses count as being of the new width, so it must come
  // from the same directory as the frames and keys.
  const Latency l = pressLatency(lpt.frames, keys, r.loopsPerMs);
  r.presses = l.presses;
  r.missed = l.missed;
  r.toFrameP50 = percentileMs(l.toFrameNs, 50);
  r.toFrameP99 = percentileMs(l.toFrameNs, 99);
  r.toRiseP50 = percentileMs(l.toRiseNs, 50);
  r.toRiseP99 = percentileMs(l.toRiseNs, 99);
  r.toEndP50 = percentileMs(l.toEndNs, 50);
  r.toEndP99 = percentileMs(l.toEndNs, 99);
  r.microUs = microFigures(dir + "/bench.csv");
  // Trailing newlines are dropped below because the report prints this text at the end of a line
  // of its own.
  r.load = readText(dir + "/load.txt");
  while (!r.load.empty() && r.load.back() == '\n') r.load.pop_back();
  return r;
}

// The median of one figure over the runs: the lower middle of an even count.
template <class Get>
double medianOf(const std::vector<Run>& runs, Get get) {
  std::vector<double> v;
  for (const Run& r : runs) {
    const double x = get(r);
    // Runs without the figure do not count towards the median. Leaving NAN out also keeps the sort
    // valid, since NAN has no place in the order.
    if (!std::isnan(x)) v.push_back(x);
  }
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  // For four values the index is 3 / 2 = 1, the second smallest; for three it is 1, the middle.
  // The result is thus a value some run really had, never an average of two.
  return v[(v.size() - 1) / 2];
}

std::string num(double v, int decimals) {
  if (std::isnan(v)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string signedNum(double v, int decimals) {
  if (std::isnan(v)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%+.*f", decimals, v);
  return text;
}

// The caller passes sizes, not signed errors, where the sign would mislead. A zero divisor gives
// "-" rather than infinity.
std::string ratio(double ours, double theirs) {
  if (std::isnan(ours) || std::isnan(theirs) || theirs == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1fx", ours / theirs);
  return text;
}

// The widths are minimums: a longer label or cell is printed whole and pushes the rest of its row
// to the right.
void row(const std::string& label, const std::string& a, const std::string& b, const std::string& c) {
  std::printf("  %-28s %-22s %-22s %s\n", label.c_str(), a.c_str(), b.c_str(), c.c_str());
}

// For 15 us of 1500 us with a sign this gives "+15.0 us +1.00 %".
std::string usPercent(double us, double ofUs, bool withSign) {
  if (std::isnan(us)) return "-";
  return (withSign ? signedNum(us, 1) : num(us, 1)) + " us " +
         (withSign ? signedNum(us / ofUs * 100, 2) : num(us / ofUs * 100, 2)) + " %";
}

// Comparisons with NAN are false, so a target whose figure is missing reads as missed, not as met.
const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

// --counted-log RUNDIR OUT: the counted loop in the reference's place
// (countedLoopWrites) as a recording, for lptscope to plot.
int writeCountedLog(const std::string& dir, const std::string& out) {
  auto stallsLoaded = loadStalls(dir + "/reference.log.stalls");
  if (auto* message = std::get_if<std::string>(&stallsLoaded)) fail(*message);
  const auto writes = countedLoopWrites(std::get<std::vector<Stall>>(stallsLoaded),
                                        marksOf(dir + "/reference-phases.log"));
  std::ofstream log(out);
  // The conversion makes the stream print the value as a number; a byte-sized type would be
  // written as a raw character.
  for (const scope::PortWrite& w : writes) log << w.timeNs << ' ' << unsigned{w.value} << '\n';
  // Closing first flushes the buffer, so the check below also catches a write that fails only at
  // the end, such as on a full disk.
  log.close();
  if (!log) fail("lptservo: bench: cannot write " + out);
  return 0;
}

// Returns 2 for wrong usage and 0 once the table is printed, even when targets are missed: the
// verdicts are text only and do not reach the exit status.
int report(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--counted-log") return writeCountedLog(argv[2], argv[3]);
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: lptservo_pulse_report RUNDIR...\n"
                 "       lptservo_pulse_report --counted-log RUNDIR OUT\n");
    return 2;
  }
  std::vector<Run> runs;
  // All runs are loaded before anything goes to standard output, so a bad directory leaves no
  // half-printed table.
  for (int i = 1; i < argc; ++i) runs.push_back(loadRun(argv[i]));

  const double loops = medianOf(runs, [](const Run& r) { return static_cast<double>(r.loopsPerMs); });
  std::printf("lptservo pulse benchmark: %zu run(s); every figure is the median of the runs\n",
              runs.size());
  std::printf("widths in us; spreads are p99, p99.9 and the maximum minus the median (p50),\n"
              "also in %% of the median; ratio = lptservo / reference\n\n");

  for (int k = 0; k < 3; ++k) {
    const char key = Keys[k];
    const double nominal = nominalWidthUs(key);
    // Turns a member pointer into the getter medianOf expects, for this position. The inner lambda
    // copies k and field because it outlives the call that makes it.
    auto lpt = [k](auto field) {
      return [k, field](const Run& r) { return r.lpt[k].*field; };
    };
    auto ref = [k](auto field) {
      return [k, field](const Run& r) { return r.ref[k].*field; };
    };
    const double lm = medianOf(runs, lpt(&Side::medianUs));
    const double rm = medianOf(runs, ref(&Side::medianUs));
    // The intended width follows each run's own profile; the median of the
    // runs' differences is shown against the median run's profile.
    const double intendedError = medianOf(runs, [&](const Run& r) {
      return r.lpt[k].medianUs - intendedWidth(r.loopsPerMs, key).us;
    });
    // The cast is exact, as loops is one run's float widened to double. At loopsPerMs 100 the
    // intent for v is 1010 us, against a nominal 1000.
    const double intended = intendedWidth(static_cast<float>(loops), key).us;
    std::printf("lever %c: nominal %.0f us; lptservo's profile intends %.1f us at loopsPerMs %.0f\n",
                key, nominal, intended, loops);
    row("", "lptservo", "reference", "ratio");
    row("frames", num(medianOf(runs, lpt(&Side::frames)), 0), num(medianOf(runs, ref(&Side::frames)), 0), "");
    row("median width", num(lm, 1) + " us", num(rm, 1) + " us", "");
    // The ratio compares the sizes of the two errors, so being 10 us short counts the same as
    // being 10 us long.
    row("  vs nominal " + num(nominal, 0) + " us", usPercent(lm - nominal, nominal, true),
        usPercent(rm - nominal, nominal, true), ratio(std::fabs(lm - nominal), std::fabs(rm - nominal)));
    row("  vs the profile's intent", usPercent(intendedError, intended, true), "", "");
    const std::pair<const char*, double Side::*> spreads[] = {
        {"p99 - p50", &Side::p99Us}, {"p99.9 - p50", &Side::p999Us}, {"max - p50", &Side::maxUs}};
    for (const auto& [label, field] : spreads) {
      // Each figure is a median over the runs by itself, so the spread and the median width it is
      // a percentage of may come from different runs.
      const double a = medianOf(runs, lpt(field));
      const double b = medianOf(runs, ref(field));
      row(label, usPercent(a, lm, false), usPercent(b, rm, false), ratio(a, b));
    }
    // The machine's part: what the same stretch of time did to the
    // reference's own count of clock reads, as a counted loop's pulse.
    auto machine = [k](double Machine::*field) {
      return [k, field](const Run& r) { return r.machine[k].*field; };
    };
    std::printf("  the machine, seen by the reference (a counted loop in its place):\n");
    const std::pair<const char*, double Machine::*> counted[] = {
        {"  counted p99 - p50", &Machine::countedP99Us},
        {"  counted p99.9 - p50", &Machine::countedP999Us},
        {"  counted max - p50", &Machine::countedMaxUs}};
    // Parallel to counted above: entry i here is the lptservo spread set against entry i there.
    const double Side::*ours[] = {&Side::p99Us, &Side::p999Us, &Side::maxUs};
    for (int i = 0; i < 3; ++i) {
      const double a = medianOf(runs, lpt(ours[i]));
      const double c = medianOf(runs, machine(counted[i].second));
      // The percentage is of the nominal width because counted pulses are scaled from it. A ratio
      // above 1 means lptservo spread more than the counted loop would have.
      row(counted[i].first, "", usPercent(c, nominal, false), ratio(a, c));
    }
    row("  stopped in a pulse p99/p99.9/max", "",
        num(medianOf(runs, machine(&Machine::stallP99Us)), 1) + " / " +
            num(medianOf(runs, machine(&Machine::stallP999Us)), 1) + " / " +
            num(medianOf(runs, machine(&Machine::stallMaxUs)), 1) + " us",
        "");
    row("  one-second drift of the count", "",
        "up to " + num(medianOf(runs, machine(&Machine::driftPercent)), 2) + " %", "");
    const double lpm = medianOf(runs, lpt(&Side::periodMedianMs));
    const double rpm = medianOf(runs, ref(&Side::periodMedianMs));
    const double lp99 = medianOf(runs, lpt(&Side::periodP99Ms));
    const double rp99 = medianOf(runs, ref(&Side::periodP99Ms));
    row("frame period median", num(lpm, 3) + " ms", num(rpm, 3) + " ms", ratio(lpm, rpm));
    row("frame period p99", num(lp99, 3) + " ms", num(rp99, 3) + " ms", ratio(lp99, rp99));
    std::printf("\n");
  }

  // The centre position's period; it is also the base of the latency limit in the targets.
  const double frameMs = medianOf(runs, [](const Run& r) { return r.lpt[1].periodMedianMs; });
  std::printf("key to pulse, %s presses per run alternating v and h, in ms:\n",
              num(medianOf(runs, [](const Run& r) { return static_cast<double>(r.presses); }), 0).c_str());
  row("", "p50", "p99", "");
  row("key -> frame that carries it", num(medianOf(runs, [](const Run& r) { return r.toFrameP50; }), 2),
      num(medianOf(runs, [](const Run& r) { return r.toFrameP99; }), 2), "(the loop's next poll)");
  row("key -> rise of the new pulse", num(medianOf(runs, [](const Run& r) { return r.toRiseP50; }), 2),
      num(medianOf(runs, [](const Run& r) { return r.toRiseP99; }), 2), "(+ redraw and the 18 ms gap)");
  row("key -> end of the new pulse", num(medianOf(runs, [](const Run& r) { return r.toEndP50; }), 2),
      num(medianOf(runs, [](const Run& r) { return r.toEndP99; }), 2), "");
  // A sum over all runs, unlike the medians around it, so that one missed press in one run still
  // shows.
  int missed = 0;
  for (const Run& r : runs) missed += r.missed;
  std::printf("  presses without a pulse of the new width before the next key: %d\n\n", missed);

  // The names must equal those in bench.csv without "_median", and the targets below look them up
  // again by the same strings. A name missing from this table would be created there by operator[]
  // with the value 0.
  const std::pair<const char*, const char*> micro[] = {
      {"pollKey, no key waiting", "BM_PollKeyNoKey"},
      {"lever redraw (drawLever)", "BM_LeverRedraw"},
      {"main-screen redraw", "BM_MainScreenRedraw"}};
  std::printf("Google Benchmark on a pseudo-terminal (median of repetitions, then of runs):\n");
  std::map<std::string, double> microMedian;
  for (const auto& [label, name] : micro) {
    const std::string n = name;
    microMedian[n] = medianOf(runs, [&](const Run& r) {
      const auto it = r.microUs.find(n);
      return it == r.microUs.end() ? NAN : it->second;
    });
    row(label, num(microMedian[n], 3) + " us", "", "");
  }
  std::printf("\n");

  const double centre = medianOf(runs, [](const Run& r) { return r.lpt[1].medianUs; });
  // In percent with its sign: a centre of 1510 us gives 10 / 1500 * 100 = +0.67.
  const double centreError = (centre - 1500) / 1500 * 100;
  std::printf("targets:\n");
  // Only lays out the line: the caller supplies both texts and the decision, so a changed limit
  // must be changed in each.
  auto target = [](const std::string& what, const std::string& got, const std::string& want, bool met) {
    std::printf("  %-44s %-16s %-16s %s\n", what.c_str(), got.c_str(), want.c_str(), verdict(met));
  };
  target("centre median vs 1.5 ms", signedNum(centreError, 2) + " %", "within 1 %",
         std::fabs(centreError) <= CentreMedianTargetPercent);
  for (int k = 0; k < 3; ++k) {
    const double m = medianOf(runs, [k](const Run& r) { return r.lpt[k].medianUs; });
    // The spread becomes a percentage of the median width: 15.1 us at a median of 1510 us is 1.0
    // %.
    const double p99 = medianOf(runs, [k](const Run& r) { return r.lpt[k].p99Us; }) / m * 100;
    const double p999 = medianOf(runs, [k](const Run& r) { return r.lpt[k].p999Us; }) / m * 100;
    target(std::string("lever ") + Keys[k] + ": p99 - p50 / p99.9 - p50",
           num(p99, 2) + " / " + num(p999, 2) + " %", "<= 1.5 / 5 %",
           p99 <= P99SpreadTargetPercent && p999 <= P999SpreadTargetPercent);
  }
  target("frame period median (centre)", num(frameMs, 3) + " ms", "18.5 - 21 ms",
         frameMs >= PeriodMinMs && frameMs <= PeriodMaxMs);
  const double rise99 = medianOf(runs, [](const Run& r) { return r.toRiseP99; });
  const double frame99 = medianOf(runs, [](const Run& r) { return r.toFrameP99; });
  // A key that just misses a poll waits about a frame for the next one, hence one period plus
  // slack: 19.5 ms gives a limit of 24.5 ms.
  const double latencyLimit = frameMs + LatencySlackMs;
  target("key -> frame that carries it, p99", num(frame99, 2) + " ms",
         "<= " + num(latencyLimit, 1) + " ms", frame99 <= latencyLimit);
  target("key -> rise of the new pulse, p99", num(rise99, 2) + " ms",
         "<= " + num(latencyLimit, 1) + " ms", rise99 <= latencyLimit);
  target("pollKey, no key waiting", num(microMedian["BM_PollKeyNoKey"], 3) + " us",
         "<= " + num(PollTargetUs, 0) + " us", microMedian["BM_PollKeyNoKey"] <= PollTargetUs);
  target("lever redraw", num(microMedian["BM_LeverRedraw"], 3) + " us",
         "<= " + num(LeverTargetUs, 0) + " us", microMedian["BM_LeverRedraw"] <= LeverTargetUs);
  target("main-screen redraw", num(microMedian["BM_MainScreenRedraw"], 3) + " us",
         "<= " + num(MainScreenTargetUs, 0) + " us",
         microMedian["BM_MainScreenRedraw"] <= MainScreenTargetUs);

  std::printf("\nper run (centre median vs 1.5 ms; centre p99 / p99.9 / max - p50, lptservo | reference):\n");
  // Shows each run's own values, so that an outlier the medians hide can be traced to its
  // directory and the load at the time.
  for (const Run& r : runs) {
    const Side& c = r.lpt[1];
    const Side& d = r.ref[1];
    // Dividing by 15 is the percentage of 1500 us in one step: 1510 us gives 10 / 15 = +0.67 %.
    std::printf("  %s: loopsPerMs %.0f, centre %s us (%s %%), spread %s / %s / %s us | %s / %s / %s us; "
                "load %s\n",
                r.dir.c_str(), static_cast<double>(r.loopsPerMs), num(c.medianUs, 1).c_str(),
                signedNum((c.medianUs - 1500) / 15, 2).c_str(), num(c.p99Us, 1).c_str(),
                num(c.p999Us, 1).c_str(), num(c.maxUs, 1).c_str(), num(d.p99Us, 1).c_str(),
                num(d.p999Us, 1).c_str(), num(d.maxUs, 1).c_str(), r.load.c_str());
  }
  return 0;
}

}  // namespace lptservo::bench

int main(int argc, char** argv) { return lptservo::bench::report(argc, argv); }
