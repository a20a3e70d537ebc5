// The "status" thread: the number of players online, asked for once per
// interval, published only when it changes.
#pragma once

#include <memory>

#include "engine/shared.h"
#include "manifest/endpoints.h"

namespace launcher::engine {

void run_status_poller(std::shared_ptr<Shared> shared, manifest::BaseUrl base);

}  // namespace launcher::engine
