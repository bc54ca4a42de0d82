// The block pipeline: class Predator moves file bytes through the block area
// into the transform and back, and frames all coded data into streams.
#pragma once
#include <cstdint>
#include <cstdio>

// Bits of Predator::atr.
constexpr int32_t kAtrOrder = 1;  // copy of st.order when the file was attached
constexpr int32_t kAtrFrag = 2;   // the file goes through the fragmentator
constexpr int32_t PRED_SOLID = 4; // bytes accumulate across files in the solid stream

class Predator {
 public:
  uint8_t* mem = nullptr;                // block-buffer allocation: 420 + BS + 1 bytes
  void (*out)(unsigned char) = nullptr;  // byte sink of ExtractBlock
  int32_t got = 0;                       // solid bytes pending at cbin, not yet encoded
  int64_t left = 0;                      // bytes of the current input file not yet read
  int32_t atr = 0;                       // attribute bits, above
  FILE* fin = nullptr;                   // the current input file
};
