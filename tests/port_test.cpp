// Tests of the port backends: the LPTSERVO_PORT parse, the ppdev and direct
// I/O backends against fake system calls (no device, and never a real I/O
// port), and the recording backend writing real files in a temp folder.
#include "console/port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console/port_syscalls.h"

namespace lptservo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Written out here rather than taken from port.h, so that a change of the
// user's wording shows up as a failing test.
const std::string Accepted =
    "a ppdev device such as /dev/parport0, a hexadecimal I/O address such as 0x378, "
    "virtual, or virtual:FILE";

// --- the parse ---------------------------------------------------------

struct AcceptedCase {
  // Null stands for an unset variable, which is different from an empty one: unset selects
  // /dev/parport0, while empty is rejected.
  const char* value;
  PortSetting::Kind kind;
  std::string path;
  std::uint16_t address;
};

TEST(PortSettingParse, AcceptsEveryForm) {
  using Kind = PortSetting::Kind;
  // The first colon ends the prefix and the rest is the file name as it stands, so
  // "virtual:virtual:" records to a file called "virtual:". Hexadecimal digits and the x may be in
  // either case, and a leading zero is accepted up to four digits.
  const std::vector<AcceptedCase> cases = {
      {nullptr, Kind::ppdev, "/dev/parport0", 0},
      {"/dev/parport1", Kind::ppdev, "/dev/parport1", 0},
      {"/", Kind::ppdev, "/", 0},
      {"virtual", Kind::virtualPort, "", 0},
      {"virtual:trace.log", Kind::recording, "trace.log", 0},
      {"virtual:/tmp/servo trace", Kind::recording, "/tmp/servo trace", 0},
      {"virtual:virtual:", Kind::recording, "virtual:", 0},
      {"0x378", Kind::directIo, "", 0x378},
      {"0X3BC", Kind::directIo, "", 0x3BC},
      {"0xabcd", Kind::directIo, "", 0xABCD},
      {"0x1", Kind::directIo, "", 0x1},
      {"0x0278", Kind::directIo, "", 0x278},
      {"0xFFFF", Kind::directIo, "", 0xFFFF},
  };
  for (const AcceptedCase& c : cases) {
    // A null pointer cannot be turned into trace text, so the unset case gets a name of its own.
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    const auto parsed = parsePortSetting(c.value);
    // The streamed std::get runs only when the assertion fails. On success the variant holds no
    // string, and the call would throw.
    ASSERT_TRUE(std::holds_alternative<PortSetting>(parsed)) << std::get<std::string>(parsed);
    const PortSetting& setting = std::get<PortSetting>(parsed);
    EXPECT_EQ(setting.kind, c.kind);
    EXPECT_EQ(setting.path, c.path);
    EXPECT_EQ(setting.address, c.address);
  }
}

TEST(PortSettingParse, RejectsAnythingElseNamingTheValue) {
  // These are the near misses. "0x00378" has five digits although its value would fit, "0x0" and
  // "0x0000" name address zero, a relative path does not start with a slash, and neither blanks
  // nor a different case of "virtual" are forgiven.
  const std::vector<std::string> values = {
      "",      "virtual:", "0x",    "0x10000", "0x00378", "0xzz",     "0x37g",
      "0x0",   "0x0000",   "0x-1",  "378",     "lpt1",    "LPT1",     "Virtual",
      "virtual2", "dev/parport0", "./parport0", " 0x378", "0x378 ", "x378",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE("\"" + value + "\"");
    const auto parsed = parsePortSetting(value.c_str());
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_EQ(std::get<std::string>(parsed),
              "lptservo: LPTSERVO_PORT=\"" + value + "\" is not a port: use " + Accepted);
  }
}

TEST(PortSettingParse, RejectionStaysOneLineWhateverTheValue) {
  // Control characters are shown as \x and two hexadecimal digits: the newline becomes \x0A and
  // the escape \x1B. The "1" after the newline is ordinary text and stays as it is.
  const auto parsed = parsePortSetting("lpt\n1\x1b");
  ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
  EXPECT_EQ(std::get<std::string>(parsed),
            "lptservo: LPTSERVO_PORT=\"lpt\\x0A1\\x1B\" is not a port: use " + Accepted);
}

