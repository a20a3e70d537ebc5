// dunmarrow-make-release: turns a game folder (or one per platform) into a
// release folder that a download server can publish as it is:
//   OUT/Dunmarrow-Linux.tar.gz and/or OUT/Dunmarrow-Windows.zip  (every entry under "Dunmarrow/")
//   OUT/dunmarrow-launcher-vN and/or OUT/DunmarrowLauncher-vN.exe (only with --launcher-file)
//   OUT/manifest.json                                            (version, date, launcher, archives,
//                                                                 launcher files)
//   OUT/news.json                                                (with --news; kept otherwise)
//   OUT/manifest.json.sig                                        (only with --sign)
//   OUT/chunks/                                                  (the chunk store: every platform's
//                                                                 files in content-named packs, and
//                                                                 the index the manifest names)
//
// `--new-key KEYFILE` instead makes a release key pair for --sign and prints
// the public key in the form the launcher's DUNMARROW_RELEASE_KEY build
// setting takes.
//
// Every option, the game folders (with the launcher's own path rules and
// limits), the news (with the launcher's own reader), the launcher files and
// the key are checked before anything is written; the manifest is checked
// with the launcher's own reader before it is published. Archives are built
// under temporary names and moved into place only after those checks, so a
// run that fails, or is stopped by SIGINT or SIGTERM, leaves the folder as it
// found it.
#include <cstdio>
#include <exception>

#include "manifest/signature.h"
#include "release/check.h"
#include "release/interrupt.h"
#include "release/keys.h"
#include "release/options.h"
#include "release/release.h"
#include "release/system.h"

int main(int argc, char** argv) {
  launcher::Result<release::Options> options = release::parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "dunmarrow-make-release: %s\n(dunmarrow-make-release --help shows the usage)\n",
                 options.error().chain_text().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(release::USAGE.data(), stdout);
    return 0;
  }
  release::catch_interruptions();
  release::use_utf8_text();
  try {
    launcher::Status made =
        options->new_key ? release::make_key(*options->new_key)
        : options->check ? release::check_release(*options->check,
                                                  launcher::manifest::parse_release_keys(options->check_keys).value())
                         : release::make_release(*options);
    if (!made) {
      std::fprintf(stderr, "dunmarrow-make-release: %s\n", made.error().chain_text().c_str());
      return release::interrupted() ? 128 + release::interruption_signal() : 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dunmarrow-make-release: %s\n", e.what());
    return 1;
  }
  return 0;
}
