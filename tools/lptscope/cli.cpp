// The lptscope command line (forms in cli.h).
#include "lptscope/cli.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <variant>
#include <vector>

#include "lptscope/load.h"
#include "lptscope/report.h"

namespace lptservo::scope {
namespace {

// The exit statuses in the last line repeat the constants in cli.h, so the two must change
// together.
constexpr char HelpText[] =
    "Usage: lptscope [--csv | --svg] FILE [OUT.svg]\n"
    "Decodes a pulse train recorded by lptservo with LPTSERVO_PORT=virtual:FILE.\n"
    "\n"
    "  lptscope FILE              report: frames, high time and period in us,\n"
    "                             the distinct widths, bytes other than 0 and 1\n"
    "  lptscope --csv FILE        one row per frame: frame,start_ns,high_us,period_us\n"
    "  lptscope --svg FILE [OUT]  SVG plot of high time against time, written to\n"
    "                             OUT (or standard output when OUT is absent or -)\n"
    "  lptscope --help            this text\n"
    "  lptscope --version         the version\n"
    "\n"
    "FILE - reads standard input; -- ends the options.\n"
    "Exit status: 0 done, 1 unreadable or malformed log, 2 usage error.\n";

enum class Mode { report, csv, svg };

// Returns the status, so that a caller can report and leave in one statement.
int usageError(TextSink& err, const std::string& what) {
  err.put("lptscope: " + what + "\nTry 'lptscope --help'.\n");
  return ExitUsage;
}

// Used for naming the source in the output; loadLog gets the operand as it was typed.
std::string sourceNameOf(const std::string& path) {
  return path == "-" ? StandardInputName : path;
}

// Writes the sink out; on failure tells err and gives the exit status.
int finishOutput(TextSink& out, TextSink& err) {
  // A failed write shows up here as a false flush, with the message kept in the sink. It shares
  // status 1 with an unreadable log.
  if (out.flush()) return ExitDone;
  err.put(out.failure() + '\n');
  return ExitBadInput;
}

}  // namespace

int runScope(std::span<const std::string> args, TextSink& out, TextSink& err) {
  Mode mode = Mode::report;
  bool modeGiven = false;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    // The empty test must come before arg[0] is looked at. A lone "-" is an operand, and after
    // "--" even "--csv" names a file.
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      operands.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      // Arguments are handled from left to right: help wins over a bad option after it, but not
      // over one before it.
      out.put(HelpText);
      return finishOutput(out, err);
    } else if (arg == "--version") {
      out.put(std::string("lptscope ") + ScopeVersion + '\n');
      return finishOutput(out, err);
    } else if (arg == "--csv" || arg == "--svg") {
      const Mode wanted = arg == "--csv" ? Mode::csv : Mode::svg;
      // Repeating the same mode is allowed; only a change of mode is refused.
      if (modeGiven && wanted != mode) return usageError(err, "--csv and --svg exclude each other");
      mode = wanted;
      modeGiven = true;
    } else {
      return usageError(err, "unknown option '" + arg + "'");
    }
  }
  // Known only after the loop, since --svg may follow the operands.
  const std::size_t most = mode == Mode::svg ? 2 : 1;
  if (operands.empty()) return usageError(err, "no log file given");
  if (operands.size() > most) {
    // Indexes count from 0, so operands[most] is the first one too many: with --csv a b it is b.
    return usageError(err, "unexpected argument '" + operands[most] + "'");
  }

  auto loaded = loadLog(operands[0]);
  if (auto* message = std::get_if<std::string>(&loaded)) {
    err.put(*message + '\n');
    return ExitBadInput;
  }
  const std::string sourceName = sourceNameOf(operands[0]);
  // The train is handed over as an rvalue, so loaded must not be read after this.
  const Analysis analysis = analyse(std::get<PulseTrain>(std::move(loaded)));

  switch (mode) {
    case Mode::report:
      writeReport(analysis, sourceName, out);
      return finishOutput(out, err);
    case Mode::csv:
      writeCsv(analysis.train.frames, out);
      return finishOutput(out, err);
    // SVG leaves the switch because its destination depends on the second operand.
    case Mode::svg:
      break;
  }
  if (operands.size() < 2 || operands[1] == "-") {
    writeSvg(analysis, sourceName, out);
    return finishOutput(out, err);
  }
  const std::string& path = operands[1];
  // Opening empties an existing file, so this waits until the log has been loaded; a bad log
  // leaves an old plot untouched.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    // errno is saved first because building the message may change it.
    const int saved = errno;
    err.put("lptscope: " + path + ": cannot create: " + std::strerror(saved) + '\n');
    return ExitBadInput;
  }
  TextSink file(fd, path);
  writeSvg(analysis, sourceName, file);
  int status = finishOutput(file, err);
  // close stands first so that it runs even after a failed flush. Its own error is reported only
  // when nothing failed before, which keeps the first message the only one.
  if (::close(fd) != 0 && status == ExitDone) {
    const int saved = errno;
    err.put("lptscope: " + path + ": cannot write: " + std::strerror(saved) + '\n');
    status = ExitBadInput;
  }
  return status;
}

}  // namespace lptservo::scope
