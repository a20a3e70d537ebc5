# The chunker's speed on one core beside SHA-256's on the same bytes.
launcher_bench(chunker_bench DEPS launcher_delta)
# What an edit costs at each chunk size: the figures the default sizes come from.
launcher_bench(chunk_size_bench DEPS launcher_delta)
if(NOT DUNMARROW_PORTABLE)
  # Publishing a game tree into a chunk store: its rate on new data, a
  # re-publish with a small change, and the peak memory.
  launcher_bench(publish_bench DEPS launcher_delta)
  # bench/delta_bench.sh: the trees, publishes and yardsticks, and the
  # update driver whose time, disk writes and memory are the update's own.
  launcher_bench(delta_bench_tree DEPS launcher_delta)
  launcher_bench(delta_bench_update DEPS launcher_delta)
endif()
