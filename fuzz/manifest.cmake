# Readers of the server's documents (the manifest's signature among them) and
# the patch-notes parser: all take bytes straight from the network.
launcher_fuzz_target(read_manifest DEPS launcher_manifest)
launcher_fuzz_target(read_news DEPS launcher_news)
launcher_fuzz_target(read_status DEPS launcher_news)
launcher_fuzz_target(parse_patch_notes DEPS launcher_news)
launcher_fuzz_target(read_manifest_signature DEPS launcher_manifest)
