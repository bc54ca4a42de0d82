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
// within it, closing frees it. Content past kMemoryCap (a damaged archive's
// list, or one of hundreds of thousands of files) moves on to an unnamed
// temporary file, so that memory stays bounded whatever the archive says.
constexpr size_t kMemoryCap = size_t{64} << 20;

struct MemoryScratch {
  std::string bytes;
  size_t at = 0;
  FILE* spill = nullptr;  // once set, holds everything
};

// Moves the bytes to an unnamed temporary file; false when none can be made.
bool Spill(MemoryScratch& m) {
  m.spill = std::tmpfile();
  if (!m.spill) return false;
  if (std::fwrite(m.bytes.data(), 1, m.bytes.size(), m.spill) != m.bytes.size() ||
      std::fseek(m.spill, static_cast<long>(m.at), SEEK_SET) != 0) {
    return false;
  }
  std::string().swap(m.bytes);
  return true;
}

ssize_t MemoryRead(void* cookie, char* buf, size_t size) {
  MemoryScratch& m = *static_cast<MemoryScratch*>(cookie);
  if (m.spill) {
    const size_t n = std::fread(buf, 1, size, m.spill);
    return n == 0 && std::ferror(m.spill) ? -1 : static_cast<ssize_t>(n);
  }
  const size_t n = m.at < m.bytes.size() ? std::min(size, m.bytes.size() - m.at) : 0;
  std::memcpy(buf, m.bytes.data() + m.at, n);
  m.at += n;
  return static_cast<ssize_t>(n);
}

ssize_t MemoryWrite(void* cookie, const char* buf, size_t size) {
  MemoryScratch& m = *static_cast<MemoryScratch*>(cookie);
  if (!m.spill && (size > kMemoryCap || m.at > kMemoryCap - size) && !Spill(m)) return -1;
  if (m.spill) return std::fwrite(buf, 1, size, m.spill) == size ? static_cast<ssize_t>(size) : -1;
  if (m.bytes.size() < m.at + size) m.bytes.resize(m.at + size);
  std::memcpy(m.bytes.data() + m.at, buf, size);
  m.at += size;
  return static_cast<ssize_t>(size);
}

int MemorySeek(void* cookie, off64_t* offset, int whence) {
  MemoryScratch& m = *static_cast<MemoryScratch*>(cookie);
  if (m.spill) {
    if (fseeko64(m.spill, *offset, whence) != 0) return -1;
    *offset = ftello64(m.spill);
    return *offset < 0 ? -1 : 0;
  }
  const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(m.at)
                                                                   : static_cast<off64_t>(m.bytes.size());
  if (*offset < -base || *offset > static_cast<off64_t>(kMemoryCap)) return -1;
  m.at = static_cast<size_t>(base + *offset);
  *offset = static_cast<off64_t>(m.at);
  return 0;
}

int MemoryClose(void* cookie) {
  MemoryScratch* m = static_cast<MemoryScratch*>(cookie);
  if (m->spill) std::fclose(m->spill);
  delete m;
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
