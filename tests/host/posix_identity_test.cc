#include "host/posix_identity.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(PosixIdentity, AnOwnerNotFoundAndAUserDatabaseNotReadAreToldApart) {
  // What getpwuid leaves for "no such user", and for a database it could
  // not read: only the second names a reason.
  for (int not_found : {0, ENOENT, ESRCH, EBADF, EPERM}) {
    EXPECT_EQ(std::string(user_entry_refusal(not_found)),
              "Not run as root: the directory's owner has no user entry; give the board to a "
              "user of this system (chown) or run kestiv as its owner")
        << not_found;
  }
  EXPECT_EQ(std::string(user_entry_refusal(EIO)),
            "Not run as root: the user database could not be read (Input/output error), so the "
            "directory's owner is not known");
  EXPECT_NE(std::string(user_entry_refusal(EMFILE)).find("Too many open files"), std::string::npos);
}

}  // namespace
