// A pseudo-terminal pair for the benchmarks: the master side stands for the
// terminal emulator (it reads what the program shows and types its keys),
// the slave side is the program's terminal, sized like a real window.
#pragma once

#include <optional>
#include <string>

#include "console/clock_ns.h"  // monotonicNs, the clock of the recording port

namespace lptservo::bench {

struct PtyPair {
  int masterFd = -1;
  std::string slavePath;
};

// Opens a master (non-blocking, close-on-exec) and sets its window size;
// the slave is opened by whoever uses it as a terminal. On failure the
// string is the whole message.
std::optional<PtyPair> openPtyPair(int rows, int columns, std::string& error);

// Everything the master can read right now, appended to `out` (or dropped
// when out is null). False once the slave side is gone for good.
bool drainMaster(int masterFd, std::string* out);

}  // namespace lptservo::bench
