// Frame time of the launcher window with patch notes of every weight: the
// preview's ordinary notes, and valid notes near the 256 KiB limit of
// news.json that are heavy each in their own way (tens of thousands of list
// items, one word of a quarter million characters, tens of thousands of
// italic markers). The window (LauncherApp on the installed, up-to-date
// preview state, no engine) draws each for a number of frames with the notes
// at rest, then while the pointer wheels down through them; each frame is
// timed from the start of its input to the end of its drawing, by the wall
// clock and by the CPU time the process used, and the window's own drawing
// (LauncherApp::frame, building the draw lists) apart from OpenGL rendering
// them: a frame that changes what is shown (the notes scrolling) is rendered
// again, which costs the software renderer the same whatever the notes.
//
//   notes_frame_bench [FRAMES]   under a display (bench/notes_frame_bench.sh starts Xvfb)
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/json_write.h"
#include "gui/launcher_app.h"
#include "gui/preview.h"
#include "gui/shell.h"
#include "news/news.h"

namespace launcher::gui {
namespace {

struct Notes {
  const char* name;
  std::string markdown;
};

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::vector<Notes> every_weight() {
  return {
      {"ordinary (the preview's)", sample_patch_notes()},
      {"52 000 list items", repeated("- x\n", 52'000)},
      {"a 255 000-character word", std::string(255'000, 'a')},
      {"60 000 italic markers", repeated("*abc", 60'000)},
  };
}

// The notes as the engine would publish them: read from a news.json the
// server could send (read_news refuses one over the limit).
std::shared_ptr<const news::News> publish(const std::string& markdown, std::size_t& bytes) {
  std::string document = R"({"schema": 1, "version": "0.13.0", "date": "2026-10-18", "markdown": )";
  json::append_string(document, markdown);
  document += "}";
  bytes = document.size();
  Result<news::News> read = news::read_news(document);
  if (!read) {
    std::fprintf(stderr, "notes_frame_bench: %s\n", read.error().chain_text().c_str());
    std::exit(1);
  }
  return std::make_shared<const news::News>(std::move(*read));
}

double milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of the whole process, the software OpenGL driver's threads included:
// unlike the wall clock, it does not count time spent waiting for a busy machine.
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string summary(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  auto at = [&](double share) {
    return times[static_cast<std::size_t>(share * static_cast<double>(times.size() - 1))];
  };
  return fmt::format("median {:.2f} ms, 95th {:.2f} ms, worst {:.2f} ms", at(0.5), at(0.95), times.back());
}

int run(int frames) {
  Result<std::unique_ptr<WindowShell>> opened = WindowShell::open(WindowSettings{});
  if (!opened) {
    std::fprintf(stderr, "notes_frame_bench: %s\n", opened.error().chain_text().c_str());
    return 1;
  }
  WindowShell& shell = **opened;
  const std::filesystem::path root = "/nonexistent/dunmarrow";
  std::printf("frame time of the 1100 x 680 window, %d frames at rest then %d wheeling down the notes\n", frames,
              frames);
  LauncherApp::Options options;
  options.default_root = root;
  options.fixed_state = preview_state("ready", root).state;
  options.opener = [](std::string) {};
  LauncherApp app(shell, std::move(options));
  std::uint64_t generation = 0;
  for (const Notes& notes : every_weight()) {
    // Each as a new record, as a refresh publishes it.
    std::size_t bytes = 0;
    engine::EngineState state = preview_state("ready", root).state;
    state.news = {engine::NewsStatus::Kind::loaded, publish(notes.markdown, bytes)};
    state.generation = ++generation;
    app.show_fixed_state(std::move(state));

    // No pointer while at rest; then on the notes, the wheel turning down.
    bool wheeling = false;
    shell.before_ui = [&] {
      ImGuiIO& io = ImGui::GetIO();
      io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
      if (!wheeling) return;
      io.MousePos = app.last_frame().layout.news_card.GetCenter();
      io.MouseWheel = -3;
    };
    std::vector<double> still, wheel, still_cpu, wheel_cpu, still_ui, wheel_ui;
    double first = 0;
    for (int i = 0; i <= 2 * frames; ++i) {
      wheeling = i > frames;
      const auto started = std::chrono::steady_clock::now();
      const double cpu_started = process_cpu_ms();
      double ui = 0;
      shell.frame([&] {
        const auto built = std::chrono::steady_clock::now();
        app.frame(shell);
        ui = milliseconds(std::chrono::steady_clock::now() - built);
      });
      glfwPollEvents();
      const double took = milliseconds(std::chrono::steady_clock::now() - started);
      const double cpu = process_cpu_ms() - cpu_started;
      if (i == 0) {
        first = took;
      } else {
        (wheeling ? wheel : still).push_back(took);
        (wheeling ? wheel_cpu : still_cpu).push_back(cpu);
        (wheeling ? wheel_ui : still_ui).push_back(ui);
      }
    }
    shell.before_ui = nullptr;
    std::printf("%s, news.json of %zu bytes:\n  first frame %.1f ms\n", notes.name, bytes, first);
    std::printf("  at rest:  %s; CPU %s; the window's own drawing %s\n", summary(still).c_str(),
                summary(still_cpu).c_str(), summary(still_ui).c_str());
    std::printf("  wheeling: %s; CPU %s; the window's own drawing %s\n", summary(wheel).c_str(),
                summary(wheel_cpu).c_str(), summary(wheel_ui).c_str());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace launcher::gui

int main(int argc, char** argv) { return launcher::gui::run(argc > 1 ? std::max(2, std::atoi(argv[1])) : 120); }
