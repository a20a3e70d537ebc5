# The chunker's speed on one core beside SHA-256's on the same bytes.
launcher_bench(chunker_bench DEPS launcher_delta)
