# libcurl for the builds that make it from its release archive (the Windows
# build, the release file), with only what the launcher asks of it: HTTP and
# HTTPS GETs, redirects, a proxy from the environment and one TLS library. The
# development build on Linux links Debian's libcurl instead.
#
# curl_http_only_build(FLAVOR PREFIX_VAR [TLS_ARGS ...]):
#   builds curl static, once per archive digest and recipe
#   (cmake/ThirdPartyArchive.cmake), with the options below and TLS_ARGS,
#   the options choosing and placing the TLS library; sets PREFIX_VAR to the
#   installed prefix.
include(ThirdPartyArchive)

set(DUNMARROW_CURL curl-8.21.0)

# Every protocol but HTTP (and with it WebSocket), and everything around it
# that the launcher never uses, is left out: less code that a server or a
# proxy can reach. Kept are Basic authentication (a proxy named with a user
# and password), proxies, IPv6 and the threaded resolver.
set(_curl_http_only_args
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF
  -DBUILD_EXAMPLES=OFF -DBUILD_LIBCURL_DOCS=OFF -DBUILD_MISC_DOCS=OFF -DENABLE_CURL_MANUAL=OFF
  -DCURL_USE_PKGCONFIG=OFF -DPICKY_COMPILER=OFF -DCURL_DROP_UNUSED=ON
  -DHTTP_ONLY=ON -DCURL_DISABLE_WEBSOCKETS=ON -DCURL_DISABLE_IPFS=ON -DENABLE_UNIX_SOCKETS=OFF
  -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_DOH=ON
  -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_MIME=ON -DCURL_DISABLE_FORM_API=ON
  -DCURL_DISABLE_HEADERS_API=ON -DCURL_DISABLE_BINDLOCAL=ON -DCURL_DISABLE_GETOPTIONS=ON
  -DCURL_DISABLE_LIBCURL_OPTION=ON -DCURL_DISABLE_PROGRESS_METER=ON -DCURL_DISABLE_SRP=ON
  -DCURL_DISABLE_BEARER_AUTH=ON -DCURL_DISABLE_DIGEST_AUTH=ON -DCURL_DISABLE_KERBEROS_AUTH=ON
  -DCURL_DISABLE_NEGOTIATE_AUTH=ON -DCURL_DISABLE_AWS=ON -DCURL_DISABLE_SHA512_256=ON
  -DCURL_ENABLE_NTLM=OFF -DCURL_ENABLE_SMB=OFF
  -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF
  -DCURL_USE_GSSAPI=OFF -DCURL_USE_GSASL=OFF -DENABLE_ARES=OFF
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF)

function(curl_http_only_build flavor prefix_var)
  third_party_cmake_build(${DUNMARROW_CURL} ${flavor} prefix CMAKE_ARGS ${_curl_http_only_args} ${ARGN})
  set(${prefix_var} "${prefix}" PARENT_SCOPE)
endfunction()
