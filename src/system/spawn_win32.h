// Process start-up and path resolution shared by the game start and the
// launcher's hand-over. Private to the system module.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/error.h"
#include "core/win32.h"
#include "system/system.h"

namespace launcher::system::detail {

struct StartedProcess {
  win32::UniqueHandle process;
  DWORD id = 0;
};

// The longest current folder a process can have: MAX_PATH characters with
// the trailing backslash Windows adds and the terminating null, so 258
// without them. That is SetCurrentDirectory's documented limit unless the
// machine opts in to long paths (a registry setting, off by default), so the
// game's folder must fit it wherever it runs.
inline constexpr std::size_t MAX_CURRENT_FOLDER = MAX_PATH - 2;

// `folder` absolute and normalised in the plain form: without the prefix
// \\?\ (a share's \\?\UNC\server becomes \\server), which the
// current-folder machinery does not take.
std::wstring plain_full_path(const std::filesystem::path& folder);

// Starts `program` detached from the launcher's console and out of its
// process group (DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP), in `folder`
// (the launcher's own when empty; at most MAX_CURRENT_FOLDER characters in
// its plain form), with the three standard handles given and no other
// handle inherited: the instance lock must never reach a child.
// The system's error when the process cannot be created.
Result<StartedProcess> start_process(const std::filesystem::path& program, std::span<const std::string> args,
                                     const std::filesystem::path& folder, HANDLE input, HANDLE output,
                                     HANDLE error);

// Zero-time check on the child process whose handle is `handle`: how it
// ended once it has (the handle is then closed and set to 0, since its
// process id may now name another process), none while it runs.
Result<std::optional<GameExit>> try_wait(std::intptr_t& handle);

// The null device opened for reading, inheritable.
win32::UniqueHandle open_null_input();

// The final path of an existing file or folder (links and junctions
// resolved), without the \\?\ prefix; none when it cannot be opened.
std::optional<std::filesystem::path> final_path(const std::filesystem::path& path);

}  // namespace launcher::system::detail
