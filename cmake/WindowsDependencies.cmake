# The libraries of the Windows build. Debian packages MinGW-w64 builds of
# zlib and libgcrypt; curl, libzip, libarchive and zstd are built from their release archives
# (cmake/ThirdPartyArchive.cmake); {fmt} (header-only), nlohmann-json and
# GoogleTest come from Debian's Linux packages, which are sources and headers
# only. Each gets the target name the modules use on Linux, so the module
# lists stay the same on both builds.
include(ThirdPartyArchive)
include(CurlHttpOnly)
enable_language(RC)  # the launcher's manifest and version resource

# Windows 10 is the oldest Windows the launcher runs on; its manifest says so.
# windows.h must not define min and max over the standard library's.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX)

# Headers of Debian's Linux packages, seen through a folder of their own:
# putting /usr/include itself on the path would mix in the C library of Linux.
set(_host_headers ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_host_headers})
foreach(folder fmt nlohmann stb)
  if(NOT EXISTS ${_host_headers}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${_host_headers}/${folder} SYMBOLIC)
  endif()
endforeach()

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${_host_headers})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_host_headers})

find_package(Threads REQUIRED)
set(ZLIB_USE_STATIC_LIBS ON)  # the launcher is one file: no zlib1.dll beside it
find_package(ZLIB REQUIRED)

# curl speaks HTTP and HTTPS only, through Schannel, the system's TLS and
# certificate store.
curl_http_only_build(mingw-w64 _curl_prefix
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DENABLE_UNICODE=ON)
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${_curl_prefix}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${_curl_prefix}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "ws2_32;iphlpapi;crypt32;secur32;bcrypt;advapi32")

third_party_cmake_build(libzip-1.7.3 mingw-w64 _libzip_prefix CMAKE_ARGS
  -DBUILD_SHARED_LIBS=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF
  -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF)
add_library(PkgConfig::LIBZIP STATIC IMPORTED)
set_target_properties(PkgConfig::LIBZIP PROPERTIES
  IMPORTED_LOCATION ${_libzip_prefix}/lib/libzip.a
  INTERFACE_INCLUDE_DIRECTORIES ${_libzip_prefix}/include
  INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC
  INTERFACE_LINK_LIBRARIES "ZLIB::ZLIB;bcrypt;advapi32")

# The release tool's tar.gz writer: the tar formats and gzip through zlib,
# nothing else (no other filters, no crypto, no character set conversion).
third_party_cmake_build(libarchive-3.6.2 mingw-w64 _libarchive_prefix CMAKE_ARGS
  -DBUILD_SHARED_LIBS=OFF -DENABLE_ZLIB=ON -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_OPENSSL=OFF
  -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF
  -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_CNG=OFF
  -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DENABLE_ICONV=OFF
  -DENABLE_TEST=OFF -DENABLE_WERROR=OFF -DPOSIX_REGEX_LIB=NONE -DZLIB_LIBRARY=${ZLIB_LIBRARY}
  -DZLIB_INCLUDE_DIR=${ZLIB_INCLUDE_DIR})
add_library(PkgConfig::LIBARCHIVE STATIC IMPORTED)
set_target_properties(PkgConfig::LIBARCHIVE PROPERTIES
  IMPORTED_LOCATION ${_libarchive_prefix}/lib/libarchive_static.a
  INTERFACE_INCLUDE_DIRECTORIES ${_libarchive_prefix}/include
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
  INTERFACE_LINK_LIBRARIES "ZLIB::ZLIB;bcrypt;advapi32")

# Zstandard for the chunks of updates by chunks: the library alone, one
# thread (each chunk is small, and the launcher runs its own threads), and no
# reader of the formats before 0.8, which no chunk is in.
third_party_cmake_build(zstd-1.5.4 mingw-w64 _zstd_prefix SOURCE_SUBDIR build/cmake CMAKE_ARGS
  -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF
  -DZSTD_BUILD_CONTRIB=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF)
add_library(PkgConfig::LIBZSTD STATIC IMPORTED)
set_target_properties(PkgConfig::LIBZSTD PROPERTIES
  IMPORTED_LOCATION ${_zstd_prefix}/lib/libzstd.a
  INTERFACE_INCLUDE_DIRECTORIES ${_zstd_prefix}/include)

# Ed25519 for signed manifests.
find_library(GCRYPT_LIBRARY NAMES libgcrypt.a gcrypt REQUIRED)
find_library(GPG_ERROR_LIBRARY NAMES libgpg-error.a gpg-error REQUIRED)
add_library(Gcrypt::gcrypt STATIC IMPORTED)
set_target_properties(Gcrypt::gcrypt PROPERTIES
  IMPORTED_LOCATION ${GCRYPT_LIBRARY}
  INTERFACE_LINK_LIBRARIES "${GPG_ERROR_LIBRARY};ws2_32")

# SHA-256 and random names come from the system (CNG).
set(DUNMARROW_CORE_CRYPTO bcrypt)
set(DUNMARROW_SIGNATURE_CRYPTO Gcrypt::gcrypt)

# The window: GLFW 3.3.8 (Win32 and WGL) and Dear ImGui 1.86 with its GLFW
# and OpenGL 3 back ends, compiled unmodified from their release archives.
# stb_truetype rasterises the fonts and stb_image decodes the images, compiled
# from Debian's stb headers (src/gui/portable/stb_code.c), as in the release
# build on Linux.
third_party_cmake_build(glfw-3.3.8 mingw-w64 _glfw_prefix CMAKE_ARGS
  -DBUILD_SHARED_LIBS=OFF -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
  -DGLFW_INSTALL=ON)
include(DearImGui)
dear_imgui_library(windows_imgui ${_glfw_prefix} ${_host_headers}/stb)
# GLFW and ImGui's loader open opengl32.dll themselves; the launcher's own
# OpenGL 1.1 calls link against it.
target_link_libraries(windows_imgui PUBLIC opengl32 gdi32)
