# Readers of the server's documents and the patch-notes parser: all take bytes
# straight from the network.
launcher_fuzz_target(read_manifest DEPS launcher_manifest)
launcher_fuzz_target(read_news DEPS launcher_news)
launcher_fuzz_target(read_status DEPS launcher_news)
launcher_fuzz_target(parse_patch_notes DEPS launcher_news)
