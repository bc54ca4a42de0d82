// The tests' one seeded generator: the same seed always gives the same
// numbers, on every platform and compiler. The golden archives are made
// from its output, so its sequence must never change.
#pragma once
#include <cstdint>
#include <string>

namespace testsupport {

// xorshift64 over a seed spread by the golden ratio (seed 0 is fine).
struct Rng {
  uint64_t x;
  explicit Rng(uint64_t seed) : x(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
  // A number below k (k > 0).
  uint32_t Below(uint32_t k) { return static_cast<uint32_t>(Next() % k); }
};

// n bytes drawn from the first `alphabet` byte values.
inline std::string RandomString(size_t n, uint64_t seed, uint32_t alphabet = 256) {
  Rng g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g.Below(alphabet));
  return s;
}

// Text-like bytes without zeros: words of a small vocabulary, cut to n bytes.
inline std::string WordText(size_t n, uint64_t seed) {
  static const char* const kWords[] = {"alpha ", "beta ",  "gamma\n", "delta ", "block ",
                                       "tree\n", "sort ",  "range ",  "coder ", "stream\n"};
  Rng g(seed);
  std::string s;
  while (s.size() < n) s += kWords[g.Below(10)];
  s.resize(n);
  return s;
}

// A pattern of `period` random bytes from 16 values, repeated to n bytes.
inline std::string Periodic(size_t n, size_t period, uint64_t seed) {
  const std::string unit = RandomString(period, seed, 16);
  std::string s;
  while (s.size() < n) s += unit;
  s.resize(n);
  return s;
}

}  // namespace testsupport
