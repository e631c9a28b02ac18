// lptservo_pty_drive: runs lptservo in a pseudo-terminal of 80 x 43 on the
// recording port and plays the benchmark's keys into it, stamping each key
// on CLOCK_MONOTONIC (the recording's clock) the moment it is written.
//
//   lptservo_pty_drive --pulses LOG --keys KEYLOG --profile PROFILE
//                      [--screen OUT] [--hold-s S] [--presses N] -- PROGRAM
//
// The session: wait until the control loop has started (its first port
// write reaches LOG), hold the lever at v, m and h for S seconds each
// (10.5 by default), press v and h in turn N times (60) at random moments
// 70 to 130 ms apart, then Esc. KEYLOG gets one line per key,
// "<ns> <key> <hold|press|end>"; PROFILE gets "loopsPerMs N", read from the
// start-up screen. The output is drained all along, as a terminal would, and
// kept in OUT when asked. Exit status 0 when the program ended with 0.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "pty.h"

namespace lptservo::bench {
namespace {

constexpr int Rows = 43;
constexpr int Columns = 80;
constexpr long long NsPerMs = 1000000;
constexpr long long StartTimeoutNs = 60'000 * NsPerMs;
constexpr long long ExitTimeoutNs = 10'000 * NsPerMs;
constexpr long long SettleNs = 300 * NsPerMs;
constexpr int PressGapMinMs = 70;
constexpr int PressGapMaxMs = 130;
constexpr char EscByte = '\x1b';

struct Options {
  std::string pulses, keys, profile, screen;
  double holdSeconds = 10.5;
  int presses = 60;
  std::vector<std::string> program;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "lptservo: pty drive: %s\n"
               "usage: lptservo_pty_drive --pulses LOG --keys KEYLOG --profile PROFILE "
               "[--screen OUT] [--hold-s S] [--presses N] -- PROGRAM [ARGS]\n",
               why);
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) usage(("missing value after " + a).c_str());
    const std::string v = argv[++i];
    if (a == "--pulses") o.pulses = v;
    else if (a == "--keys") o.keys = v;
    else if (a == "--profile") o.profile = v;
    else if (a == "--screen") o.screen = v;
    else if (a == "--hold-s") o.holdSeconds = std::atof(v.c_str());
    else if (a == "--presses") o.presses = std::atoi(v.c_str());
    else usage(("unknown option " + a).c_str());
  }
  for (; i < argc; ++i) o.program.push_back(argv[i]);
  if (o.pulses.empty() || o.keys.empty() || o.profile.empty() || o.program.empty()) {
    usage("--pulses, --keys, --profile and the program are needed");
  }
  if (o.holdSeconds <= 0 || o.presses < 0) usage("--hold-s must be positive, --presses not negative");
  return o;
}

// The screen's text without control sequences: what the cells show, in the
// order they were sent.
std::string withoutControls(const std::string& out) {
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c != EscByte) {
      if (static_cast<unsigned char>(c) >= 0x20) text += c;
      continue;
    }
    if (i + 1 >= out.size()) break;
    const char kind = out[++i];
    if (kind == '[') {  // CSI: parameters up to a final byte 0x40..0x7E
      while (i + 1 < out.size() && !(out[i + 1] >= 0x40 && out[i + 1] <= 0x7E)) ++i;
      ++i;
    } else if (kind == ']') {  // OSC: up to BEL or ESC backslash
      while (i + 1 < out.size() && out[i + 1] != '\a' && out[i + 1] != EscByte) ++i;
      ++i;
    } else if (kind == '(' || kind == ')' || kind == '#') {
      ++i;  // designate a character set: one more byte
    }
  }
  return text;
}

class Session {
 public:
  explicit Session(const Options& o) : o_(o) {}

