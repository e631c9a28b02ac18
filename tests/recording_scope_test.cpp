// Frames emitted with the real delay loop onto the recording port, read back
// by the pulse decoder: the count, the bytes, and widths in the proportion of
// their passes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "console/port.h"
#include "fake_machine.h"
#include "lptscope/load.h"
#include "lptscope/stats.h"
#include "timing/delay_loop.h"
#include "timing/pulse.h"

namespace lptservo {
namespace {

TEST(RecordingAndDecoder, AgreeOnFramesAndWidthProportions) {
  char path[] = "/tmp/lptservo-recording-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);

  // Widths of 100, 150 and 200 passes after a gap of 1800, with passes of
  // about a microsecond: the three positions of a small profile.
  const std::vector<float> widthLimits = {99, 149, 199};
  constexpr int FramesEach = 40;
  {
    testing::FakeMachine m;
    auto opened = openPort(PortSetting{PortSetting::Kind::recording, path, 0});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Port>>(opened));
    auto port = std::move(std::get<std::unique_ptr<Port>>(opened));
    installMachine({&m.display, &m.keyboard, &m.clock, port.get()});
    setPassWeight(1);
    // About 1 us a pass: time a run and scale the weight.
    const unsigned weight = choosePassWeight();
    setPassWeight(std::max(1u, weight / 10));
    for (float w : widthLimits)
      for (int i = 0; i < FramesEach; ++i) emitPulse(1799, w);
    EXPECT_TRUE(port->closingNote().empty());
    installMachine({&m.display, &m.keyboard, &m.clock, &m.port});
  }

  auto loaded = scope::loadLog(path);
  unlink(path);
  ASSERT_TRUE(std::holds_alternative<scope::PulseTrain>(loaded)) << std::get<std::string>(loaded);
  const scope::PulseTrain& train = std::get<scope::PulseTrain>(loaded);
  ASSERT_EQ(train.frames.size(), widthLimits.size() * FramesEach);
  EXPECT_EQ(train.writeCount, 2 * train.frames.size());
  EXPECT_EQ(train.otherWrites(), 0u);
  EXPECT_FALSE(train.openPulseStartNs.has_value());

  // The median high time of each block of frames, against the first.
  std::vector<double> medians;
  for (std::size_t b = 0; b < widthLimits.size(); ++b) {
    std::vector<scope::Frame> block(train.frames.begin() + b * FramesEach,
                                    train.frames.begin() + (b + 1) * FramesEach);
    auto highs = scope::sortedHighTimesNs(block);
    medians.push_back(static_cast<double>(*scope::percentileNs(highs, 50)));
  }
  // The proportions of 100 : 150 : 200 passes. The tolerance is wide: this
  // shows the decoder and the loop agree, it does not judge timing quality.
  EXPECT_NEAR(medians[1] / medians[0], 1.5, 0.25);
  EXPECT_NEAR(medians[2] / medians[0], 2.0, 0.33);
  // The gap of 1800 passes is about 18 times the shortest pulse.
  auto periods = scope::sortedPeriodsNs(train.frames);
  EXPECT_GT(static_cast<double>(*scope::percentileNs(periods, 50)), 10 * medians[0]);
}

}  // namespace
}  // namespace lptservo
