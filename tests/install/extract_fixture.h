// The archive extraction tests' fixture: an archive of either release form
// built in a temp root beside the folder it is extracted into.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install/archive.h"
#include "install/recording_reporter.h"
#include "support/archive_builder.h"
#include "support/temp_dir.h"

namespace launcher::install {

enum class Form { zip, tar };
inline const char* platform_of(Form form) { return form == Form::zip ? "windows" : "linux"; }

// One temp root holding the archive and a "dest" folder, so a test can check
// that nothing appeared anywhere but inside the destination.
struct Fixture {
  test::TempDir dir;
  std::filesystem::path archive;
  std::filesystem::path dest = dir / "dest";
  test::RecordingReporter reporter;

  explicit Fixture(Form form) : archive(dir / (form == Form::zip ? "game.zip" : "game.tar.gz")) {
    std::filesystem::create_directory(dest);
  }
  Result<std::vector<FileEntry>> extract(Form form) {
    return extract_archive(archive, dest, platform_of(form), reporter);
  }
  // Everything in the temp root apart from the archive and the destination folder.
  std::vector<std::string> outside() const {
    std::vector<std::string> out;
    for (const std::string& p : test::list_tree(dir.path())) {
      if (p != archive.filename().string() && p != "dest" && !p.starts_with("dest/")) out.push_back(p);
    }
    return out;
  }
};

inline void build(Form form, const std::filesystem::path& path, const std::vector<test::ArchiveEntry>& entries) {
  if (form == Form::zip) {
    test::write_zip(path, entries);
    return;
  }
#ifdef _WIN32
  ADD_FAILURE() << "the Windows build neither reads nor writes tar.gz";
#else
  test::write_tar_gz(path, entries);
#endif
}

// The release forms this build reads: a Windows build reads its own, ZIP.
inline std::vector<Form> forms_read() {
#ifdef _WIN32
  return {Form::zip};
#else
  return {Form::zip, Form::tar};
#endif
}

}  // namespace launcher::install
