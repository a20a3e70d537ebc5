# Extraction and verification against the standard tools: run
# bench/install_extract_bench.sh with the built install_extract_bench.
launcher_bench(install_extract_bench DEPS launcher_install PkgConfig::LIBARCHIVE OpenSSL::Crypto)
