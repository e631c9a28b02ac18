// Tests of the key decoder: byte strings as xterm, tmux, the Linux console
// and rxvt send them, with each terminal's terminfo key strings loaded, and
// the found / partial / unknown rules for escape sequences and UTF-8.
#include "console/key_decoder.h"

#include <curses.h>
#include <gtest/gtest.h>
#include <term.h>

#include <string>
#include <vector>

namespace lptservo {
namespace {

using namespace std::string_literals;

}  // namespace

static void PrintTo(DecodedKey::Status s, std::ostream* os) {
  switch (s) {
    case DecodedKey::Status::key: *os << "key"; return;
    case DecodedKey::Status::needMore: *os << "needMore"; return;
    case DecodedKey::Status::none: *os << "none"; return;
  }
}

namespace {

Text ext(int scanCode) { return extendedKey(static_cast<std::uint8_t>(scanCode)); }
const Text Unknown = extendedKey(UnknownScanCode);

struct KeyCase {
  const char* name;
  std::string bytes;  // what the terminal sends for the key
  Text text;          // the key text
};

// The terminfo key strings of terminal `term`. The terminfo state is left
// as it was found.
std::vector<TerminalKeyString> keyStringsOf(const char* term) {
  TERMINAL* before = cur_term;
  int err = 0;
  if (setupterm(term, 1, &err) != OK) {
    ADD_FAILURE() << "no terminfo entry for " << term << " (err " << err << ")";
    return {};
  }
  std::vector<TerminalKeyString> keys = terminfoKeyStrings();
  del_curterm(cur_term);
  set_curterm(before);
  return keys;
}

// Every case must decode as one key that uses all its bytes, whether or not
// more bytes may follow; each proper prefix must ask for more; and a key
// that follows in the same buffer must be left for the next call.
void expectKeys(const KeyDecoder& decoder, const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool final : {false, true}) {
      const DecodedKey d = decoder.decode(c.bytes, final);
      EXPECT_EQ(d.status, DecodedKey::Status::key) << "final " << final;
      EXPECT_EQ(d.text, c.text) << "final " << final;
      EXPECT_EQ(d.consumed, c.bytes.size()) << "final " << final;
    }
    for (std::size_t n = 1; n < c.bytes.size(); ++n) {
      EXPECT_EQ(decoder.decode(c.bytes.substr(0, n), false).status,
                DecodedKey::Status::needMore)
          << "prefix of " << n << " bytes";
    }
    const std::string two = c.bytes + "K";
    const DecodedKey first = decoder.decode(two, false);
    EXPECT_EQ(first.text, c.text) << "followed by K";
    ASSERT_EQ(first.consumed, c.bytes.size()) << "followed by K";
    EXPECT_EQ(decoder.decode(std::string_view(two).substr(first.consumed), false).text, "K");
  }
}

