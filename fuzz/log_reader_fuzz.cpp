// libFuzzer target: the lptscope log reader on arbitrary bytes.
//
// parseLog reads the input whole; LogParser is then fed the same bytes in
// pieces, one byte at a time and in pieces whose sizes come from a generator
// seeded by the input, and must give the same writes or the same fault (line
// and detail) every way. A parsed log must also keep its own rules: times
// never go backwards, and a fault names a line that exists.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "lptscope/log_reader.h"

namespace {

using lptservo::scope::LogFault;
using lptservo::scope::LogParser;
using lptservo::scope::PortWrite;

using Result = std::variant<std::vector<PortWrite>, LogFault>;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "log_reader_fuzz: %s\n", what);
  std::abort();
}

bool sameResult(const Result& a, const Result& b) {
  if (a.index() != b.index()) return false;
  if (const auto* writes = std::get_if<std::vector<PortWrite>>(&a)) {
    return *writes == std::get<std::vector<PortWrite>>(b);
  }
  const LogFault& fa = std::get<LogFault>(a);
  const LogFault& fb = std::get<LogFault>(b);
  return fa.lineNumber == fb.lineNumber && fa.detail == fb.detail;
}

// Feeds `text` in pieces of the sizes `nextSize` gives (at least 1 each).
template <typename NextSize>
Result parseInPieces(std::string_view text, NextSize nextSize) {
  LogParser parser;
  std::vector<PortWrite> writes;
  while (!text.empty()) {
    const std::size_t n = std::min(text.size(), nextSize());
    if (auto fault = parser.feed(text.substr(0, n), writes)) return *fault;
    text.remove_prefix(n);
  }
  if (auto fault = parser.finish(writes)) return *fault;
  return writes;
}

// A small deterministic generator (splitmix64), so that a crash replays.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
};

std::uint64_t seedOf(std::string_view text) {
  std::uint64_t h = 0xCBF29CE484222325u;  // FNV-1a
  for (unsigned char c : text) h = (h ^ c) * 0x100000001B3u;
  return h;
}

void checkRules(const Result& whole, std::string_view text) {
  if (const auto* writes = std::get_if<std::vector<PortWrite>>(&whole)) {
    for (std::size_t i = 1; i < writes->size(); ++i) {
      check((*writes)[i - 1].timeNs <= (*writes)[i].timeNs, "a time earlier than the one before");
    }
    check(writes->size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
          "more writes than lines");
    return;
  }
  const LogFault& fault = std::get<LogFault>(whole);
  check(fault.lineNumber >= 1, "a fault on line 0");
  check(fault.lineNumber <= static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1,
        "a fault after the last line");
  check(!fault.detail.empty(), "a fault without detail");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Result whole = lptservo::scope::parseLog(text);
  checkRules(whole, text);

  check(sameResult(whole, parseInPieces(text, [] { return std::size_t{1}; })),
        "fed one byte at a time, another result than whole");

  SplitMix random{seedOf(text)};
  for (int round = 0; round < 4; ++round) {
    // Mostly short pieces, now and then a long one, so that pieces end both
    // inside lines and after several of them.
    const auto pieces = [&random] {
      const std::uint64_t r = random.next();
      const std::uint64_t limit = (r & 7) == 0 ? 256 : 16;
      return static_cast<std::size_t>((r >> 8) % limit + 1);
    };
    check(sameResult(whole, parseInPieces(text, pieces)),
          "fed in random pieces, another result than whole");
  }
  return 0;
}
