// The benchmarks' pseudo-terminal pair.
#include "pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lptservo::bench {

// Creates the master end of a pseudo-terminal and later empties it without waiting. openPtyPair
// makes the descriptor non-blocking as its last step, and drainMaster depends on that: its loop
// ends on EAGAIN, where a blocking read would hang. The caller gets an open descriptor to close,
// and the slave only as a path.
std::optional<PtyPair> openPtyPair(int rows, int columns, std::string& error) {
  const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    error = std::string("lptservo: bench: cannot open a pseudo-terminal: ") + std::strerror(e);
    return std::nullopt;
  }
  char name[128];
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
    const int e = errno;
    // errno is already copied, because close may overwrite it before the message is built.
    close(fd);
    error = std::string("lptservo: bench: cannot set the pseudo-terminal up: ") + std::strerror(e);
    return std::nullopt;
  }
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(columns);
  if (ioctl(fd, TIOCSWINSZ, &ws) != 0) {
    const int e = errno;
    close(fd);
    error = std::string("lptservo: bench: cannot size the pseudo-terminal: ") + std::strerror(e);
    return std::nullopt;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return PtyPair{fd, name};
}

bool drainMaster(int masterFd, std::string* out) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(masterFd, chunk, sizeof chunk);
    if (n > 0) {
      if (out != nullptr) out->append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing left for now, but the pair is still usable. A read of 0 bytes falls through to
    // false, as EIO does.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // EIO: every slave descriptor is closed
  }
}

}  // namespace lptservo::bench
