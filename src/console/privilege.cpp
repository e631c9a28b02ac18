// Dropping set-ID rights and capabilities (rules in privilege.h).
#include "console/privilege.h"

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lptservo {
namespace {

int realGetresuid(uid_t* real, uid_t* effective, uid_t* saved) {
  return ::getresuid(real, effective, saved);
}
int realGetresgid(gid_t* real, gid_t* effective, gid_t* saved) {
  return ::getresgid(real, effective, saved);
}
int realSetresuid(uid_t real, uid_t effective, uid_t saved) {
  return ::setresuid(real, effective, saved);
}
int realSetresgid(gid_t real, gid_t effective, gid_t saved) {
  return ::setresgid(real, effective, saved);
}
int realSetgroups(std::size_t count, const gid_t* groups) { return ::setgroups(count, groups); }

int realClearCapabilities() {
  // capset with version 3 takes two data words (capabilities 0-31, 32-63);
  // all zero empties every set. Lowering capabilities needs no privilege.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capset, &header, data) != 0) return -1;
  // Ambient capabilities went with the permitted set; clear them in case
  // the kernel kept any (EINVAL: a kernel without ambient capabilities).
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    return -1;
  }
  return 0;
}

constexpr PrivilegeSystemCalls RealCalls{realGetresuid, realGetresgid, realSetresuid,
                                         realSetresgid, realSetgroups, realClearCapabilities};

constexpr char NotSetuidAdvice[] =
    "use setcap cap_sys_rawio+ep for direct I/O or the lp group for a ppdev device";

// "lptservo: <what>: <reason>", errno saved by the caller.
std::string systemFailure(const std::string& what, int savedErrno) {
  return "lptservo: " + what + ": " + std::strerror(savedErrno);
}

template <typename Id>
struct IdSet {
  Id real = 0;
  Id effective = 0;
  Id saved = 0;
  bool allAre(Id id) const { return real == id && effective == id && saved == id; }
  std::string text() const {
    return std::to_string(real) + "/" + std::to_string(effective) + "/" + std::to_string(saved);
  }
};

}  // namespace

const PrivilegeSystemCalls& realPrivilegeSystemCalls() { return RealCalls; }

PrivilegeDrop dropSetIdRights(const PrivilegeSystemCalls& calls) {
  PrivilegeDrop result;
  auto readIds = [&calls](IdSet<uid_t>& users, IdSet<gid_t>& groups) -> std::string {
    if (calls.getresuid(&users.real, &users.effective, &users.saved) != 0) {
      const int savedErrno = errno;
      return systemFailure("cannot read the process's user ids", savedErrno);
    }
    if (calls.getresgid(&groups.real, &groups.effective, &groups.saved) != 0) {
      const int savedErrno = errno;
      return systemFailure("cannot read the process's group ids", savedErrno);
    }
    return {};
  };
  IdSet<uid_t> users;
  IdSet<gid_t> groups;
  result.failure = readIds(users, groups);
  if (!result.failure.empty()) return result;
  const uid_t uid = users.real;
  const gid_t gid = groups.real;
  if (users.allAre(uid) && groups.allAre(gid)) return result;

  if (users.effective == 0 && uid != 0) {
    result.warning = std::string("lptservo: warning: this binary is installed setuid root and "
                                 "must not be: ") +
                     NotSetuidAdvice + "; running as uid " + std::to_string(uid);
  }
  // Groups first: changing them needs the user id that is about to go.
  if (calls.setresgid(gid, gid, gid) != 0) {
    const int savedErrno = errno;
    result.failure =
        systemFailure("cannot drop the set-group-ID rights to gid " + std::to_string(gid),
                      savedErrno);
    return result;
  }
  // Only a privileged process may set its supplementary groups (EPERM
  // otherwise); then they are the user's own, as inherited, and stay.
  if (calls.setgroups(0, nullptr) != 0) {
    const int savedErrno = errno;
    if (savedErrno != EPERM) {
      result.failure = systemFailure("cannot drop the supplementary groups", savedErrno);
      return result;
    }
  }
  if (calls.setresuid(uid, uid, uid) != 0) {
    const int savedErrno = errno;
    result.failure = systemFailure(
        "cannot drop the set-user-ID rights to uid " + std::to_string(uid), savedErrno);
    return result;
  }
  IdSet<uid_t> usersAfter;
  IdSet<gid_t> groupsAfter;
  result.failure = readIds(usersAfter, groupsAfter);
  if (!result.failure.empty()) return result;
  if (!usersAfter.allAre(uid) || !groupsAfter.allAre(gid)) {
    result.failure = "lptservo: the set-ID rights did not go: user ids " + usersAfter.text() +
                     ", group ids " + groupsAfter.text() + " (real/effective/saved)";
    return result;
  }
  result.dropped = true;
  return result;
}

std::variant<std::unique_ptr<Port>, std::string> openPortWithoutExtraPrivilege(
    const PortSetting& setting, const PrivilegeSystemCalls& calls, std::FILE* notes) {
  const bool needsRights =
      setting.kind == PortSetting::Kind::ppdev || setting.kind == PortSetting::Kind::directIo;
  std::variant<std::unique_ptr<Port>, std::string> opened;
  if (needsRights) {
    opened = openPort(setting);
    if (std::holds_alternative<std::string>(opened)) return opened;
  }
  const PrivilegeDrop drop = dropSetIdRights(calls);
  if (!drop.warning.empty()) std::fprintf(notes, "%s\n", drop.warning.c_str());
  if (!drop.failure.empty()) return drop.failure;  // a port opened above closes here
  if (!needsRights) {
    opened = openPort(setting);
    if (std::holds_alternative<std::string>(opened)) return opened;
  }
  // Best effort: a failure leaves the process with no more than it had.
  calls.clearCapabilities();
  return opened;
}

}  // namespace lptservo
