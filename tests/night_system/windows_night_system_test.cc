// The Windows night system through the real calls, in a folder of its own
// (scripts/test-windows.sh runs it under Wine): the board's nodes held, and
// the names in them.
#include "night_system/windows_night_system.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace {

void put(const std::string& name, const std::string& data) {
  std::ofstream(name, std::ios::binary) << data;
}

std::string contents(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

bool exists(const std::string& name) {
  return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_reparse_point(const std::string& name) {
  DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The layout of a mount point's reparse data (ntifs.h, which MinGW lacks).
struct MountPointData {
  DWORD tag;
  WORD length;
  WORD reserved;
  WORD target_offset, target_length, shown_offset, shown_length;
  WCHAR names[MAX_PATH * 2];
};

// A junction at `name` to the folder `target`, as any user may make one.
// Wine makes none: FSCTL_SET_REPARSE_POINT answers ERROR_NOT_SUPPORTED.
bool make_junction(const std::string& name, const std::string& target) {
  char full[MAX_PATH];
  if (!GetFullPathNameA(target.c_str(), MAX_PATH, full, nullptr)) return false;
  std::wstring path = L"\\??\\";
  for (const char* c = full; *c; ++c) path += static_cast<wchar_t>(*c);
  if (!CreateDirectoryA(name.c_str(), nullptr)) return false;
  HANDLE folder = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  MountPointData data{};
  data.tag = IO_REPARSE_TAG_MOUNT_POINT;
  data.target_length = static_cast<WORD>(path.size() * sizeof(WCHAR));
  data.shown_offset = data.target_length + sizeof(WCHAR);
  std::memcpy(data.names, path.c_str(), data.target_length);
  data.length = static_cast<WORD>(8 + data.shown_offset + sizeof(WCHAR));
  DWORD got = 0;
  bool made =
      folder != INVALID_HANDLE_VALUE && DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, &data,
                                                        8 + data.length, nullptr, 0, &got, nullptr);
  if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
  if (!made) RemoveDirectoryA(name.c_str());
  return made;
}

// A symbolic link where the user may make one. Wine's answers true and
// makes nothing: the link is looked for.
bool make_symbolic_link(const std::string& name, const std::string& target) {
  constexpr DWORD kUnprivileged = 2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  CreateSymbolicLinkA(name.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged);
  return is_reparse_point(name);
}

// Runs `command`, a program of the Unix system beneath Wine, which Wine
// starts as it starts a Windows program; it gives no end to wait for, so
// `done` is waited for, 10 seconds at the most.
bool run_under_wine(const std::string& program, std::string command,
                    const std::function<bool()>& done) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::string file = "Z:" + program;
  for (char& c : file) c = c == '/' ? '\\' : c;
  if (!CreateProcessA(file.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) Sleep(20);
  return done();
}

// Under Wine, a link of the Unix file system beneath, made by its own ln.
// Wine shows it as a reparse point.
bool make_unix_link(const std::string& name, const std::string& target) {
  return run_under_wine("/bin/ln", "ln -s " + target + " " + name,
                        [&] { return is_reparse_point(name); });
}

// Removes a folder and all in it; a link goes as a name, and what it
// points to stays.
void remove_all(const std::string& folder) {
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      std::string path = folder + "\\" + name;
      DWORD attributes = entry.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        remove_all(path);
      } else if (!DeleteFileA(path.c_str())) {
        RemoveDirectoryA(path.c_str());
      }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryA(folder.c_str());
}

class WindowsNight : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, here);
    start_ = here;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    board_ = std::string(temp) + "kestiv-night-" + std::to_string(GetCurrentProcessId()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(CreateDirectoryA(board_.c_str(), nullptr));
    std::string why;
    night_.emplace();
    ASSERT_TRUE(night_->enter_board(board_, &why)) << why;
  }

  void TearDown() override {
    // The night lets go of its folders first.
    night_.reset();
    SetCurrentDirectoryA(start_.c_str());
    remove_all(board_);
  }

  // A node's folder with its log.
  void make_node(const std::string& name, const std::string& log) {
    ASSERT_TRUE(CreateDirectoryA(name.c_str(), nullptr));
    put(name + "/ACTIVITY.LOG", log);
  }

  std::string read_all(const std::string& name) {
    int handle = -1;
    std::string why, data;
    if (!night_->open(name, false, handle, &why, nullptr)) return "(not opened: " + why + ")";
    EXPECT_TRUE(night_->read(handle, 0, 1 << 20, data, &why)) << why;
    EXPECT_TRUE(night_->close(handle, &why)) << why;
    return data;
  }

  std::string start_, board_;
  std::optional<WindowsNightSystem> night_;
};

