// Windows' own font files (the Fonts folder of the Windows folder), mapped
// with a file mapping.
#include <windows.h>

#include <fmt/format.h>

#include "core/utf8.h"
#include "core/win32.h"
#include "gui/theme/font_files.h"

namespace launcher::gui {
namespace {

std::filesystem::path fonts_folder() {
  wchar_t windows[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"C:\\Windows\\Fonts";
  return std::filesystem::path(windows) / L"Fonts";
}

}  // namespace

std::unique_ptr<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return nullptr;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0) return nullptr;
  FILETIME written{};
  if (!GetFileTime(file.get(), nullptr, nullptr, &written)) return nullptr;
  // The view keeps the mapping alive; neither handle is needed after it.
  win32::UniqueHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) return nullptr;
  const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) return nullptr;
  std::string identity = fmt::format("{} {} {}.{}", path_text(path), size.QuadPart, written.dwHighDateTime,
                                     written.dwLowDateTime);
  return std::unique_ptr<MappedFile>(new MappedFile(static_cast<const unsigned char*>(view),
                                                    static_cast<std::size_t>(size.QuadPart), std::move(identity)));
}

MappedFile::~MappedFile() { UnmapViewOfFile(data_); }

// Segoe UI has the Latin, Greek and Cyrillic letters and most punctuation;
// YaHei, Yu Gothic and Malgun Gothic the Chinese, Japanese and Korean ones.
std::vector<FallbackFile> fallback_font_files() {
  const std::filesystem::path fonts = fonts_folder();
  return {{fonts / L"segoeui.ttf", 0},
          {fonts / L"seguisym.ttf", 0},
          {fonts / L"msyh.ttc", 0},
          {fonts / L"YuGothM.ttc", 0},
          {fonts / L"malgun.ttf", 0}};
}

std::filesystem::path monospace_font_file() { return fonts_folder() / L"consola.ttf"; }

}  // namespace launcher::gui
