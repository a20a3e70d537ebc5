// Shortcuts on Linux desktops: freedesktop.org Desktop Entry files in the
// player's applications folder ($XDG_DATA_HOME/applications) and desktop
// folder (XDG_DESKTOP_DIR of user-dirs.dirs), and the icon as a PNG file
// beside the installed launcher.
#include <fmt/format.h>

#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <system_error>

#include "core/atomic_file.h"
#include "core/startup.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "shortcuts/shell_link.h"
#include "system/system.h"

namespace launcher::shortcuts {

// A Desktop Entry's name is also the desktop's id for the launcher.
const std::string_view SHORTCUT_FILE_NAME = "dunmarrow-launcher.desktop";
// Desktop environments call it differently; this names it for all of them.
const std::string_view MENU_NAME = "the applications menu";

namespace {

constexpr std::string_view ICON_FILE_NAME = "dunmarrow-launcher.png";
// The window's application id, so the desktop groups the window under this entry.
constexpr std::string_view WINDOW_CLASS = "dunmarrow-launcher";

// An XDG base folder variable: used only when it holds an absolute path.
std::optional<std::filesystem::path> absolute_variable(const EnvLookup& env, const char* name) {
  std::optional<std::string> value = env(name);
  if (!value || !std::filesystem::path(*value).is_absolute()) return std::nullopt;
  return std::filesystem::path(*value);
}

// XDG_DESKTOP_DIR from user-dirs.dirs, read as xdg-user-dirs itself reads it:
// a line XDG_DESKTOP_DIR="$HOME", ="$HOME/..." or ="/...", backslash escaping
// the next character, the last valid line winning. None when no line is
// valid; a "$HOME..." line is not valid without a home.
std::optional<std::filesystem::path> desktop_from_user_dirs(const std::string& text,
                                                            const std::filesystem::path* home) {
  std::optional<std::filesystem::path> found;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view p = line;
    auto skip_blanks = [&p] {
      while (!p.empty() && (p.front() == ' ' || p.front() == '\t')) p.remove_prefix(1);
    };
    skip_blanks();
    if (!p.starts_with("XDG_DESKTOP_DIR")) continue;
    p.remove_prefix(15);
    skip_blanks();
    if (!p.starts_with('=')) continue;
    p.remove_prefix(1);
    skip_blanks();
    if (!p.starts_with('"')) continue;
    p.remove_prefix(1);
    // "$HOME" alone is the home folder itself: a desktop turned off by
    // xdg-user-dirs-update is written that way.
    const bool home_itself = p.starts_with("$HOME\"") && home != nullptr;
    bool relative = false;
    if (p.starts_with("$HOME/") && home != nullptr) {
      p.remove_prefix(6);
      relative = true;
    } else if (!home_itself && !p.starts_with('/')) {
      continue;
    }
    if (home_itself) {
      found = *home;
      continue;
    }
    std::string value;
    while (!p.empty() && p.front() != '"') {
      if (p.front() == '\\' && p.size() > 1) p.remove_prefix(1);
      value.push_back(p.front());
      p.remove_prefix(1);
    }
    found = relative ? *home / value : std::filesystem::path(value);
  }
  return found;
}

// Escapes a Desktop Entry string value: backslash and the control characters
// a path may hold, and a leading space. Paths that are not UTF-8 or hold
// other control characters cannot be written in a Desktop Entry.
Result<std::string> entry_value(std::string_view text, std::string_view what) {
  if (!is_valid_utf8(text)) return fail(fmt::format("{} is not UTF-8 text", what));
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          return fail(fmt::format("{} holds a control character", what));
        }
        out.push_back(c);
    }
  }
  if (out.starts_with(' ')) out.replace(0, 1, "\\s");
  return out;
}

// One word of an Exec key: quoted when it holds a reserved character, with
// the quoting escapes inside the quotes, and "%" doubled so no field code is
// read into it. The result is then escaped as any string value, as `what`.
Result<std::string> exec_word(std::string_view word, std::string_view what) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  bool quote = word.empty() || word.find_first_of(reserved) != std::string_view::npos;
  for (char c : word) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted.push_back('\\');
    quoted.push_back(c);
    if (c == '%') quoted.push_back('%');
  }
  if (quote) quoted = "\"" + quoted + "\"";
  return entry_value(quoted, what);
}

// The whole Exec key: the program, then each argument as a word of its own.
Result<std::string> exec_value(std::string_view program, std::span<const std::string> arguments) {
  Result<std::string> line = exec_word(program, "the launcher's path");
  if (!line) return line;
  for (const std::string& argument : arguments) {
    Result<std::string> word = exec_word(argument, "the shortcut's arguments");
    if (!word) return word;
    *line += ' ' + *word;
  }
  return line;
}

}  // namespace

Result<std::filesystem::path> known_folder(KnownFolder folder) {
  EnvLookup env = process_environment();
  // HOME is needed only where a default or a "$HOME/..." value uses it.
  Result<std::filesystem::path> home = home_folder(env);
  switch (folder) {
    case KnownFolder::start_menu: {
      if (auto data = absolute_variable(env, "XDG_DATA_HOME")) return *data / "applications";
      if (!home) return fail(home.error());
      return *home / ".local" / "share" / "applications";
    }
    case KnownFolder::desktop: {
      std::optional<std::filesystem::path> config = absolute_variable(env, "XDG_CONFIG_HOME");
      if (!config && home) config = *home / ".config";
      // A missing or unreadable list means the desktop folder was never moved.
      if (config) {
        if (Result<std::string> dirs = read_whole_file(*config / "user-dirs.dirs")) {
          if (auto desktop = desktop_from_user_dirs(*dirs, home ? &*home : nullptr)) return *desktop;
        }
      }
      if (!home) return fail(home.error());
      return *home / "Desktop";
    }
  }
  return fail("unknown folder");
}

Status write_launcher_icon(const std::filesystem::path& target, std::span<const unsigned char> icon_png) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(target, ec).parent_path();
  if (ec) return fail(Error::from_error_code(ec));
  std::string_view bytes(reinterpret_cast<const char*>(icon_png.data()), icon_png.size());
  return write_file_atomically(folder / ICON_FILE_NAME, bytes);
}

Status write_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                      std::span<const std::string> arguments) {
  // The shortcut is opened from anywhere: every path in it must be absolute.
  std::error_code ec;
  std::filesystem::path program = std::filesystem::absolute(target, ec);
  if (ec) return fail(Error::from_error_code(ec));
  std::filesystem::path folder = program.parent_path();

  Result<std::string> exec = exec_value(program.native(), arguments);
  if (!exec) return fail(exec.error());
  Result<std::string> path = entry_value(folder.native(), "the launcher's folder");
  if (!path) return fail(path.error());
  Result<std::string> icon = entry_value((folder / ICON_FILE_NAME).native(), "the launcher's folder");
  if (!icon) return fail(icon.error());

  std::string entry = fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=DunMarrow\n"
      "Comment={}\n"
      "Exec={}\n"
      "Path={}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "Categories=Game;\n"
      "StartupWMClass={}\n",
      SHORTCUT_DESCRIPTION, *exec, *path, *icon, WINDOW_CLASS);

  std::filesystem::create_directories(shortcut.parent_path(), ec);
  if (ec) return fail(Error::from_error_code(ec));
  if (Status written = write_file_atomically(shortcut, entry); !written) return written;
  // Desktops run a launcher's entry from the desktop only when the file is executable.
  return system::make_executable(shortcut);
}

}  // namespace launcher::shortcuts