// --- fake system calls -------------------------------------------------

// What the fakes do and what they saw. One at a time: the tests of one
// binary run one after another.
struct FakeSystem {
  // Calls are logged in order as text, failed ones included, so a test can compare the whole
  // sequence exactly.
  std::vector<std::string> log;

  // open: real files (the recording tests) or a fake descriptor.
  bool realOpen = false;
  // This descriptor is what shows up as the 7 in the expected ioctl and close entries.
  int fakeFd = 7;
  int openErrno = 0;

  // The errno with which the matching call fails; 0 lets it succeed.
  int exclErrno = 0;
  int claimErrno = 0;
  int dataErrno = 0;
  int iopermErrno = 0;

  // write: the errno to fail with (0: pass through to the file), how many
  // calls fail that way (-1: all), at most this many bytes per call, and an
  // EINTR before every call that would write.
  int writeErrno = 0;
  // A negative count is not decremented by fakeWrite, so the failure lasts until the test clears
  // writeErrno.
  int writeFailures = -1;
  // The largest size_t sets no limit, since taking the minimum then leaves the requested count as
  // it is.
  std::size_t writeChunkBytes = static_cast<std::size_t>(-1);
  bool interruptWrites = false;
  // Lets fakeWrite alternate between an interrupted call and one that goes on. Without it a caller
  // that retries on EINTR would loop forever.
  bool interruptedLast = false;

  // clock_gettime: scripted readings in ns; the real clock when none are left.
  std::deque<std::uint64_t> clockNs;
};

// The fakes are plain functions without a context argument, so they reach their state through this
// pointer. The fixture sets it before installing them.
FakeSystem* fake = nullptr;

std::string requestName(unsigned long request) {
  if (request == PPEXCL) return "PPEXCL";
  if (request == PPCLAIM) return "PPCLAIM";
  if (request == PPRELEASE) return "PPRELEASE";
  if (request == PPWDATA) return "PPWDATA";
  return "request " + std::to_string(request);
}

int fakeOpen(const char* path, int flags, mode_t mode) {
  // Logged before the failure check, so that a refused open still appears in the log.
  fake->log.push_back("open " + std::string(path) + " flags " + std::to_string(flags) +
                      " mode " + std::to_string(mode));
  if (fake->openErrno != 0) {
    errno = fake->openErrno;
    return -1;
  }
  // Recording tests need a real file to read back, so the open is passed on and a real descriptor
  // returned.
  if (fake->realOpen) return realPortSystemCalls().open(path, flags, mode);
  return fake->fakeFd;
}

int fakeIoctl(int fd, unsigned long request, void* argument) {
  std::string entry = "ioctl " + std::to_string(fd) + " " + requestName(request);
  // Requests without an errno field, such as PPRELEASE, keep 0 here and succeed.
  int failure = 0;
  if (request == PPEXCL) failure = fake->exclErrno;
  if (request == PPCLAIM) failure = fake->claimErrno;
  if (request == PPWDATA) {
    // PPWDATA passes a pointer to one byte. It is read only for this request, since the others
    // need not supply an argument.
    entry += " " + std::to_string(*static_cast<unsigned char*>(argument));
    failure = fake->dataErrno;
  }
  fake->log.push_back(entry);
  if (failure != 0) {
    errno = failure;
    return -1;
  }
  return 0;
}

int fakeClose(int fd) {
  fake->log.push_back("close " + std::to_string(fd));
  // Must follow the same switch as fakeOpen: a descriptor that was really opened has to be really
  // closed, while the invented one must not reach the system.
  if (fake->realOpen) return realPortSystemCalls().close(fd);
  return 0;
}

