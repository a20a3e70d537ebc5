// The one sentence a player reads for an error: recognised by the error's
// kind along its chain of causes, never by its wording (but for two message
// tests). Pure and never fails.
#pragma once

#include <string>

#include "core/error.h"

namespace launcher::engine {

std::string explain_error(const Error& error);

}  // namespace launcher::engine
