# dear_imgui_library(TARGET GLFW_PREFIX STB_INCLUDE): Dear ImGui 1.86 from its
# release archive as the static library TARGET: the core, the std::string
# helpers and the GLFW and OpenGL 3 back ends, compiled unmodified against the
# GLFW installed in GLFW_PREFIX, without FreeType (stb_truetype rasterises);
# STB_INCLUDE is the folder of stb's headers, whose code the window compiles.
include(ThirdPartyArchive)

function(dear_imgui_library target glfw_prefix stb_include)
  third_party_source(imgui-1.86 source)
  add_library(${target} STATIC
    ${source}/imgui.cpp ${source}/imgui_draw.cpp ${source}/imgui_tables.cpp ${source}/imgui_widgets.cpp
    ${source}/misc/cpp/imgui_stdlib.cpp ${source}/backends/imgui_impl_glfw.cpp
    ${source}/backends/imgui_impl_opengl3.cpp)
  target_include_directories(${target} SYSTEM PUBLIC ${source} ${source}/misc/cpp ${glfw_prefix}/include
                                                     ${stb_include})
  target_compile_options(${target} PRIVATE -w)
  target_link_libraries(${target} PUBLIC ${glfw_prefix}/lib/libglfw3.a Threads::Threads)
endfunction()
