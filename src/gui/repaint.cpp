/*
 * Holds the most urgent repaint asked for during a frame until it is taken, which resets it to
 * idle, and maps it to a delay.
 */
#include "gui/repaint.h"

#include <algorithm>
#include <utility>

namespace launcher::gui {
namespace {

// Window thread only, like everything ImGui draws.
Repaint g_request = Repaint::idle;

}  // namespace

std::chrono::milliseconds repaint_delay(Repaint repaint) {
  switch (repaint) {
    case Repaint::idle:
      return IDLE_REPAINT;
    case Repaint::animating:
      return ANIMATION_REPAINT;
    case Repaint::now:
      return MIN_FRAME_INTERVAL;
  }
  return IDLE_REPAINT;
}

// The maximum works because the enumerators are declared from least to most urgent.
void request_repaint(Repaint repaint) { g_request = std::max(g_request, repaint); }

Repaint take_repaint_request() { return std::exchange(g_request, Repaint::idle); }

}  // namespace launcher::gui
