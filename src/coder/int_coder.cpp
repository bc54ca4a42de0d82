// The adaptive integer code: a value is sent as its bit length and then the
// bits below its top bit. The length goes through two slot tables at once (a
// context table and the symbol's own, counts added); lengths of 8 and more
// take the escape slot and continue in unary with adaptive decisions; every
// mantissa bit has its own probability per (length, position).
#include "coder/coder_internal.h"

void InitIntCoder(IntCoder& ic, uint8_t rateA, uint8_t rateB, uint8_t escRateA,
                  uint8_t escRateB) {
  ic.rateA = rateA;
  ic.rateB = rateB;
  ic.escRateA = escRateA;
  ic.escRateB = escRateB;
  for (auto& row : ic.bitProb) {
    for (uint16_t& p : row) p = kProbOne / 2;
  }
}

void InitLenFreq(LenFreq* t, int n) {
  for (int k = 0; k < n; ++k) {
    for (int s = 1; s <= 9; ++s) t[k].count[s] = 1;
    t[k].count[0] = 9;
  }
}

void InitProbs(uint16_t* p, int n) {
  for (int k = 0; k < n * kEscSize; ++k) p[k] = kProbOne / 2;
}

void HalveFreq(LenFreq& t) {
  // Rounding up keeps every slot codable: a count of 1 stays 1.
  uint16_t sum = 0;
  for (int k = 1; k <= 9; ++k) {
    t.count[k] = static_cast<uint16_t>((t.count[k] + 1) >> 1);
    sum = static_cast<uint16_t>(sum + t.count[k]);
  }
  t.count[0] = sum;
}
