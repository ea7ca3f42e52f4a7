#include "nightly/board_files.h"

const char kCountedLog[] = "ACTIVITY.LOG.0";
const char kStagingDirectory[] = "KESTIV-NIGHTLY.TMP";
const char kNightlyLog[] = "KESTIV-NIGHTLY.LOG";
const char kStateFile[] = "KESTIV-NIGHTLY.STATE";
const char kCommitFile[] = "COMMIT";

std::string kept_log(int number) {
  return std::string(kActivityLog) + "." + std::to_string(number);
}

std::string staged(const std::string& name) {
  return std::string(kStagingDirectory) + "/" + name;
}