// Keys that type a character, and Alt with the keys that have an Alt code
// (ESC and the key: xterm with metaSendsEscape, tmux, rxvt, the Linux
// console). The same bytes in every terminal.
const std::vector<KeyCase> CharacterKeys = {
    {"K", "K", "K"},
    {"k", "k", "k"},
    {"7", "7", "7"},
    {"space", " ", " "},
    {"Enter", "\r", "\r"},
    {"Tab", "\t", "\t"},
    {"Backspace as DEL", "\177", "\b"},
    {"Backspace as BS", "\b", "\b"},
    {"Ctrl-C", "\003", "\003"},
    {"Ctrl-A", "\001", "\001"},
    {"Ctrl-Z", "\032", "\032"},
    {"Ctrl-@ gives the break text", "\0"s, "\0\0"s},
    {"a ring", "å", "\x86"},
    {"a diaeresis", "ä", "\x84"},
    {"o diaeresis", "ö", "\x94"},
    {"A ring", "Å", "\x8f"},
    {"A diaeresis", "Ä", "\x8e"},
    {"O diaeresis", "Ö", "\x99"},
    {"e acute", "é", "\x82"},
    {"euro sign: no code page 850 byte", "€", Unknown},
    {"emoji: no code page 850 byte", "\xf0\x9f\x98\x80", Unknown},
    {"Alt+Q", "\033q", ext(16)}, {"Alt+W", "\033w", ext(17)}, {"Alt+E", "\033e", ext(18)},
    {"Alt+R", "\033r", ext(19)}, {"Alt+T", "\033t", ext(20)}, {"Alt+Y", "\033y", ext(21)},
    {"Alt+U", "\033u", ext(22)}, {"Alt+I", "\033i", ext(23)}, {"Alt+O", "\033o", ext(24)},
    {"Alt+P", "\033p", ext(25)}, {"Alt+A", "\033a", ext(30)}, {"Alt+S", "\033s", ext(31)},
    {"Alt+D", "\033d", ext(32)}, {"Alt+F", "\033f", ext(33)}, {"Alt+G", "\033g", ext(34)},
    {"Alt+H", "\033h", ext(35)}, {"Alt+J", "\033j", ext(36)}, {"Alt+K", "\033k", ext(37)},
    {"Alt+L", "\033l", ext(38)}, {"Alt+Z", "\033z", ext(44)}, {"Alt+X", "\033x", ext(45)},
    {"Alt+C", "\033c", ext(46)}, {"Alt+V", "\033v", ext(47)}, {"Alt+B", "\033b", ext(48)},
    {"Alt+N", "\033n", ext(49)}, {"Alt+M", "\033m", ext(50)},
    {"Alt+Shift+Q", "\033Q", ext(16)}, {"Alt+Shift+M", "\033M", ext(50)},
    {"Alt+Shift+P", "\033P", ext(25)},
    {"Alt+1", "\0331", ext(120)}, {"Alt+2", "\0332", ext(121)}, {"Alt+5", "\0335", ext(124)},
    {"Alt+9", "\0339", ext(128)}, {"Alt+0", "\0330", ext(129)},
    {"Alt+-", "\033-", ext(130)}, {"Alt+=", "\033=", ext(131)},
    {"Alt+Backspace", "\033\177", ext(14)},
    {"Alt+Enter", "\033\r", ext(28)},
    {"Alt+a ring: no PC code", "\033å", Unknown},
    {"Alt+!: no PC code", "\033!", Unknown},
    {"Alt+Ctrl-C: no PC code", "\033\003", Unknown},
};

