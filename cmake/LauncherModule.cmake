# launcher_module(NAME DEPS ... [EXCLUDE file.cpp ...]): the static library
# launcher_NAME built from every .cpp in src/NAME, leaving out the other
# platform's variants (x_win32.cpp here, x_posix.cpp on Windows) and the files
# named after EXCLUDE (relative to the module folder, e.g. a program's entry).
function(launcher_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  add_library(launcher_${name} STATIC ${sources})
  target_include_directories(launcher_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(launcher_${name} PUBLIC ${ARG_DEPS})
endfunction()

# launcher_tests(NAME DEPS ...): one test binary NAME_tests from every
# *_test.cpp in tests/NAME, registered with CTest as one test.
function(launcher_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} launcher_test_support GTest::gmock GTest::gtest_main)
  # Tests trust no release key whatever the build's setting, so they mean the
  # same in a build that signs its releases; signature tests name their keys.
  launcher_release_key(${name}_tests "")
  add_test(NAME ${name} COMMAND ${name}_tests)
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()
