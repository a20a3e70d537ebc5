/*
 * Runs a command through a shell script that first mounts a tmpfs in its own namespace, then reads
 * the script's closing line to learn how much space was left. run_on_small_disk passes the
 * settings as positional parameters, and the script prints the free space after the command's own
 * output. expect_no_room takes that figure as the lower bound and the disk's size as the upper one
 * for the amount the launcher reported.
 */
#include "support/small_disk.h"

#include <gtest/gtest.h>

#include <charconv>
#include <regex>
#include <string_view>

#include "core/size_text.h"

namespace launcher::test {
namespace {

constexpr const char* UNSHARE = "/usr/bin/unshare";

// $1 bytes, $2 the disk, $3 $4 $5 the overlay's lower folder, place and
// scratch folder (all empty: no overlay), $6 what runs after the command
// (shell words, quoted), then the command. Prints the space left on the disk
// ("AVAILABLE_BLOCKS BLOCK_SIZE") on standard output and exits with the
// command's code; 90 or 91 when a mount failed.
constexpr std::string_view SCRIPT = R"(
bytes=$1 disk=$2 lower=$3 at=$4 scratch=$5 then=$6
shift 6
mount -t tmpfs -o size="$bytes" tmpfs "$disk" || exit 90
if [ -n "$lower" ]; then
  mkdir -p "$scratch/upper" "$scratch/work" &&
    mount -t overlay overlay -o "lowerdir=$lower,upperdir=$scratch/upper,workdir=$scratch/work" "$at" || exit 91
fi
"$@"
code=$?
if [ -n "$then" ]; then eval "$then" >/dev/null 2>&1; fi
stat -f -c '%a %S' "$disk"
exit $code
)";

// A word the shell reads back as it is.
std::string quoted(const std::string& word) {
  std::string text = "'";
  // A single quote closes the quoting, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

}  // namespace

bool private_mounts_work() {
  // Tries the same flags with a command that does nothing; a probe without an exit code counts as
  // no.
  const ChildResult probe = run_child(UNSHARE, {"unshare", "-rm", "true"});
  return probe.exit && probe.exit->code == 0;
}

SmallDiskRun run_on_small_disk(std::uint64_t bytes, const std::filesystem::path& disk,
                               const std::vector<std::string>& command, const ChildOptions& options,
                               const std::optional<PrivateOverlay>& overlay, const std::vector<std::string>& then) {
  std::string then_words;
  // The script gets `then` as one parameter and evals it, so each word is quoted to keep its
  // spaces and special characters.
  for (const std::string& word : then) then_words += (then_words.empty() ? "" : " ") + quoted(word);
  // The second "sh" becomes $0, which makes the size $1. The six settings must match the script's
  // `shift 6`, so absent ones are passed as empty strings; what follows them is the command.
  std::vector<std::string> args{"unshare",
                                "-rm",
                                "sh",
                                "-c",
                                std::string(SCRIPT),
                                "sh",
                                std::to_string(bytes),
                                disk.string(),
                                overlay ? overlay->lower.string() : "",
                                overlay ? overlay->at.string() : "",
                                overlay ? overlay->scratch.string() : "",
                                then_words};
  args.insert(args.end(), command.begin(), command.end());
  ChildResult run = run_child(UNSHARE, args, options, std::chrono::seconds(180));
  SmallDiskRun result{run.exit, run.out, run.err, 0};
  // The last line of standard output is the script's own.
  std::string_view out = run.out;
  while (out.ends_with('\n')) out.remove_suffix(1);
  // For "done\n120 4096\n" this leaves "120 4096", hence 491520 bytes free.
  out = out.substr(out.rfind('\n') == std::string_view::npos ? 0 : out.rfind('\n') + 1);
  std::uint64_t blocks = 0, block_size = 0;
  const auto space = out.find(' ');
  // Without a space, as when a mount failed and nothing was printed, both numbers stay 0 and so
  // does free_after.
  if (space != std::string_view::npos) {
    std::from_chars(out.data(), out.data() + space, blocks);
    std::from_chars(out.data() + space + 1, out.data() + out.size(), block_size);
  }
  result.free_after = blocks * block_size;
  return result;
}

void expect_no_room(const SmallDiskRun& run, std::string_view version, std::uint64_t need, std::string_view place,
                    std::uint64_t disk_bytes) {
  ASSERT_TRUE(run.exit) << "the launcher did not end";
  EXPECT_EQ(run.exit->code, 1) << run.err;
  const std::regex sentence(
      "Dunmarrow launcher: Dunmarrow (.+) needs (.+) free on (.+); (.+) is free\\. Free some space or choose another "
      "install folder\\.\r?\n");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(run.err, found, sentence)) << run.err;
  EXPECT_EQ(found[1].str(), version);
  EXPECT_EQ(found[2].str(), format_size(need));
  EXPECT_EQ(found[3].str(), place);
  ASSERT_GT(run.free_after, 0u) << "the disk's free space was not read";
  bool free_matches = false;
  // The free space at the moment the launcher looked is unknown, so sizes from what was left up to
  // the whole disk are tried in steps of 4096. With 8192 left of 16384, that is 8192, 12288 and
  // 16384.
  for (std::uint64_t free = run.free_after; free <= disk_bytes; free += 4096) {
    free_matches |= found[4].str() == format_size(free);
  }
  EXPECT_TRUE(free_matches) << found[4].str() << " is not between " << format_size(run.free_after) << " and "
                            << format_size(disk_bytes);
}

}  // namespace launcher::test
