/*
 * Turns a block into a symbol table of first positions followed by one distance per run, and turns
 * those values back into the block. DcPairs finds each distance with a move-to-front list.
 * DcEncode codes the pairs in order through DcEncodeInt, using the symbol as context. DcDecode
 * also reads a leading block length, which DcEncode does not write.
 */
#include "dc_reference.h"

#include <cstddef>

#include "coder/coder.h"

namespace coder_ref {

std::vector<std::pair<int32_t, int>> DcPairs(const uint8_t* block, int32_t n) {
  std::vector<std::pair<int32_t, int>> out;
  int32_t firstPos[256], lastEnd[256], lastRun[256];
  for (int x = 0; x < 256; ++x) firstPos[x] = -1;
  std::vector<uint8_t> mtf;           // most recently used first
  std::vector<int32_t> runDistance;   // per run; 0 until a successor is seen
  std::vector<uint8_t> runSymbol;
  for (int32_t i = 0; i < n;) {
    uint8_t s = block[i];
    size_t q = 0;
    while (q < mtf.size() && mtf[q] != s) ++q;
    if (q == mtf.size()) {
      firstPos[s] = i;
      mtf.insert(mtf.begin(), s);
    } else {
      // The previous run of s gets its distance: the gap since that run ended, less the q symbols
      // ahead of s. For "abab", the a at 2 has q 1 and lastEnd 0, giving 1.
      runDistance[static_cast<size_t>(lastRun[s])] = i - lastEnd[s] - static_cast<int32_t>(q);
      mtf.erase(mtf.begin() + static_cast<long>(q));
      mtf.insert(mtf.begin(), s);
    }
    int32_t e = i;
    while (e < n && block[e] == s) ++e;
    lastEnd[s] = e - 1;
    lastRun[s] = static_cast<int32_t>(runSymbol.size());
    runSymbol.push_back(s);
    runDistance.push_back(0);
    i = e;
  }
  for (int k = 0; k < 256;) {
    if (firstPos[k] >= 0) {
      out.push_back({firstPos[k] + 1, k});
      ++k;
    } else {
      int m = 0;
      while (k + m + 1 < 256 && firstPos[k + m + 1] < 0) ++m;
      // An absent symbol codes as 0, then m, the count of absent symbols right after it.
      out.push_back({0, k});
      out.push_back({m, 0});
      k += m + 1;
    }
  }
  // With only one distinct symbol, no distances are coded.
  if (mtf.size() > 1) {
    for (size_t c = 0; c < runSymbol.size(); ++c) out.push_back({runDistance[c], runSymbol[c]});
  }
  return out;
}

void DcEncode(Coder& coder, const uint8_t* block, int32_t n) {
  for (const auto& [v, s] : DcPairs(block, n)) DcEncodeInt(coder, v, s);
}

int32_t DcDecode(Coder& coder, uint8_t* buf) {
  int32_t n = DcDecodeInt(coder, 0);
  if (n == 0) return 0;
  int32_t next[256];
  std::vector<uint8_t> queue;
  for (int k = 0; k < 256; ++k) {
    int32_t v = DcDecodeInt(coder, k);
    next[k] = v - 1;
    if (v == 0) {
      // Skips the absent symbols counted after this one.
      k += DcDecodeInt(coder, 0);
      continue;
    }
    // Keeps queue ordered by next start; on ties the lower symbol stays first.
    size_t idx = queue.size();
    while (idx > 0 && next[queue[idx - 1]] > v - 1) --idx;
    queue.insert(queue.begin() + static_cast<long>(idx), static_cast<uint8_t>(k));
  }
  if (queue.size() == 1) {
    for (int32_t i = 0; i < n; ++i) buf[i] = queue[0];
    return n;
  }
  const int32_t count = static_cast<int32_t>(queue.size());
  for (int32_t i = 0; i < n;) {
    uint8_t a = queue[0];
    // a fills the block up to where the second queued symbol starts.
    int32_t c = next[queue[1]];
    for (; i < c; ++i) buf[i] = a;
    int32_t d = DcDecodeInt(coder, a);
    // A zero distance means a has no later run.
    c = d == 0 ? n : c + d - 1;
    int32_t idx = 1;
    while (idx < count && c + idx > next[queue[static_cast<size_t>(idx)]]) {
      queue[static_cast<size_t>(idx - 1)] = queue[static_cast<size_t>(idx)];
      ++idx;
    }
    queue[static_cast<size_t>(idx - 1)] = a;
    next[a] = c + idx - 1;
  }
  return n;
}

}  // namespace coder_ref
