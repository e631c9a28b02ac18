// Machine services: keyboard poll, time of day, port write, program end and
// the stop after a failure.
//
// The operations are free functions. They delegate to a Machine, a handful
// of small platform objects installed once at start: the Linux ones in
// normal runs (platform.h), fakes in tests. endProgram and stopWithError
// restore the console and then unwind to main by throwing ProgramExit, so a
// caller (main, or a test) reads the exit status from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "console/text.h"

namespace lptservo {

struct TextScreen;

// --- the platform seam -------------------------------------------------

// Shows the TextScreen model: a terminal, or the byte stream of a file.
class Display {
 public:
  virtual ~Display() = default;
  // Can 80 columns by 43 rows be shown? Asked by setTextScreen.
  virtual bool canShowScreen() = 0;
  // Takes the display over for the 80 x 43 screen (setTextScreen).
  virtual void takeOver() = 0;
  virtual bool takenOver() const = 0;
  // Is standard output the terminal (as opposed to a file or pipe)?
  virtual bool isConsole() const = 0;
  // The stream form: the bytes of a text, and a line end.
  virtual void streamText(std::string_view bytes) = 0;
  virtual void streamLineEnd() = 0;
  // End of one screen operation: what it changed reaches the display.
  virtual void present(const TextScreen& screen) = 0;
  // Console output where the screen has not been taken over.
  virtual void rawOutput(std::string_view bytes) = 0;
  // Gives the display back as it was found. Safe to call more than once.
  virtual void restore() = 0;
};

// Reads keys. poll() never waits on a terminal; it returns the key text
// (possibly empty), or nullopt at the end of redirected input.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual void prepare() = 0;  // key by key, no echo, no signal keys
  virtual std::optional<Text> poll() = 0;
  virtual bool isConsole() const = 0;
  // The failure report's key wait: drop what was typed, wait for one key.
  virtual void discardTypeAhead() = 0;
  virtual void waitForKey() = 0;
  virtual void restore() = 0;  // safe to call more than once
};

struct TimeOfDay {
  int hours = 0;       // 0..23
  int minutes = 0;     // 0..59
  int seconds = 0;     // 0..59
  int hundredths = 0;  // 0..99
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeOfDay localTimeOfDay() = 0;
};

// The servo signal's output: one byte to the parallel port's data register.
class Port {
 public:
  virtual ~Port() = default;
  virtual void write(std::uint8_t value) = 0;
  // Brings the signal low if the last write left it high. Must be
  // async-signal-safe: the terminating-signal path calls it.
  virtual void emergencyLow() noexcept = 0;
  // Anything the user should hear of once the console is restored (the
  // recording backend's dropped records); empty when all went well.
  virtual Text closingNote() { return {}; }
};

struct Machine {
  Display* display = nullptr;
  Keyboard* keyboard = nullptr;
  Clock* clock = nullptr;
  Port* port = nullptr;
};

void installMachine(const Machine& machine);
const Machine& machine();

// What endProgram and stopWithError throw once the console is restored.
struct ProgramExit {
  int status;
};

// A place in the program that can fail, shown in the failure report as
// segment:offset, four upper-case hexadecimal digits each.
struct CodeLocation {
  std::uint16_t segment;
  std::uint16_t offset;
};

// --- the operations ----------------------------------------------------

inline constexpr std::uint16_t ParallelDataPort = 0x378;
inline constexpr char ProgramName[] = "LPTSERVO";

void prepareConsole();
Text pollKey();
float secondsSinceMidnight();
float secondsSinceMidnight(const TimeOfDay& time);
void writePort(std::uint16_t port, std::uint8_t value);
[[noreturn]] void endProgram();
[[noreturn]] void stopWithError(std::string_view message, CodeLocation where);

// The report's bytes: CR LF, message, " in module ", the name in 8
// characters, " at address ", SSSS:OOOO, CR LF.
Text failureReport(std::string_view message, CodeLocation where);

// Gives the console back (screen, keyboard); the part of every way out.
void restoreConsole();

}  // namespace lptservo
