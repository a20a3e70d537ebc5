// What a client holding installed releases must fetch for a new one: the
// index pages it does not hold and the chunks none of its releases has,
// grouped into runs that each one Range request of a pack fetches.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"
#include "delta/index.h"

namespace launcher::delta {

// One Range request of a pack: the chunks wanted from [offset, offset +
// size), in pack order. Small gaps of chunks that are not wanted may lie
// between them: fetching a few unwanted bytes costs less than another
// round trip.
struct ChunkRun {
  std::uint32_t pack = 0;  // into UpdatePlan::index.packs
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::vector<ChunkRef> chunks;
};

// How missing chunks become requests. A gap of unwanted chunks is bridged
// when it is at most `max_gap` bytes and the run's bridged bytes stay within
// 1/`waste_divisor` of its wanted ones; a run is cut at a chunk's end once
// it holds `piece` bytes, so a long run still keeps several requests in
// flight.
struct RunShape {
  std::uint64_t max_gap = 64 << 10;
  std::uint64_t waste_divisor = 8;
  std::uint64_t piece = 4 << 20;
};

// Range requests an update keeps in flight at once: enough to hide a long
// round trip, few enough for any static server.
inline constexpr std::size_t FETCHES_IN_FLIGHT = 8;

// The shape for fetching `wanted` bytes: pieces of an equal share of them
// for each request in flight, so one round of requests fetches them all
// (each round costs a round trip), between 1 MiB (smaller pieces cost more
// round trips than their bytes) and 64 MiB.
RunShape shape_for(std::uint64_t wanted);

// Groups `chunks` (each once, any order) into runs of `shape`.
std::vector<ChunkRun> coalesce(std::vector<ChunkRef> chunks, const RunShape& shape);
// The same in the shape for fetching them all.
std::vector<ChunkRun> coalesce(std::vector<ChunkRef> chunks);

struct UpdatePlan {
  Index index;                      // the new release's, read and checked
  std::vector<PageRef> fetched_pages;  // pages no installed index holds
  std::uint64_t page_bytes = 0;
  std::vector<ChunkRun> runs;       // every missing chunk once, by pack and offset
  std::uint64_t chunk_bytes = 0;    // bytes the runs fetch, bridged gaps included
  // Everything the update fetches: root, pages and chunks.
  std::uint64_t fetch_bytes() const { return index.root_size + page_bytes + chunk_bytes; }
};

// Reads the new index from `root` (fetched by the caller) and plans the
// update. A page that one of `installed` holds comes from `local`, every
// other one from `server` and is counted; `server_ahead` hears of the
// server's pages before they are asked for. A chunk that one of `installed`
// holds is not fetched.
Result<UpdatePlan> plan_update(std::span<const Index> installed, std::span<const std::byte> root,
                               const PageSource& local, const PageSource& server, const PagesAhead& server_ahead = {});

}  // namespace launcher::delta
