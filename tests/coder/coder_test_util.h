// Helpers shared by the coder's tests: coded streams in real temporary files.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "coder/coder_internal.h"
#include "coder_stream.h"

namespace coder_test {

using Bytes = std::vector<uint8_t>;

// The test program's coder and its range coder.
inline Coder& Tc() { return testsupport::TestCoder(); }
inline RangeCoder& Rc() { return Tc().rc; }

// Whole content of f; leaves f positioned at its end.
inline Bytes ReadAll(FILE* f) {
  Bytes out;
  std::fseek(f, 0, SEEK_SET);
  int c;
  while ((c = std::getc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  return out;
}

// Runs body between CoderStart and CoderFlush with the coder bound for
// encoding to a fresh temporary file; returns the stream's bytes. The model
// is whatever the caller left in Tc()'s model.
inline Bytes EncodeStream(const std::function<void()>& body) {
  FILE* f = std::tmpfile();
  testsupport::BindCoder(1, f);
  CoderStart(Tc());
  body();
  CoderFlush(Tc());
  Bytes out = ReadAll(f);
  std::fclose(f);
  return out;
}

// A temporary file holding bytes, positioned at its start, with the coder
// bound to it for decoding (not yet started; testsupport::TestStream()
// reads it). The caller closes it.
inline FILE* OpenForDecoding(const Bytes& bytes) {
  FILE* f = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fseek(f, 0, SEEK_SET);
  testsupport::BindCoder(2, f);
  return f;
}

// Deterministic generator for test data (xorshift); tests print their seed.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 32);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>((static_cast<uint64_t>(Next()) * n) >> 32); }
};

}  // namespace coder_test