// xterm's modifier forms (modifyCursorKeys and modifyFunctionKeys at their
// default 2). tmux sends the same for its panes (checked with send-keys).
const std::vector<KeyCase> XtermModifiedKeys = {
    {"Shift+F1", "\033[1;2P", ext(84)},   {"Shift+F2", "\033[1;2Q", ext(85)},
    {"Shift+F3", "\033[1;2R", ext(86)},   {"Shift+F4", "\033[1;2S", ext(87)},
    {"Shift+F5", "\033[15;2~", ext(88)},  {"Shift+F6", "\033[17;2~", ext(89)},
    {"Shift+F7", "\033[18;2~", ext(90)},  {"Shift+F8", "\033[19;2~", ext(91)},
    {"Shift+F9", "\033[20;2~", ext(92)},  {"Shift+F10", "\033[21;2~", ext(93)},
    {"Shift+F11", "\033[23;2~", ext(135)}, {"Shift+F12", "\033[24;2~", ext(136)},
    {"Ctrl+F1", "\033[1;5P", ext(94)},    {"Ctrl+F2", "\033[1;5Q", ext(95)},
    {"Ctrl+F3", "\033[1;5R", ext(96)},    {"Ctrl+F4", "\033[1;5S", ext(97)},
    {"Ctrl+F5", "\033[15;5~", ext(98)},   {"Ctrl+F6", "\033[17;5~", ext(99)},
    {"Ctrl+F7", "\033[18;5~", ext(100)},  {"Ctrl+F8", "\033[19;5~", ext(101)},
    {"Ctrl+F9", "\033[20;5~", ext(102)},  {"Ctrl+F10", "\033[21;5~", ext(103)},
    {"Ctrl+F11", "\033[23;5~", ext(137)}, {"Ctrl+F12", "\033[24;5~", ext(138)},
    {"Alt+F1", "\033[1;3P", ext(104)},    {"Alt+F2", "\033[1;3Q", ext(105)},
    {"Alt+F3", "\033[1;3R", ext(106)},    {"Alt+F4", "\033[1;3S", ext(107)},
    {"Alt+F5", "\033[15;3~", ext(108)},   {"Alt+F6", "\033[17;3~", ext(109)},
    {"Alt+F7", "\033[18;3~", ext(110)},   {"Alt+F8", "\033[19;3~", ext(111)},
    {"Alt+F9", "\033[20;3~", ext(112)},   {"Alt+F10", "\033[21;3~", ext(113)},
    {"Alt+F11", "\033[23;3~", ext(139)},  {"Alt+F12", "\033[24;3~", ext(140)},
    {"Ctrl+Left", "\033[1;5D", ext(115)}, {"Ctrl+Right", "\033[1;5C", ext(116)},
    {"Ctrl+End", "\033[1;5F", ext(117)},  {"Ctrl+PgDn", "\033[6;5~", ext(118)},
    {"Ctrl+Home", "\033[1;5H", ext(119)}, {"Ctrl+PgUp", "\033[5;5~", ext(132)},
    {"Ctrl+Up", "\033[1;5A", ext(141)},   {"Ctrl+Down", "\033[1;5B", ext(145)},
    {"Ctrl+Ins", "\033[2;5~", ext(146)},  {"Ctrl+Del", "\033[3;5~", ext(147)},
    {"Alt+Home", "\033[1;3H", ext(151)},  {"Alt+Up", "\033[1;3A", ext(152)},
    {"Alt+PgUp", "\033[5;3~", ext(153)},  {"Alt+Left", "\033[1;3D", ext(155)},
    {"Alt+Right", "\033[1;3C", ext(157)}, {"Alt+End", "\033[1;3F", ext(159)},
    {"Alt+Down", "\033[1;3B", ext(160)},  {"Alt+PgDn", "\033[6;3~", ext(161)},
    {"Alt+Ins", "\033[2;3~", ext(162)},   {"Alt+Del", "\033[3;3~", ext(163)},
    // Shift with a cursor key is the plain key.
    {"Shift+Left", "\033[1;2D", ext(75)}, {"Shift+Right", "\033[1;2C", ext(77)},
    {"Shift+Up", "\033[1;2A", ext(72)},   {"Shift+Down", "\033[1;2B", ext(80)},
    {"Shift+Home", "\033[1;2H", ext(71)}, {"Shift+End", "\033[1;2F", ext(79)},
    {"Shift+PgUp", "\033[5;2~", ext(73)}, {"Shift+PgDn", "\033[6;2~", ext(81)},
    {"Shift+Ins", "\033[2;2~", ext(82)},  {"Shift+Del", "\033[3;2~", ext(83)},
    // Several modifiers: Alt before Ctrl before Shift.
    {"Ctrl+Shift+Left", "\033[1;6D", ext(115)},
    {"Ctrl+Shift+F1", "\033[1;6P", ext(94)},
    {"Ctrl+Alt+Del", "\033[3;7~", ext(163)},
    {"Ctrl+Alt+Left", "\033[1;7D", ext(155)},
    {"Alt+Shift+Up", "\033[1;4A", ext(152)},
    {"Shift+Tab", "\033[Z", ext(15)},
    {"Alt+Tab", "\033\t", ext(165)},
    // The keypad in application mode (after smkx).
    {"keypad 1", "\033Oq", "1"},
    {"keypad 0", "\033Op", "0"},
    {"keypad *", "\033Oj", "*"},
    {"keypad -", "\033Om", "-"},
    {"keypad Enter", "\033OM", "\r"},
};

