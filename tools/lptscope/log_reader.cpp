// Parser of the recording port's log (rules in log_reader.h).
#include "lptscope/log_reader.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace lptservo::scope {
namespace {

// How much of a bad line an error message quotes.
constexpr std::size_t QuotedBytes = 40;

// The line as a C-like string literal body: printable ASCII as is, the rest
// escaped, cut after QuotedBytes.
std::string quoted(std::string_view line) {
  std::string out = "\"";
  const std::size_t shown = line.size() < QuotedBytes ? line.size() : QuotedBytes;
  for (std::size_t i = 0; i < shown; ++i) {
    // Unsigned, so that bytes from 0x80 up compare as large values and print as two hex digits,
    // not as a sign-extended number.
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      // Holds the backslash, the x, two hex digits and the terminating null.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (shown < line.size()) out += "...";
  out += '"';
  return out;
}

std::string expectedForm(std::string_view line) {
  return "expected \"<ns> <byte>\", got " + quoted(line);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the run of digits at the start of s.
std::size_t digitRun(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && isDigit(s[n])) ++n;
  return n;
}

}  // namespace

std::string faultMessage(std::string_view sourceName, const LogFault& fault) {
  std::string message = "lptscope: ";
  message += sourceName;
  message += ':';
  message += std::to_string(fault.lineNumber);
  message += ": ";
  message += fault.detail;
  return message;
}

// The detail must be an independent string, because clearing partial_ here can invalidate a line
// view that points into it. Callers build the detail before the call, so it outlives the line.
std::optional<LogFault> LogParser::fail(std::string detail) {
  failed_ = true;
  partial_.clear();
  return LogFault{lineNumber_, std::move(detail)};
}

std::optional<LogFault> LogParser::parseLine(std::string_view line,
                                             std::vector<PortWrite>& writes) {
  // Counted before any check, so that a fault carries the number of the line it is about.
  ++lineNumber_;
  if (line.empty()) return fail("empty line");
  if (line.size() > MaxLineBytes) return fail(expectedForm(line));

  const std::size_t nsDigits = digitRun(line);
  const std::string_view rest = line.substr(nsDigits);
  // The byte's digits are counted after skipping one character, whatever it is; the condition
  // below checks that it is a space. For "12 5", nsDigits is 2, rest is " 5" and byteDigits is 1,
  // so 1 + 1 matches the size of rest. For "12 5\r" rest has three characters, so the match fails.
  const std::size_t byteDigits = rest.empty() ? 0 : digitRun(rest.substr(1));
  if (nsDigits == 0 || rest.empty() || rest[0] != ' ' || byteDigits == 0 ||
      byteDigits + 1 != rest.size()) {
    return fail(expectedForm(line));
  }

  const char* const begin = line.data();
  std::uint64_t timeNs = 0;
  // The text is known to be digits only, so the conversion can fail only by overflow.
  if (std::from_chars(begin, begin + nsDigits, timeNs).ec != std::errc{}) {
    return fail("timestamp " + std::string(line.substr(0, nsDigits)) +
                " out of range 0..18446744073709551615");
  }
  const std::string_view byteText = rest.substr(1);
  unsigned value = 0;
  const auto byteResult =
      std::from_chars(byteText.data(), byteText.data() + byteText.size(), value);
  // Both tests are needed: when the number overflows unsigned, from_chars reports an error and
  // leaves value at 0, which would pass as a valid byte.
  if (byteResult.ec != std::errc{} || value > 255) {
    return fail("byte " + std::string(byteText) + " out of range 0..255");
  }
  if (lineNumber_ > 1 && timeNs < previousNs_) {
    return fail("timestamp " + std::to_string(timeNs) +
                " is earlier than the line before (" +
                std::to_string(previousNs_) + ")");
  }
  // Reached only when every check has passed, so a malformed line changes neither the previous
  // timestamp nor the writes.
  previousNs_ = timeNs;
  writes.push_back({timeNs, static_cast<std::uint8_t>(value)});
  return std::nullopt;
}

std::optional<LogFault> LogParser::feed(std::string_view bytes,
                                        std::vector<PortWrite>& writes) {
  if (failed_) return std::nullopt;
  // Complete the line left over from the last piece.
  if (!partial_.empty()) {
    // Only the first newline matters here: it ends the carried line, and the loop below handles
    // whatever follows it.
    const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
    if (nl == nullptr) {
      partial_.append(bytes);
      // A line already over the limit goes to parseLine() without its newline, just to be rejected
      // there with the usual message. Exactly 64 bytes are still kept, since the newline may come
      // next.
      if (partial_.size() > MaxLineBytes) return parseLine(partial_, writes);
      return std::nullopt;
    }
    const std::size_t n = static_cast<const char*>(nl) - bytes.data();
    partial_.append(bytes.substr(0, n));
    bytes.remove_prefix(n + 1);
    // Moved to a local so that partial_ is empty before parsing; otherwise the next piece would be
    // appended to a line already handled.
    std::string line = std::move(partial_);
    partial_.clear();
    if (auto fault = parseLine(line, writes)) return fault;
  }
  while (!bytes.empty()) {
    const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
    if (nl == nullptr) {
      partial_.assign(bytes);
      if (partial_.size() > MaxLineBytes) return parseLine(partial_, writes);
      break;
    }
    const std::size_t n = static_cast<const char*>(nl) - bytes.data();
    // Complete lines are parsed in place as views of the caller's bytes; only a tail without a
    // newline is copied into partial_.
    if (auto fault = parseLine(bytes.substr(0, n), writes)) return fault;
    bytes.remove_prefix(n + 1);
  }
  return std::nullopt;
}

std::optional<LogFault> LogParser::finish(std::vector<PortWrite>& writes) {
  // An empty partial_ means the input was empty or ended in a newline, so no extra empty line is
  // reported.
  if (failed_ || partial_.empty()) return std::nullopt;
  std::string line = std::move(partial_);
  partial_.clear();
  return parseLine(line, writes);
}

std::variant<std::vector<PortWrite>, LogFault> parseLog(std::string_view text) {
  LogParser parser;
  std::vector<PortWrite> writes;
  // On a fault the writes parsed before it are dropped; the caller gets either all of them or the
  // fault.
  if (auto fault = parser.feed(text, writes)) return *std::move(fault);
  if (auto fault = parser.finish(writes)) return *std::move(fault);
  return writes;
}

}  // namespace lptservo::scope
