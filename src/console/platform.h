// The Linux machine: the terminal or the byte stream on standard output,
// the keyboard on standard input, the local clock, and the port chosen by
// LPTSERVO_PORT; plus the signal handling that gives the terminal back and
// leaves the servo signal low on every way out.
#pragma once

#include <memory>

#include "console/machine.h"

namespace lptservo {

class LinuxPlatform {
 public:
  virtual ~LinuxPlatform() = default;
  virtual Machine machine() = 0;
};

// The local time of day (honouring TZ) from the realtime clock, truncated
// to hundredths: the clock of the Linux machine.
std::unique_ptr<Clock> makeLocalClock();

// Builds the platform for standard input and output as they are. Decides
// once whether each is a terminal, and installs the signal handlers.
std::unique_ptr<LinuxPlatform> makeLinuxPlatform(std::unique_ptr<Port> port);

}  // namespace lptservo