const std::vector<KeyCase> XtermPlainKeys = {
    {"F1", "\033OP", ext(59)},    {"F2", "\033OQ", ext(60)},    {"F3", "\033OR", ext(61)},
    {"F4", "\033OS", ext(62)},    {"F5", "\033[15~", ext(63)},  {"F6", "\033[17~", ext(64)},
    {"F7", "\033[18~", ext(65)},  {"F8", "\033[19~", ext(66)},  {"F9", "\033[20~", ext(67)},
    {"F10", "\033[21~", ext(68)}, {"F11", "\033[23~", ext(133)}, {"F12", "\033[24~", ext(134)},
    {"Home", "\033[H", ext(71)},  {"Up", "\033[A", ext(72)},    {"PgUp", "\033[5~", ext(73)},
    {"Left", "\033[D", ext(75)},  {"Right", "\033[C", ext(77)}, {"End", "\033[F", ext(79)},
    {"Down", "\033[B", ext(80)},  {"PgDn", "\033[6~", ext(81)}, {"Ins", "\033[2~", ext(82)},
    {"Del", "\033[3~", ext(83)},
    // Cursor keys in application mode (after smkx), as xterm's terminfo has them.
    {"Home (application)", "\033OH", ext(71)}, {"Up (application)", "\033OA", ext(72)},
    {"Left (application)", "\033OD", ext(75)}, {"Right (application)", "\033OC", ext(77)},
    {"End (application)", "\033OF", ext(79)},  {"Down (application)", "\033OB", ext(80)},
    {"keypad 5 (Num Lock off)", "\033[E", ext(76)},
    {"Meta+Up (xterm's Meta bit)", "\033[1;9A", ext(152)},
};

// What tmux 3.3 sends to a pane (TERM tmux-256color), checked with
// send-keys: Home and End as CSI 1~ and 4~, the cursor keys as CSI A.. or,
// in application mode, SS3 A..
const std::vector<KeyCase> TmuxPlainKeys = {
    {"F1", "\033OP", ext(59)},    {"F2", "\033OQ", ext(60)},    {"F3", "\033OR", ext(61)},
    {"F4", "\033OS", ext(62)},    {"F5", "\033[15~", ext(63)},  {"F6", "\033[17~", ext(64)},
    {"F7", "\033[18~", ext(65)},  {"F8", "\033[19~", ext(66)},  {"F9", "\033[20~", ext(67)},
    {"F10", "\033[21~", ext(68)}, {"F11", "\033[23~", ext(133)}, {"F12", "\033[24~", ext(134)},
    {"Home", "\033[1~", ext(71)}, {"Up", "\033[A", ext(72)},    {"PgUp", "\033[5~", ext(73)},
    {"Left", "\033[D", ext(75)},  {"Right", "\033[C", ext(77)}, {"End", "\033[4~", ext(79)},
    {"Down", "\033[B", ext(80)},  {"PgDn", "\033[6~", ext(81)}, {"Ins", "\033[2~", ext(82)},
    {"Del", "\033[3~", ext(83)},
    {"Up (application)", "\033OA", ext(72)},   {"Down (application)", "\033OB", ext(80)},
    {"Left (application)", "\033OD", ext(75)}, {"Right (application)", "\033OC", ext(77)},
};

