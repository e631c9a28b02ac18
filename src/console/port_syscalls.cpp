// The real system calls behind PortSystemCalls, and the installed table.
#include "console/port_syscalls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace lptservo {
namespace {

// Gives each table slot a plain function of the matching signature, and keeps one replaceable
// table, initially the real calls, which openPort copies for the backend it opens.
int realOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

// The libc ioctl is variadic, so it cannot fill the slot's fixed three-argument pointer directly.
int realIoctl(int fd, unsigned long request, void* argument) {
  return ::ioctl(fd, request, argument);
}

int realClose(int fd) { return ::close(fd); }

ssize_t realWrite(int fd, const void* bytes, std::size_t count) {
  return ::write(fd, bytes, count);
}

int realClockGettime(clockid_t clock, timespec* time) { return ::clock_gettime(clock, time); }

#if defined(__x86_64__) || defined(__i386__)
int realIoperm(unsigned long firstAddress, unsigned long count, int turnOn) {
  return ::ioperm(firstAddress, count, turnOn);
}

void realOutb(unsigned char value, unsigned short address) { ::outb(value, address); }
#else
// Fails as a system call does, -1 with errno set, so callers can report the reason through
// strerror.
int realIoperm(unsigned long, unsigned long, int) {
  errno = ENOSYS;
  return -1;
}

void realOutb(unsigned char, unsigned short) {}
#endif

// Positional: the order must follow the member order of PortSystemCalls.
constexpr PortSystemCalls RealCalls{realOpen,         realIoctl,  realClose, realWrite,
                                    realClockGettime, realIoperm, realOutb};

PortSystemCalls installed = RealCalls;

}  // namespace

const PortSystemCalls& realPortSystemCalls() { return RealCalls; }

// Refers to the live table, so a later setPortSystemCalls shows through unless the caller copies
// it.
const PortSystemCalls& portSystemCalls() { return installed; }

void setPortSystemCalls(const PortSystemCalls& calls) { installed = calls; }

}  // namespace lptservo
