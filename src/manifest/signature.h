// Signed releases. A build may trust one or more Ed25519 release keys; it then
// takes a manifest only together with manifest.json.sig beside it: the
// signature of the manifest's exact bytes by one of those keys, written as
// 128 hexadecimal digits and an optional line feed. TLS only says the bytes
// came from the download server; the signature says they came from whoever
// holds a release key, which is never kept on that server.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/hex.h"

namespace launcher::manifest {

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// Largest manifest.json.sig read; a real one is 129 bytes.
inline constexpr std::size_t SIGNATURE_LIMIT = 4096;

// The form of the DUNMARROW_RELEASE_KEY build setting: empty, or public keys
// of 64 hexadecimal digits separated by commas.
constexpr bool is_release_key_list(std::string_view text) {
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view key = text.substr(0, comma);
    if (key.size() != 64 || !is_hex(key)) return false;
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
    if (text.empty()) return false;  // a trailing comma
  }
  return true;
}

// The keys of a list in the build setting's form, or "malformed release key list".
Result<std::vector<PublicKey>> parse_release_keys(std::string_view text);

// The DUNMARROW_RELEASE_KEY setting the program was built with, as configured.
std::string_view release_key_setting();
// Its keys; none for a build that takes unsigned manifests.
const std::vector<PublicKey>& build_release_keys();

// "release key HEX", "release keys HEX, HEX" or "no release key": which
// keys a launcher trusts, as its start-up log line says it.
std::string trusted_keys_text(std::span<const PublicKey> keys);

// The content of manifest.json.sig: exactly 128 hexadecimal digits, optionally
// followed by one line feed; anything else is "manifest signature is malformed".
Result<Signature> read_signature(std::string_view text);

// Succeeds when `signature_text` holds a signature of exactly `manifest` by one
// of `keys`; otherwise "manifest signature is malformed" or "manifest
// signature does not match" (always so when `keys` is empty).
Status verify_manifest_signature(std::string_view manifest, std::string_view signature_text,
                                 std::span<const PublicKey> keys);

}  // namespace launcher::manifest
