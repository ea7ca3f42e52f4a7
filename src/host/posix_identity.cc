#include "host/posix_identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

const char kUnknownDirectory[] = "Not run as root: the current directory cannot be examined";
const char kSharedDirectory[] =
    "Not run as root in a directory that others may write: make it the board "
    "user's, or take away its group and other write permission";
const char kNoUserEntry[] =
    "Not run as root: the directory's owner has no user entry; give the board to a "
    "user of this system (chown) or run kestiv as its owner";
const char kNoIdentity[] =
    "Not run as root: the identity of the directory's owner cannot be taken on; "
    "run kestiv as that user";

// Whether the process is now `uid` and `gid` in its real and effective ids,
// and can take back neither the superuser's user nor, unless it is the
// user's own, the superuser's group.
bool identity_is_final(uid_t uid, gid_t gid) {
  if (::getuid() != uid || ::geteuid() != uid) return false;
  if (::getgid() != gid || ::getegid() != gid) return false;
  if (::setuid(0) == 0 || ::seteuid(0) == 0) return false;
  return gid == 0 || (::setgid(0) != 0 && ::setegid(0) != 0);
}

// Becomes `entry`'s user, with the groups that user logs in with.
bool become_user(const passwd& entry) {
  uid_t uid = entry.pw_uid;
  gid_t gid = entry.pw_gid;
  std::string name = entry.pw_name;  // initgroups may reuse the entry's storage
  if (::initgroups(name.c_str(), gid) != 0) return false;
  if (::setgid(gid) != 0 || ::setuid(uid) != 0) return false;
  return identity_is_final(uid, gid);
}

}  // namespace

const char* user_entry_refusal(int error) {
  // What getpwuid leaves in errno for an owner it did not find.
  for (int not_found : {0, ENOENT, ESRCH, EBADF, EPERM}) {
    if (error == not_found) return kNoUserEntry;
  }
  static std::string unread;
  unread = std::string("Not run as root: the user database could not be read (") +
           std::strerror(error) + "), so the directory's owner is not known";
  return unread.c_str();
}

const char* take_directory_owner_identity() {
  if (::geteuid() != 0) return nullptr;
  struct stat directory;
  if (::stat(".", &directory) != 0) return kUnknownDirectory;
  if (directory.st_uid != 0) {
    // An owner known only by number (a board unpacked by root keeps its
    // archive's owners) has no groups of its own: whatever group the
    // directory has, such as one that may read the shadow file or the disks,
    // would be taken on.
    errno = 0;
    const passwd* entry = ::getpwuid(directory.st_uid);
    if (!entry) return user_entry_refusal(errno);
    return become_user(*entry) ? nullptr : kNoIdentity;
  }
  // Whoever else may write here can plant links to places only the
  // superuser may reach.
  if (directory.st_mode & (S_IWGRP | S_IWOTH)) return kSharedDirectory;
  return nullptr;
}
