// Tests of the set-ID drop against fake id calls that follow the kernel's
// rules (a process with effective uid 0 sets any id; any other process only
// ids it already holds), so a wrong order of the calls fails as it would on
// a real system. No test changes a real id. The port opened around the drop
// uses fake port calls as well.
#include "console/privilege.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console/port_syscalls.h"

namespace lptservo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The set-ID calls take -1 to mean "leave this id alone". The ids are unsigned, so it is the
// largest value here.
constexpr unsigned Unchanged = static_cast<unsigned>(-1);

// The real, effective and saved ids of a process. All three matter, because a process may switch
// back to any id it still holds, the saved one included.
struct Triple {
  unsigned real, effective, saved;
  bool operator==(const Triple&) const = default;
  bool holds(unsigned id) const { return id == real || id == effective || id == saved; }
};

// The process as the fakes see it, and a log of the calls that change it.
struct FakeProcess {
  // The default is an ordinary user without extra rights, so a test sets just the ids that differ.
  Triple uids{1000, 1000, 1000};
  Triple gids{1000, 1000, 1000};
  std::vector<unsigned> groups{1000, 7, 20};
  bool capabilitiesCleared = false;

  // Injected faults: the errno a call fails with (0: none).
  int getresuidErrno = 0;
  int setresuidErrno = 0;
  int setresgidErrno = 0;
  int setgroupsErrno = 0;
  // A setresuid that reports success but leaves the saved uid alone.
  bool setresuidKeepsSaved = false;

  std::vector<std::string> log;
};

// The calls are plain function pointers without a context argument, so the fakes find the process
// through this pointer.
FakeProcess* fake = nullptr;

// Fails the way a system call does, so that a fake can return it directly.
int failWith(int error) {
  errno = error;
  return -1;
}

// setresuid/setresgid: each id changes unless it is -1; without euid 0 each
// new one must be one the process already holds.
int setTriple(Triple& ids, unsigned r, unsigned e, unsigned s) {
  // The effective uid decides for group ids as well. That is why the order of the calls matters:
  // once the user is dropped, the group calls lose their privilege too.
  const bool privileged = fake->uids.effective == 0;
  // All three ids are checked before one is changed, so a refused call leaves the triple as it
  // was.
  for (unsigned id : {r, e, s}) {
    if (id != Unchanged && !privileged && !ids.holds(id)) return failWith(EPERM);
  }
  if (r != Unchanged) ids.real = r;
  if (e != Unchanged) ids.effective = e;
  if (s != Unchanged) ids.saved = s;
  return 0;
}

int fakeGetresuid(uid_t* r, uid_t* e, uid_t* s) {
  if (fake->getresuidErrno != 0) return failWith(fake->getresuidErrno);
  *r = fake->uids.real;
  *e = fake->uids.effective;
  *s = fake->uids.saved;
  return 0;
}

int fakeGetresgid(gid_t* r, gid_t* e, gid_t* s) {
  *r = fake->gids.real;
  *e = fake->gids.effective;
  *s = fake->gids.saved;
  return 0;
}

int fakeSetresuid(uid_t r, uid_t e, uid_t s) {
  fake->log.push_back("setresuid " + std::to_string(r) + " " + std::to_string(e) + " " +
                      std::to_string(s));
  if (fake->setresuidErrno != 0) return failWith(fake->setresuidErrno);
  // Turns a full drop into one that skips the saved uid. From 1000/0/0 the result is 1000/1000/0
  // with a success status, which can be noticed only by reading the ids back.
  if (fake->setresuidKeepsSaved) s = Unchanged;
  return setTriple(fake->uids, r, e, s);
}

int fakeSetresgid(gid_t r, gid_t e, gid_t s) {
  fake->log.push_back("setresgid " + std::to_string(r) + " " + std::to_string(e) + " " +
                      std::to_string(s));
  if (fake->setresgidErrno != 0) return failWith(fake->setresgidErrno);
  return setTriple(fake->gids, r, e, s);
}

