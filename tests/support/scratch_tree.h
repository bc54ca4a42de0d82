// A fresh directory for one test of the platform layer, removed with
// everything in it afterwards (read-only directories included). Paths handed
// to the layer take the archive's separator, a backslash; the test itself
// reaches the same entries by their native paths.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace testsupport {

class ScratchTree {
 public:
  // Creates $TMPDIR/<prefix>-XXXXXX (/tmp without TMPDIR).
  explicit ScratchTree(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("cannot create a scratch directory: " + templ);
    root_ = templ;
  }
  ~ScratchTree() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A directory a test made read-only would keep its entries otherwise.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(root_, ec);
  }
  ScratchTree(const ScratchTree&) = delete;
  ScratchTree& operator=(const ScratchTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // The native path of rel below the scratch directory.
  std::filesystem::path P(const std::string& rel) const { return root_ / rel; }
  // The same path as the layer takes it: backslashes between components.
  std::string A(const std::string& rel) const {
    std::string s = root_.string() + "\\" + rel;
    for (char& c : s) c = c == '/' ? '\\' : c;
    return s;
  }
  void Write(const std::string& rel, const std::string& data) const {
    std::ofstream(P(rel), std::ios::binary) << data;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(P(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The permission bits of rel itself (a link is not followed); a failure
  // when it does not exist.
  mode_t Mode(const std::string& rel) const {
    struct stat s = {};
    EXPECT_EQ(lstat(P(rel).c_str(), &s), 0) << rel;
    return s.st_mode & 07777;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace testsupport
