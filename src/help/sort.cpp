// The multikey quicksort of the seeds: words of four bytes for the first 200
// bytes of depth, an insertion sort with a bounded comparison for small
// ranges, and a two-word quicksort beyond 200 bytes that finishes small
// ranges with the deep comparison and hands periodic ones to the solver.
//
// Recursion: each step splits a range into a smaller-key, an equal and a
// greater-key part. The largest of the three is handled by iteration and the
// two others by recursion, so every recursive call gets at most half of its
// caller's entries and the stack depth stays below 2 log2(n) frames whatever
// the input. (With the equal part the largest, the usual case in repetitive
// data, the parts are taken in the natural order: smaller, greater, equal.)
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>

#include "help/help_internal.h"

namespace {

// Ranges of at most this many entries are finished by insertion sorts.
constexpr int32_t kSmallRange = 15;
// sort_range hands a range over to deep_ray once this many bytes before the
// block have been passed; smart_ins compares this many bytes at most.
constexpr int32_t kShallowDepth = 200;
constexpr int32_t kInsWords = kShallowDepth / 4;
// A deep range that has barely split for this many levels (8 bytes each)
// while the periodic solver cannot take it is sorted by deep comparisons
// instead: its entries are copies of a long stretch, and partitioning them
// word by word would cost the stretch's length for every range (16 copies
// of 256 KiB took 45 s per 4 MiB block that way). The deep comparison
// learns the copies' distances once and skips the stretch afterwards.
constexpr int32_t kStallLevels = 16;
// ... unless the solver declined only because the known context is still
// shorter than the range's period and this many bytes will make up for it.
constexpr int32_t kPeriodWait = 1024;
// How far ahead the partition loops prefetch the word of an entry. Entries
// point to random places in the block, so a few loads in flight pay off.
constexpr int32_t kPrefetchAhead = 8;
// How far ahead the classifying pass of the partition prefetches (8 to 64
// measured alike).
constexpr int32_t kClassAhead = 16;
// The lookahead. A range of copies of one long context (periodic data: a
// bucket of 1.4 million seeds agreeing over all 49 words) splits off a
// handful of entries per step, and each step's partition reads every entry
// and its word again: memory traffic for nothing. Once a range at least
// this wide has barely split, one pass compares every entry with the pivot
// over all the words left before the deep sort; the steps that follow move
// only the few entries that differed, the same moves the partition makes.
constexpr int32_t kWideRange = 4096;
// "Barely split": fewer than count >> kWideSplitShift entries left the
// range. The lookahead follows at most that many differing entries too.
constexpr int32_t kWideSplitShift = 6;
// A lookahead that found too many differing entries is not tried again for
// this many steps of the range: its pass was spent for nothing.
constexpr int32_t kWideBackoff = 8;

void sort_equal(int32_t first, int32_t last, int32_t boff);
void deep_body(int32_t first, int32_t last, int32_t boff);
void deep_equal(int32_t first, int32_t last, int32_t boff, int32_t count);

// The equal part of a sort_range step, one word deeper.
void sort_equal(int32_t first, int32_t last, int32_t boff) {
  boff -= 4;
  if (getdeep(boff) > kShallowDepth) {
    deep_ray(first, last, boff);
    return;
  }
  sort_range(first, last, boff);
}

// Insertion sort of a small range by the deep comparison.
void deep_insertion(int32_t first, int32_t last, int32_t boff) {
  int32_t* const sa = g_help.sa;
  for (int32_t x = first + 1; x < last; ++x) {
    const int32_t v = sa[x];
    int32_t k = x - 1;
    while (k >= first && isab(boff + sa[k], boff + v) == 1) {
      sa[k + 1] = sa[k];
      --k;
    }
    sa[k + 1] = v;
  }
}

// Sorts a range by the deep comparison.
void deep_sort(int32_t first, int32_t last, int32_t boff) {
  int32_t* const sa = g_help.sa;
  std::sort(sa + first, sa + last,
            [boff](int32_t a, int32_t b) { return a != b && isab(boff + a, boff + b) == 0; });
}

// True when the solver just declined a range whose period the depth will
// reach within kPeriodWait bytes.
bool period_soon(int32_t boff) {
  const int32_t p = g_help.declined_period;
  return p > 0 && p + 4 - getdeep(boff) <= kPeriodWait;
}

// The equal part of a deep_ray step, two words deeper: every fourth level,
// a range that hardly splits is offered to the periodic solver first.
void deep_equal(int32_t first, int32_t last, int32_t boff, int32_t count) {
  boff -= 8;
  if (((getdeep(boff) >> 3) & 3) == 0 && count - (last - first) < (count >> 4)) {
    if (magnito(first, last, boff) == 0) return;
  }
  deep_body(first, last, boff);
}

// deep_ray without the call count: the iterations of one call.
void deep_body(int32_t first, int32_t last, int32_t boff) {
  const uint8_t* const blk = g_help.s;
  int32_t* const sa = g_help.sa;
  int32_t stall = 0;  // consecutive levels at which the range barely split
  for (;;) {
    const int32_t count = last - first;
    if (count <= kSmallRange) {
      deep_insertion(first, last, boff);
      return;
    }
    int32_t s = median3(sa[first], sa[first + (count >> 1)], sa[last - 1], boff);
    // A pivot whose context ends within its first word would put every
    // entry that goes on into the greater part without a split.
    if (getdeep(boff + s) >= 0) s = sa[first + 1];
    assert(getdeep(boff+s) < 0);
    // Without the invariant the pivot would fall into the smaller part and
    // the range would never shrink; the comparison sort ends in any case.
    if (UNLIKELY(getdeep(boff + s) >= 0)) {
      deep_sort(first, last, boff);
      return;
    }
    const uint32_t p1 = word_at(blk, boff + s);
    const uint32_t p2 = word_at(blk, boff + s - 4);

    int32_t lt = first, i = first, gt = last;
    do {
      if (i + kPrefetchAhead < gt) PREFETCH(blk + (boff + sa[i + kPrefetchAhead] - 4));
      const int32_t x = sa[i];
      const int32_t sp = boff + x;
      assert(getdeep(sp)<320);
      const uint32_t w1 = word_at(blk, sp);
      int cmp;  // -1 less, 0 equal, 1 greater
      if (w1 != p1) {
        cmp = w1 < p1 ? -1 : 1;
      } else {
        const uint32_t w2 = word_at(blk, sp - 4);
        if (w2 != p2) {
          cmp = w2 < p2 ? -1 : 1;
        } else {
          // Equal over both words: a context that ends within them, or has
          // ended before, is the smaller (the pivot's goes on).
          cmp = getdeep(sp) >= 0 ? -1 : 0;
        }
      }
      if (cmp < 0) {
        sa[i] = sa[lt];
        sa[lt] = x;
        ++lt;
        ++i;
      } else if (cmp > 0) {
        --gt;
        sa[i] = sa[gt];
        sa[gt] = x;
      } else {
        ++i;
      }
    } while (i < gt);

    const int32_t nl = lt - first, ng = last - gt, ne = gt - lt;
    if (ne >= nl && ne >= ng) {
      if (nl >= 2) deep_ray(first, lt, boff);
      if (ng >= 2) deep_ray(gt, last, boff);
      boff -= 8;
      const bool barely = count - ne < (count >> 4);
      stall = barely ? stall + 1 : 0;
      if (((getdeep(boff) >> 3) & 3) == 0 && barely) {
        if (magnito(lt, gt, boff) == 0) return;
        if (stall >= kStallLevels && !period_soon(boff)) {
          deep_sort(lt, gt, boff);
          return;
        }
      }
      first = lt;
      last = gt;
      continue;
    }
    // A side part is the largest: it continues here, standing for the
    // recursive call it would otherwise get, so that call is counted.
    ++g_stats.DeepRay;
    stall = 0;
    if (nl >= ng) {
      if (ng >= 2) deep_ray(gt, last, boff);
      deep_equal(lt, gt, boff, count);
      last = lt;
    } else {
      if (nl >= 2) deep_ray(first, lt, boff);
      deep_equal(lt, gt, boff, count);
      first = gt;
    }
  }
}

}  // namespace

