// A fault at a system call, for the end-to-end tests: preloaded into the
// program under test (LD_PRELOAD), it lets one call of the file system
// through and then sends the process a signal, so that the signal lands
// exactly after that call has done its work and before the program's next
// step; or it holds the program there while the test changes the files
// around it. The environment chooses the call and what follows it:
//   ZELK_FAULT_CALL    linkat, renameat, renameat2, rename, fsync or openat
//                      (openat only counts calls that create a named file)
//   ZELK_FAULT_NTH     which successful call it follows (1 for the first)
//   ZELK_FAULT_SIGNAL  the signal's number (SIGINT when unset)
//   ZELK_FAULT_HOLD    instead of a signal: a path; the shim creates that
//                      file and waits until the test removes it
// Without ZELK_FAULT_CALL every call goes through untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> g_seen{0};

// Called after each successful call of name: raises the signal when it is
// the one chosen.
void After(const char* name) {
  const char* call = getenv("ZELK_FAULT_CALL");
  if (!call || strcmp(call, name) != 0) return;
  const char* nth = getenv("ZELK_FAULT_NTH");
  const int want = nth ? atoi(nth) : 1;
  if (g_seen.fetch_add(1) + 1 != want) return;
  if (const char* hold = getenv("ZELK_FAULT_HOLD")) {
    FILE* f = fopen(hold, "w");
    if (f) fclose(f);
    struct stat st;
    while (f && stat(hold, &st) == 0) usleep(1000);
    return;
  }
  const char* sig = getenv("ZELK_FAULT_SIGNAL");
  raise(sig ? atoi(sig) : SIGINT);
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Both names of the call: the 64-bit offset build of the program calls the
// second.
int OpenAt(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
  const auto real = Next<int (*)(int, const char*, int, ...)>(name);
  const int r = real(dirfd, path, flags, mode);
  // A file made under a name (O_TMPFILE makes none).
  if (r >= 0 && (flags & O_CREAT) && (flags & O_TMPFILE) != O_TMPFILE) After("openat");
  return r;
}

}  // namespace

extern "C" {

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  static const auto real = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  const int r = real(olddirfd, oldpath, newdirfd, newpath, flags);
  if (r == 0) After("linkat");
  return r;
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  static const auto real = Next<int (*)(int, const char*, int, const char*)>("renameat");
  const int r = real(olddirfd, oldpath, newdirfd, newpath);
  if (r == 0) After("renameat");
  return r;
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags) {
  static const auto real = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  const int r = real(olddirfd, oldpath, newdirfd, newpath, flags);
  if (r == 0) After("renameat2");
  return r;
}

int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  const int r = real(fd);
  if (r == 0) After("fsync");
  return r;
}

int rename(const char* oldpath, const char* newpath) {
  static const auto real = Next<int (*)(const char*, const char*)>("rename");
  const int r = real(oldpath, newpath);
  if (r == 0) After("rename");
  return r;
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
  va_end(ap);
  return OpenAt("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
  va_end(ap);
  return OpenAt("openat64", dirfd, path, flags, mode);
}

}  // extern "C"
