// `--check DIR|URL`: a published release re-read as players' launchers read
// it, after an upload or a copy: the manifest, every file it names re-hashed
// (fetched from a site as launchers fetch them), the signature, the expiry
// and the news.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"
#include "manifest/signature.h"

namespace release {

// Succeeds when the launcher would take the release in `target`, a folder or
// an http(s) base URL (plain http on loopback only, as launchers allow);
// otherwise one error naming every fault. With `keys`, the signature must be
// one of theirs.
launcher::Status check_release(std::string_view target, const std::vector<launcher::manifest::PublicKey>& keys);

}  // namespace release
