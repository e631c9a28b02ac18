// Code page 850 and the terminal's character set. The maps are built once
// from iconv, which knows the code page; nothing here types it in.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace lptservo {

class Cp850 {
 public:
  // Converts to `charset` (nl_langinfo(CODESET) for the terminal's locale).
  explicit Cp850(const std::string& charset);

  // The bytes that show code page 850 byte b on the terminal. Bytes below
  // 0x20 and any the charset lacks show as '?'.
  const std::string& shown(unsigned char b) const { return shown_[b]; }

  // The code page 850 byte of a Unicode character, if it has one.
  std::optional<unsigned char> fromUnicode(char32_t c) const;

  bool utf8() const { return utf8_; }

 private:
  std::array<std::string, 256> shown_;
  std::array<char32_t, 256> unicode_{};
  bool utf8_ = false;
};

}  // namespace lptservo
