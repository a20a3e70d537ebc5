// Names of one archive that Windows would take for the same file or folder
// because they differ only in letter case. Extraction holds every archive
// to it, and the release tool every game folder it packs.
//
// Windows compares names by upper-casing each UTF-16 unit through its table
// and comparing the results, so "Data/a.txt" and "data/A.txt" meet in one
// file there ("The file exists"), and "Saves/x" and "saves/y" in one folder
// without a word. Archives are held to it on every system: a release made for
// Windows must not rely on the difference, and a Linux player may copy the
// game to a disk that ignores case.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace launcher::install {

// `text` (UTF-8) with every character of the Basic Multilingual Plane that has
// one capital letter replaced by it, as Windows upper-cases names to compare
// them. Characters above U+FFFF and bytes that are no text stay as they are.
std::string upper_case(std::string_view text);

// Remembers the entry names of one archive, in order, as a tree of their
// components, so each component is looked at once however deep the path.
class CaseClashCheck {
 public:
  // Fails when `name` (which passed check_archive_path) or one of the folders
  // it lies in differs only in letter case from an earlier entry's, naming
  // both entries. A name repeated in the same case is not a clash here.
  Status add(std::string_view name);

 private:
  struct Component {
    std::string text;   // as the first entry that reached it spelt it
    std::size_t entry;  // index of that entry in names_
  };
  // (parent component, upper-cased text) to the component; 0 is the root.
  std::map<std::pair<std::size_t, std::string>, std::size_t> children_;
  std::vector<Component> components_{Component{}};
  std::vector<std::string> names_;  // the entries that added a component
};

}  // namespace launcher::install
