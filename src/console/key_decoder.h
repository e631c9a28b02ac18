// Turns the bytes a terminal sends into key texts.
//
// A key text is empty (no key), one character, two bytes 0 and a PC scan
// code for a key that types no character, or two bytes 0 for the break key.
// Sequences are matched against one table: the terminal's own terminfo key
// strings plus the xterm, VT and Linux console forms, with the xterm modifier
// variants (CSI 1;5D and the like) generated, not typed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/cp850.h"
#include "console/text.h"

namespace lptservo {

// Scan code given to a sequence that starts like a key sequence but is in
// no table: it is consumed whole and yields this one extended key.
inline constexpr std::uint8_t UnknownScanCode = 0xFF;

// How long an Esc that is the last byte available waits for the rest of a
// sequence before it counts as the Esc key alone.
inline constexpr int EscapeTimeMs = 25;

struct TerminalKeyString {
  std::string sequence;   // e.g. "\x1bOP"
  std::uint8_t scanCode;  // e.g. 59 (F1)
};

// The terminfo key strings of the terminal in use (kf1..kf12, kcuu1, ...).
// Needs setupterm to have run; empty where the terminal has none.
std::vector<TerminalKeyString> terminfoKeyStrings();

struct DecodedKey {
  enum class Status {
    key,       // `text` is the key, `consumed` bytes used
    needMore,  // the bytes are a proper prefix of a sequence; wait for more
    none,      // no bytes
  };
  Status status = Status::none;
  Text text;
  std::size_t consumed = 0;
};

class KeyDecoder {
 public:
  // `cp850` turns a UTF-8 character into its code page 850 byte.
  KeyDecoder(std::vector<TerminalKeyString> terminalKeys, const Cp850& cp850);

  // Decodes the first key in `bytes`. With `final` set no more bytes will
  // come for this key (the escape time has passed): a lone Esc is then the
  // Esc key and a cut-off sequence is consumed as an unknown key.
  DecodedKey decode(std::string_view bytes, bool final) const;

 private:
  // `altPrefix`: an ESC before a key may still make it an Alt key.
  DecodedKey decodeKey(std::string_view bytes, bool final, bool altPrefix) const;
  DecodedKey decodeEscape(std::string_view bytes, bool final, bool altPrefix) const;

  std::vector<TerminalKeyString> table_;
  const Cp850& cp850_;
};

// Key text of an extended key.
inline Text extendedKey(std::uint8_t scanCode) {
  Text t(2, '\0');
  t[1] = static_cast<char>(scanCode);
  return t;
}

}  // namespace lptservo
