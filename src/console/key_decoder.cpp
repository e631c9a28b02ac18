// Key decoding: the bytes a terminal sends, turned into the PC's key texts.
//
// Sections: the key table (one row per key that types no character, with
// its scan code for each modifier), the built-in sequences generated from
// it, the terminal's terminfo strings, Alt, UTF-8, and the decoder itself.
// Lookups answer found, partial (the bytes so far begin a sequence) or not
// found, in the manner of tmux's tty-keys.
#include "console/key_decoder.h"

#include <term.h>

#include <array>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

namespace lptservo {
namespace {

constexpr char Esc = '\x1b';
constexpr std::string_view Csi = "\x1b[";
constexpr std::string_view Ss3 = "\x1bO";

// ---- the key table -----------------------------------------------------

// Modifier bits as xterm encodes them: the parameter m is 1 + these bits.
constexpr unsigned ShiftBit = 1;
constexpr unsigned AltBit = 2;
constexpr unsigned CtrlBit = 4;
constexpr unsigned MetaBit = 8;  // xterm's Meta; the PC has only Alt for it
constexpr int HighestXtermModifier = 16;

// PC scan codes of one key; 0 where the PC gives that combination none.
struct ScanCodes {
  std::uint8_t plain;
  std::uint8_t shift;
  std::uint8_t ctrl;
  std::uint8_t alt;
};

// One key that types no character, and the ways terminals send it.
struct KeyRow {
  ScanCodes codes;
  char final;            // CSI <final>, SS3 <final>, CSI 1;<m><final>; 0: none
  bool plainCsi;         // the unmodified key is sent as CSI <final>
  bool plainSs3;         // ... and as SS3 <final> (cursor mode, or VT function keys)
  int tilde;             // CSI <n>~ and CSI <n>;<m>~ (also rxvt's CSI <n>$ ^ @); 0: none
  int tildeAlias;        // a second number some terminals use for the key; 0: none
  const char* linuxForm; // Linux console form after ESC (e.g. "[[A"); nullptr: none
  int functionKey;       // n for F<n>: terminfo kf<n> (and kf<n+12> ...); 0: not an F key
  const char* terminfo;  // terminfo name of the plain key; nullptr: none
  const char* stem;      // terminfo extended names: k<stem> shift, k<stem>5 ctrl, k<stem>3 alt
};

// Shift with a cursor key gives the plain key's code, as on the PC; the
// shifted function keys, Ctrl and Alt have codes of their own.
// clang-format off
constexpr std::array<KeyRow, 32> KeyRows = {{
  // codes                  final plainCsi plainSs3 tilde alias linux   Fn  terminfo  stem
  {{ 72,  72, 141, 152},    'A',  true,  true,   0,  0, nullptr,   0, "kcuu1", "UP"},   // Up
  {{ 80,  80, 145, 160},    'B',  true,  true,   0,  0, nullptr,   0, "kcud1", "DN"},   // Down
  {{ 77,  77, 116, 157},    'C',  true,  true,   0,  0, nullptr,   0, "kcuf1", "RIT"},  // Right
  {{ 75,  75, 115, 155},    'D',  true,  true,   0,  0, nullptr,   0, "kcub1", "LFT"},  // Left
  {{ 71,  71, 119, 151},    'H',  true,  true,   1,  7, nullptr,   0, "khome", "HOM"},  // Home
  {{ 79,  79, 117, 159},    'F',  true,  true,   4,  8, nullptr,   0, "kend",  "END"},  // End
  {{ 73,  73, 132, 153},    0,    false, false,  5,  0, nullptr,   0, "kpp",   "PRV"},  // PgUp
  {{ 81,  81, 118, 161},    0,    false, false,  6,  0, nullptr,   0, "knp",   "NXT"},  // PgDn
  {{ 82,  82, 146, 162},    0,    false, false,  2,  0, nullptr,   0, "kich1", "IC"},   // Ins
  {{ 83,  83, 147, 163},    0,    false, false,  3,  0, nullptr,   0, "kdch1", "DC"},   // Del
  // The keypad's 5 with Num Lock off (xterm CSI E, Linux console CSI G).
  {{ 76,  76, 143,   0},    'E',  true,  true,   0,  0, "[G",      0, nullptr, nullptr},
  // Shift+Tab; the PC's Ctrl+Tab and Alt+Tab codes for its modified forms.
  {{ 15,  15, 148, 165},    'Z',  true,  false,  0,  0, nullptr,   0, "kcbt",  nullptr},
  {{ 59,  84,  94, 104},    'P',  false, true,  11,  0, "[[A",     1, nullptr, nullptr},  // F1
  {{ 60,  85,  95, 105},    'Q',  false, true,  12,  0, "[[B",     2, nullptr, nullptr},
  {{ 61,  86,  96, 106},    'R',  false, true,  13,  0, "[[C",     3, nullptr, nullptr},
  {{ 62,  87,  97, 107},    'S',  false, true,  14,  0, "[[D",     4, nullptr, nullptr},
  {{ 63,  88,  98, 108},    0,    false, false, 15,  0, "[[E",     5, nullptr, nullptr},
  {{ 64,  89,  99, 109},    0,    false, false, 17,  0, nullptr,   6, nullptr, nullptr},
  {{ 65,  90, 100, 110},    0,    false, false, 18,  0, nullptr,   7, nullptr, nullptr},
  {{ 66,  91, 101, 111},    0,    false, false, 19,  0, nullptr,   8, nullptr, nullptr},
  {{ 67,  92, 102, 112},    0,    false, false, 20,  0, nullptr,   9, nullptr, nullptr},
  {{ 68,  93, 103, 113},    0,    false, false, 21,  0, nullptr,  10, nullptr, nullptr},  // F10
  {{133, 135, 137, 139},    0,    false, false, 23,  0, nullptr,  11, nullptr, nullptr},  // F11
  {{134, 136, 138, 140},    0,    false, false, 24,  0, nullptr,  12, nullptr, nullptr},  // F12
  // rxvt and the Linux console send Shift+F3..F10 as their F13..F20.
  {{ 86,  86,  96, 106},    0,    false, false, 25,  0, nullptr,   0, nullptr, nullptr},
  {{ 87,  87,  97, 107},    0,    false, false, 26,  0, nullptr,   0, nullptr, nullptr},
  {{ 88,  88,  98, 108},    0,    false, false, 28,  0, nullptr,   0, nullptr, nullptr},
  {{ 89,  89,  99, 109},    0,    false, false, 29,  0, nullptr,   0, nullptr, nullptr},
  {{ 90,  90, 100, 110},    0,    false, false, 31,  0, nullptr,   0, nullptr, nullptr},
  {{ 91,  91, 101, 111},    0,    false, false, 32,  0, nullptr,   0, nullptr, nullptr},
  {{ 92,  92, 102, 112},    0,    false, false, 33,  0, nullptr,   0, nullptr, nullptr},
  {{ 93,  93, 103, 113},    0,    false, false, 34,  0, nullptr,   0, nullptr, nullptr},
}};
// clang-format on

// Keys that type a character and give a scan code with Alt: the PC's main
// key rows, each from its first key's scan code (Alt+letter is the letter
// key's own code), and the digit row, whose Alt codes start at 120.
struct AltRow {
  std::uint8_t firstScanCode;
  std::string_view keys;
};
constexpr std::array<AltRow, 4> AltRows = {{
    {16, "qwertyuiop[]"},
    {30, "asdfghjkl;'`"},
    {43, "\\zxcvbnm,./"},
    {120, "1234567890-="},
}};

// Alt with the keys that type a control character.
constexpr std::array<std::pair<char, std::uint8_t>, 4> AltControls = {{
    {Esc, 1},
    {'\b', 14},  // Backspace
    {'\r', 28},  // Enter
    {'\t', 165},
}};

std::uint8_t codeFor(const ScanCodes& c, unsigned modifiers) {
  std::uint8_t code = c.plain;
  if ((modifiers & (AltBit | MetaBit)) != 0) {
    code = c.alt;
  } else if ((modifiers & CtrlBit) != 0) {
    code = c.ctrl;
  } else if ((modifiers & ShiftBit) != 0) {
    code = c.shift;
  }
  return code != 0 ? code : UnknownScanCode;
}

// The Alt form of an extended key (ESC before a key's sequence).
std::uint8_t altOfScanCode(std::uint8_t code) {
  for (const KeyRow& row : KeyRows) {
    const ScanCodes& c = row.codes;
    if (code == c.plain || code == c.shift || code == c.ctrl || code == c.alt) {
      return c.alt != 0 ? c.alt : UnknownScanCode;
    }
  }
  return UnknownScanCode;
}

std::optional<std::uint8_t> altOfCharacter(char c) {
  for (const auto& [control, code] : AltControls) {
    if (c == control) return code;
  }
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const AltRow& row : AltRows) {
    const std::size_t at = row.keys.find(c);
    if (at != std::string_view::npos) {
      return static_cast<std::uint8_t>(row.firstScanCode + at);
    }
  }
  return std::nullopt;
}

// Alt with the key `text`: its Alt scan code, or the unknown key where the
// PC has none.
Text withAlt(const Text& text) {
  if (text.size() == 2 && text[0] == '\0' && text[1] != '\0') {
    return extendedKey(altOfScanCode(static_cast<std::uint8_t>(text[1])));
  }
  if (text.size() == 1) {
    if (auto code = altOfCharacter(text[0])) return extendedKey(*code);
  }
  return extendedKey(UnknownScanCode);
}

// ---- built-in sequences ------------------------------------------------

using SequenceMap = std::map<std::string, Text, std::less<>>;

std::string number(int n) { return std::to_string(n); }

// Every sequence of the key table, with the xterm modifier and rxvt forms
// generated from its rows. The map is prefix-free: no sequence begins
// another, which the lookup below relies on.
SequenceMap buildSequences() {
  SequenceMap map;
  auto add = [&map](std::string sequence, std::uint8_t code) {
    map.emplace(std::move(sequence), extendedKey(code));
  };
  const std::string csi(Csi);
  const std::string ss3(Ss3);
  for (const KeyRow& row : KeyRows) {
    const ScanCodes& c = row.codes;
    if (row.final != 0) {
      if (row.plainCsi) add(csi + row.final, c.plain);
      if (row.plainSs3) add(ss3 + row.final, c.plain);
      for (int m = 2; m <= HighestXtermModifier; ++m) {
        add(csi + "1;" + number(m) + row.final, codeFor(c, static_cast<unsigned>(m - 1)));
      }
      if (row.final >= 'A' && row.final <= 'D') {
        // rxvt: Shift+cursor as CSI a..d, Ctrl+cursor as SS3 a..d.
        const char lower = static_cast<char>(row.final - 'A' + 'a');
        add(csi + lower, codeFor(c, ShiftBit));
        add(ss3 + lower, codeFor(c, CtrlBit));
      }
    }
    for (int n : {row.tilde, row.tildeAlias}) {
      if (n == 0) continue;
      const std::string start = csi + number(n);
      add(start + '~', c.plain);
      for (int m = 2; m <= HighestXtermModifier; ++m) {
        add(start + ';' + number(m) + '~', codeFor(c, static_cast<unsigned>(m - 1)));
      }
      // rxvt: $ for Shift, ^ for Ctrl, @ for Ctrl+Shift.
      add(start + '$', codeFor(c, ShiftBit));
      add(start + '^', codeFor(c, CtrlBit));
      add(start + '@', codeFor(c, CtrlBit | ShiftBit));
    }
    if (row.linuxForm != nullptr) add(Esc + std::string(row.linuxForm), c.plain);
  }
  // The numeric keypad in application mode sends SS3 and a letter for the
  // character its key types.
  constexpr std::string_view KeypadFinals = "jklmnopqrstuvwxyXM";
  constexpr std::string_view KeypadCharacters = "*+,-./0123456789=\r";
  for (std::size_t i = 0; i < KeypadFinals.size(); ++i) {
    map.emplace(ss3 + KeypadFinals[i], charText(static_cast<unsigned char>(KeypadCharacters[i])));
  }
  return map;
}

const SequenceMap& builtInSequences() {
  static const SequenceMap map = buildSequences();
  return map;
}

struct Lookup {
  const Text* found = nullptr;  // the key, when a sequence begins the bytes
  std::size_t length = 0;       // its length
  bool partial = false;         // the bytes are a proper prefix of a sequence
};

bool isProperPrefixOf(std::string_view bytes, std::string_view sequence) {
  return sequence.size() > bytes.size() && sequence.substr(0, bytes.size()) == bytes;
}

// ---- UTF-8 -------------------------------------------------------------

struct Utf8 {
  enum class Kind { character, incomplete, malformed };
  Kind kind;
  char32_t character = 0;
  std::size_t length = 0;  // bytes of the character, or of the cut-off part
};

// Decodes the UTF-8 character at the start of `bytes` (bytes[0] >= 0x80).
// Overlong forms, surrogates and values beyond U+10FFFF are malformed.
Utf8 decodeUtf8(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  unsigned char low = 0x80;   // range of the second byte
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {Utf8::Kind::malformed, 0, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i == bytes.size()) return {Utf8::Kind::incomplete, 0, i};
    const auto b = static_cast<unsigned char>(bytes[i]);
    const bool inRange = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!inRange) return {Utf8::Kind::malformed, 0, 1};
    value = value << 6 | (b & 0x3Fu);
  }
  return {Utf8::Kind::character, value, length};
}