int fakeSetgroups(std::size_t count, const gid_t* list) {
  fake->log.push_back("setgroups " + std::to_string(count));
  if (fake->setgroupsErrno != 0) return failWith(fake->setgroupsErrno);
  // Emptying the groups needs effective uid 0. A drop that gave up the user first would fail here
  // with EPERM.
  if (fake->uids.effective != 0) return failWith(EPERM);
  fake->groups.assign(list, list + count);
  return 0;
}

int fakeClearCapabilities() {
  fake->log.push_back("clear capabilities");
  fake->capabilitiesCleared = true;
  return 0;
}

constexpr PrivilegeSystemCalls FakeCalls{fakeGetresuid, fakeGetresgid, fakeSetresuid,
                                         fakeSetresgid, fakeSetgroups, fakeClearCapabilities};

// Port calls that log into the same list, so the order of opening and
// dropping shows.
int fakePortOpen(const char* path, int, mode_t) {
  fake->log.push_back(std::string("open ") + path);
  return 9;
}
// Succeeds for all requests, so claiming the fake ppdev port does not get in the way of the
// privilege tests.
int fakePortIoctl(int, unsigned long, void*) { return 0; }
int fakePortClose(int) {
  fake->log.push_back("close");
  return 0;
}
ssize_t fakePortWrite(int, const void*, std::size_t count) { return static_cast<ssize_t>(count); }
int fakePortClock(clockid_t, timespec* t) {
  *t = {};
  return 0;
}
int fakePortIoperm(unsigned long, unsigned long, int) {
  fake->log.push_back("ioperm");
  return 0;
}
void fakePortOutb(unsigned char, unsigned short) {}

class PrivilegeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &process_;
    // The port calls are replaced as well, so that opens and closes land in the same log as the id
    // changes.
    setPortSystemCalls(PortSystemCalls{fakePortOpen, fakePortIoctl, fakePortClose, fakePortWrite,
                                       fakePortClock, fakePortIoperm, fakePortOutb});
  }
  void TearDown() override {
    setPortSystemCalls(realPortSystemCalls());
    fake = nullptr;
  }

  FakeProcess process_;
};

// --- the decision -----------------------------------------------------------

struct IdCase {
  const char* name;
  Triple uids, gids;
  bool drops;
  bool warns;  // setuid root
  unsigned uid, gid;  // what all three ids must be afterwards
  bool groupsEmptied;
};

TEST_F(PrivilegeTest, DropsSetIdRightsForGoodAndOnlyThen) {
  // A drop is due when the effective or saved id differs from the real one, even if just the saved
  // uid does. Being root is not enough: 0/0/0 is left alone. The groups are emptied in the two
  // cases that start with effective uid 0, and the warning appears in the same two.
  const std::vector<IdCase> cases = {
      {"a normal run", {1000, 1000, 1000}, {1000, 1000, 1000}, false, false, 1000, 1000, false},
      {"root running it", {0, 0, 0}, {0, 0, 0}, false, false, 0, 0, false},
      {"setuid root", {1000, 0, 0}, {1000, 1000, 1000}, true, true, 1000, 1000, true},
      {"setuid root, setgid root", {1000, 0, 0}, {1000, 0, 0}, true, true, 1000, 1000, true},
      {"setgid lp", {1000, 1000, 1000}, {1000, 7, 7}, true, false, 1000, 1000, false},
      {"setuid to another user", {1000, 4, 4}, {1000, 1000, 1000}, true, false, 1000, 1000, false},
      {"only the saved uid differs", {1000, 1000, 0}, {1000, 1000, 1000}, true, false, 1000, 1000,
       false},
      {"root running a setuid-user binary", {0, 4, 4}, {0, 0, 0}, true, false, 0, 0, false},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning in place starts each case from the defaults and keeps the address that the fake
    // pointer holds.
    process_ = FakeProcess{};
    process_.uids = c.uids;
    process_.gids = c.gids;
    const std::vector<unsigned> groupsBefore = process_.groups;

    const PrivilegeDrop drop = dropSetIdRights(FakeCalls);

    EXPECT_EQ(drop.failure, "");
    EXPECT_EQ(drop.dropped, c.drops);
    EXPECT_EQ(process_.uids, (Triple{c.uid, c.uid, c.uid}));
    EXPECT_EQ(process_.gids, (Triple{c.gid, c.gid, c.gid}));
    if (c.groupsEmptied) {
      EXPECT_THAT(process_.groups, IsEmpty());
    } else {
      EXPECT_EQ(process_.groups, groupsBefore);
    }
    if (!c.drops) {
      // With nothing to drop, no changing call may be made at all, not even one that would set the
      // same ids.
      EXPECT_THAT(process_.log, IsEmpty());
    }
    if (c.warns) {
      EXPECT_THAT(drop.warning, StartsWith("lptservo: warning: "));
      EXPECT_THAT(drop.warning, HasSubstr("setuid root and must not be"));
      EXPECT_THAT(drop.warning, HasSubstr("setcap cap_sys_rawio+ep"));
      EXPECT_THAT(drop.warning, HasSubstr("lp group"));
      EXPECT_THAT(drop.warning, HasSubstr("uid 1000"));
      // The warning comes without its line end; openPortWithoutExtraPrivilege adds it when writing
      // to the notes.
      EXPECT_EQ(drop.warning.find('\n'), std::string::npos);
    } else {
      EXPECT_EQ(drop.warning, "");
    }
  }
}

