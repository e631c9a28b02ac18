// The lptscope command line:
//
//   lptscope [FILE]               the report (FILE "-": standard input)
//   lptscope --csv FILE           one CSV row per frame
//   lptscope --svg FILE [OUT]     an SVG plot, to OUT or standard output
//   lptscope --help | --version
//
// "--" ends the options. Exit status: 0 done, 1 an unreadable or malformed
// log or output that could not be written, 2 a usage error.
#pragma once

#include <span>
#include <string>

#include "lptscope/text_sink.h"

namespace lptservo::scope {

inline constexpr char ScopeVersion[] = LPTSERVO_VERSION;

inline constexpr int ExitDone = 0;
inline constexpr int ExitBadInput = 1;
inline constexpr int ExitUsage = 2;

// Runs lptscope with the arguments after the program name. Output goes to
// out, messages to err.
int runScope(std::span<const std::string> args, TextSink& out, TextSink& err);

}  // namespace lptservo::scope