void deep_ray(int32_t first, int32_t last, int32_t boff) {
  ++g_stats.DeepRay;
  deep_body(first, last, boff);
}

int32_t median3(int32_t a, int32_t b, int32_t c, int32_t boff) {
  const uint8_t* const blk = g_help.s;
  const uint32_t wa = word_at(blk, boff + a);
  const uint32_t wb = word_at(blk, boff + b);
  const uint32_t wc = word_at(blk, boff + c);
  if (wa > wb) {
    if (wa < wc) return a;
    if (wb > wc) return b;
    return c;
  }
  if (wb < wc) return b;
  if (wa > wc) return a;
  return c;
}

bool wide_scan(int32_t first, int32_t last, int32_t boff, int32_t ref, int32_t steps, int32_t cap) {
  assert(cap >= 1 && cap <= kWideMax);
  HelpState& h = g_help;
  const uint8_t* const blk = h.s;
  const int32_t* const sa = h.sa;
  // Members are reached through pointers taken here: UBSan's null check
  // misreads the address of a thread-local's member that the compiler
  // forms anew after a loop.
  WideEntry* const wide = h.wide;
  int32_t* const wide_count = &h.wide_count;
  const int32_t a = boff + ref;
  int32_t found = 0;
  for (int32_t j = first; j < last; ++j) {
    if (j + kPrefetchAhead < last) PREFETCH(blk + (boff + sa[j + kPrefetchAhead]));
    const int32_t v = sa[j];
    const int32_t same = equal_words(blk, a, v - ref, steps);
    if (same == steps) continue;
    if (found == cap) return false;
    const int32_t less = word_at(blk, boff + v - 4 * same) < word_at(blk, a - 4 * same) ? 1 : 0;
    wide[found++] = WideEntry{v, j, same, less};
  }
  *wide_count = found;
  return true;
}

