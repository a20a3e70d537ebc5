// Installing a release: download the platform's archive, unpack it into a
// staging folder, move it into place and switch the pointer.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/progress.h"
#include "download/download.h"
#include "install/layout.h"
#include "manifest/endpoints.h"
#include "manifest/manifest.h"
#include "manifest/servers.h"

namespace launcher::install {

struct ChunkUpdates;

// Transfer settings handed to the download; tests shorten them.
struct TransferOptions {
  download::RetryPolicy retry;
  manifest::FetchTimeouts timeouts;
  // How a release is staged from an installed version's chunks instead of its
  // whole archive, when the manifest names a chunk index; none: archives only.
  const ChunkUpdates* chunks = nullptr;
};

// A release unpacked into root/versions/.staging-XXXXXX/contents. The staging
// folder is deleted with everything in it when the record goes.
class StagedRelease {
 public:
  StagedRelease(std::filesystem::path staging, std::filesystem::path archive);
  ~StagedRelease();
  StagedRelease(StagedRelease&& other) noexcept;
  StagedRelease& operator=(StagedRelease&&) = delete;
  StagedRelease(const StagedRelease&) = delete;
  StagedRelease& operator=(const StagedRelease&) = delete;

  const std::filesystem::path& staging() const { return staging_; }
  std::filesystem::path contents() const { return staging_ / "contents"; }
  // The downloaded archive in root/downloads.
  const std::filesystem::path& archive() const { return archive_; }

 private:
  std::filesystem::path staging_;  // empty once moved from
  std::filesystem::path archive_;
};

// Updating by chunks, which the delta module gives (delta::chunk_updates()):
// the install module only decides when to try it and falls back to the
// archive when it fails.
struct ChunkUpdates {
  // Stages the release `version` whose chunk index has the root `index` from
  // the installed version `in_use`; an error sends the caller to the archive,
  // but for a cancel and a drive without room for it (Error::no_room).
  std::function<Result<StagedRelease>(const std::filesystem::path& root, const manifest::Servers& servers,
                                      const manifest::DocumentDigest& index, std::string_view version,
                                      std::string_view in_use,
                                      ProgressReporter& reporter, const TransferOptions& options)>
      stage;
  // Stages the installed version `version` again for a repair: its sound
  // files kept, its missing and changed ones rebuilt from chunks.
  std::function<Result<StagedRelease>(const std::filesystem::path& root, const manifest::Servers& servers,
                                      const manifest::DocumentDigest& index, std::string_view version,
                                      ProgressReporter& reporter, const TransferOptions& options)>
      repair;
  // Keeps the index beside a release staged from its archive, so the next update can go by chunks.
  std::function<Status(const std::filesystem::path& contents, const manifest::Servers& servers,
                       const manifest::DocumentDigest& index, const TransferOptions& options)>
      keep_index;
  // Deletes the chunks kept for a resume once a version is placed.
  std::function<void(const std::filesystem::path& root)> drop_fetched;
};

// Downloads `artifact` into root/downloads (resuming a partial file, from the
// first of `servers` that delivers it), unpacks
// it into a new staging folder and writes its file list there.
Result<StagedRelease> stage_release(const std::filesystem::path& root, const manifest::Servers& servers,
                                    const manifest::Artifact& artifact, ProgressReporter& reporter,
                                    const TransferOptions& options = {});

// Makes the manifest's version current: downloads and places it unless it is
// already usable, then writes the pointer with `previous`.
Result<Pointer> install_release(const std::filesystem::path& root, const manifest::Servers& servers,
                                const manifest::Manifest& manifest, const std::optional<std::string>& previous,
                                ProgressReporter& reporter, const TransferOptions& options = {});

// Downloads and places the manifest's version again over the existing copy;
// the pointer is left alone.
Status reinstall_release(const std::filesystem::path& root, const manifest::Servers& servers,
                         const manifest::Manifest& manifest, ProgressReporter& reporter,
                         const TransferOptions& options = {});

}  // namespace launcher::install