ssize_t fakeWrite(int fd, const void* bytes, std::size_t count) {
  fake->log.push_back("write");
  // The interruption comes before the scripted failure and does not use up any of writeFailures.
  if (fake->interruptWrites && !fake->interruptedLast) {
    fake->interruptedLast = true;
    errno = EINTR;
    return -1;
  }
  fake->interruptedLast = false;
  if (fake->writeErrno != 0 && fake->writeFailures != 0) {
    // Only a positive count runs down. With 2, two calls fail and the third passes through to the
    // file.
    if (fake->writeFailures > 0) --fake->writeFailures;
    errno = fake->writeErrno;
    return -1;
  }
  // A short write is a normal result that the caller has to continue from. With a limit of 3,
  // fourteen bytes need at least five successful calls.
  return realPortSystemCalls().write(fd, bytes, std::min(count, fake->writeChunkBytes));
}

int fakeClockGettime(clockid_t clock, timespec* time) {
  fake->log.push_back(clock == CLOCK_MONOTONIC ? "clock monotonic" : "clock other");
  if (fake->clockNs.empty()) return realPortSystemCalls().clockGettime(clock, time);
  const std::uint64_t ns = fake->clockNs.front();
  fake->clockNs.pop_front();
  // Splits a reading into whole seconds and the rest: 1000000000123 ns becomes 1000 s and 123 ns.
  time->tv_sec = static_cast<time_t>(ns / 1000000000ULL);
  time->tv_nsec = static_cast<long>(ns % 1000000000ULL);
  return 0;
}

int fakeIoperm(unsigned long firstAddress, unsigned long count, int turnOn) {
  // The address is logged in decimal, so 0x378 appears as 888 and 0x3BC as 956. The last number is
  // 1 for taking access and 0 for giving it back.
  fake->log.push_back("ioperm " + std::to_string(firstAddress) + " " + std::to_string(count) +
                      " " + std::to_string(turnOn));
  if (fake->iopermErrno != 0) {
    errno = fake->iopermErrno;
    return -1;
  }
  return 0;
}

void fakeOutb(unsigned char value, unsigned short address) {
  fake->log.push_back("outb " + std::to_string(value) + " " + std::to_string(address));
}

// Installs the fakes for every test that opens a port, and puts the real
// calls back afterwards. ioperm and outb are always the fakes.
class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pointer has to be set first, because an installed fake dereferences it at once.
    fake = &system_;
    setPortSystemCalls(PortSystemCalls{fakeOpen, fakeIoctl, fakeClose, fakeWrite,
                                       fakeClockGettime, fakeIoperm, fakeOutb});
  }
  void TearDown() override {
    // The real calls go back before the pointer is cleared, so no installed fake is left with a
    // null state. Ports are locals of the test body and have already ended by now, while their
    // closing calls could still be logged.
    setPortSystemCalls(realPortSystemCalls());
    fake = nullptr;
  }

  // Opens a port that is expected to work. A refusal is recorded as a failure and gives null, so
  // the callers assert on the result before using it.
  std::unique_ptr<Port> open(const PortSetting& setting) {
    auto opened = openPort(setting);
    if (auto* message = std::get_if<std::string>(&opened)) {
      ADD_FAILURE() << *message;
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<Port>>(opened));
  }

  // The counterpart for ports that must be refused: gives the message, or records a failure and
  // returns an empty string if the port opened after all.
  std::string openFailure(const PortSetting& setting) {
    auto opened = openPort(setting);
    if (!std::holds_alternative<std::string>(opened)) {
      ADD_FAILURE() << "the port opened";
      return {};
    }
    return std::get<std::string>(opened);
  }

  // Hands over the log and leaves it empty, so each expectation covers just the calls made since
  // the previous take.
  std::vector<std::string> takeLog() { return std::exchange(system_.log, {}); }

  // Owned by the fixture, which GoogleTest builds anew for each test, so neither faults nor log
  // entries carry over.
  FakeSystem system_;
};

PortSetting ppdev(std::string path) {
  return PortSetting{PortSetting::Kind::ppdev, std::move(path), 0};
}

PortSetting directIo(std::uint16_t address) {
  return PortSetting{PortSetting::Kind::directIo, "", address};
}

PortSetting recording(std::string path) {
  return PortSetting{PortSetting::Kind::recording, std::move(path), 0};
}

// --- ppdev -------------------------------------------------------------

