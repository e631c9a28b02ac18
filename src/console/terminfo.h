// The terminal's control strings, read once from terminfo. Where terminfo
// does not know the terminal (or a capability), the ANSI form is used, which
// every terminal emulator in use understands.
#pragma once

#include <string>

namespace lptservo {

struct TerminalStrings {
  std::string enterScreen;  // smcup: the alternate screen
  std::string leaveScreen;  // rmcup
  std::string hideCursor;   // civis
  std::string showCursor;   // cnorm
  std::string clearAll;     // clear: blank screen, cursor home
  std::string normalCells;  // sgr0, then light grey on black where there are colours
  std::string resetCells;   // sgr0
  bool fromTerminfo = false;

  // cup for a 1-based row and column.
  std::string moveTo(int row, int column) const;

 private:
  friend TerminalStrings loadTerminalStrings(int fd);
  std::string cup_;
};

// Sets terminfo up for the terminal on `fd` ($TERM) and reads the strings.
// The key strings (key_decoder.h) are read from the same set-up.
TerminalStrings loadTerminalStrings(int fd);

}  // namespace lptservo
