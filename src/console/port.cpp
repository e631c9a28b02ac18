// The port backends behind Port, and the parse of LPTSERVO_PORT that picks
// one: the ppdev device, direct port I/O, virtual, and the recording
// virtual:FILE. All their system calls go through PortSystemCalls.
//
// Every backend keeps a "maybe high" mark for emergencyLow: it is set before
// a non-zero value goes out and cleared only once a 0 has gone out, so a
// terminating signal that lands in the middle of a write still finds the
// mark set whenever the signal could be high.
#include "console/port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "console/port_syscalls.h"

namespace lptservo {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);

// --- messages ----------------------------------------------------------

// A value as it may stand inside a one-line message: control bytes as \xNN.
std::string shown(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string acceptedTail() {
  return std::string(" (") + PortVariable + ": " + AcceptedPortValues + ")";
}

// "lptservo: <what>: <reason><hint> (LPTSERVO_PORT: <accepted values>)"
std::string openFailure(const std::string& what, int savedErrno, std::string_view hint = {}) {
  return "lptservo: " + what + ": " + std::strerror(savedErrno) + std::string(hint) +
         acceptedTail();
}

std::string addressText(std::uint16_t address) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(address));
  return text;
}

// --- the line format of the recording, async-signal-safe ----------------

// The longest line: 20 digits of nanoseconds, a space, 3 digits, a newline.
constexpr std::size_t RecordLineBytesMax = 20 + 1 + 3 + 1;

std::size_t formatUnsigned(char* out, std::uint64_t value) noexcept {
  char reversed[20];
  std::size_t length = 0;
  do {
    reversed[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = 0; i < length; ++i) out[i] = reversed[length - 1 - i];
  return length;
}

// Writes "<ns> <value>\n" at out (room for RecordLineBytesMax); returns its length.
std::size_t formatRecordLine(char* out, std::uint64_t ns, std::uint8_t value) noexcept {
  std::size_t length = formatUnsigned(out, ns);
  out[length++] = ' ';
  length += formatUnsigned(out + length, value);
  out[length++] = '\n';
  return length;
}

// --- ppdev -------------------------------------------------------------

class PpdevPort final : public Port {
 public:
  PpdevPort(const PortSystemCalls& calls, std::string path, int fd)
      : calls_(calls), path_(std::move(path)), fd_(fd) {}

  ~PpdevPort() override {
    if (high_.load()) writeData(0);
    calls_.ioctl(fd_, PPRELEASE, nullptr);
    calls_.close(fd_);
  }

  void write(std::uint8_t value) override {
    if (value != 0) high_.store(true);
    if (writeData(value)) {
      if (value == 0) high_.store(false);
      return;
    }
    const int savedErrno = errno;
    if (failedWrites_++ == 0) failureErrno_ = savedErrno;
  }

  void emergencyLow() noexcept override {
    if (!high_.load()) return;
    const int savedErrno = errno;
    if (writeData(0)) high_.store(false);
    errno = savedErrno;
  }

  // A device that stops taking writes (a USB adapter pulled out) must not
  // pass silently: the count and the first reason are told at the end.
  Text closingNote() override {
    if (failedWrites_ == 0) return {};
    return "lptservo: " + shown(path_) + ": " + std::to_string(failedWrites_) +
           (failedWrites_ == 1 ? " write" : " writes") +
           " to the port failed: " + std::strerror(failureErrno_);
  }

 private:
  bool writeData(std::uint8_t value) noexcept {
    unsigned char byte = value;
    return calls_.ioctl(fd_, PPWDATA, &byte) == 0;
  }

  const PortSystemCalls calls_;
  const std::string path_;
  const int fd_;
  std::atomic<bool> high_{false};
  unsigned long failedWrites_ = 0;
  int failureErrno_ = 0;
};

std::variant<std::unique_ptr<Port>, std::string> openPpdev(const PortSystemCalls& calls,
                                                           const std::string& path) {
  const int fd = calls.open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    const int savedErrno = errno;
    return openFailure("cannot open " + shown(path), savedErrno,
                       savedErrno == EACCES
                           ? "; the device is usually open to members of the lp group"
                           : "");
  }
  // The hint after a failed claim: who may hold the port, or what the file is.
  auto claimHint = [&](int savedErrno) -> std::string {
    if (savedErrno == EBUSY) return "; another program or driver (such as lp) holds the port";
    if (savedErrno == ENOTTY) return "; " + shown(path) + " is not a ppdev parallel port";
    return {};
  };
  if (calls.ioctl(fd, PPEXCL, nullptr) != 0) {
    const int savedErrno = errno;
    calls.close(fd);
    return openFailure("cannot claim " + shown(path) + " exclusively", savedErrno,
                       claimHint(savedErrno));
  }
  if (calls.ioctl(fd, PPCLAIM, nullptr) != 0) {
    const int savedErrno = errno;
    calls.close(fd);
    return openFailure("cannot claim " + shown(path), savedErrno, claimHint(savedErrno));
  }
  return std::unique_ptr<Port>(std::make_unique<PpdevPort>(calls, path, fd));
}