using PpdevPortTest = PortTest;

TEST_F(PpdevPortTest, ClaimsWritesEachByteAndReleases) {
  // The flags are built from the constants because their numeric values differ between platforms.
  const std::string openCall =
      "open /dev/parport1 flags " + std::to_string(O_RDWR | O_CLOEXEC) + " mode 0";
  std::unique_ptr<Port> port = open(ppdev("/dev/parport1"));
  ASSERT_TRUE(port);
  // Nothing is written at open.
  EXPECT_THAT(takeLog(), ElementsAre(openCall, "ioctl 7 PPEXCL", "ioctl 7 PPCLAIM"));

  port->write(1);
  port->write(0);
  // 0x81 shows that the whole byte goes out and is not reduced to its lowest bit; the log prints
  // it as 129.
  port->write(0x81);
  EXPECT_THAT(takeLog(),
              ElementsAre("ioctl 7 PPWDATA 1", "ioctl 7 PPWDATA 0", "ioctl 7 PPWDATA 129"));

  // Left high: the end brings it low, then releases and closes.
  port.reset();
  EXPECT_THAT(takeLog(), ElementsAre("ioctl 7 PPWDATA 0", "ioctl 7 PPRELEASE", "close 7"));
}

TEST_F(PpdevPortTest, EndingLowWritesNothingMore) {
  std::unique_ptr<Port> port = open(ppdev("/dev/parport0"));
  ASSERT_TRUE(port);
  port->write(1);
  port->write(0);
  // Drops the entries of the open and the two writes, so that what remains is what the end does.
  takeLog();
  EXPECT_EQ(port->closingNote(), "");
  port.reset();
  EXPECT_THAT(takeLog(), ElementsAre("ioctl 7 PPRELEASE", "close 7"));
}

TEST_F(PpdevPortTest, EmergencyLowWritesZeroOnlyWhenHigh) {
  std::unique_ptr<Port> port = open(ppdev("/dev/parport0"));
  ASSERT_TRUE(port);
  takeLog();
  // A port that has just been opened counts as low, so there is nothing to bring down.
  port->emergencyLow();
  EXPECT_THAT(takeLog(), ElementsAre());

  port->write(1);
  takeLog();
  // A recognisable value, set just before the call, so that a change made by emergencyLow would
  // show.
  errno = EAGAIN;
  port->emergencyLow();
  EXPECT_EQ(errno, EAGAIN) << "a signal handler's caller must find errno unchanged";
  // The first call has already brought the signal low, so this one adds nothing and the log below
  // holds a single 0.
  port->emergencyLow();
  EXPECT_THAT(takeLog(), ElementsAre("ioctl 7 PPWDATA 0"));
}

struct PpdevFailure {
  const char* name;
  // A pointer to the member of FakeSystem that makes one step fail, so one loop can inject a fault
  // anywhere in the open sequence.
  int FakeSystem::*step;
  int error;
  std::string message;
  std::vector<std::string> callsAfterOpen;
};

