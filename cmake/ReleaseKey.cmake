# launcher_release_key(TARGET KEYS): compiles src/manifest/release_key.cpp into
# TARGET so that it trusts KEYS, Ed25519 public keys of 64 hexadecimal digits
# separated by commas (spaces are dropped); empty KEYS take unsigned
# manifests. A list of any other form stops the configuration here rather than
# at compile time.
#
# launcher_manifest links the library made this way from DUNMARROW_RELEASE_KEY,
# so every program trusts the build's keys unless it is a program TARGET given
# its own: the linker takes a definition from a library only while the
# program has none, so the program's own copy wins.
function(launcher_release_key target keys)
  string(REGEX REPLACE "[ \t\r\n]" "" keys "${keys}")
  string(TOLOWER "${keys}" keys)
  set(well_formed TRUE)
  if(NOT keys STREQUAL "")
    if(NOT keys MATCHES "^[0-9a-f]+(,[0-9a-f]+)*$")
      set(well_formed FALSE)
    endif()
    string(REPLACE "," ";" key_list "${keys}")
    foreach(key IN LISTS key_list)
      string(LENGTH "${key}" length)
      if(NOT length EQUAL 64)
        set(well_formed FALSE)
      endif()
    endforeach()
  endif()
  if(NOT well_formed)
    message(FATAL_ERROR "release keys for ${target} must be Ed25519 public keys of 64 hexadecimal digits "
                        "separated by commas, not \"${keys}\"")
  endif()
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/manifest/release_key.cpp)
  target_compile_definitions(${target} PRIVATE DUNMARROW_RELEASE_KEY="${keys}")
endfunction()
