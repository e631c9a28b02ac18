// The Linux machine behind the console seam.
//
// Set-up is an ordered chain (port, terminal modes, screen); every link can
// be undone on its own, in any state, so each way out (a normal end, a
// failure, a terminating signal) gives back exactly what was taken.
#include "console/platform.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/clock_ns.h"
#include "console/cp850.h"
#include "console/fd_io.h"
#include "console/key_decoder.h"
#include "console/terminfo.h"
#include "console/text_screen.h"

namespace lptservo {
namespace {

// ---- the terminating-signal path --------------------------------------
//
// Everything the handler needs is prepared here in advance, so that the
// handler itself only makes async-signal-safe calls: the port low, the
// terminal modes back, the saved restore string written, _exit.

struct EmergencyState {
  Port* port = nullptr;
  int ttyFd = -1;
  termios savedModes{};
  volatile sig_atomic_t modesApplied = 0;
  int screenFd = -1;
  char restoreScreen[256] = {};
  volatile sig_atomic_t restoreLength = 0;  // non-zero while the screen is taken over
};

EmergencyState emergency;
volatile sig_atomic_t resizePending = 0;
volatile sig_atomic_t continuePending = 0;

extern "C" void onTerminatingSignal(int signo) {
  if (emergency.port != nullptr) emergency.port->emergencyLow();
  if (emergency.modesApplied) tcsetattr(emergency.ttyFd, TCSANOW, &emergency.savedModes);
  if (emergency.restoreLength > 0) {
    ssize_t ignored = ::write(emergency.screenFd, emergency.restoreScreen,
                              static_cast<std::size_t>(emergency.restoreLength));
    (void)ignored;
  }
  _exit(128 + signo);
}

extern "C" void onResize(int) { resizePending = 1; }
// After a stop the shell may have put its own modes and screen back: the
// modes are applied again and, as after a resize, the screen is repainted
// whole (the alternate screen and the hidden cursor included).
extern "C" void onContinue(int) {
  continuePending = 1;
  resizePending = 1;
}

void installSignalHandlers() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&sa.sa_mask, s);
  sa.sa_handler = onTerminatingSignal;
  for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(s, &sa, nullptr);

  struct sigaction flag {};
  sigemptyset(&flag.sa_mask);
  flag.sa_flags = SA_RESTART;
  flag.sa_handler = onResize;
  sigaction(SIGWINCH, &flag, nullptr);
  flag.sa_handler = onContinue;
  sigaction(SIGCONT, &flag, nullptr);

  // A closed pipe on standard output shows up as a failed write instead.
  signal(SIGPIPE, SIG_IGN);
}

// Exit status when standard output stops taking what the program writes.
constexpr int OutputFailedStatus = 1;

[[noreturn]] void outputFailed(int savedErrno) {
  std::fprintf(stderr, "lptservo: standard output: %s\n", std::strerror(savedErrno));
  throw ProgramExit{OutputFailedStatus};
}

// ---- terminal modes -----------------------------------------------------

// Key by key, no echo, no line editing, no signal, suspend or flow-control
// keys, no CR/NL translation. Output processing is left as it was.
class TtyModes {
 public:
  explicit TtyModes(int fd) : fd_(fd) {}

  void apply() {
    if (emergency.modesApplied) return;
    if (tcgetattr(fd_, &saved_) != 0) return;
    emergency.ttyFd = fd_;
    emergency.savedModes = saved_;
    emergency.modesApplied = 1;
    reapply();
  }

  // After a stop and continue, a shell may have put its own modes back.
  void reapply() {
    if (!emergency.modesApplied) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT |
                                          INPCK | PARMRK);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd_, TCSANOW, &raw);
  }

  void restore() {
    if (!emergency.modesApplied) return;
    tcsetattr(fd_, TCSANOW, &saved_);
    emergency.modesApplied = 0;
  }

 private:
  int fd_;
  termios saved_{};
};

// ---- displays ---------------------------------------------------------------

class TerminalDisplay : public Display {
 public:
  TerminalDisplay(int fd, const Cp850& cp850) : fd_(fd), cp850_(cp850) {
    strings_ = loadTerminalStrings(fd);
  }

