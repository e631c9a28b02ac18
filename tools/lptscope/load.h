// Loading a recorded log: reads a file (or standard input) in large blocks,
// parses it and decodes its frames as it goes, so that logs of millions of
// lines need no more memory than their frames.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "lptscope/frames.h"

namespace lptservo::scope {

// How messages name standard input.
inline constexpr char StandardInputName[] = "standard input";

// Reads the log at path ("-": standard input). On failure the string is the
// whole message for the user: the file and the system's reason, or the
// malformed line as faultMessage() gives it.
std::variant<PulseTrain, std::string> loadLog(const std::string& path);

// Reads the log from an open descriptor (not closed here); sourceName names
// it in messages.
std::variant<PulseTrain, std::string> loadLogFrom(int fd, std::string_view sourceName);

}  // namespace lptservo::scope
