// Deterministic test blocks and a plain reference transform for the
// transform's tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "rng.h"

using Bytes = std::vector<uint8_t>;

// A block the way the pipeline hands it over: 420 zero bytes in front, the
// block, one spare byte behind.
struct HeldBlock {
  explicit HeldBlock(const Bytes& data);
  uint8_t* p() { return mem.data() + 420; }
  int32_t n;
  Bytes mem;
};

// The transform by its definition: sorts the contexts directly (prefix
// doubling). order as st.order.
struct Bwt {
  Bytes out;
  int32_t primary;
};
Bwt ReferenceBwt(const Bytes& block, int order);

using testsupport::Rng;

Bytes RandomBytes(size_t n, uint64_t seed, uint32_t alphabet = 256);
// A random pattern of the given period repeated to n bytes; with mutations,
// that many bytes are changed at random places.
Bytes Periodic(size_t n, size_t period, uint64_t seed, size_t mutations = 0, uint32_t alphabet = 256);
Bytes Reversed(Bytes b);
Bytes Repeat(const Bytes& b, size_t times);
Bytes Concat(std::initializer_list<Bytes> parts);
Bytes FromString(const std::string& s);
// Text of the shared corpus (empty when it is not there), cut to n bytes.
Bytes CorpusText(size_t n);
// Text-like words when the corpus is missing: a small vocabulary.
Bytes SyntheticText(size_t n, uint64_t seed);

// Contexts with two periods: units whose halves differ in one byte, and
// chunks of a number and a half of units, mixed at random.
Bytes TwoPeriods(uint64_t seed);

struct Case {
  std::string name;
  Bytes data;
};
// The table of blocks every transform test runs over.
std::vector<Case> TransformCases();
