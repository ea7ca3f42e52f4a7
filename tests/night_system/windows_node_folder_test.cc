/*
 * Feeds windows_node_refusal hand-made observations of a node's name and compares its words with a
 * table, so no link or locked file has to exist on the machine.
 */
#include "night_system/windows_node_folder.h"

#include <gtest/gtest.h>

#include "host/windows_failures.h"

namespace {

constexpr std::uint32_t kFolder = kWinAttributeDirectory;
// A junction carries the directory bit too, so that bit alone does not make a name acceptable.
constexpr std::uint32_t kJunction = kWinAttributeDirectory | kWinAttributeReparsePoint;
constexpr std::uint32_t kFile = 0x20;  // FILE_ATTRIBUTE_ARCHIVE
// Compared whole: a change to the wording must be made here and in windows_night_system_test.cc.
const char kLinkWords[] =
    "cannot be entered: it is a junction or a symbolic link, and on Windows no link is followed "
    "at a node's name";

// An empty refusal means the node is accepted; `what` only labels a failure.
struct Case {
  const char* what;
  WindowsNodeSeen seen;
  const char* refusal;
};

// A reparse bit in either attribute value outranks the error: access denied with kJunction last
// gives kLinkWords, but with kFolder last the system's own words. Likewise a sharing violation on
// kFile reads "is not a directory".
const Case kCases[] = {
    {"a folder", {0, "", true, kFolder, kFolder}, ""},
    {"nothing at the name", {kWinFileNotFound, "File not found", true}, "is missing"},
    {"a missing folder on the way", {kWinPathNotFound, "Path not found", true}, "is missing"},
    {"a file", {0, "", true, kFile, kFile}, "is not a directory"},
    {"a device's name", {0, "", false, kWinNoAttributes, kWinNoAttributes}, "is not a directory"},
    {"a file another program holds unshared",
     {kWinSharingViolation, "Sharing violation", true, kWinNoAttributes, kFile},
     "is not a directory"},
    {"a folder that may not be opened",
     {kWinAccessDenied, "Access denied", true, kWinNoAttributes, kFolder},
     "cannot be entered: Access denied"},
    {"a folder whose attributes cannot be asked either",
     {kWinAccessDenied, "Access denied", true},
     "cannot be entered: Access denied"},
    {"a junction, opened itself", {0, "", true, kJunction, kJunction}, kLinkWords},
    {"a file's symbolic link", {0, "", true, kFile | kWinAttributeReparsePoint, kFile}, kLinkWords},
    // Wine opens through a link of the file system beneath it: only the
    // name's attributes say what it is.
    {"a link that the open went through", {0, "", true, kFolder, kJunction}, kLinkWords},
    {"a link that may not be opened",
     {kWinAccessDenied, "Access denied", true, kWinNoAttributes, kJunction},
     kLinkWords},
};

TEST(WindowsNodeFolder, HoldsAFolderAloneAndSaysWhyOfTheRest) {
  for (const Case& c : kCases) {
    EXPECT_EQ(windows_node_refusal(c.seen), c.refusal) << c.what;
  }
}

}  // namespace
