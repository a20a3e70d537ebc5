// Wine's own tools in the window tests' prefix, and registry values set for
// a test. They run on the test display: the prefix's Wine session opens
// windows only on the display it started with, and a tool may be the one
// that starts it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "gui/screenshot_support.h"
#include "support/child_process.h"
#include "wine/wine_paths.h"

namespace launcher::wine {

// `args` run by wine64 ("cmd", "/c", …), expected to succeed.
inline launcher::test::ChildResult run_wine(std::vector<std::string> args) {
  const std::string wine = setting("WINE_PROGRAM");
  args.insert(args.begin(), wine);
  auto run = launcher::test::run_child(
      wine, args,
      launcher::test::ChildOptions{
          .env = launcher::test::environment_with({{"DISPLAY", gui::test::test_display()}}), .fd3 = {}},
      std::chrono::seconds(60));
  EXPECT_TRUE(run.exit && run.exit->code == 0) << args[1] << ": " << run.err;
  return run;
}

// A value of the registry (`name`, or the key's default value when empty)
// set while the object lives; the value, or with no name the whole key, goes
// with it.
class RegistryValue {
 public:
  RegistryValue(std::string key, std::string name, const std::string& data)
      : key_(std::move(key)), name_(std::move(name)) {
    std::vector<std::string> args{"reg", "add", key_};
    if (name_.empty()) {
      args.push_back("/ve");
    } else {
      args.insert(args.end(), {"/v", name_});
    }
    args.insert(args.end(), {"/d", data, "/f"});
    run_wine(args);
  }
  ~RegistryValue() {
    std::vector<std::string> args{"reg", "delete", key_};
    if (!name_.empty()) args.insert(args.end(), {"/v", name_});
    args.push_back("/f");
    run_wine(args);
  }
  RegistryValue(const RegistryValue&) = delete;
  RegistryValue& operator=(const RegistryValue&) = delete;

 private:
  std::string key_, name_;
};

}  // namespace launcher::wine