// --- direct port I/O ---------------------------------------------------

class DirectIoPort final : public Port {
 public:
  DirectIoPort(const PortSystemCalls& calls, std::uint16_t address)
      : calls_(calls), address_(address) {}

  ~DirectIoPort() override {
    if (high_.load()) calls_.outb(0, address_);
    calls_.ioperm(address_, 1, 0);
  }

  void write(std::uint8_t value) override {
    if (value != 0) high_.store(true);
    calls_.outb(value, address_);
    if (value == 0) high_.store(false);
  }

  void emergencyLow() noexcept override {
    if (!high_.load()) return;
    calls_.outb(0, address_);
    high_.store(false);
  }

 private:
  const PortSystemCalls calls_;
  const std::uint16_t address_;
  std::atomic<bool> high_{false};
};

std::variant<std::unique_ptr<Port>, std::string> openDirectIo(const PortSystemCalls& calls,
                                                              std::uint16_t address) {
  if constexpr (!DirectIoAvailable) {
    return "lptservo: cannot use I/O port " + addressText(address) +
           ": direct port I/O works on x86 only" + acceptedTail();
  }
  if (calls.ioperm(address, 1, 1) != 0) {
    const int savedErrno = errno;
    return openFailure("cannot get access to I/O port " + addressText(address), savedErrno,
                       "; direct port I/O needs CAP_SYS_RAWIO");
  }
  return std::unique_ptr<Port>(std::make_unique<DirectIoPort>(calls, address));
}

// --- virtual -----------------------------------------------------------

class VirtualPort final : public Port {
 public:
  void write(std::uint8_t) override {}
  void emergencyLow() noexcept override {}
};

// --- virtual:FILE, the recording ---------------------------------------

// Each write is stamped and kept in a fixed ring; only after a write of 0
// (the signal low, between pulses) are the kept records formatted and
// written to the file. Nothing inside a pulse allocates or makes a system
// call other than clock_gettime. A file that does not take the records
// (a full FIFO: EAGAIN) keeps them for the next flush; when the ring is full
// the new record is dropped and counted instead of stalling the servo.
class RecordingPort final : public Port {
 public:
  RecordingPort(const PortSystemCalls& calls, std::string path, int fd)
      : calls_(calls), path_(std::move(path)), fd_(fd) {}

  ~RecordingPort() override {
    if (high_.load()) {
      push(nowNs(), 0);
      high_.store(false);
    }
    flush(Stall::drop);
    calls_.close(fd_);
  }

  void write(std::uint8_t value) override {
    if (value != 0) high_.store(true);
    const std::uint64_t ns = nowNs();
    if (value == 0) {
      // The signal is low from here on, so the file may be written. A full
      // ring gets a flush before the 0 goes in, so that the record which
      // ends a pulse is the last to be lost.
      high_.store(false);
      if (pendingRecords() >= RecordingCapacityRecords) flush(Stall::keep);
      push(ns, 0);
      flush(Stall::keep);
      return;
    }
    push(ns, value);
  }