TEST_F(PpdevPortTest, RefusesWithOneLineNamingPortReasonAndValues) {
  const std::string tail = " (LPTSERVO_PORT: " + Accepted + ")";
  // The calls expected after the open show how far each attempt got. A failed open leaves nothing
  // to close; a refused exclusive request stops before PPCLAIM; and a failed claim closes the
  // descriptor without a PPRELEASE, since nothing was claimed.
  const std::vector<PpdevFailure> cases = {
      {"missing device", &FakeSystem::openErrno, ENOENT,
       "lptservo: cannot open /dev/parport0: No such file or directory" + tail, {}},
      {"no permission", &FakeSystem::openErrno, EACCES,
       "lptservo: cannot open /dev/parport0: Permission denied; the device is usually open "
       "to members of the lp group" +
           tail,
       {}},
      {"exclusive claim refused", &FakeSystem::exclErrno, EBUSY,
       "lptservo: cannot claim /dev/parport0 exclusively: Device or resource busy; another "
       "program or driver (such as lp) holds the port" +
           tail,
       {"ioctl 7 PPEXCL", "close 7"}},
      {"port busy", &FakeSystem::claimErrno, EBUSY,
       "lptservo: cannot claim /dev/parport0: Device or resource busy; another program or "
       "driver (such as lp) holds the port" +
           tail,
       {"ioctl 7 PPEXCL", "ioctl 7 PPCLAIM", "close 7"}},
      {"not a parallel port", &FakeSystem::exclErrno, ENOTTY,
       "lptservo: cannot claim /dev/parport0 exclusively: Inappropriate ioctl for device; "
       "/dev/parport0 is not a ppdev parallel port" +
           tail,
       {"ioctl 7 PPEXCL", "close 7"}},
  };
  for (const PpdevFailure& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning in place clears the faults and log of the previous case and keeps the address, so
    // the fake pointer stays valid.
    system_ = FakeSystem{};
    system_.*c.step = c.error;
    EXPECT_EQ(openFailure(ppdev("/dev/parport0")), c.message);
    std::vector<std::string> calls = takeLog();
    ASSERT_FALSE(calls.empty());
    // The open entry also carries flags and a mode, so it is checked by its start and removed
    // before the exact comparison of the rest.
    EXPECT_THAT(calls[0], HasSubstr("open /dev/parport0"));
    calls.erase(calls.begin());
    EXPECT_EQ(calls, c.callsAfterOpen);
  }
}

TEST_F(PpdevPortTest, FailedWritesAreToldAtTheEnd) {
  std::unique_ptr<Port> port = open(ppdev("/dev/parport0"));
  ASSERT_TRUE(port);
  system_.dataErrno = ENODEV;
  port->write(1);
  port->write(0);
  system_.dataErrno = 0;
  port->write(1);
  // Both failures are counted, the 1 as well as the 0, and the successful write after them does
  // not clear the count.
  EXPECT_EQ(port->closingNote(), "lptservo: /dev/parport0: 2 writes to the port failed: No such device");
  // The failed 0 left the signal possibly high; it is still brought low.
  takeLog();
  // This 0 is the one PPWDATA expected below. The end then finds the signal low and goes straight
  // to the release.
  port->write(0);
  port.reset();
  EXPECT_THAT(takeLog(), ElementsAre("ioctl 7 PPWDATA 0", "ioctl 7 PPRELEASE", "close 7"));
}

// --- direct port I/O ---------------------------------------------------

using DirectIoPortTest = PortTest;

TEST_F(DirectIoPortTest, RefusesCleanlyWithoutThePermission) {
  system_.iopermErrno = EPERM;
  const std::string message = openFailure(directIo(0x378));
  // Where direct I/O is unavailable the refusal comes before any ioperm call, so the log stays
  // empty. Otherwise access to one address is requested and the refusal carries the reason from
  // errno.
  if (DirectIoAvailable) {
    EXPECT_EQ(message,
              "lptservo: cannot get access to I/O port 0x378: Operation not permitted; direct "
              "port I/O needs CAP_SYS_RAWIO (LPTSERVO_PORT: " +
                  Accepted + ")");
    EXPECT_THAT(takeLog(), ElementsAre("ioperm 888 1 1"));
  } else {
    EXPECT_EQ(message, "lptservo: cannot use I/O port 0x378: direct port I/O works on x86 only "
                       "(LPTSERVO_PORT: " + Accepted + ")");
    EXPECT_THAT(takeLog(), ElementsAre());
  }
}

TEST_F(DirectIoPortTest, WritesTheAddressAndGivesItBack) {
  if (!DirectIoAvailable) GTEST_SKIP() << "direct port I/O is x86 only";
  std::unique_ptr<Port> port = open(directIo(0x3BC));
  ASSERT_TRUE(port);
  EXPECT_THAT(takeLog(), ElementsAre("ioperm 956 1 1"));

  port->write(1);
  port->write(0);
  port->emergencyLow();
  port->write(1);
  port->emergencyLow();
  port->emergencyLow();
  // Six calls give four bytes: the first emergencyLow follows a 0 and the last follows another
  // emergencyLow, so both find the signal low and write nothing.
  EXPECT_THAT(takeLog(), ElementsAre("outb 1 956", "outb 0 956", "outb 1 956", "outb 0 956"));

  port->write(1);
  takeLog();
  port.reset();
  // The order matters: the 0 has to go out while the permission is still held, because on x86 an
  // outb without it faults.
  EXPECT_THAT(takeLog(), ElementsAre("outb 0 956", "ioperm 956 1 0"));
}