// ---- decoder results ---------------------------------------------------

DecodedKey keyOf(Text text, std::size_t consumed) {
  return {DecodedKey::Status::key, std::move(text), consumed};
}

DecodedKey unknownKey(std::size_t consumed) {
  return keyOf(extendedKey(UnknownScanCode), consumed);
}

DecodedKey needMore() { return {DecodedKey::Status::needMore, {}, 0}; }

bool isFinalByte(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

// A CSI sequence in no table: ESC [, parameter bytes 0x30-0x3F, intermediate
// bytes 0x20-0x2F and a final byte 0x40-0x7E. It is consumed whole; a byte
// that cannot belong to it ends it early, and is the next key.
DecodedKey unknownControlSequence(std::string_view bytes, bool final) {
  std::size_t i = 2;
  while (i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x3F) ++i;
  while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
  if (i == bytes.size()) return final ? unknownKey(i) : needMore();
  const auto b = static_cast<unsigned char>(bytes[i]);
  if (!isFinalByte(b)) return unknownKey(i);
  if (b == '[' && i == 2) {
    // The Linux console's function keys: ESC [ [ and one more letter.
    if (i + 1 == bytes.size()) return final ? unknownKey(i + 1) : needMore();
    return unknownKey(isFinalByte(static_cast<unsigned char>(bytes[i + 1])) ? i + 2 : i + 1);
  }
  return unknownKey(i + 1);
}

// SS3 (ESC O) in no table: ESC O, digits or ';' (old modifier forms) and a
// printable byte. ESC O with nothing printable after it is Alt+O.
DecodedKey unknownSs3(std::string_view bytes, bool final) {
  const Text altO = withAlt("o");
  if (bytes.size() == 2) return final ? keyOf(altO, 2) : needMore();
  std::size_t i = 2;
  while (i < bytes.size() && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) ++i;
  if (i == bytes.size()) return final ? unknownKey(i) : needMore();
  const auto b = static_cast<unsigned char>(bytes[i]);
  const bool printable = b >= 0x20 && b <= 0x7E;
  if (i == 2 && !printable) return keyOf(altO, 2);
  return unknownKey(printable ? i + 1 : i);
}

// Whether a terminfo string sent for F13 and up follows xterm's convention
// (F13-F24 Shift, F25-F36 Ctrl, F49-F60 Alt): its last parameter is that
// modifier. The Linux console and rxvt number their F keys differently.
bool carriesModifier(std::string_view sequence, int modifier) {
  const std::string tail = ';' + number(modifier);
  return sequence.size() > tail.size() + 1 &&
         sequence.substr(sequence.size() - 1 - tail.size(), tail.size()) == tail;
}

std::optional<std::string> terminfoString(const std::string& name) {
  const char* s = tigetstr(name.c_str());
  if (s == nullptr || s == reinterpret_cast<char*>(-1) || *s == '\0') return std::nullopt;
  return std::string(s);
}

}  // namespace

