// Release keys: making one, and reading one to sign with.
#pragma once

#include <filesystem>
#include <optional>

#include "core/error.h"
#include "manifest/release_signing.h"

namespace release {

// The key in `file`; an encrypted one is opened with the first line of
// `pass_file`, or asks on the terminal when there is one.
launcher::Result<launcher::manifest::SigningKey> read_signing_key(
    const std::filesystem::path& file, const std::optional<std::filesystem::path>& pass_file);

// Writes a new key pair: the private key to `private_file` (readable only by
// its owner), the public key to `private_file`.pub. Neither is ever replaced.
launcher::Status make_key(const std::filesystem::path& private_file);

}  // namespace release