// --- virtual -----------------------------------------------------------

TEST_F(PortTest, VirtualMakesNoSystemCalls) {
  std::unique_ptr<Port> port = open(PortSetting{PortSetting::Kind::virtualPort, "", 0});
  ASSERT_TRUE(port);
  port->write(1);
  port->emergencyLow();
  port->write(0);
  EXPECT_EQ(port->closingNote(), "");
  port.reset();
  // The log was not emptied after the open, so this covers the whole life of the port.
  EXPECT_THAT(takeLog(), ElementsAre());
}

// --- virtual:FILE ------------------------------------------------------

struct Line {
  std::uint64_t ns;
  unsigned value;
};

class RecordingPortTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    // Opens, writes and closes now reach a real file, while ioctl and ioperm remain fakes.
    system_.realOpen = true;
    // A writable array, because mkdtemp replaces the six X characters in place with the name it
    // chose.
    char folder[] = "/tmp/lptservo-port-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr) << std::strerror(errno);
    folder_ = folder;
    path_ = folder_ + "/trace";
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    PortTest::TearDown();
  }

  // Reads the file afresh on each call while the port may still be open, so it shows what has
  // reached the file and not what the port still holds.
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The file as records; every line must be "<digits> <digits>".
  std::vector<Line> lines() const {
    std::vector<Line> result;
    std::istringstream in(contents());
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t space = line.find(' ');
      EXPECT_NE(space, std::string::npos) << line;
      EXPECT_EQ(line.find_first_not_of("0123456789 "), std::string::npos) << line;
      // The expectation above does not stop the loop. Without this skip, npos + 1 would wrap to 0
      // and the whole line would be parsed as the value.
      if (space == std::string::npos) continue;
      result.push_back({std::stoull(line.substr(0, space)),
                        static_cast<unsigned>(std::stoul(line.substr(space + 1)))});
    }
    return result;
  }

  std::vector<unsigned> values() const {
    std::vector<unsigned> result;
    for (const Line& line : lines()) result.push_back(line.value);
    return result;
  }

  // Calls the system clock directly, past the fakes, so it adds no log entry. It has to be the
  // same clock as the port's for the bounds to be comparable.
  static std::uint64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
  }

  std::string folder_;
  std::string path_;
};

TEST_F(RecordingPortTest, RecordsInOrderAndWritesOnlyAfterZero) {
  const std::uint64_t before = monotonicNs();
  std::unique_ptr<Port> port = open(recording(path_));
  ASSERT_TRUE(port);
  port->write(1);
  // The 1 is held in memory until the pulse ends, which keeps file access out of the timed part.
  EXPECT_EQ(contents(), "");
  port->write(0);
  EXPECT_THAT(values(), ElementsAre(1, 0));
  port->write(1);
  // Any nonzero byte continues the pulse, so 255 does not cause a flush either.
  port->write(255);
  EXPECT_THAT(values(), ElementsAre(1, 0)) << "nothing is written inside a pulse";
  port->write(0);
  // A repeated 0 is still recorded: the port logs writes, not changes of the signal.
  port->write(0);
  const std::uint64_t after = monotonicNs();
  EXPECT_THAT(values(), ElementsAre(1, 0, 1, 255, 0, 0));

  // Starting from the time before the open ties the first record to the test's own clock, and the
  // check after the loop bounds the last one.
  std::uint64_t last = before;
  for (const Line& line : lines()) {
    EXPECT_GE(line.ns, last) << "CLOCK_MONOTONIC, non-decreasing";
    last = line.ns;
  }
  EXPECT_LE(last, after);
  EXPECT_EQ(port->closingNote(), "");
}