TEST_F(WindowsNight, FilesInHeldNodesAreOpenedMadeAndMovedBesideTheStagingFolder) {
  make_node("node1", "node one's line\r\n");
  make_node("node2", "node two's line\r\n");
  std::string why;
  ASSERT_TRUE(night_->make_directory("KESTIV-NIGHTLY.TMP", &why)) << why;
  ASSERT_TRUE(night_->hold_node("node1", &why)) << why;
  ASSERT_TRUE(night_->hold_node("node2", &why)) << why;
  EXPECT_TRUE(night_->hold_node("node1", &why)) << "one held already stays held";

  EXPECT_EQ(read_all("node1/ACTIVITY.LOG"), "node one's line\r\n");
  EXPECT_EQ(read_all("node2/ACTIVITY.LOG"), "node two's line\r\n");
  FileStatus log;
  ASSERT_TRUE(night_->file_status("node2/ACTIVITY.LOG", log, &why)) << why;
  EXPECT_EQ(log.kind, FileKind::kPlain);
  EXPECT_EQ(log.size, 17u);

  // The steps of a rotation in a node: the log moved, a new one made and
  // put in its place, the names synced.
  ASSERT_TRUE(night_->rename("node1/ACTIVITY.LOG", "node1/ACTIVITY.LOG.0", false, &why)) << why;
  int model = -1;
  ASSERT_TRUE(night_->open("node1/ACTIVITY.LOG.0", false, model, &why, nullptr)) << why;
  ASSERT_TRUE(night_->create_like(model, "node1/KESTIV-NIGHTLY.NEWLOG", &why)) << why;
  ASSERT_TRUE(night_->close(model, &why)) << why;
  ASSERT_TRUE(night_->rename("node1/KESTIV-NIGHTLY.NEWLOG", "node1/ACTIVITY.LOG", false, &why))
      << why;
  EXPECT_TRUE(night_->sync_directory("node1", &why)) << why;
  EXPECT_TRUE(night_->sync_file("node1/ACTIVITY.LOG.0", &why)) << why;
  EXPECT_EQ(contents("node1/ACTIVITY.LOG.0"), "node one's line\r\n");
  EXPECT_EQ(contents("node1/ACTIVITY.LOG"), "");

  // A node's log copied into the staging folder, and a file made there.
  int made = -1;
  ASSERT_TRUE(night_->create("node2/KESTIV-NIGHTLY.NEWLOG", made, &why)) << why;
  ASSERT_TRUE(night_->write(made, "late line\r\n", &why)) << why;
  ASSERT_TRUE(night_->sync(made, &why)) << why;
  ASSERT_TRUE(night_->close(made, &why)) << why;
  ASSERT_TRUE(night_->rename("node2/ACTIVITY.LOG", "KESTIV-NIGHTLY.TMP/ACTIVITY.LOG", false, &why))
      << why;
  EXPECT_EQ(contents("KESTIV-NIGHTLY.TMP/ACTIVITY.LOG"), "node two's line\r\n");
  EXPECT_EQ(contents("node2/KESTIV-NIGHTLY.NEWLOG"), "late line\r\n");
  EXPECT_TRUE(night_->remove("node2/KESTIV-NIGHTLY.NEWLOG", &why)) << why;
  EXPECT_FALSE(exists("node2/KESTIV-NIGHTLY.NEWLOG"));
}

TEST_F(WindowsNight, AHeldNodeCannotBeMovedOrRemovedAndStaysTheOneActedOn) {
  make_node("node1", "the node's own line\r\n");
  std::string why;
  ASSERT_TRUE(night_->hold_node("node1", &why)) << why;
  // Another program's tries, by the system's own calls: refused while the
  // night holds the folder without sharing its deletion.
  EXPECT_FALSE(MoveFileExA("node1", "moved", 0));
  EXPECT_TRUE(GetLastError() == ERROR_SHARING_VIOLATION || GetLastError() == ERROR_ACCESS_DENIED)
      << GetLastError();
  EXPECT_FALSE(RemoveDirectoryA("node1"));
  // A folder of the same name elsewhere, put in its place, would need the
  // name free: it stays the night's.
  ASSERT_TRUE(CreateDirectoryA("planted", nullptr));
  put("planted/ACTIVITY.LOG", "a planted line\r\n");
  EXPECT_FALSE(MoveFileExA("planted", "node1", MOVEFILE_REPLACE_EXISTING));

  EXPECT_EQ(read_all("node1/ACTIVITY.LOG"), "the node's own line\r\n");
  EXPECT_FALSE(exists("moved"));
  int made = -1;
  ASSERT_TRUE(night_->create("node1/KESTIV-NIGHTLY.NEWLOG", made, &why)) << why;
  ASSERT_TRUE(night_->close(made, &why)) << why;
  EXPECT_TRUE(exists("node1/KESTIV-NIGHTLY.NEWLOG"));
  EXPECT_FALSE(exists("planted/KESTIV-NIGHTLY.NEWLOG"));
}

