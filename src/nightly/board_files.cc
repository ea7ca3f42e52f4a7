#include "nightly/board_files.h"

#include "night_system/nightly_process.h"

const char kCountedLog[] = "ACTIVITY.LOG.0";
const char kStagingDirectory[] = "KESTIV-NIGHTLY.TMP";
const char kNightlyLog[] = "KESTIV-NIGHTLY.LOG";
const char kStateFile[] = "KESTIV-NIGHTLY.STATE";
const char kCommitFile[] = "COMMIT";
const char kWaitingLines[] = "KESTIV-NIGHTLY.WAIT";

std::string kept_log(int number) {
  return std::string(kActivityLog) + "." + std::to_string(number);
}

std::string staged(const std::string& name) {
  return std::string(kStagingDirectory) + "/" + name;
}

std::string line_end_conversion(const std::string& name) {
  std::string line = kLineEndConversion;
  std::string log = kActivityLog;
  for (std::size_t at = line.find(log); at != std::string::npos;
       at = line.find(log, at + name.size())) {
    line.replace(at, log.size(), name);
  }
  return line;
}
