// The benchmark's own arithmetic, checked on hand-made pulse trains: which
// frames make a hold, and what a key press's latency is. Built as
// lptservo_bench_tests; run_pulse_bench.sh runs it before it measures
// (it is no timed test and not part of ctest).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <variant>

#include "pulse_figures.h"

namespace lptservo::bench {
namespace {

constexpr std::uint64_t Ms = 1'000'000;
constexpr std::uint64_t Us = 1'000;

scope::Frame frame(std::uint64_t startNs, std::uint64_t highNs, std::uint64_t periodNs) {
  return {startNs, highNs, periodNs};
}

TEST(IntendedWidth, FollowsTheProfileFormulasWithTheLoopsOwnExtraPass) {
  struct Case {
    float loopsPerMs;
    char key;
    float limit;
    double us;
  };
  // 91 passes/ms: centre floor(136.5) = 136, deflection floor(45.5) = 45.
  for (Case c : {Case{100, 'v', 100, 1010}, Case{100, 'm', 150, 1510}, Case{100, 'h', 200, 2010},
                 Case{91, 'v', 91, 92.0 / 91 * 1e3}, Case{91, 'm', 136, 137.0 / 91 * 1e3},
                 Case{91, 'h', 181, 182.0 / 91 * 1e3}}) {
    const IntendedWidth w = intendedWidth(c.loopsPerMs, c.key);
    EXPECT_EQ(w.limit, c.limit) << c.loopsPerMs << " " << c.key;
    EXPECT_NEAR(w.us, c.us, 1e-9) << c.loopsPerMs << " " << c.key;
  }
  EXPECT_EQ(nominalWidthUs('v'), 1000);
  EXPECT_EQ(nominalWidthUs('m'), 1500);
  EXPECT_EQ(nominalWidthUs('h'), 2000);
}

TEST(HoldFigures, TakesTheFramesBetweenTheSettledMarkAndTheNextMark) {
  const std::vector<Mark> marks = {{1000 * Ms, "v", "hold"}, {2000 * Ms, "m", "hold"}};
  // In flight at the mark (old width), then v frames up to just before the
  // next mark, then the next position's first frame.
  std::vector<std::uint64_t> starts = {1010 * Ms};
  for (std::uint64_t t = 1110 * Ms; t <= 1990 * Ms; t += 20 * Ms) starts.push_back(t);
  starts.push_back(2010 * Ms);
  std::vector<scope::Frame> frames;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const bool held = i != 0 && i + 1 != starts.size();
    frames.push_back({starts[i], held ? 1000 * Us + (starts[i] / Ms) % 7 * Us : 1500 * Us,
                      std::nullopt});
    if (i > 0) frames[i - 1].periodNs = starts[i] - starts[i - 1];
  }
  const auto v = holdFigures(frames, marks, 'v');
  ASSERT_TRUE(v);
  EXPECT_EQ(v->width.count, frames.size() - 2);
  EXPECT_GE(v->width.minNs, 1000 * Us);
  EXPECT_LE(v->width.maxNs, 1006 * Us);
  ASSERT_TRUE(v->period);
  // The last v frame's period runs to a rising edge after the next mark and
  // is left out.
  EXPECT_EQ(v->period->count, frames.size() - 3);
  EXPECT_EQ(v->period->maxNs, 20 * Ms);
  EXPECT_FALSE(holdFigures(frames, marks, 'h'));
}

// A control loop in miniature: a frame every 20 ms whose pulse rises 18 ms
// after the previous pulse ended, the width switching at the first poll
// (a previous pulse's end) after each key.
std::vector<scope::Frame> loopFrames(const std::vector<Mark>& keys, std::uint64_t endNs,
                                     float loopsPerMs) {
  std::vector<scope::Frame> frames;
  char key = 'm';
  std::size_t next = 0;
  for (std::uint64_t pollNs = 0; pollNs < endNs;) {
    while (next < keys.size() && keys[next].ns <= pollNs) key = keys[next++].key[0];
    const auto highNs = static_cast<std::uint64_t>(std::llround(intendedWidth(loopsPerMs, key).us * 1e3));
    const std::uint64_t rise = pollNs + 18 * Ms;
    if (!frames.empty()) frames.back().periodNs = rise - frames.back().startNs;
    frames.push_back({rise, highNs, std::nullopt});
    pollNs = rise + highNs;
  }
  return frames;
}

TEST(PressLatency, MeasuresTheWaitForThePollTheGapAndThePulse) {
  const std::vector<Mark> marks = {{100 * Ms, "v", "press"},
                                   {200 * Ms, "h", "press"},
                                   {300 * Ms, "v", "press"},
                                   {400 * Ms, "esc", "end"}};
  const auto frames = loopFrames(marks, 500 * Ms, 100);
  const Latency l = pressLatency(frames, marks, 100);
  EXPECT_EQ(l.presses, 3);
  EXPECT_EQ(l.missed, 0);
  ASSERT_EQ(l.toFrameNs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The pulse rises 18 ms after the poll that took the key.
    EXPECT_EQ(l.toRiseNs[i] - l.toFrameNs[i], 18 * Ms);
    EXPECT_LT(l.toFrameNs[i], 20 * Ms);
  }
  // The first new pulses are v, h and v: 1.01, 2.01 and 1.01 ms long.
  std::uint64_t pulsesNs = 0;
  for (std::size_t i = 0; i < 3; ++i) pulsesNs += l.toEndNs[i] - l.toRiseNs[i];
  EXPECT_EQ(pulsesNs, (1010 + 2010 + 1010) * Us);
}

TEST(PressLatency, KeyInTheGapBetweenAPulseAndThePollWaitsNothing) {
  // The key comes 1 us after the pulse before it ended: that very poll
  // takes it.
  std::vector<scope::Frame> frames = {frame(18 * Ms, 1510 * Us, 19510 * Us),
                                      frame(37510 * Us, 1010 * Us, 19010 * Us)};
  const std::vector<Mark> marks = {{19510 * Us + 1 * Us, "v", "press"}};
  const Latency l = pressLatency(frames, marks, 100);
  ASSERT_EQ(l.toFrameNs.size(), 1u);
  EXPECT_EQ(l.toFrameNs[0], 0u);
  EXPECT_EQ(l.toRiseNs[0], 37510 * Us - (19510 * Us + 1 * Us));
}

TEST(PressLatency, APressWithNoPulseOfTheNewWidthBeforeTheNextKeyIsMissed) {
  const std::vector<Mark> marks = {{100 * Ms, "h", "press"}, {150 * Ms, "v", "press"}};
  // Only centre pulses: neither press ever shows.
  std::vector<scope::Frame> frames;
  for (std::uint64_t t = 0; t < 300 * Ms; t += 20 * Ms) frames.push_back(frame(t, 1510 * Us, 20 * Ms));
  const Latency l = pressLatency(frames, marks, 100);
  EXPECT_EQ(l.presses, 2);
  EXPECT_EQ(l.missed, 2);
  EXPECT_TRUE(l.toRiseNs.empty());
}

TEST(MachineFigures, AStalledPulseIsWhatACountedLoopWouldHaveStretched) {
  const std::vector<Mark> marks = {{0, "m", "hold"}};
  std::vector<Stall> stalls;
  // A pulse every 20 ms with 30,000 clock reads; one in the middle got only
  // half the reads (it was stopped half the time), and the last second runs
  // 10 % slower.
  for (std::uint64_t i = 0; i < 150; ++i) {
    const std::uint64_t rise = HoldSettleNs + i * 20 * Ms;
    const std::uint64_t reads = i == 40 ? 15000 : i >= 100 ? 27000 : 30000;
    stalls.push_back({rise, i == 40 ? 750 * Us : 0, reads});
  }
  const auto m = holdMachineFigures(stalls, marks, 'm');
  ASSERT_TRUE(m);
  EXPECT_EQ(m->countedNs.medianNs, 1500 * Us);
  EXPECT_EQ(m->countedNs.maxNs, 3000 * Us);
  EXPECT_EQ(m->stalledNs.maxNs, 750 * Us);
  // 30000 / 27000: a counted loop there makes pulses 11.1 % longer; as a
  // rate the slow second is 10 % below the median's.
  EXPECT_NEAR(m->windowDriftPercent, -10.0, 0.01);

  const auto writes = countedLoopWrites(stalls, marks);
  ASSERT_EQ(writes.size(), 2 * stalls.size());
  EXPECT_EQ(writes[80], (scope::PortWrite{stalls[40].riseNs, 1}));
  EXPECT_EQ(writes[81], (scope::PortWrite{stalls[40].riseNs + 3000 * Us, 0}));
  EXPECT_EQ(writes[201].timeNs - writes[200].timeNs, 1666667u);
}

TEST(Marks, AMalformedOrBackwardLineNamesTheFileAndLine) {
  const std::string path = ::testing::TempDir() + "marks.log";
  std::ofstream(path) << "200 v hold\n100 m hold\n";
  const auto backwards = loadMarks(path);
  ASSERT_TRUE(std::holds_alternative<std::string>(backwards));
  EXPECT_NE(std::get<std::string>(backwards).find("marks.log:2"), std::string::npos);
  std::ofstream(path) << "100 v hold\n200 m hold\n";
  const auto good = loadMarks(path);
  ASSERT_TRUE(std::holds_alternative<std::vector<Mark>>(good));
  EXPECT_EQ(std::get<std::vector<Mark>>(good).size(), 2u);
}

}  // namespace
}  // namespace lptservo::bench
