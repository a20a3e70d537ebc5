// A small file system of a test's own: a tmpfs of a chosen size mounted in a
// private mount namespace (`unshare -rm`, no privileges needed where user
// namespaces are allowed) for one command, which sees it at a folder of the
// test while everything else (loopback servers included) stays as it is.
// The mount goes with the command's namespace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"

namespace launcher::test {

// Whether this machine lets a test make a private mount namespace.
bool private_mounts_work();

// A folder shared with other tests (a Wine prefix) seen writable at `at`
// through an overlay whose changes go to folders made in `scratch`, so the
// command writes there without touching the shared one.
struct PrivateOverlay {
  std::filesystem::path lower;
  std::filesystem::path at;
  std::filesystem::path scratch;
};

struct SmallDiskRun {
  std::optional<ChildExit> exit;  // none: killed at the deadline
  std::string out;
  std::string err;
  // The bytes left free on the small disk once the command (and `then`) ended.
  std::uint64_t free_after = 0;
};

// Runs `command` (its program first) with a tmpfs of `bytes` on `disk` (an
// existing folder), then `then` (a program and its arguments, its output
// dropped) in the same namespace.
SmallDiskRun run_on_small_disk(std::uint64_t bytes, const std::filesystem::path& disk,
                               const std::vector<std::string>& command, const ChildOptions& options,
                               const std::optional<PrivateOverlay>& overlay = std::nullopt,
                               const std::vector<std::string>& then = {});

// That the launcher run on the small disk (`disk_bytes` large) exited 1 with
// "Dunmarrow launcher: Dunmarrow {version} needs {need} free on {place};
// {free} is free. …", the need and the place as given and the free space what
// the disk had when the launcher looked: no more than its size, no less than
// what was left at the end.
void expect_no_room(const SmallDiskRun& run, std::string_view version, std::uint64_t need, std::string_view place,
                    std::uint64_t disk_bytes);

}  // namespace launcher::test
