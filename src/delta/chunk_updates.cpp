/*
 * Hands out one static table of the chunk update functions, built on first call.
 */
#include "delta/update.h"

namespace launcher::delta {

const install::ChunkUpdates* chunk_updates() {
  static const install::ChunkUpdates updates{stage_by_chunks, repair_by_chunks, keep_index, drop_fetched_chunks};
  return &updates;
}

}  // namespace launcher::delta
