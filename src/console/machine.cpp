// The machine services as free functions over the installed Machine.
#include "console/machine.h"

#include <cmath>
#include <cstdio>

#include "console/text_screen.h"

namespace lptservo {
namespace {
// Borrowed pointers, null until installMachine runs; only restoreConsole checks for that, so
// install before any other call here.
Machine installed;

// The report's short pause before its key wait: an empty countdown.
constexpr long ReportPausePasses = 200L * 1000L;

void reportPause() {
  // The empty asm with its memory clobber keeps the compiler from dropping a loop that computes
  // nothing.
  for (long i = ReportPausePasses; i > 0; --i) asm volatile("" : : : "memory");
}
}  // namespace

void installMachine(const Machine& m) { installed = m; }
const Machine& machine() { return installed; }

void prepareConsole() { installed.keyboard->prepare(); }

Text pollKey() {
  std::optional<Text> key = installed.keyboard->poll();
  // No value means redirected input has ended. endProgram throws, so the dereference below always
  // has a text, possibly empty for no key.
  if (!key) endProgram();
  return *key;
}

float secondsSinceMidnight(const TimeOfDay& t) {
  // Whole hundredths first, so rounding waits for the conversion below: 01:02:03.04 gives 372304,
  // then 3723.04.
  const long hundredths = (((t.hours * 60L + t.minutes) * 60L + t.seconds) * 100L) + t.hundredths;
  return static_cast<float>(static_cast<double>(hundredths) / 100.0);
}

float secondsSinceMidnight() { return secondsSinceMidnight(installed.clock->localTimeOfDay()); }

void writePort(std::uint16_t port, std::uint8_t value) {
  // The port backend chosen at start stands for the parallel data port.
  if (port == ParallelDataPort) installed.port->write(value);
}

void restoreConsole() {
  if (installed.display) restoreScreen();
  if (installed.keyboard) installed.keyboard->restore();
}

void endProgram() {
  restoreConsole();
  throw ProgramExit{0};
}

Text failureReport(std::string_view message, CodeLocation where) {
  char tail[64];
  std::snprintf(tail, sizeof tail, " at address %04X:%04X\r\n", where.segment, where.offset);
  char name[16];
  // Pads or cuts to exactly 8 characters, which keeps the report's layout fixed.
  std::snprintf(name, sizeof name, "%-8.8s", ProgramName);
  return Text("\r\n") + Text(message) + " in " + "module " + name + tail;
}

void stopWithError(std::string_view message, CodeLocation where) {
  writeConsoleOutput(failureReport(message, where));
  Keyboard& k = *installed.keyboard;
  if (k.isConsole() && installed.display->isConsole()) {
    writeConsoleOutput("\r\nHit any key to return to system");
    reportPause();
    // Keys typed before the prompt must not answer it; the second discard drops what is left of a
    // key that sent several bytes.
    k.discardTypeAhead();
    k.waitForKey();
    k.discardTypeAhead();
    writeConsoleOutput("\r\n");
  }
  restoreConsole();
  throw ProgramExit{255};
}

}  // namespace lptservo