  // Called from the terminating-signal handler: only clock_gettime and
  // write, digits formatted by hand. While the mark is set no flush is
  // running (flushes happen only with the signal low), so the ring and the
  // output buffer are consistent here.
  void emergencyLow() noexcept override {
    if (!high_.load()) return;
    const int savedErrno = errno;
    const std::uint64_t ns = nowNs();
    flush(Stall::drop);
    char line[RecordLineBytesMax];
    const std::size_t length = formatRecordLine(line, ns, 0);
    if (!writeAll(line, length)) noteDropped(1, errno);
    high_.store(false);
    errno = savedErrno;
  }

  Text closingNote() override {
    if (!high_.load()) flush(Stall::keep);
    if (dropped_ == 0) return {};
    const std::string reason =
        dropErrno_ != 0 ? std::string(std::strerror(dropErrno_))
                        : "the file did not keep up and all " +
                              std::to_string(RecordingCapacityRecords) +
                              " places for pending records were taken";
    return "lptservo: virtual:" + shown(path_) + ": " + std::to_string(dropped_) +
           (dropped_ == 1 ? " record" : " records") + " not written: " + reason;
  }

 private:
  struct Record {
    std::uint64_t ns;
    std::uint8_t value;
  };

  // What a flush does when the file would block: keep the records for the
  // next flush, or (at the end, and on the signal path) drop them.
  enum class Stall { keep, drop };

  // Formatted lines wait here until written; a multiple of the line length.
  static constexpr std::size_t OutputBytes = 160 * RecordLineBytesMax;

  std::uint64_t nowNs() noexcept {
    timespec now{};
    calls_.clockGettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
  }

  std::size_t pendingRecords() const noexcept {
    return tail_.load(std::memory_order_relaxed) - head_;
  }

  void push(std::uint64_t ns, std::uint8_t value) noexcept {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_ >= RecordingCapacityRecords) {
      ++dropped_;
      return;
    }
    ring_[tail % RecordingCapacityRecords] = Record{ns, value};
    // The record is complete before a signal handler can see it counted.
    tail_.store(tail + 1, std::memory_order_release);
  }

  // Moves as many pending records as fit into the output buffer.
  void formatPending() noexcept {
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    while (head_ != tail && outputEnd_ + RecordLineBytesMax <= OutputBytes) {
      const Record& record = ring_[head_ % RecordingCapacityRecords];
      outputEnd_ += formatRecordLine(output_.data() + outputEnd_, record.ns, record.value);
      ++head_;
    }
  }

  void flush(Stall stall) noexcept {
    for (;;) {
      if (outputStart_ == outputEnd_) {
        outputStart_ = outputEnd_ = 0;
        formatPending();
        if (outputEnd_ == 0) return;
      }
      const ssize_t written =
          calls_.write(fd_, output_.data() + outputStart_, outputEnd_ - outputStart_);
      if (written > 0) {
        outputStart_ += static_cast<std::size_t>(written);
        continue;
      }
      const int reason = written < 0 ? errno : EAGAIN;
      if (reason == EINTR) continue;
      const bool wouldBlock = reason == EAGAIN || reason == EWOULDBLOCK;
      if (wouldBlock && stall == Stall::keep) return;
      dropPending(reason);
      return;
    }
  }

  // Counts everything not yet written as dropped: the unwritten lines in the
  // output buffer (a partly written line included) and the ring.
  void dropPending(int reason) noexcept {
    unsigned long lines = 0;
    for (std::size_t i = outputStart_; i < outputEnd_; ++i) lines += output_[i] == '\n';
    outputStart_ = outputEnd_ = 0;
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    lines += static_cast<unsigned long>(tail - head_);
    head_ = tail;
    noteDropped(lines, reason);
  }

  void noteDropped(unsigned long records, int reason) noexcept {
    dropped_ += records;
    if (dropErrno_ == 0) dropErrno_ = reason;
  }

  // write(2) until done, through EINTR and partial writes; false on failure.
  bool writeAll(const char* bytes, std::size_t count) noexcept {
    while (count > 0) {
      const ssize_t written = calls_.write(fd_, bytes, count);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      bytes += written;
      count -= static_cast<std::size_t>(written);
    }
    return true;
  }

  const PortSystemCalls calls_;
  const std::string path_;
  const int fd_;
  std::atomic<bool> high_{false};

  std::array<Record, RecordingCapacityRecords> ring_{};
  std::size_t head_ = 0;               // records taken out, ever (flush only)
  std::atomic<std::size_t> tail_{0};   // records put in, ever

  std::array<char, OutputBytes> output_{};
  std::size_t outputStart_ = 0;  // written to the file up to here
  std::size_t outputEnd_ = 0;    // formatted up to here

  unsigned long dropped_ = 0;
  int dropErrno_ = 0;  // the first reason records were dropped, 0 for a full ring
};

