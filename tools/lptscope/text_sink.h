// Where lptscope's output goes: a buffer that is either kept in memory (for
// tests and callers that want the text) or written to a file descriptor in
// large blocks, looping over partial writes and EINTR.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace lptservo::scope {

class TextSink {
 public:
  TextSink() = default;  // keeps everything; read it with text()
  // Writes to fd (not closed here); name is how messages call it.
  TextSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  void put(std::string_view s) {
    buffer_.append(s);
    if (fd_ >= 0 && buffer_.size() >= BlockBytes) flush();
  }
  void put(char c) { put(std::string_view(&c, 1)); }

  // Sends what is buffered to the descriptor. False once a write has failed
  // (later output is dropped); failure() then holds the message.
  bool flush();

  const std::string& text() const { return buffer_; }
  bool failed() const { return errorNumber_ != 0; }
  std::string failure() const;  // "lptscope: NAME: cannot write: reason"

 private:
  static constexpr std::size_t BlockBytes = 1 << 20;
  int fd_ = -1;
  std::string name_;
  std::string buffer_;
  int errorNumber_ = 0;
};

}  // namespace lptservo::scope
