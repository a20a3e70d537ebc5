// Resumable, verified download of one artifact into a partial file.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/progress.h"
#include "manifest/http_client.h"
#include "manifest/manifest.h"
#include "manifest/servers.h"

namespace launcher::download {

// folder / "{file}.{first 16 digest characters, lower case}.part": the name
// carries the digest so a partial file of an older release is never resumed.
std::filesystem::path partial_path(const std::filesystem::path& folder, const manifest::Artifact& artifact);
// Whether `name` has the form partial_path gives: a file name, a dot, 16
// lower-case hexadecimal digits and ".part". Clean-ups delete nothing else,
// since the install root may be a folder that holds the player's own files.
bool is_partial_name(std::string_view name);

// Pauses before retries 1 to 5; tests shorten them.
struct RetryPolicy {
  // Network errors in a row, without progress, that are retried; the next
  // one gives up.
  int max_retries = 5;
  std::vector<std::chrono::milliseconds> pauses{std::chrono::seconds(1), std::chrono::seconds(2),
                                                std::chrono::seconds(4), std::chrono::seconds(8),
                                                std::chrono::seconds(16)};
  std::chrono::milliseconds cancel_poll{50};
};

// Downloads `url` into `partial` (resuming what is there), checks the size and
// SHA-256 of `artifact`, and leaves the complete file at `partial` on success.
Status download_artifact(const manifest::HttpClient& client, std::string_view url,
                         const std::filesystem::path& partial, const manifest::Artifact& artifact,
                         ProgressReporter& reporter, const RetryPolicy& retry = {});

// download_artifact from each usable server in turn, until one delivers the
// file: a server that cannot be reached, times out, answers 5xx or sends bytes
// whose digest does not match (the digest comes from the signed manifest, so
// any server may serve the file) is marked failed and the next one resumes the
// partial file. Every server but the last gives up at its first network error,
// so a server that is down costs no retry pauses; the last one keeps all its
// retries. The log names the server each file came from.
Status download_from_servers(const manifest::Servers& servers, const std::filesystem::path& partial,
                             const manifest::Artifact& artifact, ProgressReporter& reporter,
                             const RetryPolicy& retry = {}, const manifest::FetchTimeouts& timeouts = {});

// Deletes every partial file of `folder` (see is_partial_name) not listed in
// `keep`, logging each, and goes on past failures, which are logged too; the
// first is returned. A folder that cannot be listed is passed over.
Status remove_stale_partials(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& keep);

}  // namespace launcher::download
