# Settings file reader and the splitter of the player's extra launch arguments.
launcher_fuzz_target(settings_split_arguments DEPS launcher_settings)
launcher_fuzz_target(settings_reader DEPS launcher_settings)
