# The Windows test build links every program, the tests and the launcher
# programs they run under Wine alike, with the stricter C runtime of
# tests/windows/strict_crt.c, so that the suite under Wine fails where a real
# Windows machine would. A build for players is configured with
# -DDUNMARROW_TESTS=OFF and links the C runtime as it is.
set(STRICT_CRT_NAMES _wstat _wstat64 _wstati64 _wstat64i32 _stat _stat64 _stati64 _stat64i32)

function(strict_crt_in_every_program)
  add_library(strict_crt OBJECT ${PROJECT_SOURCE_DIR}/tests/windows/strict_crt.c)
  set(wraps)
  foreach(name IN LISTS STRICT_CRT_NAMES)
    list(APPEND wraps "LINKER:--wrap=${name}" "LINKER:--wrap=__imp_${name}")
  endforeach()
  strict_crt_in_folder(${PROJECT_SOURCE_DIR} "${wraps}")
endfunction()

function(strict_crt_in_folder folder wraps)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_libraries(${target} PRIVATE strict_crt)
      target_link_options(${target} PRIVATE ${wraps})
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS folders)
    strict_crt_in_folder(${child} "${wraps}")
  endforeach()
endfunction()