// The Linux console with its default keymap: F1-F5 as CSI [A..[E, Shift+F3
// to F10 as its F13-F20 (Shift+F1 and F2 give F11 and F12), Shift+Tab as
// ESC Tab (terminfo kcbt) or CSI Z. Ctrl and Alt with the cursor keys send
// nothing of their own there (Alt+Left switches consoles).
const std::vector<KeyCase> LinuxKeys = {
    {"F1", "\033[[A", ext(59)},   {"F2", "\033[[B", ext(60)},   {"F3", "\033[[C", ext(61)},
    {"F4", "\033[[D", ext(62)},   {"F5", "\033[[E", ext(63)},   {"F6", "\033[17~", ext(64)},
    {"F7", "\033[18~", ext(65)},  {"F8", "\033[19~", ext(66)},  {"F9", "\033[20~", ext(67)},
    {"F10", "\033[21~", ext(68)}, {"F11", "\033[23~", ext(133)}, {"F12", "\033[24~", ext(134)},
    {"Shift+F3", "\033[25~", ext(86)}, {"Shift+F4", "\033[26~", ext(87)},
    {"Shift+F5", "\033[28~", ext(88)}, {"Shift+F6", "\033[29~", ext(89)},
    {"Shift+F7", "\033[31~", ext(90)}, {"Shift+F8", "\033[32~", ext(91)},
    {"Shift+F9", "\033[33~", ext(92)}, {"Shift+F10", "\033[34~", ext(93)},
    {"Home", "\033[1~", ext(71)}, {"Up", "\033[A", ext(72)},    {"PgUp", "\033[5~", ext(73)},
    {"Left", "\033[D", ext(75)},  {"Right", "\033[C", ext(77)}, {"End", "\033[4~", ext(79)},
    {"Down", "\033[B", ext(80)},  {"PgDn", "\033[6~", ext(81)}, {"Ins", "\033[2~", ext(82)},
    {"Del", "\033[3~", ext(83)},
    {"Up (application)", "\033OA", ext(72)},
    {"keypad 5 (Num Lock off)", "\033[G", ext(76)},
    {"Shift+Tab (ESC Tab)", "\033\t", ext(15)},
    {"Shift+Tab (CSI Z)", "\033[Z", ext(15)},
};

// rxvt-unicode: Shift and Ctrl cursor keys in its own forms, $ ^ @ after
// the key number for Shift, Ctrl and both, Alt as ESC before the sequence.
const std::vector<KeyCase> RxvtKeys = {
    {"F1", "\033[11~", ext(59)},          {"F4", "\033[14~", ext(62)},
    {"F5", "\033[15~", ext(63)},          {"F12", "\033[24~", ext(134)},
    {"Home", "\033[7~", ext(71)},         {"End", "\033[8~", ext(79)},
    {"Up", "\033[A", ext(72)},            {"PgDn", "\033[6~", ext(81)},
    {"Shift+Up", "\033[a", ext(72)},      {"Shift+Left", "\033[d", ext(75)},
    {"Shift+Home", "\033[7$", ext(71)},   {"Shift+Del", "\033[3$", ext(83)},
    {"Ctrl+Up", "\033Oa", ext(141)},      {"Ctrl+Down", "\033Ob", ext(145)},
    {"Ctrl+Right", "\033Oc", ext(116)},   {"Ctrl+Left", "\033Od", ext(115)},
    {"Ctrl+Home", "\033[7^", ext(119)},   {"Ctrl+End", "\033[8^", ext(117)},
    {"Ctrl+PgUp", "\033[5^", ext(132)},   {"Ctrl+PgDn", "\033[6^", ext(118)},
    {"Ctrl+Ins", "\033[2^", ext(146)},    {"Ctrl+Del", "\033[3^", ext(147)},
    {"Ctrl+Shift+Del", "\033[3@", ext(147)},
    {"Shift+F3", "\033[25~", ext(86)},    {"Shift+F10", "\033[34~", ext(93)},
    {"Shift+F11", "\033[23$", ext(135)},  {"Shift+F12", "\033[24$", ext(136)},
    {"Ctrl+F1", "\033[11^", ext(94)},     {"Ctrl+F12", "\033[24^", ext(138)},
    {"Alt+Up", "\033\033[A", ext(152)},   {"Alt+Home", "\033\033[7~", ext(151)},
    {"Alt+F1", "\033\033[11~", ext(104)}, {"Alt+Ctrl+Left", "\033\033Od", ext(155)},
    {"Shift+Tab", "\033[Z", ext(15)},
};

struct TerminalCase {
  const char* term;
  std::vector<const std::vector<KeyCase>*> tables;
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.term; }