  int run() {
    std::string error;
    auto pty = openPtyPair(Rows, Columns, error);
    if (!pty) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    master_ = pty->masterFd;
    // Held open here too, so that the master never reads EIO while the
    // program starts or after it ends; the end is seen through waitpid.
    slave_ = open(pty->slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return fail("cannot open " + pty->slavePath);
    keyLog_ = std::fopen(o_.keys.c_str(), "we");
    if (keyLog_ == nullptr) return fail("cannot create " + o_.keys);
    unlink(o_.pulses.c_str());

    child_ = fork();
    if (child_ < 0) return fail("cannot fork");
    if (child_ == 0) startProgram(pty->slavePath);

    if (!waitForControlLoop()) return finish(false);
    const std::string startup = screen_;
    if (!writeProfile(startup)) return finish(false);
    if (!pauseNs(SettleNs)) return finish(false);

    for (char key : {'v', 'm', 'h'}) {
      if (!type(key, "hold") || !pauseNs(static_cast<long long>(o_.holdSeconds * 1e3) * NsPerMs)) {
        return finish(false);
      }
    }
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> gapMs(PressGapMinMs, PressGapMaxMs);
    for (int i = 0; i < o_.presses; ++i) {
      if (!type(i % 2 == 0 ? 'v' : 'h', "press") || !pauseNs(gapMs(random) * NsPerMs)) {
        return finish(false);
      }
    }
    if (!pauseNs(SettleNs) || !type(EscByte, "end")) return finish(false);
    return finish(true);
  }

 private:
  [[noreturn]] void startProgram(const std::string& slavePath) {
    setsid();
    const int tty = open(slavePath.c_str(), O_RDWR);  // becomes the controlling terminal
    if (tty < 0) _exit(126);
    dup2(tty, STDIN_FILENO);
    dup2(tty, STDOUT_FILENO);
    if (tty > STDERR_FILENO) close(tty);
    setenv("LPTSERVO_PORT", ("virtual:" + o_.pulses).c_str(), 1);
    if (getenv("TERM") == nullptr || std::strcmp(getenv("TERM"), "dumb") == 0) {
      setenv("TERM", "xterm-256color", 1);
    }
    std::vector<char*> argv;
    for (const std::string& a : o_.program) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    const int e = errno;
    std::fprintf(stderr, "lptservo: pty drive: cannot run %s: %s\n", argv[0], std::strerror(e));
    _exit(127);
  }

  int fail(const std::string& what) {
    const int e = errno;
    std::fprintf(stderr, "lptservo: pty drive: %s: %s\n", what.c_str(), std::strerror(e));
    return 1;
  }

  // Reads the terminal and watches the program until deadlineNs; false when
  // the program ended before it.
  bool serviceUntil(long long deadlineNs) {
    for (;;) {
      drainMaster(master_, &screen_);
      if (exited()) return false;
      const long long now = monotonicNs();
      if (now >= deadlineNs) return true;
      pollfd p{master_, POLLIN, 0};
      const long long waitMs = std::min<long long>((deadlineNs - now) / NsPerMs + 1, 10);
      poll(&p, 1, static_cast<int>(waitMs));
    }
  }

  bool pauseNs(long long ns) { return serviceUntil(monotonicNs() + ns); }

  bool exited() {
    if (status_) return true;
    int s = 0;
    if (waitpid(child_, &s, WNOHANG) == child_) status_ = s;
    return status_.has_value();
  }

  // The control loop's first act is the main screen, which writes 0 to the
  // port: a non-empty recording means the start-up is over.
  bool waitForControlLoop() {
    const long long deadline = monotonicNs() + StartTimeoutNs;
    while (monotonicNs() < deadline) {
      struct stat st {};
      if (stat(o_.pulses.c_str(), &st) == 0 && st.st_size > 0) return true;
      if (!pauseNs(5 * NsPerMs)) {
        std::fprintf(stderr, "lptservo: pty drive: the program ended during its start-up\n");
        return false;
      }
    }
    std::fprintf(stderr, "lptservo: pty drive: no port write within %lld s of the start\n",
                 StartTimeoutNs / 1000 / NsPerMs);
    return false;
  }

  bool writeProfile(const std::string& startup) {
    const std::string text = withoutControls(startup);
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("1ms *= *([0-9]+)"))) {
      std::fprintf(stderr, "lptservo: pty drive: no \"1ms = N\" on the start-up screen\n");
      return false;
    }
    std::ofstream f(o_.profile);
    f << "loopsPerMs " << m[1] << '\n';
    return static_cast<bool>(f);
  }

  bool type(char key, const char* phase) {
    const long long ns = monotonicNs();
    for (;;) {
      const ssize_t n = write(master_, &key, 1);
      if (n == 1) break;
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      fail("cannot type into the terminal");
      return false;
    }
    std::fprintf(keyLog_, "%lld %s %s\n", ns, key == EscByte ? "esc" : std::string(1, key).c_str(),
                 phase);
    return true;
  }

  int finish(bool played) {
    const long long deadline = monotonicNs() + ExitTimeoutNs;
    while (!exited() && monotonicNs() < deadline) pauseNs(10 * NsPerMs);
    if (!exited()) {
      std::fprintf(stderr, "lptservo: pty drive: the program did not end after Esc; stopping it\n");
      kill(child_, SIGTERM);
      waitpid(child_, nullptr, 0);
      played = false;
    }
    if (keyLog_ != nullptr && std::fclose(keyLog_) != 0) played = false;
    keyLog_ = nullptr;
    if (!o_.screen.empty()) std::ofstream(o_.screen, std::ios::binary) << screen_;
    if (status_ && !(WIFEXITED(*status_) && WEXITSTATUS(*status_) == 0)) {
      std::fprintf(stderr, "lptservo: pty drive: the program ended with status %d\n",
                   WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_));
      played = false;
    }
    return played ? 0 : 1;
  }

  const Options& o_;
  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  std::optional<int> status_;
  std::FILE* keyLog_ = nullptr;
  std::string screen_;
};

}  // namespace
}  // namespace lptservo::bench

int main(int argc, char** argv) {
  const lptservo::bench::Options options = lptservo::bench::parseOptions(argc, argv);
  return lptservo::bench::Session(options).run();
}
