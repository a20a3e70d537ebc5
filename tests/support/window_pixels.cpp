// Kept apart from the test framework's headers: Xlib's macros (None, Bool)
// clash with names in them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/xvfb.h"

namespace launcher::test {

std::optional<WindowPixels> grab_window(const std::string& display, unsigned long window) {
  Display* connection = ::XOpenDisplay(display.c_str());
  if (connection == nullptr) return std::nullopt;
  // A window that is gone raises an X error; without this handler Xlib would end the process.
  XErrorHandler previous = ::XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::optional<WindowPixels> pixels;
  XWindowAttributes attributes{};
  if (::XGetWindowAttributes(connection, window, &attributes) != 0) {
    XImage* image = ::XGetImage(connection, window, 0, 0, static_cast<unsigned>(attributes.width),
                                static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    // The test server's 24-bit TrueColor visual: red, green and blue a byte each.
    const bool rgb = image != nullptr && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                     image->blue_mask == 0xff;
    if (rgb) {
      WindowPixels read{attributes.width, attributes.height, {}};
      read.rgba.reserve(static_cast<std::size_t>(read.width) * static_cast<std::size_t>(read.height) * 4);
      for (int y = 0; y < read.height; ++y) {
        for (int x = 0; x < read.width; ++x) {
          const unsigned long p = XGetPixel(image, x, y);
          read.rgba.push_back(static_cast<std::uint8_t>((p & image->red_mask) >> 16));
          read.rgba.push_back(static_cast<std::uint8_t>((p & image->green_mask) >> 8));
          read.rgba.push_back(static_cast<std::uint8_t>(p & image->blue_mask));
          read.rgba.push_back(255);
        }
      }
      pixels = std::move(read);
    }
    if (image != nullptr) XDestroyImage(image);
  }
  ::XSync(connection, False);
  ::XSetErrorHandler(previous);
  ::XCloseDisplay(connection);
  return pixels;
}

bool close_window(const std::string& display, unsigned long window) {
  Display* connection = ::XOpenDisplay(display.c_str());
  if (connection == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = ::XInternAtom(connection, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(::XInternAtom(connection, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  ::XSendEvent(connection, window, False, NoEventMask, &event);
  ::XCloseDisplay(connection);  // flushes the message
  return true;
}

}  // namespace launcher::test