void wide_step(int32_t first, int32_t last, int32_t k, int32_t& lt_out, int32_t& gt_out) {
  HelpState& h = g_help;
  int32_t* const sa = h.sa;
  // Pointers taken here, as in wide_scan.
  WideEntry* const wide = h.wide;
  int32_t* const wide_count = &h.wide_count;
  const WideEntry* const ex = wide;
  // The ring holds, in slot order, the entries that differ later and
  // stand in [lt, i): the equal entries the scan has passed. An entry
  // smaller than the pivot swaps places with the one at lt, which then
  // moves to i, the ring's end.
  WideEntry* const ring = h.wide_ring;
  constexpr uint32_t kMask = kWideMax - 1;
  uint32_t head = 0, tail = 0;
  int32_t lt = first, i = first, gt = last;
  // Entries of ex[front .. back] stand, unmoved, in [i, gt): between them
  // every entry equals the pivot, and the scan passes it untouched.
  int32_t front = 0, back = *wide_count - 1;
  while (i < gt) {
    if (front > back || ex[front].pos >= gt) {
      i = gt;
      break;
    }
    i = ex[front].pos;
    WideEntry e = ex[front++];
    for (;;) {
      assert(e.step >= k);
      if (e.step > k) {
        // Equal at this word: passed, and followed to the next step.
        e.pos = i;
        ring[tail++ & kMask] = e;
        ++i;
        break;
      }
      if (e.less != 0) {
        if (lt < i) {
          if (head != tail && ring[head & kMask].pos == lt) {
            WideEntry m = ring[head++ & kMask];
            m.pos = i;
            ring[tail++ & kMask] = m;
          }
          sa[i] = sa[lt];
          sa[lt] = e.v;
        }
        ++lt;
        ++i;
        break;
      }
      // Greater: the entry at the end of the unseen part takes its slot
      // and is examined next.
      --gt;
      sa[i] = sa[gt];
      sa[gt] = e.v;
      if (i >= gt) break;
      if (front <= back && ex[back].pos == gt) {
        e = ex[back--];
        continue;
      }
      ++i;
      break;
    }
  }
  assert(front > back);
  int32_t count = 0;
  for (; head != tail; ++head) wide[count++] = ring[head & kMask];
  *wide_count = count;
  lt_out = lt;
  gt_out = gt;
}

