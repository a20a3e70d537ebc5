#include "manifest/signature.h"

#include <algorithm>
#include <string>

#include "manifest/ed25519.h"

namespace launcher::manifest {

Result<std::vector<PublicKey>> parse_release_keys(std::string_view text) {
  if (!is_release_key_list(text)) return fail("malformed release key list");
  std::vector<PublicKey> keys;
  while (!text.empty()) {
    PublicKey& key = keys.emplace_back();
    hex_decode(text.substr(0, 64), key);
    // Drops a key and its comma, or just the key at the end: 129 characters become 64, then
    // min(64, 65) leaves none.
    text.remove_prefix(std::min<std::size_t>(text.size(), 65));
  }
  return keys;
}

const std::vector<PublicKey>& build_release_keys() {
  // The setting's form is checked when the program is compiled.
  static const std::vector<PublicKey> keys = parse_release_keys(release_key_setting()).value();
  return keys;
}

std::string trusted_keys_text(std::span<const PublicKey> keys) {
  if (keys.empty()) return "no release key";
  std::string text = keys.size() == 1 ? "release key " : "release keys ";
  for (std::size_t i = 0; i < keys.size(); ++i) text += (i == 0 ? "" : ", ") + hex_encode(keys[i]);
  return text;
}

Result<Signature> read_signature(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  Signature signature;
  if (!hex_decode(text, signature)) return fail("manifest signature is malformed");
  return signature;
}

Status verify_manifest_signature(std::string_view manifest, std::string_view signature_text,
                                 std::span<const PublicKey> keys) {
  Result<Signature> signature = read_signature(signature_text);
  if (!signature) return fail(signature.error());
  for (const PublicKey& key : keys) {
    if (ed25519_verify(manifest, *signature, key)) return {};
  }
  return fail("manifest signature does not match");
}

}  // namespace launcher::manifest
