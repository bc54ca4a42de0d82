// Small portability wrappers for hot code: branch hints, forced inlining,
// unaligned little-endian loads and stores, a fast byte reversal, typed
// views of lent storage, the unlocked byte read and write on Windows, a seek
// back of 64 bits.
#pragma once
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

#if defined(__GNUC__) || defined(__clang__)
#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)
#define FORCE_INLINE inline __attribute__((always_inline))
#define NOINLINE __attribute__((noinline))
#define PREFETCH(p) __builtin_prefetch(p)
#define PREFETCH_W(p) __builtin_prefetch(p, 1)
#else
#define LIKELY(x) (x)
#define UNLIKELY(x) (x)
#define FORCE_INLINE inline
#define NOINLINE
#define PREFETCH(p) ((void)0)
#define PREFETCH_W(p) ((void)0)
#endif

// The archive format is little-endian; memcpy turns into one unaligned load
// on the hosts we build for.
FORCE_INLINE uint32_t LoadLE32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

// Byte k of the value is byte k of memory, whatever the host's byte order.
FORCE_INLINE uint64_t LoadLE64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// True when the eight bytes at p are all c: a run, counted or skipped at once.
FORCE_INLINE bool EightOf(const void* p, uint8_t c) { return LoadLE64(p) == 0x0101010101010101ull * c; }

FORCE_INLINE void StoreLE64(void* p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p, &v, 8);
}

FORCE_INLINE uint64_t ByteSwap64(uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_bswap64(v);
#else
  v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
  v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
  return (v << 32) | (v >> 32);
#endif
}

// Reverses p[0 .. n-1] in place, eight bytes from each end per step: the
// transform reverses every block in the normal sorting order (and the
// inverse reverses it back), and byte by byte that took as long as counting
// the block's byte pairs. A swapped word reverses its eight bytes in memory
// whatever the host's byte order, so the words go in and out as they lie;
// the middle (under 16 bytes) is left to std::reverse.
inline void ReverseBytes(uint8_t* p, size_t n) {
  size_t lo = 0, hi = n;
  for (; hi - lo >= 16; lo += 8, hi -= 8) {
    uint64_t a, b;
    std::memcpy(&a, p + lo, 8);
    std::memcpy(&b, p + hi - 8, 8);
    a = ByteSwap64(a);
    b = ByteSwap64(b);
    std::memcpy(p + lo, &b, 8);
    std::memcpy(p + hi - 8, &a, 8);
  }
  std::reverse(p + lo, p + hi);
}

FORCE_INLINE uint16_t LoadLE16(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

FORCE_INLINE void StoreLE32(void* p, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}

FORCE_INLINE void StoreLE16(void* p, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}

// A typed view of lent bytes: begins the lifetime of as many T as fit (what
// C++23 calls start_lifetime_as_array). Their values are indeterminate; the
// borrower fills them. T must be trivial, so nothing runs and nothing needs
// to be destroyed when the bytes go back.
template <typename T>
std::span<T> StartLifetimeAsArray(std::span<std::byte> bytes) {
  static_assert(std::is_trivial_v<T>, "lent storage holds plain records only");
  assert(reinterpret_cast<uintptr_t>(bytes.data()) % alignof(T) == 0);
  const size_t n = bytes.size() / sizeof(T);
  T* const first = reinterpret_cast<T*>(bytes.data());
  std::uninitialized_default_construct_n(first, n);
  return {std::launder(first), n};
}
