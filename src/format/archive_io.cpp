// Checked raw input and output.
#include "format/archive_io.h"

#include <cstring>

#include "driver/driver.h"
#include "sys/compiler.h"

// A zero count skips fwrite entirely; a short write throws through FatalWrite, so callers never
// see a partial write.
void WriteBytes(FILE* f, const void* p, size_t n) {
  if (n != 0 && std::fwrite(p, 1, n, f) != n) FatalWrite();
}
void WriteU8(FILE* f, uint8_t v) { WriteBytes(f, &v, 1); }
void WriteU16(FILE* f, uint16_t v) {
  uint8_t b[2];
  StoreLE16(b, v);
  WriteBytes(f, b, 2);
}
void WriteU32(FILE* f, uint32_t v) {
  uint8_t b[4];
  StoreLE32(b, v);
  WriteBytes(f, b, 4);
}
// The length counts the terminating zero, which ReadString stops on.
void WriteString(FILE* f, const char* s) { WriteBytes(f, s, std::strlen(s) + 1); }

// A negative Get means the archive ended mid-field, which counts as damage, not as a normal end.
uint8_t ReadU8(ArchiveStream& s) {
  const int c = s.Get();
  if (c < 0) FatalDamaged();
  return static_cast<uint8_t>(c);
}
uint16_t ReadU16(ArchiveStream& s) {
  uint8_t b[2];
  if (s.Read(b, 2) != 2) FatalDamaged();
  return LoadLE16(b);
}
uint32_t ReadU32(ArchiveStream& s) {
  uint8_t b[4];
  if (s.Read(b, 4) != 4) FatalDamaged();
  return LoadLE32(b);
}
uint32_t ReadU32(FILE* f) {
  uint8_t b[4];
  if (std::fread(b, 1, 4, f) != 4) FatalDamaged();
  return LoadLE32(b);
}

namespace {

// ReadString over any byte source: next() gives a byte or a negative value
// at the end.
template <typename Next>
int ReadStringFrom(Next next, char* buf, int cap) {
  int n = 0;
  bool fits = true;
  for (;;) {
    const int c = next();
    // The end of input stops the string just as a zero byte does, and still returns its length.
    if (c < 0 || c == 0) break;
    // One byte is kept for the terminator: with cap 4 and input "abcde", buf holds "abc" and the
    // result is -1.
    if (n < cap - 1) {
      buf[n++] = static_cast<char>(c);
    } else {
      fits = false;
    }
  }
  buf[n] = 0;
  return fits ? n : -1;
}

}  // namespace

int ReadString(ArchiveStream& s, char* buf, int cap) { return ReadStringFrom([&s] { return s.Get(); }, buf, cap); }
int ReadString(FILE* f, char* buf, int cap) { return ReadStringFrom([f] { return std::getc(f); }, buf, cap); }
