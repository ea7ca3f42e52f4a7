/*
 * Works out, without any system call, the paths to try for a program, the environment to give it,
 * the error to report and process numbers from /proc text. The functions share only the fixed
 * search path.
 */
#include "night_system/program_start.h"

#include <cerrno>
#include <cstdlib>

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
      // For "ls", the path "/usr/bin::bin:/" gives "/usr/bin/ls" and "/ls".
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

int lookup_error(const std::vector<int>& errors) {
  for (int error : errors) {
    if (error != ENOENT && error != ENOTDIR) return error;
  }
  // An empty list ends here too.
  return ENOENT;
}

std::vector<int> pids_in_list(const std::string& text) {
  std::vector<int> pids;
  const char* at = text.c_str();
  for (;;) {
    char* end = nullptr;
    long pid = std::strtol(at, &end, 10);
    // strtol leaves `end` at `at` when no number follows, which is the loop's only way out.
    if (end == at) return pids;
    if (pid > 0) pids.push_back(static_cast<int>(pid));
    at = end;
  }
}

int parent_in_stat(const std::string& text) {
  std::size_t name_end = text.rfind(')');
  // In "7 (a)b) S 12" the last ")" is at 6, so the parent is read from 10; the size test keeps
  // that start within the text or at its terminator.
  if (name_end == std::string::npos || text.size() < name_end + 4) return -1;
  // ") S PPID ...": the state, then the parent.
  const char* at = text.c_str() + name_end + 4;
  char* end = nullptr;
  long parent = std::strtol(at, &end, 10);
  if (end == at) return -1;
  return static_cast<int>(parent);
}