// ---- terminfo ----------------------------------------------------------

std::vector<TerminalKeyString> terminfoKeyStrings() {
  std::vector<TerminalKeyString> keys;
  if (cur_term == nullptr) return keys;
  auto add = [&keys](const std::string& name, std::uint8_t code, int xtermModifier) {
    if (code == 0) return;
    auto s = terminfoString(name);
    if (!s) return;
    if (xtermModifier != 0 && !carriesModifier(*s, xtermModifier)) return;
    keys.push_back({*s, code});
  };
  for (const KeyRow& row : KeyRows) {
    const ScanCodes& c = row.codes;
    if (row.functionKey != 0) {
      const int n = row.functionKey;
      add("kf" + number(n), c.plain, 0);
      add("kf" + number(n + 12), c.shift, 1 + ShiftBit);
      add("kf" + number(n + 24), c.ctrl, 1 + CtrlBit);
      add("kf" + number(n + 48), c.alt, 1 + AltBit);
    }
    if (row.terminfo != nullptr) add(row.terminfo, c.plain, 0);
    if (row.stem != nullptr) {
      const std::string name = std::string("k") + row.stem;
      add(name, c.shift, 0);
      add(name + "5", c.ctrl, 0);
      add(name + "3", c.alt, 0);
    }
  }
  return keys;
}

