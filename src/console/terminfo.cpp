// Reads the control strings through ncurses' terminfo layer.
#include "console/terminfo.h"

#include <curses.h>
#include <term.h>

#include <cstdio>

namespace lptservo {
namespace {

// Collects the terminal's control strings, each from terminfo or from a fixed fallback.
// loadTerminalStrings runs setupterm first and passes its outcome on, so no lookup follows a
// failed set-up. Strings with parameters fall back to an empty one, which tells the code using
// them to write the ANSI form itself.
std::string capability(const char* name, const char* fallback, bool useTerminfo) {
  if (useTerminfo) {
    const char* s = tigetstr(name);
    if (s != nullptr && s != reinterpret_cast<char*>(-1)) return s;
  }
  return fallback;
}

}  // namespace

// The cup capability counts from 0 and the ANSI form from 1, so moveTo(1, 1) passes 0, 0 to tiparm
// but prints 1;1 itself.
std::string TerminalStrings::moveTo(int row, int column) const {
  if (fromTerminfo && !cup_.empty()) {
    const char* s = tiparm(cup_.c_str(), row - 1, column - 1);
    if (s != nullptr) return s;
  }
  char buf[24];
  std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row, column);
  return buf;
}

TerminalStrings loadTerminalStrings(int fd) {
  int err = 0;
  // With a non-null err, setupterm returns after a failure instead of ending the program.
  const bool ok = setupterm(nullptr, fd, &err) == OK;
  TerminalStrings t;
  t.fromTerminfo = ok;
  t.enterScreen = capability("smcup", "\x1b[?1049h", ok);
  t.leaveScreen = capability("rmcup", "\x1b[?1049l", ok);
  t.hideCursor = capability("civis", "\x1b[?25l", ok);
  t.showCursor = capability("cnorm", "\x1b[?25h", ok);
  t.clearAll = capability("clear", "\x1b[H\x1b[2J", ok);
  t.resetCells = capability("sgr0", "\x1b[m", ok);
  t.cup_ = capability("cup", "", ok);
  t.normalCells = t.resetCells;
  const int colours = ok ? tigetnum("colors") : 8;
  // tigetnum is negative for an absent capability, which leaves normalCells at the plain reset.
  if (colours >= 8) {
    const std::string fg = capability("setaf", "", ok);
    const std::string bg = capability("setab", "", ok);
    if (ok && !fg.empty() && !bg.empty()) {
      t.normalCells += tiparm(fg.c_str(), 7);
      t.normalCells += tiparm(bg.c_str(), 0);
    } else {
      t.normalCells += "\x1b[37;40m";
    }
  }
  return t;
}

}  // namespace lptservo
