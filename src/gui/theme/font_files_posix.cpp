// Debian's font files, mapped with mmap.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/utf8.h"
#include "gui/theme/font_files.h"

namespace launcher::gui {

// Maps a font file read-only for as long as its MappedFile lives, and names the fixed paths where
// the fallback and monospace fonts are looked for; a file that cannot be opened gives null.
std::unique_ptr<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  void* data = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  // Still MAP_FAILED when fstat failed or the file is empty. A successful mapping outlives the
  // closed descriptor.
  if (data == MAP_FAILED) return nullptr;
  // Nanoseconds are padded to nine digits: 7 s and 5 ns give 7.000000005.
  std::string identity = fmt::format("{} {} {}.{:09}", path_text(path), st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return std::unique_ptr<MappedFile>(new MappedFile(static_cast<const unsigned char*>(data),
                                                    static_cast<std::size_t>(st.st_size), std::move(identity)));
}

MappedFile::~MappedFile() { ::munmap(const_cast<unsigned char*>(data_), size_); }

std::vector<FallbackFile> fallback_font_files() {
  return {{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0},
          {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", 0},
          {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0}};
}

std::filesystem::path monospace_font_file() { return "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"; }

}  // namespace launcher::gui