namespace {

// The front of place_by_class, for ranges with (kLess) or without smaller
// entries and with (kGreater) or without greater ones: without smaller
// entries no equal entry moves, without greater ones every slot keeps its
// own entry. Slots [lt, j) hold the equal entries in the loop's order; a
// smaller entry takes slot lt and the equal entry there moves to slot j, as
// the loop's swap does. Masks instead of branches: the classes follow the
// data, so branches would be guessed wrong half the time (and the compiler
// turns plain selects back into branches). The occupant of a slot is never
// greater: its class is 0 or 1. Returns lt; gt ends as the last greater
// front entry's place.
template <bool kLess, bool kGreater>
FORCE_INLINE int32_t place_front(int32_t* part, int32_t* buf, const uint8_t* cls, int32_t gtf,
                                 const int32_t* back, int32_t& gt_out) {
  // Slot numbers as machine words: they index memory on every step, and
  // 32-bit ones would each be widened first.
  intptr_t kg = 0, lt = 0;
  for (intptr_t j = 0; j < gtf; ++j) {
    intptr_t o = j;
    if constexpr (kGreater) {
      // A greater entry is only gathered here, at buf[kg] (kg <= j: the
      // entries before j are spent), and placed after the loop.
      const intptr_t isG = cls[j] >> 1;
      buf[kg] = buf[j];
      o = j ^ ((back[kg] ^ j) & -isG);
      kg += isG;
    }
    const int32_t e = buf[o];
    if constexpr (kLess) {
      const intptr_t ml = static_cast<intptr_t>(cls[o]) - 1;  // all ones when smaller
      const int32_t head = part[lt];
      part[j] = e ^ ((head ^ e) & static_cast<int32_t>(ml));
      part[j ^ ((lt ^ j) & ml)] = e;
      lt -= ml;
    } else {
      part[j] = e;
    }
  }
  if constexpr (kGreater) {
    // The k-th greater front entry goes below the end of the unexamined
    // part as it stood then: n, then the slot of each back entry that took
    // the place of one.
    intptr_t gt = gt_out;
    for (intptr_t k = 0; k < kg; ++k) {
      part[gt - 1] = buf[k];
      gt = back[k];
    }
    gt_out = static_cast<int32_t>(gt);
  }
  return static_cast<int32_t>(lt);
}

}  // namespace

int32_t place_by_class(int32_t* part, int32_t* buf, const uint8_t* cls, int32_t n, int32_t nl, int32_t ng,
                       int32_t* back) {
  // The loop's order of examination: the front entries in slot order, and
  // after each greater one, in the same slot, the entries of the back from
  // the end down, until one that is not greater. So the k-th greater entry
  // met at the front is replaced by the k-th entry of the back (from the
  // end) that is not greater, and leaves the unexamined part's end (gt)
  // there. Greater entries of the back move down one slot each; the one
  // from the front takes the slot below the last gt. The loop stops when
  // the examined slot meets gt: at n - ng, the greater part's size being
  // known.
  const int32_t gtf = n - ng;
  if (gtf == 0) {
    // All greater: every entry moves down one slot, the first to the end.
    for (int32_t p = 1; p < n; ++p) part[p - 1] = buf[p];
    part[n - 1] = buf[0];
    return 0;
  }
  if (ng == 0) {
    if (nl == 0) return 0;  // all equal: nothing moves
    return place_front<true, false>(part, buf, cls, gtf, back, n);
  }
  // The back, from the end down to gtf: greater entries placed, the others
  // listed. A store that is not wanted goes to slot 0, which the front
  // loop rewrites.
  intptr_t k = 0;
  for (intptr_t p = n - 1; p > gtf; --p) {
    const intptr_t greater = cls[p] >> 1;
    part[(p - 1) & -greater] = buf[p];
    back[k] = static_cast<int32_t>(p);
    k += 1 - greater;
  }
  back[k] = gtf;
  int32_t gt = n;
  const int32_t lt = nl == 0 ? place_front<false, true>(part, buf, cls, gtf, back, gt)
                             : place_front<true, true>(part, buf, cls, gtf, back, gt);
  // The loop ended on a greater front entry at gtf, every entry above it
  // being greater: it goes below the last gt like the others.
  if (gtf < n && cls[gtf] == 2) part[gt - 1] = buf[gtf];
  return lt;
}

