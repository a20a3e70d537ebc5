/*
 * Fills a temporary file, flushes it and moves it over the target; a failure after creation
 * deletes it and returns the failed step's error.
 */
#include "install/files.h"

#include "core/atomic_file.h"

namespace launcher::install {

Status write_file_durably(const std::filesystem::path& path, std::string_view contents) {
  // The target's own folder keeps the replacement within one file system.
  auto temp = create_temp_file(path.parent_path());
  if (!temp) return fail(temp.error());
  const auto discard = [&](const Error& error) -> Status {
    temp->fd.reset();
    (void)remove_file(temp->path);
    return fail(error);
  };
  if (auto s = write_all(temp->fd.get(), contents); !s) return discard(s.error());
  // Flushed before the replacement, so `path` never names contents still unwritten to disk.
  if (auto s = flush_and_close(std::move(temp->fd)); !s) return discard(s.error());
  if (auto s = replace_file(temp->path, path); !s) return discard(s.error());
  return {};
}

}  // namespace launcher::install
