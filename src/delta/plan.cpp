/*
 * Reads a new release's index through a page source that sends each page request to the local
 * store or the server, collects the chunks whose digests no installed index lists, and turns them
 * into byte ranges of packs. plan_update does the reading and collecting, then hands the chunks to
 * coalesce, which sorts them and grows one run at a time. Pages and chunks are matched by digest
 * alone, so pack numbers in the plan always refer to the new index.
 */
#include "delta/plan.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace launcher::delta {

RunShape shape_for(std::uint64_t wanted) {
  RunShape shape;
  // Rounds up: 80 MiB wanted gives pieces of 10 MiB, while 0 wanted gives 0, which the clamp lifts
  // to 1 MiB.
  const std::uint64_t share = (wanted + FETCHES_IN_FLIGHT - 1) / FETCHES_IN_FLIGHT;
  shape.piece = std::clamp<std::uint64_t>(share, std::uint64_t{1} << 20, std::uint64_t{64} << 20);
  return shape;
}

std::vector<ChunkRun> coalesce(std::vector<ChunkRef> chunks) {
  std::uint64_t wanted = 0;
  for (const ChunkRef& chunk : chunks) wanted += chunk.stored_size;
  return coalesce(std::move(chunks), shape_for(wanted));
}

std::vector<ChunkRun> coalesce(std::vector<ChunkRef> chunks, const RunShape& shape) {
  std::ranges::sort(chunks, [](const ChunkRef& a, const ChunkRef& b) {
    return std::tie(a.pack, a.offset) < std::tie(b.pack, b.offset);
  });
  std::vector<ChunkRun> runs;
  std::uint64_t wanted = 0;  // of the last run
  for (const ChunkRef& chunk : chunks) {
    bool joins = false;
    if (!runs.empty()) {
      const ChunkRun& run = runs.back();
      const std::uint64_t end = run.offset + run.size;
      const std::uint64_t gap = chunk.offset >= end ? chunk.offset - end : 0;
      const bool same_place = run.pack == chunk.pack && chunk.offset >= end;
      // run.size - wanted is what the run has bridged so far. With a divisor of 8, a run with 400
      // KiB wanted and 10 KiB bridged takes a gap of 40 KiB (50 * 8 = 400) but not one of 41.
      const bool small_gap = gap <= shape.max_gap && (run.size - wanted + gap) * shape.waste_divisor <= wanted;
      joins = same_place && small_gap && run.size < shape.piece;
    }
    if (!joins) {
      runs.push_back({chunk.pack, chunk.offset, 0, {}});
      wanted = 0;
    }
    ChunkRun& run = runs.back();
    run.size = chunk.offset + chunk.stored_size - run.offset;
    run.chunks.push_back(chunk);
    wanted += chunk.stored_size;
  }
  return runs;
}

Result<UpdatePlan> plan_update(std::span<const Index> installed, std::span<const std::byte> root,
                               const PageSource& local, const PageSource& server, const PagesAhead& server_ahead) {
  std::set<Digest> held_pages, held_chunks;
  for (const Index& index : installed) {
    for (const PageRef& page : index.pages) held_pages.insert(page.digest);
    for (const IndexFile& file : index.files) {
      for (const ChunkRef& chunk : file.chunks) held_chunks.insert(chunk.digest);
    }
  }
  UpdatePlan plan;
  const PageSource pages = [&](const PageRef& page) -> Result<std::vector<std::byte>> {
    if (held_pages.contains(page.digest)) return local(page);
    plan.fetched_pages.push_back(page);
    plan.page_bytes += page.size;
    return server(page);
  };
  const PagesAhead ahead = [&](std::span<const PageRef> next) {
    if (!server_ahead) return;
    std::vector<PageRef> fetched;
    for (const PageRef& page : next) {
      if (!held_pages.contains(page.digest)) fetched.push_back(page);
    }
    if (!fetched.empty()) server_ahead(fetched);
  };
  auto index = read_index(root, pages, ahead);
  if (!index) return fail(index.error());
  plan.index = std::move(*index);

  std::vector<ChunkRef> missing;
  std::set<Digest> taken;
  for (const IndexFile& file : plan.index.files) {
    for (const ChunkRef& chunk : file.chunks) {
      // A held chunk stops the test before the insert; of the others, the insert lets only the
      // first reference to a digest through.
      if (!held_chunks.contains(chunk.digest) && taken.insert(chunk.digest).second) missing.push_back(chunk);
    }
  }
  plan.runs = coalesce(std::move(missing));
  for (const ChunkRun& run : plan.runs) plan.chunk_bytes += run.size;
  return plan;
}

}  // namespace launcher::delta