  bool canShowScreen() override {
    winsize ws{};
    if (ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return true;
    return ws.ws_row >= ScreenRows && ws.ws_col >= ScreenColumns;
  }

  void takeOver() override {
    const std::string back = strings_.resetCells + strings_.showCursor + strings_.leaveScreen;
    const std::size_t n = std::min(back.size(), sizeof emergency.restoreScreen);
    std::memcpy(emergency.restoreScreen, back.data(), n);
    emergency.screenFd = fd_;
    emergency.restoreLength = static_cast<sig_atomic_t>(n);
    takenOver_ = true;
    repaintAll_ = true;
  }

  bool takenOver() const override { return takenOver_; }
  bool isConsole() const override { return true; }
  void streamText(std::string_view) override {}
  void streamLineEnd() override {}

  void present(const TextScreen& screen) override {
    if (!takenOver_) return;
    if (resizePending) {
      resizePending = 0;
      repaintAll_ = true;
      tooSmall_ = !canShowScreen();
    }
    // A window made too small shows nothing until it is large enough again,
    // and is then repainted whole from the model.
    if (tooSmall_) return;
    out_.clear();
    if (repaintAll_) {
      out_ = strings_.enterScreen + strings_.hideCursor + strings_.normalCells + strings_.clearAll;
      front_.blank();
      repaintAll_ = false;
    }
    appendChanges(screen, out_);
    send(out_);
  }

  void rawOutput(std::string_view bytes) override {
    std::string out;
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b == '\r' || b == '\n') out += c;
      else out += cp850_.shown(b);
    }
    send(out);
  }

  void restore() override {
    if (!takenOver_) return;
    takenOver_ = false;
    emergency.restoreLength = 0;
    send(strings_.resetCells + strings_.showCursor + strings_.leaveScreen);
  }

 private:
  // Only the cells that differ from what the terminal shows.
  void appendChanges(const TextScreen& screen, std::string& out) {
    for (int r = 1; r <= ScreenRows; ++r) {
      if (front_.cells[r - 1] == screen.cells[r - 1]) continue;
      int at = 0;  // column where the terminal's cursor is on this row, 0: unknown
      for (int c = 1; c <= ScreenColumns; ++c) {
        const unsigned char b = screen.cells[r - 1][c - 1];
        if (front_.cells[r - 1][c - 1] == b) continue;
        if (at != c) out += strings_.moveTo(r, c);
        out += cp850_.shown(b);
        front_.cells[r - 1][c - 1] = b;
        at = c + 1;
      }
    }
  }

  void send(const std::string& bytes) {
    if (failed_ || bytes.empty()) return;
    if (!writeAll(fd_, bytes)) {
      const int e = errno;
      failed_ = true;
      takenOver_ = false;
      emergency.restoreLength = 0;
      outputFailed(e);
    }
  }

  int fd_;
  const Cp850& cp850_;
  TerminalStrings strings_;
  TextScreen front_;
  std::string out_;  // kept between operations so that its storage is reused
  bool takenOver_ = false;
  bool repaintAll_ = true;
  bool failed_ = false;
  bool tooSmall_ = false;
};

// Standard output is a file or a pipe: texts as their bytes, line ends as
// CR LF; clearing and cursor placement write nothing.
class StreamDisplay : public Display {
 public:
  explicit StreamDisplay(int fd) : fd_(fd) {}
  bool canShowScreen() override { return true; }
  void takeOver() override {}
  bool takenOver() const override { return false; }
  bool isConsole() const override { return false; }
  void streamText(std::string_view bytes) override { send(bytes); }
  void streamLineEnd() override { send("\r\n"); }
  void present(const TextScreen&) override {}
  void rawOutput(std::string_view bytes) override { send(bytes); }
  void restore() override {}

 private:
  void send(std::string_view bytes) {
    if (failed_ || bytes.empty()) return;
    if (!writeAll(fd_, bytes)) {
      const int e = errno;
      failed_ = true;
      outputFailed(e);
    }
  }
  int fd_;
  bool failed_ = false;
};

// ---- keyboards ----------------------------------------------------------

// What a stop and continue or a resize asks of the terminal, serviced
// between frames by the keyboard poll.
struct TerminalEvents {
  TtyModes* modes = nullptr;
  TerminalDisplay* display = nullptr;

  void service() {
    if (continuePending) {
      continuePending = 0;
      if (modes != nullptr) modes->reapply();
    }
    if (resizePending && display != nullptr) display->present(textScreen);
  }
};

class TerminalKeyboard : public Keyboard {
 public:
  TerminalKeyboard(int fd, TtyModes& modes, TerminalEvents& events, const Cp850& cp850)
      : fd_(fd), modes_(modes), events_(events), decoder_(terminfoKeyStrings(), cp850) {}

  void prepare() override { modes_.apply(); }
  bool isConsole() const override { return true; }

  std::optional<Text> poll() override {
    events_.service();
    if (buffer_.empty() || waitingSinceNs_ != 0) readAvailable();
    if (buffer_.empty()) return Text{};
    DecodedKey key = decoder_.decode(buffer_, false);
    if (key.status == DecodedKey::Status::needMore) {
      const std::int64_t now = monotonicNs();
      if (waitingSinceNs_ == 0) waitingSinceNs_ = now;
      if (now - waitingSinceNs_ < static_cast<std::int64_t>(EscapeTimeMs) * 1000000) return Text{};
      key = decoder_.decode(buffer_, true);
    }
    waitingSinceNs_ = 0;
    if (key.status != DecodedKey::Status::key) return Text{};
    buffer_.erase(0, std::max<std::size_t>(key.consumed, 1));
    return key.text;
  }

