#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/posix_identity.h"
#include "night_system/end_signals.h"
#include "night_system/nightly_process.h"

const char kKestivProgramFile[] = "kestiv";
const char kNightlyManual[] = "kestiv-nightly(1)";
const char kLineEndConversion[] = "sed -i 's/\\r*$/\\r/' ACTIVITY.LOG";

void start_nightly_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", O_RDWR);
  }
  ::signal(SIGXFSZ, SIG_IGN);
  // A reader of the output that went away (`| head`) is no reason to end
  // before the night's line is in the history: the write fails instead.
  ::signal(SIGPIPE, SIG_IGN);
  // The run is the wrapper's own to wait for: a SIGCHLD ignored by whoever
  // started the wrapper would have the system take its end away.
  ::signal(SIGCHLD, SIG_DFL);
  // Root's umask is no board's: no file of the night's is made one that
  // others may write.
  ::umask(022);
  // What the run starts and leaves, even in a session of its own, comes
  // back to the wrapper, which ends it with the run.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  catch_end_signals();
}

const char* take_board_owner_identity() {
  return take_directory_owner_identity();
}

std::optional<std::string> program_beside_self(const std::string& name) {
  char self[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return std::nullopt;
  std::string path(self, static_cast<std::size_t>(length));
  path = path.substr(0, path.rfind('/') + 1) + name;
  if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
  return path;
}

std::string program_name_from_here(const std::string& name) {
  if (name.find('/') == std::string::npos || name[0] == '/') return name;
  char here[PATH_MAX];
  if (!::getcwd(here, sizeof here)) return name;
  return std::string(here) + "/" + name;
}

std::optional<std::string> environment_value(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}
