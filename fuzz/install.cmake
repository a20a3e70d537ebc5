# Names taken from archives and from the install root's own records: archive
# entry names (and file-list paths) and the pointer and file-list readers.
launcher_fuzz_target(install_check_archive_path DEPS launcher_install)
launcher_fuzz_target(install_read_records DEPS launcher_install)
