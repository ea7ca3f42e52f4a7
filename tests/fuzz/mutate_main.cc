// Runs a fuzz target's body on blind mutations of the inputs in the given
// folders for a while, without libFuzzer, for processors whose libFuzzer
// runtime is not at hand (a cross build run under an emulator). No coverage
// guides it: each round takes an input, changes it a few times (bytes set,
// inserted or erased, a piece of another input, a phrase of the log or a
// special byte put in), and runs it. An input that ends the process (an
// abort, or a sanitizer report with abort_on_error=1) is written to
// mutate-crash in the working folder first.
//
//   tally_mutate SECONDS SEED FOLDER...

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "report/activity_tally.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::string current;  // the input being run, for the abort handler

// The process is ending anyway: plain stdio is good enough here.
void save_current(int signal) {
  if (std::FILE* file = std::fopen("mutate-crash", "wb")) {
    std::fwrite(current.data(), 1, current.size(), file);
    std::fclose(file);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::vector<std::string> words() {
  std::vector<std::string> all = {"\r\n", "\r", "\n", std::string(1, '\0'),
                                  "\x1a", " ",  "\t", "0",
                                  "9",    ".",  "E",  "&H",
                                  "&O",   "%",  "&",  "#",
                                  "-",    "123"};
  for (const PhraseRule& rule : kPhraseRules) all.emplace_back(rule.phrase);
  return all;
}

std::string mutated(std::string input, const std::vector<std::string>& inputs,
                    const std::vector<std::string>& dictionary, std::mt19937& random) {
  int changes = 1 + random() % 6;
  for (int i = 0; i < changes; ++i) {
    std::size_t at = input.empty() ? 0 : random() % (input.size() + 1);
    switch (random() % 5) {
      case 0:
        if (at < input.size()) input[at] = static_cast<char>(random());
        break;
      case 1:
        input.insert(at, 1 + random() % 4, static_cast<char>(random()));
        break;
      case 2:
        input.erase(at, 1 + random() % 8);
        break;
      case 3: {
        const std::string& other = inputs[random() % inputs.size()];
        std::size_t from = other.empty() ? 0 : random() % other.size();
        input.insert(at, other.substr(from, 1 + random() % 64));
        break;
      }
      default:
        input.insert(at, dictionary[random() % dictionary.size()]);
    }
  }
  if (input.size() > 4096) input.resize(4096);
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SECONDS SEED FOLDER...\n", argv[0]);
    return 2;
  }
  double seconds = std::atof(argv[1]);
  std::mt19937 random(static_cast<std::uint32_t>(std::atoi(argv[2])));
  std::vector<std::string> inputs;
  for (int i = 3; i < argc; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
      std::ifstream file(entry.path(), std::ios::binary);
      inputs.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
  }
  if (inputs.empty()) return 1;
  std::signal(SIGABRT, save_current);
  const std::vector<std::string> dictionary = words();
  auto start = std::chrono::steady_clock::now();
  long runs = 0;
  for (;; ++runs) {
    if ((runs & 63) == 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
      break;
    current = runs < static_cast<long>(inputs.size())
                  ? inputs[runs]
                  : mutated(inputs[random() % inputs.size()], inputs, dictionary, random);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(current.data()), current.size());
  }
  long seeds = std::min(runs, static_cast<long>(inputs.size()));
  std::printf("%ld inputs run (%ld from the folders, the rest mutated)\n", runs, seeds);
  return 0;
}
