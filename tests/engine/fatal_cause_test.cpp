// A worker that cannot take its install root says why: another launcher holds
// the lock, the root cannot be made or written in, or the lock file cannot be
// opened. Real roots: a held lock, a file in the root's way, a read-only
// root, a folder where the lock file should be.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>

#include "engine/instance_lock.h"
#include "engine_harness.h"

namespace launcher::engine::harness {
namespace {

// Makes `folder` read-only for this process: a read-only bind mount of it in
// a mount namespace of the test's own (as root), or no write permission (as
// anyone else). Empty when done, else why it cannot be done here.
std::string make_read_only(const fs::path& folder) {
  if (::geteuid() != 0) {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    return "";
  }
  // Private first, so the bind mount stays in this process's namespace.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return "no mount namespace for a read-only folder";
  }
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    return "no read-only bind mount";
  }
  return "";
}

void make_writable(const fs::path& folder) {
  if (::geteuid() != 0) {
    fs::permissions(folder, fs::perms::owner_all);
  } else {
    ::umount2(folder.c_str(), MNT_DETACH);
  }
}

TEST_F(EngineTest, ARefusedRootSaysWhy) {
  struct Case {
    const char* name;
    // Arranges the root; why it cannot be arranged here, or empty.
    std::function<std::string(const fs::path& root)> prepare;
    FatalCause cause;
    std::function<std::string(const fs::path& root)> words;  // the refusal's text
    std::function<void(const fs::path& root)> undo = [](const fs::path&) {};
  };
  auto lock_file_error = [](const fs::path& root, std::string_view system) {
    return fmt::format("can't open {}: {}", (root / LOCK_FILE_NAME).string(), system);
  };
  std::optional<InstanceLock> held;
  const Case cases[] = {
      {"another launcher holds the lock",
       [&](const fs::path& root) {
         fs::create_directories(root / "versions");
         held.emplace(std::move(*InstanceLock::open(root)));
         return *held->try_acquire() ? std::string() : std::string("the lock was not taken");
       },
       FatalCause::another_launcher, [](const fs::path&) { return std::string(ENGINE_LOCK_BUSY); },
       [&](const fs::path&) { held.reset(); }},
      {"a file stands where the root should be",
       [](const fs::path& root) {
         launcher::test::write_file(root.parent_path(), "");
         return std::string();
       },
       FatalCause::root_not_writable, [](const fs::path&) { return std::string("Not a directory (os error 20)"); }},
      {"the root is read-only",
       [](const fs::path& root) {
         fs::create_directories(root / "versions");
         return make_read_only(root);
       },
       FatalCause::root_not_writable,
       [&](const fs::path& root) {
         return lock_file_error(root, ::geteuid() == 0 ? "Read-only file system (os error 30)"
                                                       : "Permission denied (os error 13)");
       },
       make_writable},
      {"a folder stands where the lock file should be",
       [](const fs::path& root) {
         fs::create_directories(root / LOCK_FILE_NAME);
         return std::string();
       },
       FatalCause::lock_file, [&](const fs::path& root) { return lock_file_error(root, "Is a directory (os error 21)"); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = tmp_ / fmt::format("case-{}", n++) / "root";
    if (const std::string why = c.prepare(root); !why.empty()) {
      ADD_FAILURE() << "cannot arrange it: " << why;
      continue;
    }
    EngineStart options = start_options("https://127.0.0.1:9/downloads/");
    options.install_root = root;
    auto engine = start(std::move(options));
    const EngineState s = engine->wait_for([](const EngineState& st) { return st.fatal.has_value(); }, "the refusal");
    engine->shut_down();
    c.undo(root);
    EXPECT_EQ(s.fatal, c.words(root));
    EXPECT_EQ(s.fatal_cause, c.cause);
  }
}

}  // namespace
}  // namespace launcher::engine::harness
