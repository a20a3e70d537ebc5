# The chunk index a server publishes: its root and pages.
launcher_fuzz_target(delta_read_index DEPS launcher_delta)
