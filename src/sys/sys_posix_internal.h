// What the POSIX files of the platform layer share.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sys/sys.h"

namespace sys {

// The directory that holds a path's last component, reached without
// following a symbolic link on the way: a link planted where a directory of
// a restored tree should be never leads outside it.
class Parent {
 public:
  explicit Parent(const std::string& path) {
    const std::string n = Native(path);
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < n.size()) {
      const size_t j = n.find('/', i);
      const size_t e = j == std::string::npos ? n.size() : j;
      if (e > i) parts.push_back(n.substr(i, e - i));
      i = e + 1;
    }
    if (parts.empty()) return;
    leaf_ = parts.back();
    parts.pop_back();
    fd_ = AT_FDCWD;
    if (!n.empty() && n[0] == '/') fd_ = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& p : parts) {
      if (fd_ < 0 && fd_ != AT_FDCWD) return;
      const int next = openat(fd_, p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      Drop();
      fd_ = next;
    }
  }
  ~Parent() { Drop(); }
  Parent(const Parent&) = delete;
  Parent& operator=(const Parent&) = delete;

  bool ok() const { return !leaf_.empty() && (fd_ >= 0 || fd_ == AT_FDCWD); }
  int fd() const { return fd_; }
  const char* leaf() const { return leaf_.c_str(); }

 private:
  void Drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  std::string leaf_;
};

}  // namespace sys