std::variant<std::unique_ptr<Port>, std::string> openRecording(const PortSystemCalls& calls,
                                                               const std::string& path) {
  const int fd =
      calls.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                 0644);
  if (fd < 0) {
    const int savedErrno = errno;
    std::string_view hint;
    if (savedErrno == ELOOP) hint = "; a symbolic link is not followed";
    if (savedErrno == ENXIO) hint = "; a FIFO needs a program reading it first";
    return openFailure("cannot open virtual:" + shown(path) + " for recording", savedErrno,
                       hint);
  }
  return std::unique_ptr<Port>(std::make_unique<RecordingPort>(calls, path, fd));
}

// --- the parse ---------------------------------------------------------

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0x" or "0X" and 1 to 4 hexadecimal digits, not zero.
std::optional<std::uint16_t> parseIoAddress(std::string_view value) {
  if (value.size() < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) {
    return std::nullopt;
  }
  const std::string_view digits = value.substr(2);
  if (digits.size() > 4) return std::nullopt;
  unsigned address = 0;
  for (char c : digits) {
    const int digit = hexDigitValue(c);
    if (digit < 0) return std::nullopt;
    address = address * 16 + static_cast<unsigned>(digit);
  }
  if (address == 0) return std::nullopt;
  return static_cast<std::uint16_t>(address);
}

}  // namespace

std::variant<PortSetting, std::string> parsePortSetting(const char* value) {
  PortSetting setting;
  if (value == nullptr) {
    setting.kind = PortSetting::Kind::ppdev;
    setting.path = DefaultPortDevice;
    return setting;
  }
  const std::string_view text(value);
  constexpr std::string_view Virtual = "virtual";
  constexpr std::string_view RecordingPrefix = "virtual:";
  if (text == Virtual) {
    setting.kind = PortSetting::Kind::virtualPort;
    return setting;
  }
  if (text.starts_with(RecordingPrefix) && text.size() > RecordingPrefix.size()) {
    setting.kind = PortSetting::Kind::recording;
    setting.path = std::string(text.substr(RecordingPrefix.size()));
    return setting;
  }
  if (const std::optional<std::uint16_t> address = parseIoAddress(text)) {
    setting.kind = PortSetting::Kind::directIo;
    setting.address = *address;
    return setting;
  }
  if (text.starts_with('/')) {
    setting.kind = PortSetting::Kind::ppdev;
    setting.path = std::string(text);
    return setting;
  }
  return std::string("lptservo: ") + PortVariable + "=\"" + shown(text) +
         "\" is not a port: use " + AcceptedPortValues;
}

std::variant<std::unique_ptr<Port>, std::string> openPort(const PortSetting& setting) {
  const PortSystemCalls calls = portSystemCalls();
  switch (setting.kind) {
    case PortSetting::Kind::ppdev:
      return openPpdev(calls, setting.path);
    case PortSetting::Kind::directIo:
      return openDirectIo(calls, setting.address);
    case PortSetting::Kind::virtualPort:
      return std::unique_ptr<Port>(std::make_unique<VirtualPort>());
    case PortSetting::Kind::recording:
      return openRecording(calls, setting.path);
  }
  return std::string("lptservo: unknown port kind") + acceptedTail();
}

}  // namespace lptservo
