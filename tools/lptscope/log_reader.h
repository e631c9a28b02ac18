// The recording port's log: one line per write to the port,
//
//   <CLOCK_MONOTONIC ns> <byte>\n
//
// ns an unsigned decimal integer, byte a decimal integer 0..255, one space
// between them. This file owns the parser and its rules for a malformed line.
//
// A line is malformed when:
//   - it is empty (also a blank line at the end of the file);
//   - it is not exactly digits, one space, digits: a sign, a second space, a
//     tab, a carriage return (CR LF line ends) or anything after the byte;
//   - its timestamp does not fit in 64 bits, or its byte is above 255;
//   - its timestamp is below the one on the line before (equal is fine);
//   - it is longer than MaxLineBytes (no recording writes such a line; this
//     keeps a file without line ends from being buffered whole).
// The last line may lack its '\n' (a recording cut off after a complete
// line). An empty file is a valid log of no writes. Parsing stops at the
// first malformed line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lptservo::scope {

// One write to the port, as recorded.
struct PortWrite {
  std::uint64_t timeNs = 0;
  std::uint8_t value = 0;
  friend bool operator==(const PortWrite&, const PortWrite&) = default;
};

// The first malformed line: its number (from 1) and what is wrong with it.
struct LogFault {
  std::uint64_t lineNumber = 0;
  std::string detail;  // e.g. expected "<ns> <byte>", got "12x 1"
};

// The whole message for the user: lptscope: SOURCE:LINE: detail
std::string faultMessage(std::string_view sourceName, const LogFault& fault);

inline constexpr std::size_t MaxLineBytes = 64;

// Parses a log fed in pieces of any size (a piece may end inside a line).
class LogParser {
 public:
  // Parses the bytes that follow the ones fed before and appends the writes
  // of the lines they complete. Returns the fault of the first malformed
  // line; once failed, the parser ignores anything fed later.
  std::optional<LogFault> feed(std::string_view bytes,
                               std::vector<PortWrite>& writes);
  // The end of the input: parses a last line that has no '\n'.
  std::optional<LogFault> finish(std::vector<PortWrite>& writes);

  std::uint64_t linesRead() const { return lineNumber_; }

 private:
  std::optional<LogFault> parseLine(std::string_view line,
                                    std::vector<PortWrite>& writes);
  std::optional<LogFault> fail(std::string detail);

  std::string partial_;  // the start of a line whose '\n' has not come yet
  std::uint64_t lineNumber_ = 0;
  std::uint64_t previousNs_ = 0;
  bool failed_ = false;
};

// Parses a whole log held in memory.
std::variant<std::vector<PortWrite>, LogFault> parseLog(std::string_view text);

}  // namespace lptservo::scope