// ---- the decoder -------------------------------------------------------

KeyDecoder::KeyDecoder(std::vector<TerminalKeyString> terminalKeys, const Cp850& cp850)
    : cp850_(cp850) {
  // Only escape sequences are taken from the terminal. A key string of one
  // byte (some entries give Delete as DEL) would take a character key's
  // byte away from it, and a lone ESC would swallow the Esc key.
  for (TerminalKeyString& k : terminalKeys) {
    if (k.sequence.size() >= 2 && k.sequence[0] == Esc) table_.push_back(std::move(k));
  }
}

DecodedKey KeyDecoder::decode(std::string_view bytes, bool final) const {
  return decodeKey(bytes, final, true);
}

DecodedKey KeyDecoder::decodeKey(std::string_view bytes, bool final, bool altPrefix) const {
  if (bytes.empty()) return {};
  const auto first = static_cast<unsigned char>(bytes[0]);
  if (first == static_cast<unsigned char>(Esc)) return decodeEscape(bytes, final, altPrefix);
  // Ctrl-@ (byte 0): a key text is never the single byte 0, and a terminal
  // has no break key; Ctrl-@ is the nearest to it, so it gives the break text.
  if (first == 0) return keyOf(Text(2, '\0'), 1);
  // Backspace: terminals send DEL or BS; the PC's text is BS.
  if (first == 0x7F) return keyOf("\b", 1);
  if (first < 0x80 || !cp850_.utf8()) return keyOf(charText(first), 1);

  const Utf8 u = decodeUtf8(bytes);
  switch (u.kind) {
    case Utf8::Kind::incomplete:
      return final ? unknownKey(u.length) : needMore();
    case Utf8::Kind::malformed:
      return unknownKey(1);
    case Utf8::Kind::character:
      break;
  }
  if (auto b = cp850_.fromUnicode(u.character)) return keyOf(charText(*b), u.length);
  return unknownKey(u.length);
}

