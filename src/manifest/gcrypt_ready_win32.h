// libgcrypt must be told once, before any other call, that the program is
// ready (ed25519_win32.cpp); every Windows file that calls it calls this first.
#pragma once

namespace launcher::manifest {

void ensure_gcrypt_ready();

}  // namespace launcher::manifest
