// Builds the code page 850 maps through iconv.
#include "console/cp850.h"

#include <iconv.h>

#include <cstring>

namespace lptservo {
namespace {

// Converts one byte of code page 850 to `to`; empty when iconv cannot.
std::string convert(iconv_t cd, unsigned char b) {
  char in[1] = {static_cast<char>(b)};
  char out[16];
  char* inp = in;
  char* outp = out;
  std::size_t inLeft = 1;
  std::size_t outLeft = sizeof out;
  // Resets the descriptor to its initial state, since one descriptor serves all 256 bytes and no
  // shift state may carry over from the byte before.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1)) return {};
  // iconv has moved outp past what it wrote, so the difference is the length: byte 0x82 (é) gives
  // the two bytes C3 A9 for UTF-8.
  return std::string(out, static_cast<std::size_t>(outp - out));
}

bool isUtf8(const std::string& charset) {
  return strcasecmp(charset.c_str(), "UTF-8") == 0 || strcasecmp(charset.c_str(), "UTF8") == 0;
}

}  // namespace

Cp850::Cp850(const std::string& charset) : utf8_(isUtf8(charset)) {
  iconv_t toTerminal = iconv_open(charset.c_str(), "CP850");
  // Naming the byte order keeps iconv from writing a byte order mark first, so a converted byte is
  // exactly the four bytes tested for below.
  iconv_t toUnicode = iconv_open("UTF-32LE", "CP850");
  for (int i = 0; i < 256; ++i) {
    auto b = static_cast<unsigned char>(i);
    if (toUnicode != reinterpret_cast<iconv_t>(-1)) {
      std::string u = convert(toUnicode, b);
      if (u.size() == 4) {
        // Lowest byte first: 0x82 arrives as E9 00 00 00 and becomes U+00E9.
        unicode_[b] = static_cast<char32_t>(static_cast<unsigned char>(u[0]) |
                                            static_cast<unsigned char>(u[1]) << 8 |
                                            static_cast<unsigned char>(u[2]) << 16 |
                                            static_cast<unsigned char>(u[3]) << 24);
      }
    }
    // Control bytes would act on the terminal instead of showing; their unicode_ entry is already
    // set by now.
    if (b < 0x20 || b == 0x7F) {
      shown_[b].assign(1, '?');
      continue;
    }
    std::string s;
    if (toTerminal != reinterpret_cast<iconv_t>(-1)) s = convert(toTerminal, b);
    if (s.empty()) s.assign(1, '?');
    shown_[b] = std::move(s);
  }
  if (toTerminal != reinterpret_cast<iconv_t>(-1)) iconv_close(toTerminal);
  if (toUnicode != reinterpret_cast<iconv_t>(-1)) iconv_close(toUnicode);
}

std::optional<unsigned char> Cp850::fromUnicode(char32_t c) const {
  // ASCII is the same in both sets. Entries iconv left unfilled stay 0, which no c reaching the
  // search can equal.
  if (c < 0x80) return static_cast<unsigned char>(c);
  for (int i = 0x80; i < 256; ++i) {
    if (unicode_[i] == c) return static_cast<unsigned char>(i);
  }
  return std::nullopt;
}

}  // namespace lptservo
