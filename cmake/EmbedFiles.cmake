# Compiles data files into a program as byte arrays; g++ 12 has no #embed.
#
# launcher_embed(TARGET HEADER header NAMESPACE ns FILES file function ...):
# for each pair, a build step turns `file` (relative to the calling folder)
# into a generated .cpp that defines
#     std::span<const unsigned char> ns::function()
# returning the file's bytes; the function must be declared in `header`, which
# the generated file includes so the two cannot drift apart. The generated
# sources are added to TARGET and rebuilt whenever their file changes.
#
# Run with `cmake -P` (INPUT, OUTPUT, HEADER, NAMESPACE, FUNCTION set), this
# file is that build step.

if(CMAKE_SCRIPT_MODE_FILE)
  file(SIZE "${INPUT}" size)
  if(size EQUAL 0)
    message(FATAL_ERROR "embedding ${INPUT}: the file is empty")
  endif()
  file(READ "${INPUT}" hex HEX)
  # 32 bytes to a line keeps the generated file readable to diff tools.
  string(REGEX REPLACE "(................................................................)" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  get_filename_component(name "${INPUT}" NAME)
  file(WRITE "${OUTPUT}.tmp"
       "// Generated from ${name} at build time; edit the file, not this.\n"
       "#include \"${HEADER}\"\n\n"
       "namespace ${NAMESPACE} {\n"
       "namespace {\n"
       "const unsigned char bytes[] = {\n${bytes}\n};\n"
       "}  // namespace\n\n"
       "std::span<const unsigned char> ${FUNCTION}() { return bytes; }\n\n"
       "}  // namespace ${NAMESPACE}\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

set(LAUNCHER_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(launcher_embed target)
  cmake_parse_arguments(ARG "" "HEADER;NAMESPACE" "FILES" ${ARGN})
  list(LENGTH ARG_FILES count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "launcher_embed(${target}): FILES takes pairs of a file and a function name")
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARG_FILES ${i} file)
    list(GET ARG_FILES ${j} function)
    set(input ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${function}.cpp)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DHEADER=${ARG_HEADER}
              -DNAMESPACE=${ARG_NAMESPACE} -DFUNCTION=${function} -P ${LAUNCHER_EMBED_SCRIPT}
      DEPENDS ${input} ${LAUNCHER_EMBED_SCRIPT}
      COMMENT "Embedding ${file}"
      VERBATIM)
    target_sources(${target} PRIVATE ${output})
  endforeach()
endfunction()