TEST_F(RecordingPortTest, StampsAtTheWriteAndCallsNothingElseInsideAPulse) {
  // One reading for each record, including the 0 added at the end. The last two are the highest
  // values 64 bits can hold, so a signed or narrower conversion on the way to the file would show.
  system_.clockNs = {5, 1000000000123ULL, 18446744073709551614ULL, 18446744073709551615ULL};
  std::unique_ptr<Port> port = open(recording(path_));
  ASSERT_TRUE(port);
  takeLog();
  port->write(1);
  // The write of a 1 takes its time stamp and makes no write call.
  EXPECT_THAT(takeLog(), ElementsAre("clock monotonic"));
  port->write(0);
  port->write(1);
  port.reset();  // left high: the end records the 0
  EXPECT_EQ(contents(),
            "5 1\n1000000000123 0\n18446744073709551614 1\n18446744073709551615 0\n");
}

TEST_F(RecordingPortTest, ReplacesTheFileAndRefusesASymbolicLink) {
  {
    // The inner block closes the stream, so the old content is on disk before the port opens the
    // same path.
    std::ofstream old(path_);
    old << "old content\n";
  }
  const std::string target = folder_ + "/target";
  { std::ofstream(target) << "keep\n"; }
  const std::string link = folder_ + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  std::unique_ptr<Port> port = open(recording(path_));
  ASSERT_TRUE(port);
  // The old content goes at the open, before there is any record to write.
  EXPECT_EQ(contents(), "");

  EXPECT_EQ(openFailure(recording(link)),
            "lptservo: cannot open virtual:" + link +
                " for recording: Too many levels of symbolic links; a symbolic link is not "
                "followed (LPTSERVO_PORT: " +
                Accepted + ")");
  // The link's target still holds its text, so the refusal came before anything was truncated.
  std::ifstream kept(target);
  std::string content;
  std::getline(kept, content);
  EXPECT_EQ(content, "keep");

  EXPECT_EQ(openFailure(recording(folder_ + "/missing/trace")),
            "lptservo: cannot open virtual:" + folder_ +
                "/missing/trace for recording: No such file or directory (LPTSERVO_PORT: " +
                Accepted + ")");
}

TEST_F(RecordingPortTest, PartialAndInterruptedWritesLoseNothing) {
  // Short writes and interruptions together: each successful call takes at most 3 bytes and is
  // preceded by an EINTR. The file must come out whole, with no piece lost or repeated, and
  // neither condition may count as a failure in the closing note.
  system_.writeChunkBytes = 3;
  system_.interruptWrites = true;
  system_.clockNs = {1000, 2000, 3000, 4000};
  std::unique_ptr<Port> port = open(recording(path_));
  ASSERT_TRUE(port);
  for (const std::uint8_t value : std::vector<std::uint8_t>{1, 0, 1, 0}) port->write(value);
  EXPECT_EQ(contents(), "1000 1\n2000 0\n3000 1\n4000 0\n");
  EXPECT_EQ(port->closingNote(), "");
}

TEST_F(RecordingPortTest, FailedFileWritesCountTheRecordsAndKeepTheFirstReason) {
  system_.writeErrno = ENOSPC;
  // A real error drops the pending records and is not retried. Two flushes of two records fail
  // with ENOSPC and a third with EIO, which makes the 6 records of the note. Its reason stays the
  // first one, ENOSPC.
  system_.writeFailures = 2;
  std::unique_ptr<Port> port = open(recording(path_));
  ASSERT_TRUE(port);
  port->write(1);
  port->write(0);
  port->write(1);
  port->write(0);
  EXPECT_EQ(contents(), "");
  system_.writeErrno = EIO;
  system_.writeFailures = 1;
  port->write(7);
  port->write(0);
  // The disk has room again.
  port->write(1);
  port->write(0);
  // The dropped records do not come back once writing works again; the file holds just the last
  // pair.
  EXPECT_THAT(values(), ElementsAre(1, 0));
  EXPECT_EQ(port->closingNote(),
            "lptservo: virtual:" + path_ + ": 6 records not written: No space left on device");
}