TEST_F(PrivilegeTest, SetuidRootDropsGroupsBeforeTheUser) {
  process_.uids = {1000, 0, 0};
  process_.gids = {1000, 0, 0};
  EXPECT_EQ(dropSetIdRights(FakeCalls).failure, "");
  // Both group steps come first because they need effective uid 0, which the last call gives up
  // for good.
  EXPECT_THAT(process_.log, ElementsAre("setresgid 1000 1000 1000", "setgroups 0",
                                        "setresuid 1000 1000 1000"));
}

struct FailureCase {
  const char* name;
  // A plain function pointer is enough, since the lambdas in the table capture nothing.
  void (*inject)(FakeProcess&);
  std::string message;
};

TEST_F(PrivilegeTest, AFailedDropIsOneLineNamingWhatAndWhy) {
  const std::vector<FailureCase> cases = {
      {"reading the ids", [](FakeProcess& p) { p.getresuidErrno = EFAULT; },
       "lptservo: cannot read the process's user ids: Bad address"},
      {"the group ids", [](FakeProcess& p) { p.setresgidErrno = EPERM; },
       "lptservo: cannot drop the set-group-ID rights to gid 1000: Operation not permitted"},
      {"the supplementary groups", [](FakeProcess& p) { p.setgroupsErrno = EINVAL; },
       "lptservo: cannot drop the supplementary groups: Invalid argument"},
      {"the user ids", [](FakeProcess& p) { p.setresuidErrno = EAGAIN; },
       "lptservo: cannot drop the set-user-ID rights to uid 1000: Resource temporarily "
       "unavailable"},
      {"a drop that reports success but keeps the saved uid",
       [](FakeProcess& p) { p.setresuidKeepsSaved = true; },
       "lptservo: the set-ID rights did not go: user ids 1000/1000/0, group ids "
       "1000/1000/1000 (real/effective/saved)"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    process_ = FakeProcess{};
    // A setuid-root start makes the drop go through all its steps, so that each injected fault is
    // reached. setresgid is called even though the group ids already agree.
    process_.uids = {1000, 0, 0};
    c.inject(process_);
    const PrivilegeDrop drop = dropSetIdRights(FakeCalls);
    EXPECT_EQ(drop.failure, c.message);
    // Earlier steps may have succeeded by then, but a partial drop does not count as dropped.
    EXPECT_FALSE(drop.dropped);
  }
}

TEST_F(PrivilegeTest, AFailedGroupDropStopsBeforeTheUserDrop) {
  process_.uids = {1000, 0, 0};
  process_.setresgidErrno = EPERM;
  dropSetIdRights(FakeCalls);
  // Neither setgroups nor setresuid follows, so the process does not go on half dropped.
  EXPECT_THAT(process_.log, ElementsAre("setresgid 1000 1000 1000"));
}

// --- around the port --------------------------------------------------------

// Runs openPortWithoutExtraPrivilege and gives what it wrote to its notes.
struct Opened {
  std::variant<std::unique_ptr<Port>, std::string> port;
  std::string notes;
};

Opened openAround(const PortSetting& setting) {
  // The function writes its notes to a C stream, so a temporary file collects them to be read back
  // as text.
  std::FILE* notes = std::tmpfile();
  Opened result{openPortWithoutExtraPrivilege(setting, FakeCalls, notes), {}};
  // Goes back to the start; C also requires repositioning between writing to a stream and reading
  // from it.
  std::rewind(notes);
  char line[512];
  while (std::fgets(line, sizeof line, notes) != nullptr) result.notes += line;
  std::fclose(notes);
  return result;
}

TEST_F(PrivilegeTest, HardwarePortsOpenWithTheRightsThenDropThem) {
  process_.uids = {1000, 0, 0};
  Opened opened = openAround({PortSetting::Kind::ppdev, "/dev/parport0", 0});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Port>>(opened.port));
  // A hardware port may need the extra rights to open, so the open comes first and the drop right
  // after it. The capabilities go last, once neither step can need them.
  EXPECT_THAT(process_.log, ElementsAre("open /dev/parport0", "setresgid 1000 1000 1000",
                                        "setgroups 0", "setresuid 1000 1000 1000",
                                        "clear capabilities"));
  EXPECT_THAT(opened.notes, StartsWith("lptservo: warning: "));
  EXPECT_EQ(std::count(opened.notes.begin(), opened.notes.end(), '\n'), 1);

  // This has to come before process_ is replaced: closing logs a "close" entry, which would
  // otherwise end up in the log of the second case.
  opened = {};  // closes the ppdev port
  process_ = FakeProcess{};
  process_.uids = {1000, 0, 0};
  opened = openAround({PortSetting::Kind::directIo, "", 0x378});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Port>>(opened.port));
  EXPECT_EQ(process_.log.front(), "ioperm");
  EXPECT_EQ(process_.log.back(), "clear capabilities");
}

