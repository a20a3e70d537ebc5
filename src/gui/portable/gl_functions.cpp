// The release launcher links no libGL, so that it starts on a machine without
// one (and falls back to text mode there). Dear ImGui's renderer opens libGL
// itself; the few OpenGL 1.1 calls the launcher makes on its own are defined
// here and forwarded to the current context's functions, looked up through
// GLFW on first use. Every caller draws with a context current.
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>

namespace {

template <typename Function>
Function* lookup(const char* name) {
  GLFWglproc address = glfwGetProcAddress(name);
  if (address == nullptr) {
    std::fprintf(stderr, "The OpenGL library has no %s.\n", name);
    std::abort();
  }
  return reinterpret_cast<Function*>(address);
}

}  // namespace

#define LAUNCHER_GL_FORWARD(ret, name, params, args)                     \
  extern "C" ret name params {                                           \
    using Function = ret params;                                         \
    static Function* const real = lookup<Function>(#name);               \
    return real args;                                                    \
  }

LAUNCHER_GL_FORWARD(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))
LAUNCHER_GL_FORWARD(void, glClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a), (r, g, b, a))
LAUNCHER_GL_FORWARD(void, glClear, (GLbitfield mask), (mask))
LAUNCHER_GL_FORWARD(void, glPixelStorei, (GLenum name, GLint value), (name, value))
LAUNCHER_GL_FORWARD(void, glReadBuffer, (GLenum mode), (mode))
LAUNCHER_GL_FORWARD(void, glReadPixels,
                    (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, GLvoid* pixels),
                    (x, y, width, height, format, type, pixels))
LAUNCHER_GL_FORWARD(void, glGetIntegerv, (GLenum name, GLint* values), (name, values))
LAUNCHER_GL_FORWARD(void, glGenTextures, (GLsizei count, GLuint* textures), (count, textures))
LAUNCHER_GL_FORWARD(void, glBindTexture, (GLenum target, GLuint texture), (target, texture))
LAUNCHER_GL_FORWARD(void, glTexParameteri, (GLenum target, GLenum name, GLint value), (target, name, value))
LAUNCHER_GL_FORWARD(void, glTexImage2D,
                    (GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height, GLint border,
                     GLenum format, GLenum type, const GLvoid* pixels),
                    (target, level, internal_format, width, height, border, format, type, pixels))
LAUNCHER_GL_FORWARD(void, glDeleteTextures, (GLsizei count, const GLuint* textures), (count, textures))
