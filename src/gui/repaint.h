// When the window draws its next frame. The loop sleeps between frames; what
// moves on screen asks for the next frame sooner, once per frame in which it
// moves, so a still window wakes only once a second (or on input, or when
// the engine publishes a change).
#pragma once

#include <chrono>
#include <cstdint>

namespace launcher::gui {

enum class Repaint : std::uint8_t {
  idle,       // nothing moves: the next frame in a second at the latest
  animating,  // progress, pulses, sweeps: about 30 frames a second
  now,        // a short transition (hover fades): as soon as the display allows
};

inline constexpr std::chrono::milliseconds IDLE_REPAINT{1000};
inline constexpr std::chrono::milliseconds ANIMATION_REPAINT{33};
// Frames never follow each other faster than this, vsync or not.
inline constexpr std::chrono::milliseconds MIN_FRAME_INTERVAL{16};

std::chrono::milliseconds repaint_delay(Repaint repaint);

// Raises this frame's request (window thread). The shell reads and clears it
// after each frame.
void request_repaint(Repaint repaint);
Repaint take_repaint_request();

}  // namespace launcher::gui
