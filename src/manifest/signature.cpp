#include "manifest/signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace launcher::manifest {

namespace {

bool signed_by(std::string_view manifest, const Signature& signature, const PublicKey& key) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 hashes the message itself, so no digest is named and the whole
  // message goes in one call.
  const bool verified = pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                                         reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size()) == 1;
  // A refused signature leaves its reason in the thread's error queue, where
  // the TLS code of a later download on this thread would find it as its own.
  ERR_clear_error();
  return verified;
}

}  // namespace

Result<std::vector<PublicKey>> parse_release_keys(std::string_view text) {
  if (!is_release_key_list(text)) return fail("malformed release key list");
  std::vector<PublicKey> keys;
  while (!text.empty()) {
    PublicKey& key = keys.emplace_back();
    hex_decode(text.substr(0, 64), key);
    text.remove_prefix(std::min<std::size_t>(text.size(), 65));
  }
  return keys;
}

const std::vector<PublicKey>& build_release_keys() {
  // The setting's form is checked when the program is compiled.
  static const std::vector<PublicKey> keys = parse_release_keys(release_key_setting()).value();
  return keys;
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
    if (signed_by(manifest, *signature, key)) return {};
  }
  return fail("manifest signature does not match");
}

}  // namespace launcher::manifest
