// `--check DIR`: a published release folder re-read as players' launchers
// read it, after an upload or a copy: the manifest, every file it names
// re-hashed, the signature and the news.
#pragma once

#include <filesystem>
#include <vector>

#include "core/error.h"
#include "manifest/signature.h"

namespace release {

// Succeeds when the launcher would take the release in `folder`; otherwise
// one error naming every fault. With `keys`, the signature must be one of
// theirs.
launcher::Status check_release(const std::filesystem::path& folder,
                               const std::vector<launcher::manifest::PublicKey>& keys);

}  // namespace release
