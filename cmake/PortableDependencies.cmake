# The libraries of the release launcher, one file that starts on any current
# Linux distribution: it may need at start-up only the C library's own files
# and libgcc_s, so everything else is linked in.
#
# - curl, libzip, libarchive, ISA-L and GLFW are built from their release
#   archives (cmake/ThirdPartyArchive.cmake), static and with only what the
#   launcher uses; OpenSSL, zlib and zstd come from Debian's static archives; {fmt}
#   is used header-only.
# - GLFW 3.4 opens the X11 or Wayland libraries itself when the window is
#   asked for, and Dear ImGui's OpenGL loader opens libGL, so a machine
#   without them still starts the launcher, which then falls back to text mode.
# - The targets carry the names the development build gets from Debian's
#   packages, so the modules link the same names either way.
include(ThirdPartyArchive)
include(CurlHttpOnly)

# The C++ runtime is linked in; libgcc_s stays shared, since GCC 12's static
# unwinder asks for a newer C library than the oldest one the file runs on.
# Code nothing calls is dropped, and with it what it would ask of the C library.
add_link_options(-static-libstdc++ -Wl,--as-needed -Wl,--gc-sections)

find_package(Threads REQUIRED)
find_package(nlohmann_json REQUIRED)
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED)
set(DUNMARROW_CORE_CRYPTO OpenSSL::Crypto)
set(DUNMARROW_SIGNATURE_CRYPTO OpenSSL::Crypto)
set(ZLIB_USE_STATIC_LIBS ON)
find_library(PORTABLE_ZLIB libz.a REQUIRED)
# Zstandard for the chunks of updates by chunks: Debian's static archive is
# the same 1.5.4 the development build links as a shared library.
find_library(PORTABLE_ZSTD libzstd.a REQUIRED)
find_path(PORTABLE_ZSTD_INCLUDE zstd.h REQUIRED)
add_library(PkgConfig::LIBZSTD INTERFACE IMPORTED)
target_include_directories(PkgConfig::LIBZSTD INTERFACE ${PORTABLE_ZSTD_INCLUDE})
target_link_libraries(PkgConfig::LIBZSTD INTERFACE ${PORTABLE_ZSTD} Threads::Threads)

# {fmt} as headers alone: no libfmt.so at run time.
add_library(fmt::fmt INTERFACE IMPORTED)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)

set(static_args -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
# glibc has arc4random only from 2.36 on, newer than the oldest C library the
# file starts with: curl and libzip are told it is not there and draw their
# random bytes from /dev/urandom; libarchive's only caller of it writes
# archives, which the launcher never does, and --gc-sections drops it.

# HTTP and HTTPS over OpenSSL, nothing else; the launcher names its own
# certificate authorities at run time (manifest/tls_trust), so curl gets no
# built-in bundle that would only fit one distribution.
curl_http_only_build(linux-static curl_prefix ${static_args}
  -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  -DCURL_CA_FALLBACK=OFF -DENABLE_THREADED_RESOLVER=ON -DHAVE_ARC4RANDOM=OFF)
add_library(CURL::libcurl INTERFACE IMPORTED)
target_include_directories(CURL::libcurl INTERFACE ${curl_prefix}/include)
target_compile_definitions(CURL::libcurl INTERFACE CURL_STATICLIB)
target_link_libraries(CURL::libcurl INTERFACE ${curl_prefix}/lib/libcurl.a OpenSSL::SSL OpenSSL::Crypto
                                              Threads::Threads)

# Reading and writing zip files with deflate; no encryption, bzip2 or xz.
third_party_cmake_build(libzip-1.7.3 linux-static libzip_prefix CMAKE_ARGS ${static_args}
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF
  -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  -DZLIB_LIBRARY=${PORTABLE_ZLIB} -DHAVE_ARC4RANDOM=OFF)
add_library(PkgConfig::LIBZIP INTERFACE IMPORTED)
target_include_directories(PkgConfig::LIBZIP INTERFACE ${libzip_prefix}/include)
target_link_libraries(PkgConfig::LIBZIP INTERFACE ${libzip_prefix}/lib/libzip.a ${PORTABLE_ZLIB})

# The tar reader alone: ISA-L inflates the stream before libarchive sees it.
third_party_cmake_build(libarchive-3.6.2 linux-static libarchive_prefix CMAKE_ARGS ${static_args}
  -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_OPENSSL=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF
  -DENABLE_LZO=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_ZLIB=OFF -DENABLE_BZip2=OFF
  -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_CNG=OFF
  -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DENABLE_ICONV=OFF
  -DENABLE_TEST=OFF -DENABLE_WERROR=OFF)
add_library(PkgConfig::LIBARCHIVE INTERFACE IMPORTED)
target_include_directories(PkgConfig::LIBARCHIVE INTERFACE ${libarchive_prefix}/include)
target_link_libraries(PkgConfig::LIBARCHIVE INTERFACE ${libarchive_prefix}/lib/libarchive.a)

# ISA-L's inflate, with its assembler kernels (nasm).
third_party_make_build(isa-l-2.30.0 linux-static isal_prefix MAKE_ARGS -f Makefile.unx lib
  COPY bin/isa-l.a lib include include/isa-l)
add_library(PkgConfig::LIBISAL INTERFACE IMPORTED)
target_include_directories(PkgConfig::LIBISAL INTERFACE ${isal_prefix}/include)
target_link_libraries(PkgConfig::LIBISAL INTERFACE ${isal_prefix}/lib/isa-l.a)

# GLFW with both the X11 and the Wayland back end, each opened at run time.
third_party_cmake_build(glfw-3.4 linux-static glfw_prefix CMAKE_ARGS ${static_args}
  -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF -DGLFW_INSTALL=ON
  -DGLFW_BUILD_X11=ON -DGLFW_BUILD_WAYLAND=ON)

# Dear ImGui is a handful of sources compiled with the launcher; stb's image
# and font code comes from Debian's headers.
include(DearImGui)
dear_imgui_library(portable_imgui ${glfw_prefix} /usr/include/stb)
target_link_libraries(portable_imgui PUBLIC ${CMAKE_DL_LIBS} m)
