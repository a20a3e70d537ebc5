// Making a release: every check first, then the archives and launcher files
// under temporary names, the manifest checked with the launcher's own reader,
// and only then the files moved into place, the manifest last.
#pragma once

#include "core/error.h"
#include "release/options.h"

namespace release {

launcher::Status make_release(const Options& options);

}  // namespace release
