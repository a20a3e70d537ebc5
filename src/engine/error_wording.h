// The one sentence a player reads for an error: recognised by the error's
// kind along its chain of causes, never by its wording (but for two message
// tests). Pure and never fails.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace launcher::engine {

std::string explain_error(const Error& error);

// The sentence for a download that kept dropping: it names the Retry the
// window shows beside a failed game download, so a view that shows the
// sentence knows to caption its way back in with that word.
inline constexpr std::string_view DROPPED_DOWNLOAD =
    "The connection kept dropping. Press Retry to continue where the download stopped.";

// The same sentence for the launcher's own download, which has no Retry: its
// partial file is picked up by the update the next start runs.
std::string explain_launcher_error(const Error& error);

}  // namespace launcher::engine
