// The long form of paths and what a directory entry is, in the Win32 layer.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "core/win32.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// The compiler refuses a long path where std::filesystem takes a path.
static_assert(!std::is_convertible_v<win32::LongPath, fs::path>);
// Convertibility covers only implicit conversions; this also rules out an explicit
// fs::path(long_path), so a cast cannot slip one through.
static_assert(!std::is_constructible_v<fs::path, win32::LongPath>);
// In the other direction a plain path has to go through win32::long_path, which resolves it; it
// cannot be passed as a LongPath by accident.
static_assert(!std::is_convertible_v<fs::path, win32::LongPath>);
static_assert(!std::is_convertible_v<win32::LongPath, std::wstring>);

// Results are compared as whole strings, so a kept trailing slash or a doubled separator fails
// too. In C:\Games\.\old\..\Dunmarrow the "." is dropped and ".." takes "old" away. A ".." at the
// root has nothing to remove, and for a network path the root is \\server\share\, so two of them
// after Games stop there.
TEST(Win32LongPath, TheStartIsResolvedAndEveryNameKeptAsItIs) {
  struct Case {
    std::wstring given;
    std::wstring expected;
  };
  for (const Case& c : std::vector<Case>{
           {LR"(C:\Games\Dunmarrow)", LR"(\\?\C:\Games\Dunmarrow)"},
           {L"C:/Games/Dunmarrow/", LR"(\\?\C:\Games\Dunmarrow)"},
           {LR"(C:\Games\.\old\..\Dunmarrow)", LR"(\\?\C:\Games\Dunmarrow)"},
           {LR"(C:\Games\\Dunmarrow)", LR"(\\?\C:\Games\Dunmarrow)"},
           {LR"(C:\)", LR"(\\?\C:\)"},
           {LR"(C:\..\..)", LR"(\\?\C:\)"},
           {LR"(\\server\share\Games)", LR"(\\?\UNC\server\share\Games)"},
           {LR"(\\server\share\Games\..\..)", LR"(\\?\UNC\server\share\)"},
           {LR"(\\?\C:\already\long)", LR"(\\?\C:\already\long)"},
           // Device names, and the spaces and dots GetFullPathNameW would
           // take off, stay part of the name.
           {LR"(C:\Games\CON)", LR"(\\?\C:\Games\CON)"},
           {LR"(C:\Games\nul .txt)", LR"(\\?\C:\Games\nul .txt)"},
           {LR"(C:\Games\COM1\LPT1)", LR"(\\?\C:\Games\COM1\LPT1)"},
           {LR"(C:\Games\CONOUT$)", LR"(\\?\C:\Games\CONOUT$)"},
       }) {
    EXPECT_EQ(win32::long_path(c.given).wide(), c.expected) << fs::path(c.given);
  }
}

// Expected values are built from the current folder, which must lie below a drive's root: a root
// already ends in a backslash, and the joins here add one.
TEST(Win32LongPath, ARelativePathStartsAtTheCurrentFolder) {
  const std::wstring here = win32::long_path(fs::current_path()).wide();
  ASSERT_TRUE(here.starts_with(LR"(\\?\)")) << fs::path(here);
  EXPECT_EQ(win32::long_path(LR"(game\CON)").wide(), here + LR"(\game\CON)");
  EXPECT_EQ(win32::long_path(LR"(.\game\..\logs)").wide(), here + LR"(\logs)");
  // Four characters of prefix and three of drive make 7. The backslash is included, so "games" is
  // appended without one.
  const std::wstring drive = here.substr(0, 7);  // \\?\X:\ of the current folder
  EXPECT_EQ(win32::long_path(LR"(\games)").wide(), drive + L"games");
}

