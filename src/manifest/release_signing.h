// The signing half of signed releases, for the release maker and the tests:
// the launcher itself only verifies (manifest/signature.h). OpenSSL signs on
// Linux (release_signing_posix.cpp), libgcrypt on Windows
// (release_signing_win32.cpp); both read and write the same PEM files.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "manifest/signature.h"

namespace launcher::manifest {

// Whether `pem` holds an encrypted PKCS#8 private key (one that needs a pass phrase).
bool is_encrypted_pem(std::string_view pem);

// An Ed25519 private release key.
class SigningKey {
 public:
  struct Material;  // the crypto library's key, defined by each platform's file

  static Result<SigningKey> generate();
  // A PEM private key (PKCS#8, as `private_pem` and `openssl genpkey` write
  // it). An encrypted one is opened with `pass_phrase`, or asks for it on the
  // terminal without one; a pass phrase that does not open it is "wrong pass
  // phrase". The Windows build reads unencrypted keys only and says so.
  static Result<SigningKey> from_pem(std::string_view pem, std::optional<std::string_view> pass_phrase = {});

  // The key as unencrypted PKCS#8 PEM.
  Result<std::string> private_pem() const;
  PublicKey public_key() const;
  // The content of manifest.json.sig for `manifest`: the signature as 128
  // lower-case hexadecimal digits and a line feed.
  Result<std::string> sign(std::string_view manifest) const;

 private:
  explicit SigningKey(std::shared_ptr<const Material> key) : key_(std::move(key)) {}
  std::shared_ptr<const Material> key_;
};

}  // namespace launcher::manifest
