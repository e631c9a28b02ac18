// The system calls the port backends make, as one table of function
// pointers. Normal runs use the real calls; tests install fakes, so that the
// ppdev and direct I/O backends can be checked without a device and without
// ever touching a real I/O port.
//
// Each backend copies the table when it is opened and uses that copy for its
// whole life, the terminating-signal path included. Every call in the table
// is async-signal-safe in its real form.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>

namespace lptservo {

struct PortSystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  int (*close)(int fd);
  ssize_t (*write)(int fd, const void* bytes, std::size_t count);
  int (*clockGettime)(clockid_t clock, timespec* time);
  // Direct port I/O. Off x86 these only fail (ioperm with ENOSYS).
  int (*ioperm)(unsigned long firstAddress, unsigned long count, int turnOn);
  void (*outb)(unsigned char value, unsigned short address);
};

// The real calls.
const PortSystemCalls& realPortSystemCalls();

// The table openPort hands to the next backend it opens.
const PortSystemCalls& portSystemCalls();

// Installs another table (tests); realPortSystemCalls() puts the real one
// back. Ports already open keep the table they were opened with.
void setPortSystemCalls(const PortSystemCalls& calls);

}  // namespace lptservo
