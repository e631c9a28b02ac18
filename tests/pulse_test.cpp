// The servo frame: order of the delays and the writes, pass counts, bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_machine.h"
#include "timing/delay_loop.h"
#include "timing/pulse.h"

namespace lptservo {
namespace {

// The calls of one frame, as a trace: "d<passes>" for a delay, "w<byte>".
std::vector<std::string> frameTrace(float gap, float width) {
  std::vector<std::string> trace;
  // Both callables only record, so no loop runs and no port is touched; the delay entry holds the
  // count delayPasses gives for the limit.
  emitFrame([&](float limit) { trace.push_back("d" + std::to_string(delayPasses(limit))); },
            [&](std::uint8_t v) { trace.push_back("w" + std::to_string(v)); }, gap, width);
  return trace;
}

TEST(Frame, IsGapHighWidthLowInThatOrder) {
  using T = std::vector<std::string>;
  // A limit of 16362 gives 16363 passes, since the count from 0 includes the limit itself.
  EXPECT_EQ(frameTrace(16362, 1363), (T{"d16363", "w1", "d1364", "w0"}));
  EXPECT_EQ(frameTrace(36000, 0), (T{"d36001", "w1", "d1", "w0"}));
  // Negative limits skip both delays, yet the two writes still happen.
  EXPECT_EQ(frameTrace(-1, -5), (T{"d0", "w1", "d0", "w0"}));
}

TEST(Frame, OnThePortRunsThePassesAndWritesOnlyOneAndZero) {
  testing::FakeMachine m;
  struct Case {
    float gap, width;
    std::int64_t gapPasses, widthPasses;
  };
  // Fractions are dropped before the one is added: 18.9 gives 18 + 1 = 19 passes and 2.5 gives 3.
  // The repeated first case shows that equal frames in a row stay separate.
  const std::vector<Case> cases = {{180, 15, 181, 16}, {180, 15, 181, 16}, {180, 0, 181, 1},
                                   {180, -7, 181, 0},  {-3, 20, 0, 21},    {18.9f, 2.5f, 19, 3}};
  for (const Case& c : cases) emitPulse(c.gap, c.width);
  const auto frames = m.port.frames();
  // A fatal check, because the loop below indexes frames by case number.
  ASSERT_EQ(frames.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(frames[i].gapPasses, cases[i].gapPasses) << "frame " << i;
    EXPECT_EQ(frames[i].widthPasses, cases[i].widthPasses) << "frame " << i;
  }
  ASSERT_EQ(m.port.writes.size(), 2 * cases.size());
  for (std::size_t i = 0; i < m.port.writes.size(); ++i)
    EXPECT_EQ(m.port.writes[i].value, i % 2 == 0 ? 1 : 0);
}

}  // namespace
}  // namespace lptservo
