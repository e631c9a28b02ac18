// The port backends: where writePort's bytes go, chosen once at start from
// LPTSERVO_PORT.
//
//   unset            /dev/parport0 through ppdev
//   /dev/parportN    (any path) the ppdev device: open, exclusive claim,
//                    PPWDATA per write, release at the end
//   0x378            (any hexadecimal I/O address) direct port I/O with
//                    ioperm and outb; x86 only, needs CAP_SYS_RAWIO
//   virtual          no hardware, nothing leaves the program
//   virtual:FILE     no hardware; every write recorded in FILE as a line
//                    "<CLOCK_MONOTONIC ns> <byte>"
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "console/machine.h"

namespace lptservo {

inline constexpr char PortVariable[] = "LPTSERVO_PORT";
inline constexpr char DefaultPortDevice[] = "/dev/parport0";

struct PortSetting {
  enum class Kind { ppdev, directIo, virtualPort, recording };
  Kind kind = Kind::ppdev;
  std::string path;           // ppdev device or recording file
  std::uint16_t address = 0;  // direct I/O
};

// Parses the value of LPTSERVO_PORT (nullptr when unset). On failure the
// string is the whole message for the user, naming the value and the
// accepted forms.
std::variant<PortSetting, std::string> parsePortSetting(const char* value);

// Opens the backend. On failure the string is the whole one-line message
// (port, the system's reason, the accepted values).
std::variant<std::unique_ptr<Port>, std::string> openPort(const PortSetting& setting);

}  // namespace lptservo
