// The console's costs between two frames, on a real pseudo-terminal: the
// keyboard poll when no key is waiting, a lever redraw and a full redraw of
// the main screen. The program's own terminal path is used (the Linux
// platform on standard input and output), so standard input and output are
// moved onto the pty's slave side for the timed part; a thread drains the
// master side as a terminal emulator would. The port is the virtual one.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <variant>

#include "console/machine.h"
#include "console/platform.h"
#include "console/port.h"
#include "console/text_screen.h"
#include "pty.h"
#include "ui/control_loop.h"
#include "ui/lever.h"

namespace lptservo::bench {
namespace {

// The program's terminal, keyboard and screen on a fresh 80 x 43 pty for
// as long as it lives; standard input and output are given back after.
class TerminalOnPty {
 public:
  TerminalOnPty() {
    std::string error;
    auto pty = openPtyPair(ScreenRows, ScreenColumns, error);
    if (!pty) throw std::runtime_error(error);
    master_ = pty->masterFd;
    slave_ = open(pty->slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("lptservo: bench: cannot open " + pty->slavePath);
    drain_ = std::thread([this] { drainLoop(); });

    std::cout.flush();
    std::fflush(stdout);
    savedIn_ = dup(STDIN_FILENO);
    savedOut_ = dup(STDOUT_FILENO);
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    if (std::getenv("TERM") == nullptr) setenv("TERM", "xterm-256color", 1);

    auto setting = parsePortSetting("virtual");
    auto port = openPort(std::get<PortSetting>(setting));
    platform_ = makeLinuxPlatform(std::move(std::get<std::unique_ptr<Port>>(port)));
    installMachine(platform_->machine());
    textScreen = TextScreen{};
    leverPosition = 0;
    prepareConsole();
    setTextScreen();
  }

  ~TerminalOnPty() {
    installMachine({});
    platform_.reset();
    dup2(savedIn_, STDIN_FILENO);
    dup2(savedOut_, STDOUT_FILENO);
    close(savedIn_);
    close(savedOut_);
    stop_ = true;
    drain_.join();
    close(slave_);
    close(master_);
  }

  TerminalOnPty(const TerminalOnPty&) = delete;
  TerminalOnPty& operator=(const TerminalOnPty&) = delete;

 private:
  void drainLoop() {
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) drainMaster(master_, nullptr);
    }
  }

  int master_ = -1;
  int slave_ = -1;
  int savedIn_ = -1;
  int savedOut_ = -1;
  std::atomic<bool> stop_{false};
  std::thread drain_;
  std::unique_ptr<LinuxPlatform> platform_;
};

void BM_PollKeyNoKey(benchmark::State& state) {
  TerminalOnPty terminal;
  for (auto _ : state) {
    Text key = pollKey();
    benchmark::DoNotOptimize(key);
    if (!key.empty()) state.SkipWithError("a key came from nowhere");
  }
}
BENCHMARK(BM_PollKeyNoKey);

// After a lever key: the picture changes between the two ends each time,
// as it does when v and h are pressed in turn.
void BM_LeverRedraw(benchmark::State& state) {
  TerminalOnPty terminal;
  drawMainScreen();
  float position = 1;
  for (auto _ : state) {
    position = -position;
    drawLever(position);
  }
}
BENCHMARK(BM_LeverRedraw)->Unit(benchmark::kMicrosecond);

// Space: the whole main screen, cleared and drawn again.
void BM_MainScreenRedraw(benchmark::State& state) {
  TerminalOnPty terminal;
  drawMainScreen();
  for (auto _ : state) drawMainScreen();
}
BENCHMARK(BM_MainScreenRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lptservo::bench

BENCHMARK_MAIN();
