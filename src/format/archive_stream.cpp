// The archive's one reading buffer.
#include "format/archive_stream.h"

#include <algorithm>
#include <cstring>

#include "driver/driver.h"

namespace {

// Bytes read from the file at a time. The stream's bytes are read once and
// never given back to the file, so the chunk can be as large as a read of
// the system's is cheap.
constexpr size_t kBytes = size_t{1} << 16;

}  // namespace

void ArchiveStream::BindRead(FILE* f) {
  f_ = f;
  if (!buf_) buf_ = std::make_unique<uint8_t[]>(kBytes + kZeroPad);
  at_ = end_ = buf_.get();
  taken_ = 0;
  eof_ = false;
  ended_ = false;
}

void ArchiveStream::BindWrite(FILE* f) {
  Unbind();
  f_ = f;
}

void ArchiveStream::Unbind() {
  f_ = nullptr;
  buf_.reset();
  at_ = end_ = nullptr;
  taken_ = 0;
  eof_ = false;
  ended_ = false;
}

void ArchiveStream::Write(const void* p, size_t n) {
  if (n != 0 && std::fwrite(p, 1, n, f_) != n) FatalWrite();
}

const uint8_t* ArchiveStream::Refill(const uint8_t* in) {
  uint8_t* const buf = buf_.get();
  const size_t keep = static_cast<size_t>(end_ - in);
  taken_ += static_cast<uint64_t>(in - buf);
  std::memmove(buf, in, keep);
  at_ = buf;
  end_ = buf + keep;
  if (!eof_) {
    // A short count is the end of the file, or a read error, which ends
    // the archive as surely.
    const size_t got = std::fread(end_, 1, kBytes - keep, f_);
    end_ += got;
    eof_ = got < kBytes - keep;
  }
  if (eof_) std::memset(end_, 0, kZeroPad);
  return buf;
}

int ArchiveStream::Underflow() {
  if (!eof_) Refill(end_);
  if (at_ < end_) return *at_++;
  ended_ = true;
  return -1;
}

size_t ArchiveStream::Read(void* p, size_t n) {
  uint8_t* to = static_cast<uint8_t*>(p);
  size_t got = 0;
  while (got < n) {
    if (at_ == end_) {
      if (eof_) {
        ended_ = true;
        break;
      }
      Refill(end_);
      continue;
    }
    const size_t k = std::min(n - got, static_cast<size_t>(end_ - at_));
    std::memcpy(to + got, at_, k);
    at_ += k;
    got += k;
  }
  return got;
}
