# Third-party libraries built from their release archives, for the builds that
# cannot take them from Debian (the MinGW-w64 cross-build, a static release).
#
# The archives live in DUNMARROW_THIRD_PARTY_DIR beside a SHA256SUMS file;
# nothing from them is copied into the repository. Every archive is checked
# against its listed digest before it is used, and everything made from it is
# kept under DUNMARROW_THIRD_PARTY_CACHE in folders named after that digest, so
# a second checkout or a CI run reuses the work and a changed archive can never
# be mistaken for the old one.
#
# third_party_source(NAME-VERSION SOURCE_DIR_VAR [DIGEST_VAR]):
#   checks NAME-VERSION.tar.gz, unpacks it once into the cache and sets
#   SOURCE_DIR_VAR to its top folder (NAME-VERSION/ inside the archive).
#
# third_party_cmake_build(NAME-VERSION FLAVOR PREFIX_VAR [SOURCE_SUBDIR DIR] [CMAKE_ARGS ...]):
#   configures, builds and installs the archive's own CMake project (in DIR
#   of the source when its project is not at the top, as zstd's) at
#   configure time, once per digest, FLAVOR (a word naming the build, such as
#   "mingw-w64" or "linux-static") and the arguments given; sets PREFIX_VAR to
#   the installed prefix. The toolchain file and build type in use are passed
#   on. A half-finished build is redone: the prefix counts only once its stamp
#   file is written.
#
# third_party_make_build(NAME-VERSION FLAVOR PREFIX_VAR MAKE_ARGS ... COPY FROM TO ...):
#   the same for an archive built with its own makefile: runs make with
#   MAKE_ARGS in a copy of the source, then copies each FROM (a file, or the
#   files of a folder, relative to the source) to TO (a folder relative to the
#   prefix).

set(DUNMARROW_THIRD_PARTY_DIR "" CACHE PATH "folder with the third-party release archives and their SHA256SUMS")
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_third_party_default_cache "$ENV{XDG_CACHE_HOME}/dunmarrow")
else()
  set(_third_party_default_cache "$ENV{HOME}/.cache/dunmarrow")
endif()
set(DUNMARROW_THIRD_PARTY_CACHE "${_third_party_default_cache}" CACHE PATH
    "where third-party sources are unpacked and built, keyed by archive digest")

function(_third_party_digest archive_name out_var)
  if(DUNMARROW_THIRD_PARTY_DIR STREQUAL "")
    message(FATAL_ERROR "this build needs third-party archives: set DUNMARROW_THIRD_PARTY_DIR "
                        "to the folder holding ${archive_name} and SHA256SUMS")
  endif()
  get_filename_component(dir "${DUNMARROW_THIRD_PARTY_DIR}" ABSOLUTE)
  set(archive "${dir}/${archive_name}")
  set(sums "${dir}/SHA256SUMS")
  if(NOT EXISTS "${archive}" OR NOT EXISTS "${sums}")
    message(FATAL_ERROR "${archive_name} or SHA256SUMS is missing from ${dir}")
  endif()
  file(STRINGS "${sums}" lines REGEX "^[0-9a-fA-F]+[ \t]+\\*?${archive_name}$")
  list(LENGTH lines count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "SHA256SUMS in ${dir} lists ${archive_name} ${count} times, not once")
  endif()
  string(REGEX MATCH "^[0-9a-fA-F]+" expected "${lines}")
  string(TOLOWER "${expected}" expected)
  file(SHA256 "${archive}" actual)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${archive} has digest ${actual}, SHA256SUMS lists ${expected}: refusing to build it")
  endif()
  set(${out_var} "${actual}" PARENT_SCOPE)
endfunction()

function(third_party_source name_version source_var)
  set(digest_var "${ARGV2}")
  _third_party_digest("${name_version}.tar.gz" digest)
  set(root "${DUNMARROW_THIRD_PARTY_CACHE}/src/${digest}")
  file(MAKE_DIRECTORY "${DUNMARROW_THIRD_PARTY_CACHE}/src")
  # Another build may unpack the same archive at the same moment.
  file(LOCK "${root}.lock" GUARD FUNCTION)
  if(NOT EXISTS "${root}/.unpacked")
    file(REMOVE_RECURSE "${root}")
    # The folder as checked, not as given: a relative name means the checkout's neighbourhood.
    get_filename_component(dir "${DUNMARROW_THIRD_PARTY_DIR}" ABSOLUTE)
    file(ARCHIVE_EXTRACT INPUT "${dir}/${name_version}.tar.gz" DESTINATION "${root}")
    if(NOT IS_DIRECTORY "${root}/${name_version}")
      message(FATAL_ERROR "${name_version}.tar.gz does not unpack into ${name_version}/")
    endif()
    file(TOUCH "${root}/.unpacked")
  endif()
  set(${source_var} "${root}/${name_version}" PARENT_SCOPE)
  if(digest_var)
    set(${digest_var} "${digest}" PARENT_SCOPE)
  endif()
endfunction()

