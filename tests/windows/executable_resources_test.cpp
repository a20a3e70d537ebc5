// DunmarrowLauncher.exe seen from outside, as Windows reads it: the header's
// subsystem, and the manifest, version and icon resources through the
// resource and version calls, with the file loaded as data (nothing of it
// runs).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "core/build_config.h"

namespace launcher {
namespace {

// Owns the loaded file for the length of one test. The handle is null when loading fails, so each
// test checks it before use.
struct Module {
  HMODULE handle = LoadLibraryExW(LAUNCHER_EXE, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ~Module() {
    if (handle != nullptr) FreeLibrary(handle);
  }
};

// `type` is one of the RT_ numbers (MAKEINTRESOURCE values of this build's narrow flavour).
std::string resource_bytes(HMODULE module, LPCSTR type, WORD id) {
  // The narrow RT_ constants are small integers dressed up as char pointers. Casting back to the
  // number and wrapping it again gives the wide call the pointer type it expects.
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(reinterpret_cast<ULONG_PTR>(type)));
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const char* data = static_cast<const char*>(LockResource(loaded));
  // The bytes are copied with their exact size, so zeros inside binary data survive and the string
  // stays valid after the module is freed. An empty string stands for a resource that was not
  // found, which callers check.
  return data == nullptr ? std::string() : std::string(data, SizeofResource(module, found));
}

TEST(LauncherExecutable, IsAGuiProgram) {
  Module module;
  ASSERT_NE(module.handle, nullptr) << GetLastError();
  // A module loaded as an image resource is mapped as an image, flag bits aside.
  const auto* base = reinterpret_cast<const unsigned char*>(reinterpret_cast<std::uintptr_t>(module.handle) & ~3ull);
  // The headers are followed as in any PE image: the DOS header sits at the base and its e_lfanew
  // gives the offset of the NT headers. Each signature is asserted before the fields behind it are
  // trusted.
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST(LauncherExecutable, ManifestAsksForTheLauncherBehaviour) {
  Module module;
  ASSERT_NE(module.handle, nullptr) << GetLastError();
  const std::string manifest = resource_bytes(module.handle, RT_MANIFEST, 1);
  ASSERT_FALSE(manifest.empty());
  // These are searched as exact text, so a manifest that means the same but differs in spacing or
  // attribute order fails.
  for (const char* wanted : {
           R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
           R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",  // Windows 10 and 11
           R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>)",
           R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
           R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
       }) {
    EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted << "\nis missing from\n" << manifest;
  }
  const std::string identity = "name=\"Dunmarrow.Launcher\" version=\"" + std::to_string(LAUNCHER_VERSION) + ".0.0.0\"";
  EXPECT_NE(manifest.find(identity), std::string::npos) << manifest;
}

TEST(LauncherExecutable, VersionResourceReadsTheLauncherVersion) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(LAUNCHER_EXE, &ignored);
  ASSERT_GT(size, 0u) << GetLastError();
  // VerQueryValueW returns pointers into this buffer and copies nothing, so `info` must outlive
  // `fixed` and `text`.
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(LAUNCHER_EXE, 0, size, info.data())) << GetLastError();

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // MAKELONG takes the low word first, so the launcher version goes into the high word as the
  // major number. Version 12 gives 0x000C0000, read as 12.0, and the low half of the file version
  // below adds the remaining .0.0.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, LAUNCHER_VERSION));
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, LAUNCHER_VERSION));

  wchar_t* text = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\FileVersion", reinterpret_cast<void**>(&text),
                             &length));
  EXPECT_EQ(std::wstring(text), std::to_wstring(LAUNCHER_VERSION) + L".0.0.0");
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\OriginalFilename",
                             reinterpret_cast<void**>(&text), &length));
  EXPECT_EQ(std::wstring(text), L"DunmarrowLauncher.exe");
}

TEST(LauncherExecutable, IconIsTheWindowIconAt256Pixels) {
  Module module;
  ASSERT_NE(module.handle, nullptr) << GetLastError();
  // The group is only a directory of the sizes on offer. The lookup below picks an entry and
  // returns the id under which the image itself is stored as a separate RT_ICON resource.
  std::string group = resource_bytes(module.handle, RT_GROUP_ICON, 1);
  ASSERT_FALSE(group.empty());
  // The system's own choice of image from the group, as Explorer makes it.
  const int id = LookupIconIdFromDirectoryEx(reinterpret_cast<PBYTE>(group.data()), TRUE, 256, 256, LR_DEFAULTCOLOR);
  ASSERT_NE(id, 0) << GetLastError();
  std::string image = resource_bytes(module.handle, RT_ICON, static_cast<WORD>(id));
  ASSERT_GT(image.size(), 8u);
  // The eight bytes every PNG file starts with, so the large image must be stored as PNG and not
  // as a bitmap. The length is given explicitly to make the comparison cover exactly these bytes.
  EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  HICON icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(image.data()), static_cast<DWORD>(image.size()), TRUE,
                                        0x00030000, 256, 256, LR_DEFAULTCOLOR);
  ASSERT_NE(icon, nullptr) << GetLastError();
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  // The size is read from the colour bitmap of the icon that Windows built, so the image must
  // decode as well as be present.
  GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 256);
  EXPECT_EQ(bitmap.bmHeight, 256);
  // GetIconInfo hands out new copies of both bitmaps, which the caller must delete separately from
  // the icon.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

}  // namespace
}  // namespace launcher
