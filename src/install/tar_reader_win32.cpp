#include "install/entry_reader.h"

namespace launcher::install {

// Windows releases are ZIP archives; ISA-L and libarchive are not built for Windows.
Status read_tar_gz(const std::filesystem::path& /*archive_path*/, EntrySink& /*sink*/) {
  return fail("tar.gz archives are not read by the Windows build");
}

}  // namespace launcher::install
