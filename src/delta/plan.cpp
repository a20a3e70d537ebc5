#include "delta/plan.h"

#include <algorithm>
#include <set>

namespace launcher::delta {

Result<UpdatePlan> plan_update(std::span<const Index> installed, std::span<const std::byte> root,
                               const PageSource& local, const PageSource& server) {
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
  auto index = read_index(root, pages);
  if (!index) return fail(index.error());
  plan.index = std::move(*index);

  std::vector<ChunkRef> missing;
  std::set<Digest> taken;
  for (const IndexFile& file : plan.index.files) {
    for (const ChunkRef& chunk : file.chunks) {
      if (!held_chunks.contains(chunk.digest) && taken.insert(chunk.digest).second) missing.push_back(chunk);
    }
  }
  std::ranges::sort(missing, [](const ChunkRef& a, const ChunkRef& b) {
    return std::tie(a.pack, a.offset) < std::tie(b.pack, b.offset);
  });
  for (const ChunkRef& chunk : missing) {
    if (plan.runs.empty() || plan.runs.back().pack != chunk.pack ||
        plan.runs.back().offset + plan.runs.back().size != chunk.offset) {
      plan.runs.push_back({chunk.pack, chunk.offset, 0, {}});
    }
    plan.runs.back().size += chunk.stored_size;
    plan.runs.back().chunks.push_back(chunk);
    plan.chunk_bytes += chunk.stored_size;
  }
  return plan;
}

}  // namespace launcher::delta
