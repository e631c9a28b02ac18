// lptservo: sets the position of one RC servo from the keyboard.
//
// The entry opens the port chosen by LPTSERVO_PORT before anything touches
// the terminal, installs the Linux machine, runs the start-up (screen, delay
// measurement, pause) and the control loop, and returns the exit status that
// endProgram or stopWithError leave.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "console/machine.h"
#include "console/platform.h"
#include "console/port.h"
#include "console/privilege.h"
#include "timing/delay_loop.h"
#include "timing/timing_profile.h"
#include "ui/control_loop.h"

namespace {

// Takes the program from its arguments to its exit status. The port setting is parsed and the port
// opened first, so a failure there only needs a message and a status. The port then moves into the
// platform, whose machine serves the start-up and the control loop. Both can end by throwing
// ProgramExit, which still passes through the orderly teardown at the end.
constexpr int UsageStatus = 2;
constexpr int PortFailedStatus = 255;

void printHelp() {
  std::printf(
      "Usage: lptservo [--help | --version]\n"
      "Drives one RC servo on bit 0 (pin 2) of a parallel port from the keyboard.\n"
      "\n"
      "Keys: v lever left, m middle, h right, k calibrate, space redraw, Esc quit.\n"
      "Calibration: 1/2/3 step size 1/10/100, + and - trim, space accepts a step.\n"
      "\n"
      "LPTSERVO_PORT selects the port:\n"
      "  unset          /dev/parport0 (ppdev)\n"
      "  /dev/parportN  a ppdev device\n"
      "  0x378          direct port I/O at a hexadecimal address (needs CAP_SYS_RAWIO)\n"
      "  virtual        no hardware\n"
      "  virtual:FILE   no hardware; every write recorded in FILE\n"
      "\n"
      "Exit status: 0 normal end, 1 standard output failed, 2 usage error,\n"
      "255 failure, 128+N ended by signal N.\n"
      "\n"
      "See lptservo(1) for the wiring and the rights a port needs.\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lptservo;
  if (argc > 1) {
    // Each option counts only as the sole argument; with anything after it, it ends in the usage
    // error.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
      printHelp();
      return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::printf("lptservo %s\n", LPTSERVO_VERSION);
      return 0;
    }
    std::fprintf(stderr, "lptservo: unknown argument '%s' (try --help)\n", argv[1]);
    return UsageStatus;
  }
  std::setlocale(LC_ALL, "");

  auto setting = parsePortSetting(std::getenv(PortVariable));
  if (auto* error = std::get_if<std::string>(&setting)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return PortFailedStatus;
  }
  auto opened = openPortWithoutExtraPrivilege(std::get<PortSetting>(setting));
  if (auto* error = std::get_if<std::string>(&opened)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return PortFailedStatus;
  }

  int status = 0;
  {
    // The platform takes over the port; opened holds an empty pointer from here on.
    auto platform = makeLinuxPlatform(std::move(std::get<std::unique_ptr<Port>>(opened)));
    installMachine(platform->machine());
    // choosePassWeight puts back the weight it found, so its result has to be set here. This must
    // come before runStartup: loopsPerMs counts passes of this weight, and a later change would
    // alter every pulse length.
    setPassWeight(choosePassWeight());
    try {
      runStartup();
      runControlLoop();
    } catch (const ProgramExit& exit) {
      status = exit.status;
    }
    // The note is fetched while the machine is still installed, and printed only after the
    // platform is gone.
    const Text note = machine().port->closingNote();
    // The global machine is emptied before the platform it came from is destroyed, so that it does
    // not refer to dead objects.
    installMachine({});
    platform.reset();
    if (!note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
  }
  return status;
}
