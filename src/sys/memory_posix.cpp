// POSIX scratch storage held in memory: a stream over a growing buffer that
// moves to a file of the system's temporary directory past a bound.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "sys/sys.h"

namespace sys {

#if defined(__GLIBC__)
namespace {

// A stream over a growing buffer: writes extend it, reads and seeks move
// within it, closing frees it. Content past kMemoryCap (a damaged archive's
// list, or one of hundreds of thousands of files) moves on to an unnamed
// temporary file, so that memory stays bounded whatever the archive says.
constexpr size_t kMemoryCap = size_t{64} << 20;

struct MemoryScratch {
  std::string bytes;
  size_t at = 0;    // the stream's position
  size_t size = 0;  // bytes written so far
  int spill = -1;   // once open, the file that holds everything
};

// Moves the bytes to an unnamed temporary file (a bare descriptor, so that
// the stream stays the only one to close); false when none can be made.
bool Spill(MemoryScratch& m) {
  FILE* t = OpenSystemTemp();
  if (!t) return false;
  m.spill = dup(fileno(t));
  std::fclose(t);
  if (m.spill < 0) return false;
  for (size_t done = 0; done < m.size;) {
    const ssize_t n = pwrite(m.spill, m.bytes.data() + done, m.size - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  std::string().swap(m.bytes);
  return true;
}

ssize_t MemoryRead(void* cookie, char* buf, size_t size) {
  MemoryScratch& m = *static_cast<MemoryScratch*>(cookie);
  const size_t n = m.at < m.size ? std::min(size, m.size - m.at) : 0;
  if (m.spill >= 0) {
    const ssize_t got = pread(m.spill, buf, n, static_cast<off_t>(m.at));
    if (got < 0) return -1;
    m.at += static_cast<size_t>(got);
    return got;
  }
  std::memcpy(buf, m.bytes.data() + m.at, n);
  m.at += n;
  return static_cast<ssize_t>(n);
}

ssize_t MemoryWrite(void* cookie, const char* buf, size_t size) {
  MemoryScratch& m = *static_cast<MemoryScratch*>(cookie);
  if (m.spill < 0 && (size > kMemoryCap || m.at > kMemoryCap - size) && !Spill(m)) return -1;
  size_t put = size;
  if (m.spill >= 0) {
    const ssize_t n = pwrite(m.spill, buf, size, static_cast<off_t>(m.at));
    if (n < 0) return -1;
    put = static_cast<size_t>(n);
  } else {
    if (m.bytes.size() < m.at + size) m.bytes.resize(m.at + size);
    std::memcpy(m.bytes.data() + m.at, buf, size);
  }
  m.at += put;
  m.size = std::max(m.size, m.at);
  return static_cast<ssize_t>(put);
}

int MemorySeek(void* cookie, off64_t* offset, int whence) {
  MemoryScratch& m = *static_cast<MemoryScratch*>(cookie);
  const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(m.at)
                                                                   : static_cast<off64_t>(m.size);
  if (*offset < -base || *offset > static_cast<off64_t>(m.size) - base) return -1;
  m.at = static_cast<size_t>(base + *offset);
  *offset = static_cast<off64_t>(m.at);
  return 0;
}

int MemoryClose(void* cookie) {
  MemoryScratch* m = static_cast<MemoryScratch*>(cookie);
  if (m->spill >= 0) close(m->spill);
  delete m;
  return 0;
}

}  // namespace

FILE* OpenMemoryTemp() {
  auto* m = new (std::nothrow) MemoryScratch;
  if (!m) return nullptr;
  FILE* f = fopencookie(m, "w+", cookie_io_functions_t{MemoryRead, MemoryWrite, MemorySeek, MemoryClose});
  if (!f) delete m;
  return f;
}
#else
// No stream over memory in this C library: the system's temporary file.
FILE* OpenMemoryTemp() { return OpenSystemTemp(); }
#endif

}  // namespace sys
