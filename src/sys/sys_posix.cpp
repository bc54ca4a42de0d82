// POSIX implementation of the platform layer.
// File offsets and sizes are 64-bit, also on a 32-bit system.
#define _FILE_OFFSET_BITS 64
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "sys/sys.h"
#include "sys/sys_internal.h"
#include "sys/sys_posix_internal.h"

namespace sys {

std::string Native(const std::string& path) {
  std::string s = path;
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

bool ListDir(const std::string& pattern, std::vector<DirEntry>& out) {
  out.clear();
  const size_t cut = pattern.find_last_of('\\');
  const std::string dir = cut == std::string::npos ? "." : Native(pattern.substr(0, cut + 1));
  const std::string mask = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!MatchesMask(mask, name)) continue;
    std::string full = dir;
    if (full.back() != '/') full += '/';
    full += name;
    struct stat ls, fs;
    DirEntry ent{name, kAttrFile, false};
    if (lstat(full.c_str(), &ls) != 0) {
      // Gone since the directory was read: nothing to store. Otherwise it
      // cannot be looked at (its directory may be read but not searched):
      // it is listed as a file, so that opening it fails and the run says
      // so instead of leaving it out in silence.
      if (errno != ENOENT) out.push_back(std::move(ent));
      continue;
    }
    const bool link = S_ISLNK(ls.st_mode);
    const bool target = stat(full.c_str(), &fs) == 0;
    const struct stat& s = link ? fs : ls;
    if (link && !target) {
      ent.attr = kAttrFile;  // a dangling link: opening it fails later
    } else if (S_ISDIR(s.st_mode)) {
      ent.attr = kAttrDir;
      ent.excluded = link;
    } else if (S_ISREG(s.st_mode)) {
      ent.attr = kAttrFile;
      if (!(s.st_mode & S_IWUSR)) ent.attr |= kAttrReadOnly;
    } else {
      ent.excluded = true;  // device, pipe or socket
    }
    out.push_back(std::move(ent));
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) {
    return a.name < b.name;  // std::string compares bytes as unsigned
  });
  return true;
}

bool MakeDir(const std::string& path) {
  Parent p(path);
  if (!p.ok()) return false;
  if (mkdirat(p.fd(), p.leaf(), 0777) == 0) return true;
  struct stat s;
  return errno == EEXIST && fstatat(p.fd(), p.leaf(), &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(s.st_mode);
}

void ApplyAttr(const std::string& path, uint8_t attr) {
  if (!(attr & kAttrReadOnly)) return;
  Parent p(path);
  if (!p.ok()) return;
  // A read-only directory would refuse the files restored into it later;
  // only files take the bit. Links are never changed through.
  const int fd = openat(p.fd(), p.leaf(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat s;
  if (fstat(fd, &s) == 0 && S_ISREG(s.st_mode)) {
    (void)fchmod(fd, s.st_mode & ~static_cast<mode_t>(0222) & 07777);
  }
  close(fd);
}

bool Exists(const std::string& path) {
  Parent p(path);
  struct stat s;
  return p.ok() && fstatat(p.fd(), p.leaf(), &s, AT_SYMLINK_NOFOLLOW) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat s;
  return stat(Native(path).c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// Wraps an open descriptor of a regular file into a stream; closes it and
// gives nullptr for anything else.
static FILE* Wrap(int fd, const char* mode) {
  if (fd < 0) return nullptr;
  struct stat s;
  if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}

FILE* OpenRead(const std::string& path) {
  // O_NONBLOCK keeps a pipe at that name from blocking the open; Wrap then
  // refuses it as not a regular file.
  const int fd = open(Native(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return Wrap(fd, "rb");
}

FileId IdOf(FILE* f) {
  FileId id;
  struct stat s;
  if (f && fstat(fileno(f), &s) == 0) id = {static_cast<uint64_t>(s.st_dev), static_cast<uint64_t>(s.st_ino), true};
  return id;
}

FileId IdOf(const std::string& path) {
  FileId id;
  struct stat s;
  if (stat(Native(path).c_str(), &s) == 0) id = {static_cast<uint64_t>(s.st_dev), static_cast<uint64_t>(s.st_ino), true};
  return id;
}

void Remove(const std::string& path) { (void)unlink(Native(path).c_str()); }

uint32_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

bool StdoutIsTerminal() {
  static const int tty = isatty(STDOUT_FILENO);
  return tty != 0;
}

uint64_t AvailableMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  uint64_t have = pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
  for (int which : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit lim;
    if (getrlimit(which, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
      const uint64_t cap = static_cast<uint64_t>(lim.rlim_cur);
      if (have == 0 || cap < have) have = cap;
    }
  }
  return have;
}

int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

void AdviseLargePages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  // madvise takes whole pages: the range shrinks to the pages inside it.
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (p == nullptr || pageSize <= 0) return;
  const uintptr_t page = static_cast<uintptr_t>(pageSize);
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

bool ConsoleIsOwn() { return false; }

std::string LastErrorText() { return std::strerror(errno); }

bool StdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

void SaveCursor(FILE* console) { std::fputs("\0337", console); }

void RestoreCursor(FILE* console) { std::fputs("\0338", console); }

void SetStdoutBinary() {}  // POSIX streams never translate line ends
void SetStdinBinary() {}

void ReportBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

bool NameCreatable(const char*) { return true; }

std::string NameKey(const std::string& path) { return path; }

int64_t FileSize(FILE* f) {
  struct stat s;
  if (!f || fstat(fileno(f), &s) != 0) return -1;
  return static_cast<int64_t>(s.st_size);
}

int64_t Tell(FILE* f) {
  static_assert(sizeof(off_t) == 8, "64-bit file offsets");
  return static_cast<int64_t>(ftello(f));
}

bool Seek(FILE* f, int64_t offset, int whence) { return fseeko(f, static_cast<off_t>(offset), whence) == 0; }

}  // namespace sys
