// libFuzzer target: the key decoder on arbitrary terminal bytes.
//
// The decoder is set up as in a run under xterm: the xterm-256color
// terminfo key strings and a UTF-8 terminal. Every input is decoded twice
// as a stream of keys, once as if all the bytes were there at once (final
// set) and once as the keyboard does it (final clear, and after "need more"
// the same bytes again with final set, as when the escape time has passed).
// Each answer must keep the decoder's promises:
//   - consumed never exceeds the bytes given, and a key consumes at least one;
//   - "need more" only without final, consuming nothing; never "none" for
//     bytes that are there;
//   - a key text is one byte other than 0, or two bytes starting with 0 (an
//     extended key or the break key), so never ESC followed by more;
//   - an answer given without final is the one given with it: more bytes
//     were not needed for it, so their absence cannot change it.
#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "console/cp850.h"
#include "console/key_decoder.h"

namespace {

using lptservo::DecodedKey;
using lptservo::KeyDecoder;

[[noreturn]] void violated(const char* what, std::string_view rest) {
  std::fprintf(stderr, "key_decoder_fuzz: %s (at %zu bytes from the end)\n", what, rest.size());
  std::abort();
}

void check(bool holds, const char* what, std::string_view rest) {
  if (!holds) violated(what, rest);
}

const KeyDecoder& decoder() {
  static const lptservo::Cp850 cp("UTF-8");
  static const KeyDecoder instance = [] {
    int err = 0;
    if (setupterm("xterm-256color", STDOUT_FILENO, &err) != OK) {
      std::fprintf(stderr, "key_decoder_fuzz: no terminfo entry for xterm-256color (%d)\n", err);
      std::abort();
    }
    return KeyDecoder(lptservo::terminfoKeyStrings(), cp);
  }();
  return instance;
}

void checkKey(const DecodedKey& d, std::string_view rest) {
  check(d.consumed >= 1, "a key consumed no byte", rest);
  check(d.consumed <= rest.size(), "consumed more bytes than given", rest);
  const std::size_t n = d.text.size();
  check(n == 1 || n == 2, "a key text of neither 1 nor 2 bytes", rest);
  if (n == 1) check(d.text[0] != '\0', "a key text of the single byte 0", rest);
  if (n == 2) check(d.text[0] == '\0', "a 2-byte key text not starting with 0", rest);
}

bool sameAnswer(const DecodedKey& a, const DecodedKey& b) {
  return a.status == b.status && a.text == b.text && a.consumed == b.consumed;
}

// Decodes `bytes` key by key as the keyboard does: each position is asked
// without final and with it, and the settled key is taken.
void decodeAsKeyboard(const KeyDecoder& keys, std::string_view bytes) {
  while (!bytes.empty()) {
    const DecodedKey waiting = keys.decode(bytes, false);
    const DecodedKey settled = keys.decode(bytes, true);
    check(settled.status == DecodedKey::Status::key, "no key with final set", bytes);
    checkKey(settled, bytes);
    switch (waiting.status) {
      case DecodedKey::Status::none:
        violated("\"none\" for bytes that are there", bytes);
      case DecodedKey::Status::needMore:
        check(waiting.consumed == 0, "\"need more\" consumed bytes", bytes);
        break;
      case DecodedKey::Status::key:
        checkKey(waiting, bytes);
        check(sameAnswer(waiting, settled), "final changed a settled answer", bytes);
        break;
    }
    bytes.remove_prefix(settled.consumed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const KeyDecoder& keys = decoder();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(keys.decode({}, false).status == DecodedKey::Status::none, "a key from no bytes", {});
  decodeAsKeyboard(keys, bytes);
  return 0;
}