namespace {

// Allocates the calling thread's scratch of the classified partition once;
// null when that failed.
PartScratch* part_scratch() {
  HelpState& h = g_help;
  if (LIKELY(h.part != nullptr) || h.part_failed) return h.part;
  h.part = static_cast<PartScratch*>(std::malloc(sizeof(PartScratch)));
  h.part_failed = h.part == nullptr;
  return h.part;
}

// The classed partition counts the equal and the greater entries in one
// word, 21 bits each, adding kCountOf[class] per entry: one addition instead
// of two.
constexpr int kCountBits = 21;
static_assert(kClassMax < (1 << kCountBits));
constexpr uint64_t kCountOf[3] = {0, uint64_t{1}, uint64_t{1} << kCountBits};

}  // namespace

bool classed_partition(int32_t first, int32_t last, const uint8_t* base, uint32_t pivot, int32_t& lt, int32_t& gt) {
  const int32_t n = last - first;
  if (n > kClassMax) return false;
  PartScratch* const ps = part_scratch();
  if (ps == nullptr) return false;
  int32_t* const sa = g_help.sa;
  const int32_t* const src = sa + first;
  int32_t* const buf = ps->buf;
  uint8_t* const cls = ps->cls;
  // The words' loads are independent of each other here, so many are in
  // flight at once; the prefetch reaches further than the loop's window.
  uint64_t counts = 0;
  auto classify = [&](intptr_t j) {
    const int32_t x = src[j];
    const uint32_t w = LoadLE32(base + x);
    const uint32_t c = static_cast<uint32_t>(w > pivot) + static_cast<uint32_t>(w >= pivot);
    buf[j] = x;
    cls[j] = static_cast<uint8_t>(c);
    counts += kCountOf[c];
  };
  intptr_t j = 0;
#ifdef ZELK_WORDS_16
  // Four entries a step: their words compared with the pivot as one vector
  // (unsigned, through the sign bit flipped on both sides), the classes
  // packed to four bytes, the counts kept per lane.
  const __m128i flip = _mm_set1_epi32(INT32_MIN);
  const __m128i piv = _mm_xor_si128(_mm_set1_epi32(static_cast<int32_t>(pivot)), flip);
  __m128i above = _mm_setzero_si128();  // minus the greater entries, per lane
  __m128i from = _mm_setzero_si128();   // minus the entries not smaller
  auto classify4 = [&](intptr_t k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + k), x);
    const __m128i w01 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(LoadLE32(base + src[k]))),
                                           _mm_cvtsi32_si128(static_cast<int>(LoadLE32(base + src[k + 1]))));
    const __m128i w23 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(LoadLE32(base + src[k + 2]))),
                                           _mm_cvtsi32_si128(static_cast<int>(LoadLE32(base + src[k + 3]))));
    const __m128i w = _mm_xor_si128(_mm_unpacklo_epi64(w01, w23), flip);
    const __m128i greater = _mm_cmpgt_epi32(w, piv);
    const __m128i notLess = _mm_or_si128(greater, _mm_cmpeq_epi32(w, piv));
    above = _mm_add_epi32(above, greater);
    from = _mm_add_epi32(from, notLess);
    // The class is (greater) + (not smaller): 0, 1 or 2.
    const __m128i c = _mm_sub_epi32(_mm_setzero_si128(), _mm_add_epi32(greater, notLess));
    const __m128i c8 = _mm_packs_epi16(_mm_packs_epi32(c, c), _mm_setzero_si128());
    const uint32_t four = static_cast<uint32_t>(_mm_cvtsi128_si32(c8));
    std::memcpy(cls + k, &four, 4);
  };
  for (; j + kClassAhead + 4 <= n; j += 4) {
    PREFETCH(base + src[j + kClassAhead]);
    PREFETCH(base + src[j + kClassAhead + 1]);
    PREFETCH(base + src[j + kClassAhead + 2]);
    PREFETCH(base + src[j + kClassAhead + 3]);
    classify4(j);
  }
  for (; j + 4 <= n; j += 4) classify4(j);
  {
    // The lanes' counts, negated, added up: the greater entries and those
    // not smaller, so the equal ones are their difference.
    alignas(16) int32_t a[4], f[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(a), above);
    _mm_store_si128(reinterpret_cast<__m128i*>(f), from);
    const uint64_t ng4 = static_cast<uint64_t>(-(a[0] + a[1] + a[2] + a[3]));
    const uint64_t ns4 = static_cast<uint64_t>(-(f[0] + f[1] + f[2] + f[3]));
    counts = (ns4 - ng4) + (ng4 << kCountBits);
  }
