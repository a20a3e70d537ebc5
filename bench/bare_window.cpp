// The window benchmark's yardstick: the least a window of the launcher's size
// costs under the same OpenGL driver. It opens a GLFW window with the same
// OpenGL 3.3 core context, clears and shows one frame, writes "first frame
// shown" to the standard error, and then sleeps in the event loop until it
// is closed or ended, drawing again only when the window asks for it.
#include <GLFW/glfw3.h>

#include <cstdio>

int main() {
  if (glfwInit() != GLFW_TRUE) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(1100, 680, "bare window", nullptr, nullptr);
  if (window == nullptr) return 1;
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  auto draw = [](GLFWwindow* w) {
    int width = 0, height = 0;
    glfwGetFramebufferSize(w, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glfwSwapBuffers(w);
  };
  glfwSetWindowRefreshCallback(window, draw);
  draw(window);
  std::fprintf(stderr, "first frame shown\n");
  std::fflush(stderr);
  while (glfwWindowShouldClose(window) == GLFW_FALSE) glfwWaitEvents();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
