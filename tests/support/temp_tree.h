#pragma once
// A scratch directory tree that the test enters and removes again.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace pelkor::testing {

class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelkor-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
    previous_ = std::filesystem::current_path();
  }
  ~TempTree() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // Absolute path of `relative` inside the tree.
  std::string path(const std::string& relative = "") const {
    return relative.empty() ? root_.string() : (root_ / relative).string();
  }

  std::string makeDirectory(const std::string& relative) const {
    std::filesystem::create_directories(root_ / relative);
    return path(relative);
  }

  // Writes the file (creating its directories) and returns its absolute path.
  std::string writeFile(const std::string& relative, const std::string& content) const {
    std::filesystem::path file = root_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }

  void enter(const std::string& relative = "") const {
    std::filesystem::current_path(relative.empty() ? root_ : root_ / relative);
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path previous_;
};

}  // namespace pelkor::testing