class TerminalKeys : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalKeys, DecodesEveryKeyTheTerminalSends) {
  const Cp850 cp("UTF-8");
  const KeyDecoder decoder(keyStringsOf(GetParam().term), cp);
  for (const auto* table : GetParam().tables) expectKeys(decoder, *table);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalKeys,
    ::testing::Values(
        TerminalCase{"xterm-256color", {&XtermPlainKeys, &XtermModifiedKeys, &CharacterKeys}},
        TerminalCase{"tmux-256color", {&TmuxPlainKeys, &XtermModifiedKeys, &CharacterKeys}},
        TerminalCase{"linux", {&LinuxKeys, &CharacterKeys}},
        TerminalCase{"rxvt-unicode", {&RxvtKeys, &CharacterKeys}}),
    [](const auto& param) {
      std::string name = param.param.term;
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

// ---- escape sequences: partial, cut off, unknown --------------------------

class KeyDecoderTest : public ::testing::Test {
 protected:
  Cp850 cp_{"UTF-8"};
  KeyDecoder decoder_{{}, cp_};
};

TEST_F(KeyDecoderTest, LoneEscWaitsThenIsTheEscKey) {
  const DecodedKey waiting = decoder_.decode("\033", false);
  EXPECT_EQ(waiting.status, DecodedKey::Status::needMore);
  EXPECT_EQ(waiting.consumed, 0u);

  const DecodedKey esc = decoder_.decode("\033", true);
  EXPECT_EQ(esc.status, DecodedKey::Status::key);
  EXPECT_EQ(esc.text, "\033");
  EXPECT_EQ(esc.consumed, 1u);
}

TEST_F(KeyDecoderTest, NoBytesIsNoKey) {
  for (bool final : {false, true}) {
    const DecodedKey d = decoder_.decode("", final);
    EXPECT_EQ(d.status, DecodedKey::Status::none);
    EXPECT_TRUE(d.text.empty());
    EXPECT_EQ(d.consumed, 0u);
  }
}

// Bytes that may still become a key wait while more may come, and are one
// key once no more will (never the Esc key and more keys after it).
TEST_F(KeyDecoderTest, CutOffBytesWaitThenAreOneKey) {
  struct Case {
    const char* name;
    std::string bytes;
    Text finalText;  // the key once no more bytes will come
  };
  const std::vector<Case> cases = {
      {"CSI alone", "\033[", Unknown},
      {"CSI with parameters", "\033[1;5", Unknown},
      {"CSI with a number", "\033[24", Unknown},
      {"Linux console F key, cut off", "\033[[", Unknown},
      {"SS3 alone is Alt+O", "\033O", ext(24)},
      {"ESC ESC is Alt+Esc", "\033\033", ext(1)},
      {"ESC before a cut-off CSI", "\033\033[1", Unknown},
      {"first byte of a ring", "\303", Unknown},
      {"two bytes of the euro sign", "\342\202", Unknown},
      {"ESC before a cut-off character", "\033\303", Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedKey waiting = decoder_.decode(c.bytes, false);
    EXPECT_EQ(waiting.status, DecodedKey::Status::needMore);
    EXPECT_EQ(waiting.consumed, 0u);
    const DecodedKey done = decoder_.decode(c.bytes, true);
    EXPECT_EQ(done.status, DecodedKey::Status::key);
    EXPECT_EQ(done.text, c.finalText);
    EXPECT_EQ(done.consumed, c.bytes.size());
  }
}

// Sequences in no table, and malformed UTF-8: one unknown key of the bytes
// shown, then the key after them.
TEST_F(KeyDecoderTest, UnknownBytesAreOneKeyThenTheNext) {
  struct Case {
    const char* name;
    std::string bytes;
    Text text;
    std::size_t consumed;
    Text next;  // the key decoded from the rest
  };
  const std::vector<Case> cases = {
      {"CSI with an unused number", "\033[99~K", Unknown, 5, "K"},
      {"CSI with an unused final", "\033[1;5XK", Unknown, 6, "K"},
      {"device attributes answer", "\033[?1;2cK", Unknown, 7, "K"},
      {"bracketed paste start", "\033[200~K", Unknown, 6, "K"},
      {"mode report with an intermediate byte", "\033[?1;2$yK", Unknown, 8, "K"},
      {"Linux console Pause is not F1", "\033[PK", Unknown, 3, "K"},
      {"Linux console F key unknown", "\033[[ZK", Unknown, 4, "K"},
      {"SS3 with an unused final", "\033OzK", Unknown, 3, "K"},
      {"SS3 with a modifier digit", "\033O5zK", Unknown, 4, "K"},
      {"CSI broken by a control byte", "\033[1\003", Unknown, 3, "\003"},
      {"CSI broken by the next sequence", "\033[1\033[A", Unknown, 3, ext(72)},
      {"SS3 before a control byte is Alt+O", "\033O\003", ext(24), 2, "\003"},
      {"three ESC: Alt+Esc, then Esc", "\033\033\033", ext(1), 2, "\033"},
      {"Alt+Up as ESC ESC CSI A", "\033\033[AK", ext(152), 4, "K"},
      {"lone continuation byte", "\200K", Unknown, 1, "K"},
      {"lead byte before ASCII", "\303(", Unknown, 1, "("},
      {"overlong slash", "\300\257", Unknown, 1, Unknown},
      {"UTF-16 surrogate", "\355\240\200", Unknown, 1, Unknown},
      {"beyond U+10FFFF", "\364\220\200\200", Unknown, 1, Unknown},
      {"byte never in UTF-8", "\377K", Unknown, 1, "K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedKey d = decoder_.decode(c.bytes, true);
    EXPECT_EQ(d.status, DecodedKey::Status::key);
    EXPECT_EQ(d.text, c.text);
    ASSERT_EQ(d.consumed, c.consumed);
    EXPECT_EQ(decoder_.decode(std::string_view(c.bytes).substr(d.consumed), true).text, c.next);
  }
}

TEST_F(KeyDecoderTest, KeysInOneBufferComeOneAfterTheOther) {
  const std::string bytes = "\033[A\033[1;5Dq\303\245\033x\r\033[99~\003K\177";
  const std::vector<Text> expected = {ext(72), ext(115), "q",     "\x86", ext(45),
                                      "\r",    Unknown,  "\003", "K",    "\b"};
  std::vector<Text> keys;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const DecodedKey d = decoder_.decode(rest, false);
    ASSERT_EQ(d.status, DecodedKey::Status::key) << "after " << keys.size() << " keys";
    ASSERT_GT(d.consumed, 0u);
    keys.push_back(d.text);
    rest.remove_prefix(d.consumed);
  }
  EXPECT_EQ(keys, expected);
}

TEST(KeyDecoderCharset, BytesPassAsTheyAreWhenTheCharsetIsNotUtf8) {
  const Cp850 latin1("ISO-8859-1");
  ASSERT_FALSE(latin1.utf8());
  const KeyDecoder decoder({}, latin1);
  struct Case {
    std::string bytes;
    Text text;
    std::size_t consumed;
  };
  const std::vector<Case> cases = {
      {"\345", "\345", 1},
      {"\303\245", "\303", 1},
      {"\200", "\200", 1},
      {"\033\345", Unknown, 2},
      {"\033[A", ext(72), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const DecodedKey d = decoder.decode(c.bytes, false);
    EXPECT_EQ(d.status, DecodedKey::Status::key);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.consumed, c.consumed);
  }
}

// ---- the terminal's own strings --------------------------------------------

TEST(KeyDecoderTerminalStrings, TakePrecedenceOverBuiltInForms) {
  const Cp850 cp("UTF-8");
  const KeyDecoder decoder(
      {
          {"\033[1;5D", 59},  // a terminal that sends F1 where xterm sends Ctrl+Left
          {"\033[[Z", 60},    // a form no built-in table has
          {"\033#1", 61},    // neither CSI nor SS3: ESC # alone is not yet Alt+#
      },
      cp);
  EXPECT_EQ(decoder.decode("\033[1;5D", false).text, ext(59));
  EXPECT_EQ(decoder.decode("\033[[Z", false).text, ext(60));
  EXPECT_EQ(decoder.decode("\033#", false).status, DecodedKey::Status::needMore);
  EXPECT_EQ(decoder.decode("\033#", true).text, Unknown);
  EXPECT_EQ(decoder.decode("\033#1", false).text, ext(61));
  // Alt with a terminal string is the Alt code of its key.
  EXPECT_EQ(decoder.decode("\033\033[[Z", false).text, ext(105));
  // The built-in forms still work beside them.
  EXPECT_EQ(decoder.decode("\033[1;5C", false).text, ext(116));
}

TEST(KeyDecoderTerminalStrings, OneByteOrBareEscStringsAreIgnored) {
  const Cp850 cp("UTF-8");
  const KeyDecoder decoder({{"\177", 83}, {"\033", 59}, {"", 60}, {"x", 61}}, cp);
  EXPECT_EQ(decoder.decode("\177", false).text, "\b");
  EXPECT_EQ(decoder.decode("x", false).text, "x");
  EXPECT_EQ(decoder.decode("\033", false).status, DecodedKey::Status::needMore);
  EXPECT_EQ(decoder.decode("\033", true).text, "\033");
}

bool hasKeyString(const std::vector<TerminalKeyString>& keys, const std::string& sequence,
                  int scanCode) {
  for (const TerminalKeyString& k : keys) {
    if (k.sequence == sequence && k.scanCode == scanCode) return true;
  }
  return false;
}

TEST(TerminfoKeyStrings, ReadsPlainShiftedAndCtrlKeysOfXterm) {
  const std::vector<TerminalKeyString> keys = keyStringsOf("xterm-256color");
  struct Case {
    const char* capability;
    std::string sequence;
    int scanCode;
  };
  const std::vector<Case> cases = {
      {"kf1", "\033OP", 59},        {"kf12", "\033[24~", 134},   {"kcuu1", "\033OA", 72},
      {"khome", "\033OH", 71},      {"kdch1", "\033[3~", 83},    {"kcbt", "\033[Z", 15},
      {"kLFT", "\033[1;2D", 75},    {"kLFT5", "\033[1;5D", 115}, {"kHOM5", "\033[1;5H", 119},
      {"kNXT5", "\033[6;5~", 118},  {"kDN5", "\033[1;5B", 145},  {"kf13", "\033[1;2P", 84},
      {"kf24", "\033[24;2~", 136},  {"kf25", "\033[1;5P", 94},   {"kf36", "\033[24;5~", 138},
      {"kf49", "\033[1;3P", 104},   {"kUP3", "\033[1;3A", 152},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(hasKeyString(keys, c.sequence, c.scanCode)) << c.capability;
  }
}

// The Linux console's kf13 is its Shift+F3, not xterm's Shift+F1: F13 and
// up are taken from terminfo only where they carry xterm's modifier.
TEST(TerminfoKeyStrings, SkipsFunctionKeysNumberedOtherThanXterms) {
  const std::vector<TerminalKeyString> keys = keyStringsOf("linux");
  EXPECT_TRUE(hasKeyString(keys, "\033[[A", 59));
  EXPECT_TRUE(hasKeyString(keys, "\033\t", 15));
  for (const TerminalKeyString& k : keys) {
    EXPECT_NE(k.sequence, "\033[25~") << "kf13 taken as scan code " << int{k.scanCode};
  }
}

TEST(TerminfoKeyStrings, EmptyBeforeSetupterm) {
  TERMINAL* before = set_curterm(nullptr);
  const std::vector<TerminalKeyString> keys = terminfoKeyStrings();
  set_curterm(before);
  EXPECT_TRUE(keys.empty());
}

}  // namespace
}  // namespace lptservo
