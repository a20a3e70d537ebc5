// The Start Menu and desktop shortcuts as the shell reads them back: a .lnk
// written by the launcher, loaded by the shell's own link object, names the
// launcher, its folder as the working folder, and arguments that split back
// into exactly the ones given, whatever spaces, quotes and backslashes they hold.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/win32.h"
#include "shortcuts/shell_link.h"
#include "support/temp_dir.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

struct ReadBack {
  std::wstring target, arguments, folder, description;
};

ReadBack read_shortcut(const fs::path& file) {
  ReadBack out;
  EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  IShellLinkW* link = nullptr;
  EXPECT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                         reinterpret_cast<void**>(&link))));
  IPersistFile* persist = nullptr;
  EXPECT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))));
  EXPECT_TRUE(SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) << file;
  std::vector<wchar_t> buffer(4096);
  const int n = static_cast<int>(buffer.size());
  if (SUCCEEDED(link->GetPath(buffer.data(), n, nullptr, SLGP_RAWPATH))) out.target = buffer.data();
  if (SUCCEEDED(link->GetArguments(buffer.data(), n))) out.arguments = buffer.data();
  if (SUCCEEDED(link->GetWorkingDirectory(buffer.data(), n))) out.folder = buffer.data();
  if (SUCCEEDED(link->GetDescription(buffer.data(), n))) out.description = buffer.data();
  persist->Release();
  link->Release();
  CoUninitialize();
  return out;
}

// The arguments as the started program would see them.
std::vector<std::string> split(const std::wstring& arguments) {
  int count = 0;
  // CommandLineToArgvW takes the first word as the program, by its own rules.
  const std::wstring line = L"program.exe " + arguments;
  wchar_t** words = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(win32::narrow(words[i]));
  LocalFree(words);
  return out;
}

TEST(Win32Shortcuts, TheShellReadsBackTheLauncherItsFolderAndItsArguments) {
  test::TempDir dir;
  const fs::path root = dir / "Dun Marrow root";
  const fs::path launcher = root / "DunmarrowLauncher.exe";
  test::write_file(launcher, "stand-in");
  const std::vector<std::vector<std::string>> argument_lists = {
      {},
      {"--install-dir", (dir / "Dun Marrow root").string()},
      {"--install-dir", R"(C:\Games\trailing\)", R"(say "hi")", "", "tab\there", "żółć"},
  };
  const fs::path shortcut = dir / "Start Menu" / "Programs" / "DunMarrow.lnk";
  for (const auto& arguments : argument_lists) {
    // Written over the one before, into a folder made when missing.
    ASSERT_TRUE(shortcuts::write_shortcut(shortcut, launcher, arguments));
    const ReadBack link = read_shortcut(shortcut);
    EXPECT_TRUE(fs::equivalent(link.target, launcher)) << win32::narrow(link.target);
    EXPECT_TRUE(fs::equivalent(link.folder, root)) << win32::narrow(link.folder);
    EXPECT_EQ(win32::narrow(link.description), shortcuts::SHORTCUT_DESCRIPTION);
    EXPECT_EQ(split(link.arguments), arguments) << win32::narrow(link.arguments);
  }
  // Nothing left beside it from writing it.
  EXPECT_EQ(std::distance(fs::directory_iterator(shortcut.parent_path()), fs::directory_iterator()), 1);
}

TEST(Win32Shortcuts, TheKnownFoldersAreThePlayersOwn) {
  for (shortcuts::KnownFolder folder : {shortcuts::KnownFolder::start_menu, shortcuts::KnownFolder::desktop}) {
    const Result<fs::path> path = shortcuts::known_folder(folder);
    ASSERT_TRUE(path) << path.error().chain_text();
    EXPECT_TRUE(path->is_absolute());
  }
  EXPECT_TRUE(shortcuts::known_folder(shortcuts::KnownFolder::start_menu)->string().ends_with("Programs"));
}

}  // namespace
}  // namespace launcher
