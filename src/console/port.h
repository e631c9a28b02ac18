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

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "console/machine.h"

namespace lptservo {

inline constexpr char PortVariable[] = "LPTSERVO_PORT";
inline constexpr char DefaultPortDevice[] = "/dev/parport0";

// The values LPTSERVO_PORT takes, as every port message words them.
inline constexpr char AcceptedPortValues[] =
    "a ppdev device such as /dev/parport0, a hexadecimal I/O address such as 0x378, "
    "virtual, or virtual:FILE";

// Direct port I/O (ioperm, outb) exists on x86 only; elsewhere openPort
// refuses an I/O address with a message saying so.
#if defined(__x86_64__) || defined(__i386__)
inline constexpr bool DirectIoAvailable = true;
#else
inline constexpr bool DirectIoAvailable = false;
#endif

// The recording backend keeps this many writes between two flushes; a write
// that finds them all pending is dropped and counted.
inline constexpr std::size_t RecordingCapacityRecords = 4096;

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

// Opens the backend with the system calls installed at the time
// (port_syscalls.h). Nothing is written to the port at open. On failure the
// string is the whole one-line message (port, the system's reason, the
// accepted values).
//
// Every backend brings the signal low when destroyed if the last write left
// it high. The recording backend writes its pending records after each
// write of 0, when closingNote is asked (if the signal is low) and when
// destroyed.
std::variant<std::unique_ptr<Port>, std::string> openPort(const PortSetting& setting);

}  // namespace lptservo