#endif
  // One entry a step: the last three of a range above, all of them where
  // the machine has no 16-byte vectors.
  for (; j + kClassAhead < n; ++j) {
    PREFETCH(base + src[j + kClassAhead]);
    classify(j);
  }
  for (; j < n; ++j) classify(j);
  const int32_t ne = static_cast<int32_t>(counts & ((uint64_t{1} << kCountBits) - 1));
  const int32_t ng = static_cast<int32_t>(counts >> kCountBits);
  // Every entry equal to the pivot (a fifth of the entries partitioned in
  // text): the loop moves nothing.
  if (ne == n) {
    lt = first;
    gt = last;
    return true;
  }
  lt = first + place_by_class(sa + first, buf, cls, n, n - ng - ne, ng, ps->back);
  gt = last - ng;
  return true;
}

namespace {

// Asks for the bytes insertion_pass reads first of sa[first .. last-1] at
// boff.
FORCE_INLINE void prefetch_small(int32_t first, int32_t last, int32_t boff) {
  const uint8_t* const at = g_help.s + boff - 12;
  const int32_t* const sa = g_help.sa;
  for (int32_t j = first; j < last; ++j) PREFETCH(at + sa[j]);
}

}  // namespace

void sort_range(int32_t first, int32_t last, int32_t boff) {
  int32_t* const sa = g_help.sa;
  // The lookahead this frame follows, if any: its reference position, the
  // first word it covers and how many words. hold counts steps before a
  // lookahead may be tried again; barely: the last step split off almost
  // nothing.
  bool wide = false;
  int32_t wide_ref = 0, wide_boff = 0, wide_steps = 0;
  int32_t hold = 0;
  bool barely = false;
  auto end_wide = [&wide] {
    if (wide) g_help.wide_busy = false;
    wide = false;
  };
  for (;;) {
    const int32_t count = last - first;
    if (count <= kSmallRange) {
      end_wide();
      if (count >= 2) smart_ins(first, last, boff);
      return;
    }
    // boff >= -201 here and positions are >= 1, so base + x stays within
    // the zero area or the block.
    const uint8_t* const base = g_help.s + boff;
    const int32_t at = median3(sa[first], sa[first + (count >> 1)], sa[last - 1], boff);
    const uint32_t pivot = LoadLE32(base + at);
    int32_t lt = first, i = first, gt = last;
    bool done = false;
    if (wide) {
      const int32_t k = (wide_boff - boff) / 4;
      if (k < wide_steps && pivot == LoadLE32(base + wide_ref)) {
        wide_step(first, last, k, lt, gt);
        done = true;
      } else {
        end_wide();
      }
    } else if (barely && count >= kWideRange && hold == 0 && !g_help.wide_busy) {
      // The words left before the deep sort takes over, this one included.
      const int32_t steps = (kShallowDepth + boff) / 4 + 1;
      if (steps >= 2 && wide_scan(first, last, boff, at, steps, std::min(kWideMax, count >> kWideSplitShift))) {
        wide = true;
        g_help.wide_busy = true;
        wide_ref = at;
        wide_boff = boff;
        wide_steps = steps;
        wide_step(first, last, 0, lt, gt);
        done = true;
      } else {
        hold = kWideBackoff;
      }
    } else if (hold > 0) {
      --hold;
    }
    // Every range the insertion sort leaves over is classified first: that
    // pays from 16 entries on (64 was measured 3 % slower on the transform).
    if (!done) done = classed_partition(first, last, base, pivot, lt, gt);
    if (!done) {
      // The partition loop itself: ranges wider than the classified
      // partition's scratch.
      do {
        if (i + kPrefetchAhead < gt) PREFETCH(base + sa[i + kPrefetchAhead]);
        const int32_t x = sa[i];
        const uint32_t w = LoadLE32(base + x);
        if (w < pivot) {
          sa[i] = sa[lt];
          sa[lt] = x;
          ++lt;
          ++i;
        } else if (w > pivot) {
          --gt;
          sa[i] = sa[gt];
          sa[gt] = x;
        } else {
          ++i;
        }
      } while (i < gt);
    }

    const int32_t nl = lt - first, ng = last - gt, ne = gt - lt;
    // The parts sorted after the first one, when the insertion sort takes
    // them: the sixteen bytes it reads of each entry are asked for now.
    if (ng >= 2 && ng <= kSmallRange) prefetch_small(gt, last, boff);
    if (ne >= 2 && ne <= kSmallRange) prefetch_small(lt, gt, boff - 4);
    if (ne >= nl && ne >= ng) {
      barely = count - ne < (count >> kWideSplitShift);
      if (nl >= 2) sort_range(first, lt, boff);
      if (ng >= 2) sort_range(gt, last, boff);
      boff -= 4;
      first = lt;
      last = gt;
      if (getdeep(boff) > kShallowDepth) {
        end_wide();
        deep_ray(first, last, boff);
        return;
      }
      continue;
    }
    end_wide();
    barely = false;
    if (nl >= ng) {
      if (ng >= 2) sort_range(gt, last, boff);
      sort_equal(lt, gt, boff);
      last = lt;
    } else {
      if (nl >= 2) sort_range(first, lt, boff);
      sort_equal(lt, gt, boff);
      first = gt;
    }
  }
}

