// A scripted machine for tests: keys from a script, clock readings from a
// script, a port that records every write with the delay-loop passes run so
// far, and a display that records the stream form and counts refreshes.
#pragma once

#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/machine.h"
#include "console/text_screen.h"
#include "timing/delay_loop.h"
#include "timing/timing_profile.h"
#include "ui/calibration.h"
#include "ui/control_loop.h"

namespace lptservo::testing {

class FakeDisplay : public Display {
 public:
  bool console = true;
  bool fits = true;
  bool taken = false;
  int presents = 0;
  int restores = 0;
  std::string stream;  // streamText / streamLineEnd / rawOutput, in order

  bool canShowScreen() override { return fits; }
  void takeOver() override { taken = true; }
  bool takenOver() const override { return taken; }
  bool isConsole() const override { return console; }
  void streamText(std::string_view b) override { stream += b; }
  void streamLineEnd() override { stream += "\r\n"; }
  void present(const TextScreen&) override { ++presents; }
  void rawOutput(std::string_view b) override { stream += b; }
  void restore() override {
    ++restores;
    taken = false;
  }
};

class FakeKeyboard : public Keyboard {
 public:
  std::deque<Text> keys;        // one per poll; empty texts are "no key"
  bool endWhenEmpty = true;     // then the end of redirected input
  bool console = true;
  int polls = 0;
  int waits = 0;
  int discards = 0;
  bool prepared = false;
  int restores = 0;

  void prepare() override { prepared = true; }
  std::optional<Text> poll() override {
    ++polls;
    if (keys.empty()) {
      if (endWhenEmpty) return std::nullopt;
      return Text{};
    }
    Text k = keys.front();
    keys.pop_front();
    return k;
  }
  bool isConsole() const override { return console; }
  void discardTypeAhead() override { ++discards; }
  void waitForKey() override { ++waits; }
  void restore() override { ++restores; }
};

class FakeClock : public Clock {
 public:
  // Readings in seconds since midnight, in whole hundredths; the last one
  // repeats, or `next` makes them.
  std::deque<double> readings;
  std::function<double()> next;
  int reads = 0;

  TimeOfDay localTimeOfDay() override {
    ++reads;
    double s;
    if (!readings.empty()) {
      s = readings.front();
      if (readings.size() > 1 || next) readings.pop_front();
    } else {
      s = next();
    }
    long h = std::lround(s * 100);
    return {static_cast<int>(h / 360000), static_cast<int>(h / 6000 % 60),
            static_cast<int>(h / 100 % 60), static_cast<int>(h % 100)};
  }
};

struct PortWrite {
  std::uint8_t value;
  std::int64_t passesBefore;  // delayPassesRun() at the write
};

class FakePort : public Port {
 public:
  std::vector<PortWrite> writes;
  std::int64_t startPasses = delayPassesRun();
  int emergencies = 0;
  void write(std::uint8_t v) override { writes.push_back({v, delayPassesRun()}); }
  void emergencyLow() noexcept override { ++emergencies; }

  // The frames: passes in each gap (from the previous write) and each pulse.
  struct Frame {
    std::int64_t gapPasses;
    std::int64_t widthPasses;
  };
  std::vector<Frame> frames() const {
    std::vector<Frame> out;
    for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
      if (writes[i].value == 1 && writes[i + 1].value == 0) {
        const std::int64_t before = i == 0 ? startPasses : writes[i - 1].passesBefore;
        out.push_back({writes[i].passesBefore - before,
                       writes[i + 1].passesBefore - writes[i].passesBefore});
      }
    }
    return out;
  }
};

// Installs the fakes and resets the program's global state.
struct FakeMachine {
  FakeDisplay display;
  FakeKeyboard keyboard;
  FakeClock clock;
  FakePort port;

  FakeMachine() {
    installMachine({&display, &keyboard, &clock, &port});
    textScreen = TextScreen{};
    timingProfile = TimingProfile{};
    leverPosition = 0;
    keyText.clear();
    calibrationPoints = {0, 0, 0};
    stepSize = 0;
    setPassWeight(1);
  }
  ~FakeMachine() { installMachine({}); }

  // Runs `f` until it ends the program; returns the exit status.
  template <class F>
  std::optional<int> runToExit(F&& f) {
    try {
      f();
    } catch (const ProgramExit& e) {
      return e.status;
    }
    return std::nullopt;
  }

  void keys(std::initializer_list<Text> ks) { keyboard.keys.insert(keyboard.keys.end(), ks); }
};

}  // namespace lptservo::testing
