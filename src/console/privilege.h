// Running with no more rights than the user who started the program.
//
// lptservo needs no set-user-ID or set-group-ID bit: a ppdev device is
// opened through the lp group and direct port I/O through the file
// capability CAP_SYS_RAWIO (setcap cap_sys_rawio+ep). Should the binary
// have been installed setuid or setgid all the same, the extra rights are
// kept only as long as opening the port may need them and then dropped for
// good: group ids first (setresgid, then setgroups where that is permitted),
// then user ids (setresuid), then a check with getresuid/getresgid that
// nothing was left behind. A setuid-root binary also says on stderr that it
// must not be installed so.
//
// Whatever the ids, once the port is open the process gives up its
// capabilities as well (capset to empty sets, ambient set cleared): the
// port's access is already granted (an open ppdev descriptor, or the ioperm
// bits, which outlive the capability), and nothing later needs one. A
// failure to give up capabilities leaves the process as it was, with no
// more than it started with, and is not an error.
//
// The system calls go through PrivilegeSystemCalls so that tests check the
// decisions with fakes and never change a real id.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include "console/machine.h"
#include "console/port.h"

namespace lptservo {

struct PrivilegeSystemCalls {
  int (*getresuid)(uid_t* real, uid_t* effective, uid_t* saved);
  int (*getresgid)(gid_t* real, gid_t* effective, gid_t* saved);
  int (*setresuid)(uid_t real, uid_t effective, uid_t saved);
  int (*setresgid)(gid_t real, gid_t effective, gid_t saved);
  int (*setgroups)(std::size_t count, const gid_t* groups);
  // Empties the effective, permitted, inheritable and ambient capability
  // sets; 0 or -1 with errno.
  int (*clearCapabilities)();
};

const PrivilegeSystemCalls& realPrivilegeSystemCalls();

struct PrivilegeDrop {
  bool dropped = false;  // set-ID rights were found and given up
  std::string warning;   // one line for stderr (a setuid-root binary); empty for none
  std::string failure;   // the whole one-line message when the drop failed; empty if it worked
};

// Gives up set-user-ID and set-group-ID rights for good: where a real id
// differs from its effective or saved one, all three become the real one.
// Where they are all equal (a normal run, root's too) nothing changes.
PrivilegeDrop dropSetIdRights(const PrivilegeSystemCalls& calls);

// openPort with the drop around it, as main calls it. The virtual ports
// need no rights and are opened after the drop, so that a setuid binary
// never creates the recording file as its owner; a ppdev device or an I/O
// address is opened first and the rights dropped right after. Once the port
// is open, the capabilities go too. A warning goes to `notes`; a failed
// drop closes the port again and comes back as the message.
std::variant<std::unique_ptr<Port>, std::string> openPortWithoutExtraPrivilege(
    const PortSetting& setting, const PrivilegeSystemCalls& calls = realPrivilegeSystemCalls(),
    std::FILE* notes = stderr);

}  // namespace lptservo
