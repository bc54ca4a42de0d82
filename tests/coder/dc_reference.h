// Plain versions of the distance coder, written straight from its
// description: a move-to-front list searched and shifted entry by entry, a
// decoder queue re-inserted entry by entry, no checks against damage. The
// tests use them as the oracle for DcEncode and DcDecode; the benchmark
// measures the module's coder against them.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

struct Coder;

namespace coder_ref {

// The (value, symbol) pairs that code block[0..n-1] (n >= 1), in order: the
// symbol table, then the run distances. The block length is not included.
std::vector<std::pair<int32_t, int>> DcPairs(const uint8_t* block, int32_t n);

// Codes block[0..n-1] like DcEncode, pair by pair through DcEncodeInt.
void DcEncode(Coder& c, const uint8_t* block, int32_t n);

// Decodes a block length and block like DcDecode (valid streams only).
int32_t DcDecode(Coder& c, uint8_t* buf);

}  // namespace coder_ref
