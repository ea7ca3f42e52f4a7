#include "host/posix_identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

const char kUnknownDirectory[] = "Not run as root: the current directory cannot be examined";
const char kSharedDirectory[] =
    "Not run as root in a directory that others may write: make it the board "
    "user's, or take away its group and other write permission";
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

// Becomes the directory's owner, with the groups that user logs in with.
bool become_owner(const struct stat& directory) {
  uid_t uid = directory.st_uid;
  gid_t gid = directory.st_gid;
  const passwd* entry = ::getpwuid(uid);
  if (entry) {
    std::string name = entry->pw_name;  // initgroups may reuse the entry's storage
    gid = entry->pw_gid;
    if (::initgroups(name.c_str(), gid) != 0) return false;
  } else {
    // An owner known only by number: the directory's group alone, which must
    // not be the superuser's.
    if (gid == 0 || ::setgroups(1, &gid) != 0) return false;
  }
  if (::setgid(gid) != 0 || ::setuid(uid) != 0) return false;
  return identity_is_final(uid, gid);
}

}  // namespace

const char* take_directory_owner_identity() {
  if (::geteuid() != 0) return nullptr;
  struct stat directory;
  if (::stat(".", &directory) != 0) return kUnknownDirectory;
  if (directory.st_uid != 0) return become_owner(directory) ? nullptr : kNoIdentity;
  // Whoever else may write here can plant links to places only the
  // superuser may reach.
  if (directory.st_mode & (S_IWGRP | S_IWOTH)) return kSharedDirectory;
  return nullptr;
}
