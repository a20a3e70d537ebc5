// The system's font files the window borrows: the fallback fonts that give
// characters the embedded subsets lack, and the monospace font. Each platform
// names its own files (font_files_posix.cpp, font_files_win32.cpp) and maps
// them read-only, so a large collection costs only the pages a glyph touches.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace launcher::gui {

// A read-only mapping of a whole file.
class MappedFile {
 public:
  // None when the file is missing, empty or cannot be mapped.
  static std::unique_ptr<MappedFile> open(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const unsigned char> bytes() const { return {data_, size_}; }
  // What stands for the file's contents where reading them all would cost
  // too much (a CJK collection is 20 MB): its path, size and modification
  // time when it was opened.
  const std::string& identity() const { return identity_; }

 private:
  MappedFile(const unsigned char* data, std::size_t size, std::string identity)
      : data_(data), size_(size), identity_(std::move(identity)) {}
  const unsigned char* data_;
  std::size_t size_;
  std::string identity_;
};

struct FallbackFile {
  std::filesystem::path path;
  int face = 0;  // index within a collection
};

// Fallback fonts in the order they are asked: a broad font first, then the
// CJK collections.
std::vector<FallbackFile> fallback_font_files();

std::filesystem::path monospace_font_file();

}  // namespace launcher::gui
