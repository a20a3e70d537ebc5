// Console, dialogs and the desktop's opener on Linux: the dialogs come from
// zenity or kdialog, files and links are opened with xdg-open.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/log.h"
#include "core/unique_fd.h"
#include "system/spawn_posix.h"
#include "system/system.h"

namespace launcher::system {
namespace {

constexpr std::string_view kTarget = "launcher::system";

struct ToolRun {
  int status = -1;     // raw wait status
  std::string output;  // what the tool wrote to its standard output
};

// Runs a dialog program to its end, arguments as a list (never a shell),
// collecting its standard output. Its standard error goes nowhere: toolkits
// print warnings there that mean nothing to the player.
std::optional<ToolRun> run_tool(const std::filesystem::path& program, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  detail::SpawnSetup setup(false);
  setup.open_null(STDIN_FILENO, O_RDONLY);
  setup.dup_to(write_end.get(), STDOUT_FILENO);
  setup.open_null(STDERR_FILENO, O_WRONLY);
  auto pid = setup.spawn(program.string(), args, false);
  if (!pid) {
    log::warn(kTarget, "could not start {}: {}", program.string(), Error::from_errno(pid.error()).message());
    return std::nullopt;
  }
  write_end.reset();
  ToolRun run;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  auto status = detail::wait_child(*pid, false);
  if (!status || !status->has_value()) return std::nullopt;
  run.status = **status;
  return run;
}

bool exited_ok(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

bool attach_console(bool /*allow_create*/) {
  // The streams are inherited from whoever started the launcher; there is no
  // console to attach or create. Standard error is usable when it is open.
  return ::fcntl(STDERR_FILENO, F_GETFD) != -1;
}

void show_error_box(std::string_view title, std::string_view text) {
  log::error(kTarget, "{}: {}", title, text);
  if (detail::has_display()) {
    std::optional<ToolRun> run;
    if (auto zenity = detail::find_on_path("zenity")) {
      // --no-markup: the text is shown as written, never read as Pango markup.
      run = run_tool(*zenity, {"zenity", "--error", "--no-markup", fmt::format("--title={}", title),
                               fmt::format("--text={}", text)});
    } else if (auto kdialog = detail::find_on_path("kdialog")) {
      run = run_tool(*kdialog, {"kdialog", "--title", std::string(title), "--error", std::string(text)});
    }
    if (run && exited_ok(run->status)) return;
  }
  // No dialog could be shown: the message must still reach someone.
  std::string line = fmt::format("{}: {}\n", title, text);
  (void)write_all(STDERR_FILENO, line);
}

Status open_path(std::string_view target, std::chrono::milliseconds opener_wait) {
  log::info(kTarget, "opening {}", target);
  // A session of its own and no terminal streams: the application the opener
  // starts must not die with the launcher or write into its console.
  detail::SpawnSetup setup(true);
  setup.open_null(STDIN_FILENO, O_RDONLY);
  setup.open_null(STDOUT_FILENO, O_WRONLY);
  setup.open_null(STDERR_FILENO, O_WRONLY);
  std::vector<std::string> args{"xdg-open", std::string(target)};
  auto pid = setup.spawn("xdg-open", args, true);
  if (!pid) {
    log::warn(kTarget, "could not start xdg-open: {}", Error::from_errno(pid.error()).message());
    return fail(fmt::format("could not open {}", target));
  }

  auto deadline = std::chrono::steady_clock::now() + opener_wait;
  for (;;) {
    auto status = detail::wait_child(*pid, true);
    if (!status) return fail(fmt::format("could not open {}", target));
    if (status->has_value()) {
      if (exited_ok(**status)) return {};
      log::warn(kTarget, "xdg-open failed for {} (wait status {})", target, **status);
      return fail(fmt::format("could not open {}", target));
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Still running: the opener keeps the application in the foreground. It
  // started, so that counts as opened; reap it whenever it ends.
  try {
    std::thread([child = *pid] { (void)detail::wait_child(child, false); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the finished opener stays a zombie until the launcher ends.
  }
  return {};
}

std::optional<std::filesystem::path> pick_folder(std::string_view title) {
  if (!detail::has_display()) return std::nullopt;
  std::optional<ToolRun> run;
  if (auto zenity = detail::find_on_path("zenity")) {
    run = run_tool(*zenity, {"zenity", "--file-selection", "--directory", fmt::format("--title={}", title)});
  } else if (auto kdialog = detail::find_on_path("kdialog")) {
    run = run_tool(*kdialog, {"kdialog", "--title", std::string(title), "--getexistingdirectory"});
  }
  if (!run || !exited_ok(run->status)) return std::nullopt;
  std::string& chosen = run->output;
  if (!chosen.empty() && chosen.back() == '\n') chosen.pop_back();
  if (chosen.empty()) return std::nullopt;
  return std::filesystem::path(chosen);
}

}  // namespace launcher::system
