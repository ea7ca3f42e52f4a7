#include "night_system/program_start.h"

const char kRunPath[] = "/usr/bin:/bin";

std::vector<std::string> program_search_list(const std::string& name, const std::string& path) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return {name};
  std::vector<std::string> files;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find(':', start);
    std::string directory = path.substr(start, end == std::string::npos ? end : end - start);
    if (directory.starts_with('/')) {
      files.push_back(directory + (directory.ends_with('/') ? "" : "/") + name);
    }
    if (end == std::string::npos) return files;
    start = end + 1;
  }
}

std::vector<std::string> run_environment(const std::string& user, const std::string& home) {
  std::vector<std::string> environment = {std::string("PATH=") + kRunPath};
  if (user.empty()) return environment;
  environment.push_back("HOME=" + (home.empty() ? std::string("/") : home));
  environment.push_back("USER=" + user);
  environment.push_back("LOGNAME=" + user);
  return environment;
}