namespace {

// The insertion sort with the bounded comparison, entry by entry: sorts
// sa[first .. last-1] and marks (~) every entry that ties with the next one
// over the whole budget. Returns the number of ties. Every entry of the
// range is known to agree with the others over its first `known` words
// (known < kInsWords), so comparisons start after them.
int32_t ins_range(int32_t first, int32_t last, int32_t boff, int32_t known) {
  const uint8_t* const blk = g_help.s;
  int32_t* const sa = g_help.sa;
  int32_t ties = 0;
  for (int32_t x = first + 1; x < last; ++x) {
    const int32_t v = sa[x];
    int32_t s = x - 1;
    for (;;) {
      // The entry at s is never marked here: it ends its tie group.
      int32_t a = boff + sa[s];
      int32_t b = boff + v;
      // At most kInsWords pairs are compared; when all are equal, a and b
      // stay on the last pair, since the next word is deep_ray's first.
      // (Judging by that next word here would break the ties' transitivity:
      // a later entry tied with v could then be smaller than one that was
      // put before v by that word.)
      const int32_t words = known + equal_words(blk, a - 4 * known, b - a, kInsWords - known);
      const bool spent = words == kInsWords;
      const int32_t step = spent ? words - 1 : words;
      a -= 4 * step;
      b -= 4 * step;
      // A side whose word lies wholly in the zero area has ended while equal
      // to the other: the context that ends first is the smaller. This is
      // settled before a tie is declared, or the tie group would hold an
      // order that later entries, compared only with its last entry, break.
      const bool endedS = getdeep(a) >= 4, endedV = getdeep(b) >= 4;
      if (endedS && endedV) {
        if (a <= b) break;  // both ended: the lower address ended first
      } else if (endedS || (!endedV && word_at(blk, a) < word_at(blk, b))) {
        // The entry at s is the smaller.
        assert(getdeep(b)<4);
        break;
      }
      if (spent && !endedV) {
        // Equal over the whole budget: defer to deep_ray.
        sa[s] = ~sa[s];
        ++ties;
        break;
      }
      // The entry at s is the greater: its tie group moves up as one.
      sa[s + 1] = sa[s];
      --s;
      while (s >= first && sa[s] < 0) {
        sa[s + 1] = sa[s];
        --s;
      }
      if (s < first) break;
    }
    sa[s + 1] = v;
  }
  return ties;
}

}  // namespace