TEST_F(PrivilegeTest, TheRecordingFileIsCreatedWithTheUsersRightsOnly) {
  process_.uids = {1000, 0, 0};
  Opened opened = openAround({PortSetting::Kind::recording, "/tmp/pulses.log", 0});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Port>>(opened.port));
  // The open follows the complete drop, so the file belongs to the real user and a path which that
  // user may not write is refused. For hardware ports the order is the reverse.
  EXPECT_THAT(process_.log, ElementsAre("setresgid 1000 1000 1000", "setgroups 0",
                                        "setresuid 1000 1000 1000", "open /tmp/pulses.log",
                                        "clear capabilities"));
}

TEST_F(PrivilegeTest, ANormalRunKeepsItsIdsAndGivesUpCapabilitiesOnceOpen) {
  Opened opened = openAround({PortSetting::Kind::ppdev, "/dev/parport0", 0});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Port>>(opened.port));
  // The capabilities are cleared even when no ids had to be dropped, since they may have been
  // granted without a set-ID bit.
  EXPECT_THAT(process_.log, ElementsAre("open /dev/parport0", "clear capabilities"));
  EXPECT_EQ(opened.notes, "");
}

TEST_F(PrivilegeTest, AFailedDropClosesTheOpenPortAndReportsIt) {
  process_.uids = {1000, 0, 0};
  process_.setresuidErrno = EPERM;
  Opened opened = openAround({PortSetting::Kind::ppdev, "/dev/parport0", 0});
  ASSERT_TRUE(std::holds_alternative<std::string>(opened.port));
  EXPECT_EQ(std::get<std::string>(opened.port),
            "lptservo: cannot drop the set-user-ID rights to uid 1000: Operation not permitted");
  // The port was already open when the drop failed, so it is closed before the message is returned
  // and the caller receives no usable port.
  EXPECT_EQ(process_.log.back(), "close");
  EXPECT_FALSE(process_.capabilitiesCleared);
}

}  // namespace
}  // namespace lptservo
