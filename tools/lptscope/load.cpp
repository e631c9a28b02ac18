// Reading a log file in blocks into the parser and the frame decoder.
#include "lptscope/load.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "lptscope/log_reader.h"

namespace lptservo::scope {
namespace {

// Drives one loop that hands each block to the parser, passes the writes it completes to the
// decoder, and reuses both buffers for the next block. The parser carries an unfinished line
// across blocks, and the decoder is finished only after the end of input. The first read error or
// malformed line ends the load, and the frames decoded so far are discarded.
constexpr std::size_t ReadBlockBytes = 1 << 20;

std::string systemFailure(std::string_view name, const char* what, int errorNumber) {
  std::string message = "lptscope: ";
  message += name;
  message += ": ";
  message += what;
  message += ": ";
  message += std::strerror(errorNumber);
  return message;
}

}  // namespace

std::variant<PulseTrain, std::string> loadLogFrom(int fd, std::string_view sourceName) {
  const auto block = std::make_unique<char[]>(ReadBlockBytes);
  LogParser parser;
  FrameDecoder decoder;
  std::vector<PortWrite> writes;
  // The shortest valid line, such as "0 1\n", takes four bytes, so one block completes at most
  // 262144 writes and the vector need not grow.
  writes.reserve(ReadBlockBytes / 4);
  for (;;) {
    const ssize_t n = ::read(fd, block.get(), ReadBlockBytes);
    if (n < 0) {
      const int saved = errno;
      if (saved == EINTR) continue;
      return systemFailure(sourceName, "cannot read", saved);
    }
    writes.clear();
    // A read of zero bytes is the end of input. finish() may still yield a write from an
    // unterminated last line, so the decoder gets it before the loop ends.
    const auto fault =
        n == 0 ? parser.finish(writes)
               : parser.feed({block.get(), static_cast<std::size_t>(n)}, writes);
    if (fault) return faultMessage(sourceName, *fault);
    decoder.add(writes);
    if (n == 0) break;
  }
  return std::move(decoder).finish();
}

std::variant<PulseTrain, std::string> loadLog(const std::string& path) {
  if (path == "-") return loadLogFrom(STDIN_FILENO, StandardInputName);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemFailure(path, "cannot open", errno);
  auto result = loadLogFrom(fd, path);
  ::close(fd);
  return result;
}

}  // namespace lptservo::scope