# The build folder of one recipe: the recipe is part of the key, so other
# options make another build.
function(_third_party_build_root name_version flavor digest recipe_text root_var)
  string(SHA256 recipe "${flavor};${recipe_text};${CMAKE_C_COMPILER_VERSION}")
  string(SUBSTRING "${recipe}" 0 16 recipe)
  set(${root_var} "${DUNMARROW_THIRD_PARTY_CACHE}/build/${name_version}-${flavor}-${digest}-${recipe}" PARENT_SCOPE)
  file(MAKE_DIRECTORY "${DUNMARROW_THIRD_PARTY_CACHE}/build")
endfunction()

function(third_party_cmake_build name_version flavor prefix_var)
  cmake_parse_arguments(ARG "" "SOURCE_SUBDIR" "CMAKE_ARGS" ${ARGN})
  third_party_source("${name_version}" source digest)
  set(args ${ARG_CMAKE_ARGS} -DCMAKE_BUILD_TYPE=Release)
  set(project_dir "${source}")
  set(recipe_extra "")
  if(ARG_SOURCE_SUBDIR)
    set(project_dir "${source}/${ARG_SOURCE_SUBDIR}")
    # Only a build from a subfolder names it, so the other builds keep their cached folders.
    set(recipe_extra ";SOURCE_SUBDIR=${ARG_SOURCE_SUBDIR}")
  endif()
  if(CMAKE_TOOLCHAIN_FILE)
    get_filename_component(toolchain "${CMAKE_TOOLCHAIN_FILE}" ABSOLUTE)
    file(SHA256 "${toolchain}" toolchain_digest)
  endif()
  # The toolchain counts by its contents, not by the folder of the checkout
  # that holds it, so a clone anywhere else finds the same build.
  _third_party_build_root("${name_version}" "${flavor}" "${digest}" "${args};${toolchain_digest}${recipe_extra}" root)
  if(CMAKE_TOOLCHAIN_FILE)
    list(APPEND args "-DCMAKE_TOOLCHAIN_FILE=${toolchain}")
  endif()
  # A compiler cache speeds up a rebuild but does not change what is built.
  if(CMAKE_C_COMPILER_LAUNCHER)
    list(APPEND args "-DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}")
  endif()
  set(prefix "${root}/install")
  file(LOCK "${root}.lock" GUARD FUNCTION)
  if(NOT EXISTS "${prefix}/.built")
    message(STATUS "Building ${name_version} (${flavor}) once into ${prefix}")
    file(REMOVE_RECURSE "${root}")
    file(MAKE_DIRECTORY "${root}")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -S "${project_dir}" -B "${root}/build" -G "${CMAKE_GENERATOR}"
              "-DCMAKE_INSTALL_PREFIX=${prefix}" ${args}
      OUTPUT_FILE "${root}/configure.log" ERROR_FILE "${root}/configure.log"
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "configuring ${name_version} failed; see ${root}/configure.log")
    endif()
    execute_process(
      COMMAND ${CMAKE_COMMAND} --build "${root}/build" --target install
      OUTPUT_FILE "${root}/build.log" ERROR_FILE "${root}/build.log"
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "building ${name_version} failed; see ${root}/build.log")
    endif()
    file(REMOVE_RECURSE "${root}/build")
    file(TOUCH "${prefix}/.built")
  endif()
  set(${prefix_var} "${prefix}" PARENT_SCOPE)
endfunction()

function(third_party_make_build name_version flavor prefix_var)
  cmake_parse_arguments(ARG "" "" "MAKE_ARGS;COPY" ${ARGN})
  third_party_source("${name_version}" source digest)
  _third_party_build_root("${name_version}" "${flavor}" "${digest}" "${ARG_MAKE_ARGS};${ARG_COPY}" root)
  set(prefix "${root}/install")
  file(LOCK "${root}.lock" GUARD FUNCTION)
  if(NOT EXISTS "${prefix}/.built")
    message(STATUS "Building ${name_version} (${flavor}) once into ${prefix}")
    file(REMOVE_RECURSE "${root}")
    file(MAKE_DIRECTORY "${root}")
    # make writes into its source folder; the unpacked archive stays clean.
    file(COPY "${source}/" DESTINATION "${root}/build")
    cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
    execute_process(
      COMMAND make -j${cores} ${ARG_MAKE_ARGS}
      WORKING_DIRECTORY "${root}/build"
      OUTPUT_FILE "${root}/build.log" ERROR_FILE "${root}/build.log"
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "building ${name_version} failed; see ${root}/build.log")
    endif()
    list(LENGTH ARG_COPY count)
    math(EXPR odd "${count} % 2")
    if(odd)
      message(FATAL_ERROR "third_party_make_build(${name_version}): COPY takes pairs of a source and a folder")
    endif()
    while(ARG_COPY)
      list(POP_FRONT ARG_COPY from to)
      if(IS_DIRECTORY "${root}/build/${from}")
        file(GLOB files "${root}/build/${from}/*")
      else()
        set(files "${root}/build/${from}")
      endif()
      file(COPY ${files} DESTINATION "${prefix}/${to}")
    endwhile()
    file(REMOVE_RECURSE "${root}/build")
    file(TOUCH "${prefix}/.built")
  endif()
  set(${prefix_var} "${prefix}" PARENT_SCOPE)
endfunction()
