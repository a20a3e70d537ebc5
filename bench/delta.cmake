# The chunker's speed on one core beside SHA-256's on the same bytes.
launcher_bench(chunker_bench DEPS launcher_delta)
# What an edit costs at each chunk size: the figures the default sizes come from.
launcher_bench(chunk_size_bench DEPS launcher_delta)
