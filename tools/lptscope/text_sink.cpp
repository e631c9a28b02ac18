// The output buffer and its writes to a file descriptor.
#include "lptscope/text_sink.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace lptservo::scope {

// Drains the buffer to the descriptor and remembers the first write error, after which output is
// discarded; without a descriptor the text stays buffered.
bool TextSink::flush() {
  if (fd_ < 0) return true;
  if (errorNumber_ != 0) {
    buffer_.clear();
    return false;
  }
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      errorNumber_ = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Cleared after a failure too, so that unsent bytes are not kept.
  buffer_.clear();
  return errorNumber_ == 0;
}

std::string TextSink::failure() const {
  if (errorNumber_ == 0) return {};
  return "lptscope: " + name_ + ": cannot write: " + std::strerror(errorNumber_);
}

}  // namespace lptservo::scope
