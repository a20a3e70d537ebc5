#include "manifest/release_signing.h"

namespace launcher::manifest {

bool is_encrypted_pem(std::string_view pem) { return pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != pem.npos; }

}  // namespace launcher::manifest