// The insertion sort's order from the first four words of each entry: read
// as two little-endian numbers, the first two words (the first being the
// high half) and the next two, compared in that order, they order a pair as
// the word-by-word comparison does whenever they differ. A word that lies
// wholly in the zero area (its context has ended) reads as zero there: at
// the first word that differs at most one side has ended, and that side,
// zero, is the smaller, as the comparison proper rules. Each entry's place
// is counted without branches (the insertion sort's comparisons go either
// way at random); entries with equal words keep their order, as the
// insertion sort keeps that of entries it finds equal. Runs of entries with
// equal words are then sorted by ins_range, which sees them exactly as the
// insertion sort of the whole range would (it passes the other entries
// without touching the order within a run) and marks the same ties.
int32_t insertion_pass(int32_t first, int32_t last, int32_t boff) {
  const uint8_t* const blk = g_help.s;
  int32_t* const sa = g_help.sa;
  const int32_t n = last - first;
  assert(n >= 2 && n <= kSmallRange);
  uint64_t hi[kSmallRange], lo[kSmallRange];
  int32_t place[kSmallRange];
  int32_t v[kSmallRange];
  // boff >= -201 and positions are >= 1: every read stays in the zero area
  // or the block.
  for (int32_t j = 0; j < n; ++j) {
    const int32_t x = sa[first + j];
    v[j] = x;
    hi[j] = LoadLE64(blk + (boff + x - 4));
    lo[j] = LoadLE64(blk + (boff + x - 12));
    // The words below these sixteen bytes, which the entry-by-entry sort
    // of runs of equal entries reads next: asked for now, they arrive
    // while the entries are ranked.
    PREFETCH(blk + (boff + x - 20));
    PREFETCH(blk + (boff + x - 84));
    place[j] = 0;
  }
  for (int32_t i = 1; i < n; ++i) {
    // Entry i's count in a register: added up in memory, every step would
    // wait for the step before through the store. It counts the entries
    // before i that go after it (the borrow of one comparison, added to
    // both counts as it is); the others go before it.
    const uint64_t hi_i = hi[i], lo_i = lo[i];
    int32_t above = 0;
    for (int32_t j = 0; j < i; ++j) {
#if defined(__SIZEOF_INT128__)
      // One 128-bit comparison: a subtraction with borrow.
      __extension__ using Key = unsigned __int128;
      const int32_t after = ((Key{hi_i} << 64) | lo_i) < ((Key{hi[j]} << 64) | lo[j]);
#else
      const int32_t after = (hi_i < hi[j]) | ((hi_i == hi[j]) & (lo_i < lo[j]));
#endif
      above += after;
      place[j] += after;
    }
    place[i] += i - above;
  }
  uint64_t shi[kSmallRange], slo[kSmallRange];
  for (int32_t j = 0; j < n; ++j) {
    sa[first + place[j]] = v[j];
    shi[place[j]] = hi[j];
    slo[place[j]] = lo[j];
  }
  // Entries with equal words end up side by side: looking at neighbours
  // finds them with n - 1 comparisons instead of one per pair.
  uint32_t same = 0;
  for (int32_t j = 1; j < n; ++j) same |= (shi[j] == shi[j - 1]) & (slo[j] == slo[j - 1]);
  if (same == 0) return 0;
  int32_t ties = 0;
  for (int32_t j = 0; j < n;) {
    int32_t e = j + 1;
    while (e < n && shi[e] == shi[j] && slo[e] == slo[j]) ++e;
    if (e - j >= 2) ties += ins_range(first + j, first + e, boff, 4);
    j = e;
  }
  return ties;
}

void smart_ins(int32_t first, int32_t last, int32_t boff) {
  int32_t* const sa = g_help.sa;
  const int32_t ties = insertion_pass(first, last, boff);
  if (ties == 0) return;
  ++g_stats.SmartIns;
  int32_t g = first;
  for (int32_t k = first; k < last; ++k) {
    if (sa[k] < 0) {
      sa[k] = ~sa[k];
      continue;
    }
    if (k - g >= 1) deep_ray(g, k + 1, boff - kShallowDepth);
    g = k + 1;
  }
}
