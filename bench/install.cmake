# Extraction and verification against the machine's limits and the standard
# tools: run bench/install_extract_bench.sh. The release build makes only the
# driver; the archive and the yardsticks come from the development build.
launcher_bench(install_extract_bench DEPS launcher_install)
if(NOT DUNMARROW_PORTABLE)
  launcher_bench(install_bench_tools DEPS launcher_install PkgConfig::LIBARCHIVE OpenSSL::Crypto)
endif()
