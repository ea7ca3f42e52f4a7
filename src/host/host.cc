#include "host/host.h"

#include <cerrno>

#include "host/posix_failures.h"

int Host::failure_for(FileCall call, int error, bool character_device) {
  return ::failure_for(call, error, character_device);
}

bool Host::is_missing_file(int error) {
  return error == ENOENT;
}

bool Host::is_access_refusal(int error) {
  return ::is_access_refusal(error);
}

bool Host::is_short_write(int error) {
  return ::is_short_write(error);
}
