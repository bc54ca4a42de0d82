// The run's temporary storage. It is an unnamed temporary file: nothing of a
// fixed name is created in, followed through or removed from the user's
// directories, and the system reclaims it even when the run ends abruptly.
// Where the storage lives is decided here and nowhere else.
#include "format/scratch.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "driver/driver.h"

FILE* ScratchFile::Open() {
  Close();
  f_ = std::tmpfile();
  if (!f_) FatalWrite();
  return f_;
}

#if defined(__GLIBC__)
namespace {

// A stream over a growing buffer: writes extend it, reads and seeks move
// within it, closing frees it.
struct MemoryScratch {
  std::string bytes;
  size_t at = 0;
};

ssize_t MemoryRead(void* cookie, char* buf, size_t size) {
  MemoryScratch& m = *static_cast<MemoryScratch*>(cookie);
  const size_t n = m.at < m.bytes.size() ? std::min(size, m.bytes.size() - m.at) : 0;
  std::memcpy(buf, m.bytes.data() + m.at, n);
  m.at += n;
  return static_cast<ssize_t>(n);
}

ssize_t MemoryWrite(void* cookie, const char* buf, size_t size) {
  MemoryScratch& m = *static_cast<MemoryScratch*>(cookie);
  try {
    if (m.bytes.size() < m.at + size) m.bytes.resize(m.at + size);
  } catch (const std::bad_alloc&) {
    return -1;  // the stream reports the failed write like a full disk
  }
  std::memcpy(m.bytes.data() + m.at, buf, size);
  m.at += size;
  return static_cast<ssize_t>(size);
}

int MemorySeek(void* cookie, off64_t* offset, int whence) {
  MemoryScratch& m = *static_cast<MemoryScratch*>(cookie);
  const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(m.at)
                                                                   : static_cast<off64_t>(m.bytes.size());
  if (*offset < -base) return -1;
  m.at = static_cast<size_t>(base + *offset);
  *offset = static_cast<off64_t>(m.at);
  return 0;
}

int MemoryClose(void* cookie) {
  delete static_cast<MemoryScratch*>(cookie);
  return 0;
}

}  // namespace

FILE* ScratchFile::OpenInMemory() {
  Close();
  auto* m = new MemoryScratch;
  f_ = fopencookie(m, "w+", cookie_io_functions_t{MemoryRead, MemoryWrite, MemorySeek, MemoryClose});
  if (!f_) {
    delete m;
    FatalWrite();
  }
  return f_;
}
#else
FILE* ScratchFile::OpenInMemory() { return Open(); }
#endif

void ScratchFile::Rewind() {
  if (std::fflush(f_) != 0) FatalWrite();
  std::rewind(f_);
}

void ScratchFile::Close() {
  if (!f_) return;
  std::fclose(f_);  // an unnamed file goes with its last handle
  f_ = nullptr;
}