TEST_F(WindowsNight, ANodeThatIsNoFolderOfTheBoardsIsRefusedAndNothingInItIsReached) {
  put("afile", "a file, not a folder\r\n");
  struct Case {
    std::string name;
    std::string refusal;
  };
  const Case cases[] = {
      {"node9", "is missing"},
      {"afile", "is not a directory"},
      {"NUL", "is not a directory"},  // a device's name, in any folder
  };
  std::string why;
  for (const Case& c : cases) {
    EXPECT_FALSE(night_->hold_node(c.name, &why)) << c.name;
    EXPECT_EQ(why, c.refusal) << c.name;
  }
  // Nothing of a refused name is held: a name in it acts on nothing.
  EXPECT_EQ(read_all("afile/ACTIVITY.LOG").substr(0, 13), "(not opened: ");
  // Missing until made; then held.
  make_node("node9", "");
  EXPECT_TRUE(night_->hold_node("node9", &why)) << why;
  for (const char* name : {"", ".", "..", "node1/sub", "C:node1", "..\\node1"}) {
    EXPECT_FALSE(night_->hold_node(name, &why)) << name;
  }
}

TEST_F(WindowsNight, ALinkAtANodesNameIsRefusedHoweverItWasMade) {
  ASSERT_TRUE(CreateDirectoryA("elsewhere", nullptr));
  put("elsewhere/ACTIVITY.LOG", "a line from outside the board\r\n");
  const struct {
    const char* kind;
    bool (*make)(const std::string&, const std::string&);
  } makers[] = {
      {"junction", make_junction},
      {"symbolic link", make_symbolic_link},
      {"link of Wine's file system", make_unix_link},
  };
  int made = 0;
  for (const auto& maker : makers) {
    std::string name = std::string("node") + std::to_string(made + 1);
    if (!maker.make(name, "elsewhere")) continue;  // not to be made here
    ++made;
    std::string why;
    EXPECT_FALSE(night_->hold_node(name, &why)) << maker.kind;
    EXPECT_EQ(why,
              "cannot be entered: it is a junction or a symbolic link, and on Windows no link is "
              "followed at a node's name")
        << maker.kind;
    // Nor is anything reached through it by a name in it.
    EXPECT_EQ(read_all(name + "/ACTIVITY.LOG").substr(0, 13), "(not opened: ") << maker.kind;
    FileStatus status;
    EXPECT_FALSE(night_->file_status(name + "/ACTIVITY.LOG", status, &why)) << maker.kind;
    int handle = -1;
    EXPECT_FALSE(night_->create(name + "/NEW", handle, &why)) << maker.kind;
    EXPECT_FALSE(exists("elsewhere/NEW")) << maker.kind;
    // Wine removes neither name of a Unix link, and goes through it to
    // remove what it points to: its own rm removes it.
    if (maker.make == make_unix_link) {
      run_under_wine("/bin/rm", "rm " + name, [&] { return !is_reparse_point(name); });
    }
  }
  if (made == 0) GTEST_SKIP() << "no link of any kind can be made here";
}

TEST_F(WindowsNight, NamesActOnlyInHeldFoldersAndAnEarlierStagingFolderIsHeldAtFirstUse) {
  // The staging folder an earlier night left: held from the first name in
  // it, so that it cannot be moved while the night reads it.
  ASSERT_TRUE(CreateDirectoryA("KESTIV-NIGHTLY.TMP", nullptr));
  put("KESTIV-NIGHTLY.TMP/KESTIV-NIGHTLY.DONE", "record\r\n");
  make_node("node1", "not held\r\n");
  std::string why;
  EXPECT_EQ(read_all("KESTIV-NIGHTLY.TMP/KESTIV-NIGHTLY.DONE"), "record\r\n");
  EXPECT_FALSE(MoveFileExA("KESTIV-NIGHTLY.TMP", "moved", 0));
  // A folder neither held nor the staging folder is not acted in.
  EXPECT_EQ(read_all("node1/ACTIVITY.LOG").substr(0, 13), "(not opened: ");
  EXPECT_FALSE(night_->rename("node1/ACTIVITY.LOG", "node1/ACTIVITY.LOG.0", false, &why));
  EXPECT_TRUE(exists("node1/ACTIVITY.LOG"));
  ASSERT_TRUE(night_->remove_tree("KESTIV-NIGHTLY.TMP", &why)) << why;
  EXPECT_FALSE(exists("KESTIV-NIGHTLY.TMP"));
  // Nor any name beyond a folder's, or another part of a path or a stream.
  ASSERT_TRUE(night_->hold_node("node1", &why)) << why;
  for (const char* name : {"node1/sub/ACTIVITY.LOG", "node1\\ACTIVITY.LOG",
                           "node1/ACTIVITY.LOG:stream", "C:ACTIVITY.LOG"}) {
    EXPECT_EQ(read_all(name).substr(0, 13), "(not opened: ") << name;
  }
  EXPECT_EQ(read_all("node1/ACTIVITY.LOG"), "not held\r\n");
}

}  // namespace