TEST(Win32LongPath, ParentsStopAtTheRootAndTextHasNoPrefix) {
  win32::LongPath path = win32::long_path(LR"(C:\a\b)");
  std::vector<std::wstring> parents;
  // The path itself is not listed, and the empty result at the root ends the loop: C:\a\b gives
  // C:\a, then C:\, then nothing.
  for (auto parent = path.parent(); parent; parent = parent->parent()) parents.push_back(parent->wide());
  // The extra parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(parents, (std::vector<std::wstring>{LR"(\\?\C:\a)", LR"(\\?\C:\)"}));

  parents.clear();
  path = win32::long_path(LR"(\\server\share\a)");
  for (auto parent = path.parent(); parent; parent = parent->parent()) parents.push_back(parent->wide());
  // The share is the root here, so neither \\server nor the UNC part ever appears as a parent.
  EXPECT_EQ(parents, (std::vector<std::wstring>{LR"(\\?\UNC\server\share\)"}));

  EXPECT_EQ((win32::long_path(LR"(C:\a)") / L"nul .txt").wide(), LR"(\\?\C:\a\nul .txt)");
  // A root brings its own backslash, so joining must not add a second.
  EXPECT_EQ((win32::long_path(LR"(C:\)") / L"a").wide(), LR"(\\?\C:\a)");
  EXPECT_EQ(win32::path_text(win32::long_path(LR"(C:\Games\Dunmarrow)")), R"(C:\Games\Dunmarrow)");
  // Dropping the prefix alone would leave UNC\server; the network form needs its two leading
  // backslashes back.
  EXPECT_EQ(win32::path_text(win32::long_path(LR"(\\server\share\Games)")), R"(\\server\share\Games)");
}

// Only a name surrogate (a link, a junction, a mount point) stands for
// another name; a folder whose data the system keeps elsewhere is a folder.
TEST(Win32EntryKind, OnlyNameSurrogatesAreLinks) {
  constexpr DWORD reparse = FILE_ATTRIBUTE_REPARSE_POINT;
  constexpr DWORD folder = FILE_ATTRIBUTE_DIRECTORY;
  constexpr DWORD recall_on_data_access = 0x00400000;  // FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS
  struct Case {
    std::string what;
    DWORD attributes;
    DWORD tag;
    bool link;
    // True only for a directory that is not a link, so a symbolic link to a folder has the
    // directory attribute and still expects false.
    bool real_folder;
  };
  for (const Case& c : std::vector<Case>{
           {"a symbolic link to a file", reparse | FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK, true, false},
           {"a symbolic link to a folder", reparse | folder, IO_REPARSE_TAG_SYMLINK, true, false},
           {"a junction or mount point", reparse | folder, IO_REPARSE_TAG_MOUNT_POINT, true, false},
           {"a OneDrive placeholder folder", reparse | folder | recall_on_data_access,
            IO_REPARSE_TAG_CLOUD_3, false, true},
           {"a cloud files placeholder file", reparse | FILE_ATTRIBUTE_OFFLINE, IO_REPARSE_TAG_CLOUD, false, false},
           {"a deduplicated file", reparse | FILE_ATTRIBUTE_SPARSE_FILE, IO_REPARSE_TAG_DEDUP, false, false},
           {"a folder under a deduplication tag", reparse | folder, IO_REPARSE_TAG_DEDUP, false, true},
           {"an app execution alias", reparse, IO_REPARSE_TAG_APPEXECLINK, false, false},
           {"a plain folder", folder, 0, false, true},
           {"a plain file", FILE_ATTRIBUTE_ARCHIVE, 0, false, false},
           // Without the attribute the listing's tag field means nothing.
           {"a plain folder with a stale tag field", folder, IO_REPARSE_TAG_SYMLINK, false, true},
       }) {
    // Windows marks name surrogates with bit 0x20000000 of the tag: the symbolic link tag
    // 0xA000000C has it, the deduplication tag 0x80000013 does not.
    EXPECT_EQ(win32::is_name_surrogate(c.attributes, c.tag), c.link) << c.what;
    WIN32_FIND_DATAW found{};
    found.dwFileAttributes = c.attributes;
    // A directory listing delivers the reparse tag in this field, so the entry is filled as
    // FindFirstFileW would fill it.
    found.dwReserved0 = c.tag;
    const win32::EntryKind kind = win32::entry_kind(found);
    EXPECT_EQ(kind.link, c.link) << c.what;
    EXPECT_EQ(kind.real_folder(), c.real_folder) << c.what;
    // folder() follows the directory attribute alone, so it holds for a junction where
    // real_folder() does not.
    EXPECT_EQ(kind.folder(), (c.attributes & folder) != 0) << c.what;
  }
}

}  // namespace
}  // namespace launcher