  void discardTypeAhead() override {
    tcflush(fd_, TCIFLUSH);
    buffer_.clear();
    waitingSinceNs_ = 0;
  }

  void waitForKey() override {
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    char c;
    ssize_t ignored = ::read(fd_, &c, 1);
    (void)ignored;
  }

  void restore() override { modes_.restore(); }

 private:
  // One system call when no key is waiting: poll tells both whether bytes
  // are there and whether the terminal has hung up. A hang-up does not
  // always bring SIGHUP: it goes to the session leader, and a parent shell
  // that ignores it leaves this process running on a dead terminal, so the
  // program ends here as SIGHUP would have ended it.
  void readAvailable() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    if ((p.revents & POLLIN) != 0) {
      char chunk[256];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return;
      }
    }
    if ((p.revents & (POLLHUP | POLLERR)) != 0) {
      std::fprintf(stderr, "lptservo: standard input: the terminal hung up\n");
      throw ProgramExit{128 + SIGHUP};
    }
  }

  int fd_;
  TtyModes& modes_;
  TerminalEvents& events_;
  KeyDecoder decoder_;
  std::string buffer_;
  std::int64_t waitingSinceNs_ = 0;
};

// Standard input is a file or a pipe: one byte per poll, waiting for it;
// the end of the input ends the program.
class StreamKeyboard : public Keyboard {
 public:
  StreamKeyboard(int fd, TtyModes* modes, TerminalEvents& events)
      : fd_(fd), modes_(modes), events_(events) {}

  void prepare() override {
    if (modes_ != nullptr) modes_->apply();
  }
  bool isConsole() const override { return false; }

  std::optional<Text> poll() override {
    events_.service();
    if (next_ == end_) {
      ssize_t n;
      do {
        n = ::read(fd_, chunk_, sizeof chunk_);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return std::nullopt;
      next_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    return charText(static_cast<unsigned char>(chunk_[next_++]));
  }

  void discardTypeAhead() override {}
  void waitForKey() override {}
  void restore() override {
    if (modes_ != nullptr) modes_->restore();
  }

 private:
  int fd_;
  TtyModes* modes_;
  TerminalEvents& events_;
  char chunk_[4096];
  std::size_t next_ = 0;
  std::size_t end_ = 0;
};

// ---- clock ------------------------------------------------------------------

class LocalClock : public Clock {
 public:
  LocalClock() { tzset(); }
  TimeOfDay localTimeOfDay() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    return {local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
            static_cast<int>(ts.tv_nsec / 10000000)};
  }
};

// ---- the whole ----------------------------------------------------------

class Linux : public LinuxPlatform {
 public:
  explicit Linux(std::unique_ptr<Port> port)
      : port_(std::move(port)), cp850_(nl_langinfo(CODESET)) {
    const bool inTty = isatty(STDIN_FILENO) == 1;
    const bool outTty = isatty(STDOUT_FILENO) == 1;
    if (inTty || outTty) modes_ = std::make_unique<TtyModes>(inTty ? STDIN_FILENO : STDOUT_FILENO);
    if (outTty) {
      auto d = std::make_unique<TerminalDisplay>(STDOUT_FILENO, cp850_);
      events_.display = d.get();
      display_ = std::move(d);
    } else {
      display_ = std::make_unique<StreamDisplay>(STDOUT_FILENO);
    }
    events_.modes = modes_.get();
    if (inTty) {
      // The key strings come from terminfo; set it up for the keyboard's
      // terminal where no terminal display did so already.
      if (!outTty) loadTerminalStrings(STDIN_FILENO);
      keyboard_ = std::make_unique<TerminalKeyboard>(STDIN_FILENO, *modes_, events_, cp850_);
    } else {
      keyboard_ = std::make_unique<StreamKeyboard>(STDIN_FILENO, modes_.get(), events_);
    }
    emergency.port = port_.get();
    installSignalHandlers();
  }

  ~Linux() override {
    try {
      display_->restore();
    } catch (const ProgramExit&) {
      // Standard output is gone; there is nothing left to give back there.
    }
    keyboard_->restore();
    emergency.port = nullptr;
  }

  Machine machine() override { return {display_.get(), keyboard_.get(), &clock_, port_.get()}; }

 private:
  std::unique_ptr<Port> port_;
  Cp850 cp850_;
  std::unique_ptr<TtyModes> modes_;
  TerminalEvents events_;
  std::unique_ptr<Display> display_;
  std::unique_ptr<Keyboard> keyboard_;
  LocalClock clock_;
};

}  // namespace

std::unique_ptr<Clock> makeLocalClock() { return std::make_unique<LocalClock>(); }

std::unique_ptr<LinuxPlatform> makeLinuxPlatform(std::unique_ptr<Port> port) {
  return std::make_unique<Linux>(std::move(port));
}

}  // namespace lptservo
