// Ed25519 signature checking from the platform's crypto library: OpenSSL on
// Linux (ed25519_posix.cpp), libgcrypt on Windows (ed25519_win32.cpp).
#pragma once

#include <string_view>

#include "manifest/signature.h"

namespace launcher::manifest {

// Whether `signature` is a valid Ed25519 signature of exactly `message` by
// `key`. Malformed keys and signatures are simply not valid.
bool ed25519_verify(std::string_view message, const Signature& signature, const PublicKey& key);

}  // namespace launcher::manifest
