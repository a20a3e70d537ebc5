// The progress sink handed to downloads, extraction, installation,
// verification and self-update. Called only from the thread doing the work.
#pragma once

#include <cstdint>

namespace launcher {

enum class TaskPhase : std::uint8_t {
  none = 0,
  downloading = 1,
  verifying = 2,
  installing = 3,
  removing = 4,
  starting = 5,  // restarting, for the launcher
};

// What a download fetches, which its wording says: the release's whole
// archive, or only the chunks an update by chunks lacks ("Downloading 3.2 MB
// of changes…").
enum class DownloadKind : std::uint8_t { archive, changes };

class ProgressReporter {
 public:
  virtual ~ProgressReporter() = default;
  virtual void set_phase(TaskPhase phase) = 0;
  virtual void progress(std::uint64_t done, std::uint64_t total) = 0;
  // Says, after set_phase(downloading), what this download fetches; a new
  // phase is the archive's again. A reporter whose wording is the same for
  // both keeps this default.
  virtual void set_download_kind(DownloadKind kind) { (void)kind; }
  // Whether the work should stop at its next check.
  virtual bool is_cancelled() const = 0;
};

}  // namespace launcher