DecodedKey KeyDecoder::decodeEscape(std::string_view bytes, bool final, bool altPrefix) const {
  // The terminal's own strings first, then the built-in ones.
  Lookup match;
  for (const TerminalKeyString& k : table_) {
    if (bytes.substr(0, k.sequence.size()) == k.sequence) {
      return keyOf(extendedKey(k.scanCode), k.sequence.size());
    }
    if (isProperPrefixOf(bytes, k.sequence)) match.partial = true;
  }
  // The map is prefix-free, so a sequence that begins `bytes` is the
  // greatest one not above it, and one that `bytes` begins is the next.
  const SequenceMap& builtIn = builtInSequences();
  const auto next = builtIn.upper_bound(bytes);
  if (next != builtIn.begin()) {
    const auto& [sequence, text] = *std::prev(next);
    if (bytes.substr(0, sequence.size()) == sequence) return keyOf(text, sequence.size());
  }
  if (next != builtIn.end() && isProperPrefixOf(bytes, next->first)) match.partial = true;
  if (match.partial && !final) return needMore();

  if (bytes.size() == 1) return final ? keyOf(charText(Esc), 1) : needMore();
  if (bytes[1] == '[') return unknownControlSequence(bytes, final);
  if (bytes[1] == 'O') return unknownSs3(bytes, final);
  // ESC inside an Alt prefix (ESC ESC x): Alt+Esc, then x.
  if (!altPrefix) return keyOf(charText(Esc), 1);

  // ESC before a key is Alt with that key (xterm's metaSendsEscape, tmux,
  // rxvt, the Linux console).
  const DecodedKey key = decodeKey(bytes.substr(1), final, false);
  if (key.status != DecodedKey::Status::key) return key;
  return keyOf(withAlt(key.text), key.consumed + 1);
}

}  // namespace lptservo