TEST_F(RecordingPortTest, AFileThatWouldBlockKeepsTheRecordsForTheNextFlush) {
  system_.writeErrno = EAGAIN;
  // Unlike ENOSPC, EAGAIN is a reason to wait: the first flush fails and keeps its two records,
  // and the second writes all four in order without counting a loss.
  system_.writeFailures = 1;
  std::unique_ptr<Port> port = open(recording(path_));
  ASSERT_TRUE(port);
  port->write(1);
  port->write(0);
  EXPECT_EQ(contents(), "");
  port->write(1);
  port->write(0);
  EXPECT_THAT(values(), ElementsAre(1, 0, 1, 0));
  EXPECT_EQ(port->closingNote(), "");
}

TEST_F(RecordingPortTest, AFullRingDropsNewRecordsButKeepsTheEndOfThePulse) {
  system_.writeErrno = EAGAIN;  // a FIFO nobody empties
  std::unique_ptr<Port> port = open(recording(path_));
  ASSERT_TRUE(port);
  // With 4096 places, 4096 of these 4099 records are kept and the last three are dropped. The
  // older records survive, not the newer ones.
  for (std::size_t i = 0; i < RecordingCapacityRecords + 3; ++i) port->write(1);
  EXPECT_EQ(contents(), "");
  system_.writeErrno = 0;  // the reader catches up
  port->write(0);
  const std::vector<unsigned> written = values();
  // The closing 0 finds a place although the ring is full, which gives 4097 records. Without that
  // extra place the recording would end with the signal high.
  ASSERT_EQ(written.size(), RecordingCapacityRecords + 1);
  EXPECT_EQ(written.back(), 0u);
  EXPECT_EQ(port->closingNote(), "lptservo: virtual:" + path_ +
                                     ": 3 records not written: the file did not keep up and all "
                                     "4096 places for pending records were taken");
}

TEST_F(RecordingPortTest, EmergencyLowEndsAHighPulseWithTheSignalSafeCalls) {
  // The first three readings belong to the writes, and the fourth stamps the 0 that emergencyLow
  // adds.
  system_.clockNs = {100, 200, 300, 400};
  std::unique_ptr<Port> port = open(recording(path_));
  ASSERT_TRUE(port);
  port->write(1);
  port->write(0);
  port->write(1);
  takeLog();
  // Must write both the pending 1 and its own 0, since a signal handler may not get another chance
  // to flush.
  port->emergencyLow();
  EXPECT_EQ(contents(), "100 1\n200 0\n300 1\n400 0\n");
  // Both calls are async-signal-safe under POSIX. An open, a close or an ioctl in this log would
  // fail the test.
  for (const std::string& call : takeLog()) {
    EXPECT_TRUE(call == "clock monotonic" || call == "write") << "only clock_gettime and write: "
                                                               << call;
  }
  // Low now: neither a second signal nor the end adds a line.
  port->emergencyLow();
  port.reset();
  EXPECT_EQ(contents(), "100 1\n200 0\n300 1\n400 0\n");
}

TEST_F(RecordingPortTest, EmergencyLowWritesNothingWhenLow) {
  std::unique_ptr<Port> port = open(recording(path_));
  ASSERT_TRUE(port);
  port->write(1);
  port->write(0);
  takeLog();
  port->emergencyLow();
  // Not even the clock is read when the signal is already low.
  EXPECT_THAT(takeLog(), ElementsAre());
  EXPECT_THAT(values(), ElementsAre(1, 0));
}

TEST_F(RecordingPortTest, TheEndBringsTheSignalLowAndWritesWhatWasKept) {
  system_.writeErrno = EAGAIN;
  system_.writeFailures = 1;
  std::unique_ptr<Port> port = open(recording(path_));
  ASSERT_TRUE(port);
  port->write(1);
  port->write(0);  // kept: the file would block
  port->write(1);
  // The end adds the missing 0 and flushes, so the pair kept after EAGAIN reaches the file ahead
  // of the second pulse.
  port.reset();
  EXPECT_THAT(values(), ElementsAre(1, 0, 1, 0));
}

}  // namespace
}  // namespace lptservo
