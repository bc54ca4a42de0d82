// The deep comparison with its table of learnt repeats, and the periodic
// solver with its group table.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <vector>

#include "help/help_internal.h"

constinit thread_local SortStats g_stats = {};
constinit thread_local HelpState g_help;

namespace {

// A learnt entry must have been found equal over at least this many bytes
// times the number of entries already learnt, so the table fills with ever
// longer repeats and stays cheap to search.
constexpr int32_t kLearnStep = 200;
// Words isab compares before it searches the repeat table: enough for most
// pairs of a small range, which differ soon after the known part.
constexpr int32_t kProbeWords = 64;
// Chain steps one comparison may try. The chains of a full table can be
// many; stopping early is sound (what a chain found holds, and the direct
// comparison covers the rest) and keeps each comparison's cost bounded.
// Ordinary data uses a handful.
constexpr int32_t kChainCalls = 512;
// Bytes a learnt stretch is lengthened beyond what a comparison needs.
constexpr int32_t kStretchAhead = 4096;

// What the deep comparison has found out about the block's bytes at one
// distance: s[y] == s[y + dist] for every y in lo .. hi, and, when miss is
// set, s[lo - 1] != s[lo - 1 + dist]. Facts about the bytes alone, unlike the
// repeat table's entries: they hold for the whole block, whatever is learnt,
// so they decide nothing and only save compares. Copies of a long repeat are
// compared again and again at the same few distances, a few words apart each
// time (neighbouring positions of two copies), over kilobytes down to the
// same first difference; the table cannot hold the many distances, this can.
// dist 0: an empty way (no comparison is at distance 0).
struct SameStretch {
  int32_t dist;
  int32_t lo;
  int32_t hi;
  int32_t miss;
};
// The stretch memory: sets of kSameWays stretches, newest first, a set for
// each distance and region of the block (kSameRegionBits) that hash alike.
// One distance recurs in many places: copies 1 and 2 and copies 3 and 4 of
// a file lie equally far apart, and two copies of a tree differ here and
// there, so a distance has hundreds of stretches; a look-up wants the one
// around a single place, and finds it in the set of that place's region.
// A stretch is noted in the sets of the regions it covers, the highest
// kSameNoteRegions of them: the pairs that follow mostly lie a little above
// or below the last, and a longer stretch is found again from above. 1024
// sets of four, 64 KiB, and regions of 16 KiB: on header copies, regions of
// 4 or 64 KiB and 256 sets were slower and 2048 sets no faster; text runs
// as fast as with a set per distance in 16 KiB.
constexpr int kSameBits = 10;
constexpr int kSameWays = 4;
constexpr int kSameRegionBits = 14;
constexpr int32_t kSameNoteRegions = 2;
struct SameSet {
  SameStretch way[kSameWays];
};
constinit thread_local SameSet g_same[1 << kSameBits] = {};
// Something was noted since the memory was last cleared: a block whose sort
// never compared deep (most small files) leaves nothing to clear.
constinit thread_local bool g_same_used = false;

// The region of byte address y (negative addresses lie in those below 0).
FORCE_INLINE int32_t same_region(int32_t y) { return y >> kSameRegionBits; }

// The set of the stretches at distance dist that meet a region.
FORCE_INLINE SameSet& same_set(int32_t dist, int32_t region) {
  const uint32_t key = static_cast<uint32_t>(dist) * 0x9E3779B1u + static_cast<uint32_t>(region) * 0xC2B2AE35u;
  return g_same[key >> (32 - kSameBits)];
}

// Words equal_known compares before it looks for what is known: the deep
// comparison's probe, and pairs that differ sooner, cost no look-up (on
// text, where stretches seldom recur at one distance, looking up and noting
// every stretch cost more than the compares it saved).
constexpr int32_t kSameHead = 64;

// A byte of the differing words at x and x + d: y in x .. x + 3 with
// s[y] != s[y + d], the highest.
int32_t differing_byte(const uint8_t* s, int32_t x, int32_t d) {
  int32_t y = x + 3;
  while (y > x && s[y] == s[y + d]) --y;
  return y;
}

// Notes the stretch in one set: joined to the stretches of the same distance
// there that it meets, and put first (the last way drops out).
void note_in(SameSet& set, int32_t dist, int32_t lo, int32_t hi, bool miss) {
  int32_t keep = 0;  // ways kept, behind the new first one
  SameStretch kept[kSameWays];
  for (const SameStretch& c : set.way) {
    if (c.dist == dist && lo <= c.hi + 1 && c.lo <= hi + 1) {
      // Where both stretches start at one byte, either tells of a miss there.
      if (c.lo < lo) {
        lo = c.lo;
        miss = c.miss != 0;
      } else if (c.lo == lo) {
        miss = miss || c.miss != 0;
      }
      hi = std::max(hi, c.hi);
    } else if (keep < kSameWays - 1) {
      kept[keep++] = c;
    }
  }
  set.way[0] = SameStretch{dist, lo, hi, miss ? 1 : 0};
  for (int32_t w = 0; w < keep; ++w) set.way[w + 1] = kept[w];
  for (int32_t w = keep + 1; w < kSameWays; ++w) set.way[w] = SameStretch{};
}

// Notes that the lower-side bytes lo .. hi equal those dist higher, and, with
// miss, that the byte below lo does not.
void note_same(int32_t dist, int32_t lo, int32_t hi, bool miss) {
  g_same_used = true;
  const int32_t last = same_region(hi);
  const int32_t first = std::max(same_region(lo), last - (kSameNoteRegions - 1));
  for (int32_t region = first; region <= last; ++region) note_in(same_set(dist, region), dist, lo, hi, miss);
}

FORCE_INLINE int32_t sign_of(const GroupRec& g) { return static_cast<int32_t>(g.sign_place & 3); }
FORCE_INLINE int32_t place_of(const GroupRec& g) { return static_cast<int32_t>(g.sign_place >> 2); }

// True when the distance g (above 0) is a multiple of the entry's gap (above
// 0). For 32-bit g and gap, the product g * ceil(2^64 / gap) modulo 2^64 is
// the fractional part of g / gap scaled by 2^64, plus an error below 2^32;
// it is at most ceil(2^64 / gap) - 1 exactly when the fraction is 0. For gap
// 1 the factor wraps to 0 and every g passes, as it should.
FORCE_INLINE bool multiple_of(int32_t g, const RepEntry& r) {
  return static_cast<uint64_t>(static_cast<uint32_t>(g)) * r.div <= r.div - 1;
}

// Removes entry e and inserts {top, span, gap, sign} in gap order.
void replace_entry(int32_t e, int32_t top, int32_t span, int32_t gap, int32_t sign) {
  HelpState& h = g_help;
  for (int32_t k = e; k < h.nrep; ++k) h.rep[k] = h.rep[k + 1];
  int32_t at = 1;
  while (at < h.nrep && h.rep[at].gap < gap) ++at;
  for (int32_t k = h.nrep; k > at; --k) h.rep[k] = h.rep[k - 1];
  h.rep[at] = RepEntry{top, span, gap, sign};
  if (gap > 0) h.rep[at].div = UINT64_MAX / static_cast<uint32_t>(gap) + 1;
}

// The group of position x and its key in the position order: false when x
// lies in no group. Keys of sign-1 groups exceed those of sign-0 groups; a
// greater offset inside a group means its context leaves the period later.
FORCE_INLINE bool group_key(int32_t x, int32_t& key, int32_t& g) {
  const HelpState& h = g_help;
  int32_t lo = 0, hi = h.ngr;
  while (lo + 1 < hi) {
    const int32_t mid = (lo + hi) >> 1;
    if (x < h.grp[mid].first) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  if (lo == 0) return false;
  const GroupRec& r = h.grp[lo];
  const int32_t off = x - r.first;
  if (off >= h.period * r.members) return false;
  key = sign_of(r) == 1 ? h.block - off : off - h.block;
  g = lo;
  return true;
}

// The position order of the solver: true when a comes before b.
bool position_before(int32_t a, int32_t b) {
  if (a == b) return false;
  int32_t ka, kb, ga, gb;
  if (!group_key(a, ka, ga) || !group_key(b, kb, gb)) {
    return isab(g_help.depth + a, g_help.depth + b) == 0;
  }
  if (ka != kb) return ka < kb;
  return place_of(g_help.grp[ga]) < place_of(g_help.grp[gb]);
}

// Writes sa[A .. B-1] in the position order when every position of the
// range lies in a group: the order is then total and free of deep
// comparisons, so it is built directly instead of by a comparison sort (the
// same sequence, without a group search per comparison). Sign-0 groups come
// first, by member index ascending and, within one index, in group order;
// then sign-1 groups by member index descending, again in group order.
// gorder[0 .. ngr-2] holds the groups in group order.
void place_groups(int32_t A, int32_t B) {
  HelpState& h = g_help;
  int32_t* const sa = h.sa;
  std::vector<int32_t> active;
  active.reserve(static_cast<size_t>(h.ngr));
  for (int32_t sign = 0; sign <= 1; ++sign) {
    active.clear();
    for (int32_t j = 0; j + 1 < h.ngr; ++j) {
      if (sign_of(h.grp[h.gorder[j]]) == sign) active.push_back(h.gorder[j]);
    }
    // Sign 1 is written from the range's end backwards: index 0 last, and
    // within one index the group order read forwards.
    if (sign == 1) std::reverse(active.begin(), active.end());
    int32_t out = sign == 0 ? A : B;
    for (int32_t m = 0; !active.empty(); ++m) {
      size_t kept = 0;
      for (const int32_t g : active) {
        const GroupRec& r = h.grp[g];
        const int32_t x = r.first + m * h.period;
        if (sign == 0) {
          sa[out++] = x;
        } else {
          sa[--out] = x;
        }
        if (r.members > m + 1) active[kept++] = g;
      }
      active.resize(kept);
    }
  }
}

// The group order: true when group g comes before group h.
bool group_before(int32_t g, int32_t hh) {
  if (g == hh) return false;
  const GroupRec& a = g_help.grp[g];
  const GroupRec& b = g_help.grp[hh];
  if (sign_of(a) != sign_of(b)) return sign_of(a) < sign_of(b);
  return isab(a.probe, b.probe) == 0;
}

// The tests by which chain_reps(p, low, high, e) returns false at once,
// made before the call: most entries fail them, and the call costs more.
FORCE_INLINE bool may_link(const RepEntry& r, int32_t p, int32_t low, int32_t high) {
  const int32_t start = r.top - r.span;
  if (start >= p) return false;
  const int32_t hi = std::min(high, r.top);
  if (hi <= std::max(low, start)) return false;
  return hi + (g_help.target - p) > g_help.reach;
}

// True when a chain step of distance step, with rest still to go, can
// only fail: it falls short of the target, and every later entry (their
// distances are no smaller) would overshoot it. Such a step is not taken;
// it is only counted, as chain_reps counts every call, so the search stops
// after the same calls as before.
FORCE_INLINE bool dead_end(int32_t step, int32_t rest) { return step != rest && step > (rest >> 1); }

}  // namespace

int32_t equal_known(const uint8_t* s, int32_t a, int32_t d, int32_t max) {
  // Most pairs differ within a few words: those are compared at once, and
  // only a longer stretch is looked up and noted.
  const int32_t head = std::min(max, kSameHead);
  const int32_t first = equal_words(s, a, d, head);
  if (first < kSameHead || first == max) return first;
  return first + equal_noted(s, a - 4 * first, d, max - first);
}

int32_t equal_noted(const uint8_t* s, int32_t a, int32_t d, int32_t max) {
  const int32_t dist = d < 0 ? -d : d;
  const int32_t low = d < 0 ? a + d : a;  // the lower side's first word
  const int32_t top = low + 3;            // and its highest byte
  // The stretch that holds top, else the highest one below it that the
  // words compared can reach.
  const SameStretch* in = nullptr;
  const SameStretch* below = nullptr;
  for (const SameStretch& c : same_set(dist, same_region(top)).way) {
    if (c.dist != dist) continue;
    if (c.hi >= top) {
      if (c.lo - 1 <= top) in = &c;
    } else if (top - 4 * max < c.hi && (below == nullptr || c.hi > below->hi)) {
      below = &c;
    }
  }
  int32_t k = 0;
  SameStretch c;
  if (in != nullptr) {
    c = *in;
  } else if (below != nullptr) {
    c = *below;
    // The words above the stretch first, down to the one that enters it.
    const int32_t above = std::min((top - c.hi + 3) >> 2, max);
    k = equal_words(s, a, d, above);
    if (k < above || k == max) {
      note_same(dist, k < max ? differing_byte(s, low - 4 * k, dist) + 1 : low - 4 * k + 4, top, k < max);
      return k;
    }
  }
  if (in != nullptr || below != nullptr) {
    const int32_t at = top - 4 * k;
    if (at >= c.lo - 1) {
      k += (at - c.lo + 1) >> 2;
      // Entered from above, the stretch now reaches up to top: noted so, the
      // next pair a little higher does not compare those words again.
      if (k >= max) {
        if (below != nullptr) note_same(dist, low - 4 * max + 4, top, false);
        return max;
      }
      if (c.miss != 0) {
        if (below != nullptr) note_same(dist, c.lo, top, true);
        return k;
      }
    }
  }
  k += equal_words(s, a - 4 * k, d, max - k);
  note_same(dist, k < max ? differing_byte(s, low - 4 * k, dist) + 1 : low - 4 * k + 4, top, k < max);
  return k;
}

bool alloc_groups(int32_t maxgr) {
  HelpState& h = g_help;
  std::free(h.grp);
  std::free(h.gorder);
  h.maxgr = maxgr;
  const size_t records = static_cast<size_t>(maxgr < 0 ? 0 : maxgr);
  h.grp = static_cast<GroupRec*>(std::malloc((records + 1) * sizeof(GroupRec)));
  h.gorder = static_cast<int32_t*>(std::malloc(records == 0 ? 1 : records * sizeof(int32_t)));
  return h.grp != nullptr && h.gorder != nullptr;
}

void free_groups() {
  HelpState& h = g_help;
  std::free(h.grp);
  std::free(h.gorder);
  h.grp = nullptr;
  h.gorder = nullptr;
  h.maxgr = 0;
  std::free(h.part);
  h.part = nullptr;
  h.part_failed = false;
}

void merge_stats(const SortStats& block) {
  g_stats.LimSt = std::max(g_stats.LimSt, block.LimSt);
  g_stats.LimGr = std::max(g_stats.LimGr, block.LimGr);
  g_stats.SmartIns += block.SmartIns;
  g_stats.DeepRay += block.DeepRay;
  g_stats.Magnito += block.Magnito;
}

void begin_block(const uint8_t* s, int32_t n, int32_t* sa, int32_t block) {
  HelpState& h = g_help;
  h.s = s;
  h.n = n;
  h.block = block;
  h.sa = sa;
  h.rep[0] = RepEntry{-5, n, 0, 0};
  h.nrep = 0;
  if (g_same_used) {
    std::fill(std::begin(g_same), std::end(g_same), SameSet{});
    g_same_used = false;
  }
}

bool chain_reps(int32_t p, int32_t low, int32_t high, int32_t e) {
  HelpState& h = g_help;
  if (--h.chain_calls < 0) return false;
  const RepEntry& r = h.rep[e];
  const int32_t start = r.top - r.span;
  if (start >= p) return false;
  low = std::max(low, start);
  high = std::min(high, r.top);
  if (high <= low) return false;
  p += r.gap;
  low += r.gap;
  high += r.gap;
  // Further links only lower high before adding the rest of the distance:
  // a chain through here cannot raise reach, so it could not return true.
  if (high + (h.target - p) <= h.reach) return false;
  if (p == h.target) {
    if (high > h.reach) {
      h.reach = high;
      h.reach_low = low;
      h.pick = e;
      return true;
    }
    return false;
  }
  bool found = false;
  for (int32_t f = e + 1; f <= h.nrep && p + h.rep[f].gap <= h.target && h.reach <= h.target; ++f) {
    const RepEntry& next = h.rep[f];
    if (next.sign != h.sign_test || !may_link(next, p, low, high)) continue;
    if (dead_end(next.gap, h.target - p)) {
      --h.chain_calls;
      continue;
    }
    if (chain_reps(p, low, high, f)) found = true;
  }
  if (found && r.span < h.rep[h.pick].span) h.pick = e;
  return found;
}

int32_t isab(int32_t a, int32_t b) {
  HelpState& h = g_help;
  const uint8_t* const blk = h.s;
  const int32_t lo = std::min(a, b);
  // A lower side whose word lies wholly in the zero area has ended while it
  // was equal to the other side: the context that ends first is the smaller.
  // (Comparing on would read the zero area against the higher side's bytes,
  // and past the area's start for distances above its depth.)
  if (lo <= -4) return a > b ? 1 : 0;
  const int32_t d = b - a;
  const bool a_high = d < 0;  // a is the higher address
  // Words until the lower side's word lies wholly in the zero area.
  const int32_t to_end = (lo + 7) / 4;

  // A full table decides nothing any more: the count of learnt entries is at
  // its cap, and a pair compares the same whichever way it is settled, so
  // nothing it holds shows in the order or in what the sort reports. It only
  // saved compares, and once full it no longer pays: copies of long
  // stretches lie at more distances than it holds, and its searches cost
  // more than the compares they save, which the stretch memory spares as
  // well (header copies pack 2.7 times as fast in 4 MiB blocks, 2.3 times
  // in one 16 MiB block). The pair is compared down to the lower side's
  // end.
  if (h.nrep == kMaxReps) {
    const int32_t same = equal_known(blk, a, d, to_end);
    if (same == to_end) return a_high ? 1 : 0;
    return word_at(blk, a - 4 * same) > word_at(blk, b - 4 * same) ? 1 : 0;
  }

  h.target = std::max(a, b);
  const int32_t gap = h.target - lo;
  const int32_t base_top = h.rep[0].top;

  // An entry whose distance divides this one k times, and whose stretch
  // holds lo and the k - 1 lower sides above it, compares each of the k + 1
  // words lo, lo + gap/k, ... with the next the same way, and so the first
  // with the last (k = 1: the entry covers the pair itself). This settles
  // copies of a long stretch at an even spacing, whose many distances the
  // table could not hold one by one. A stretch that ends below the highest
  // of those lower sides is first lengthened upwards by comparing the bytes
  // above it with those the entry's distance higher (a little further than
  // needed, so that the next pairs find it long enough): its top only rises.
  for (int32_t e = 1; e <= h.nrep && h.rep[e].gap <= gap; ++e) {
    RepEntry& r = h.rep[e];
    // The stretch test first: it is cheaper than the multiple test.
    if (r.gap <= 0 || r.top - r.span >= lo || !multiple_of(gap, r)) continue;
    const int32_t need = lo + (gap - r.gap);
    if (need >= r.top) {
      const int32_t up = std::min(need + kStretchAhead, h.n - 4 - r.gap);
      if (up <= need) continue;
      const int32_t words = (up - r.top + 3) / 4;
      // The words cover bytes up - 4 (words - 1) .. up + 3: a known
      // mismatch among them fails the lengthening without comparing again
      // (a stretch that cannot grow is otherwise compared anew, kilobytes
      // at a time, by every pair at a multiple of its distance).
      if (r.miss >= up - 4 * (words - 1) && r.miss <= up + 3) continue;
      const int32_t same = equal_words(blk, up, r.gap, words);
      if (same != words) {
        r.miss = differing_byte(blk, up - 4 * same, r.gap);
        continue;
      }
      r.span += up - r.top;
      r.top = up;
    }
    return r.sign == (a_high ? 1 : 0) ? 1 : 0;
  }

  // Most pairs differ within a few words. Compare those first: if they
  // differ (or the lower side ends) at target-side word t, only chains
  // whose knowledge starts above t could change the outcome, so the chain
  // search needs to look for those alone. It then finds the same reach and
  // pick as a full search whenever that reach lies above t, and otherwise
  // the direct comparison stops at t either way.
  const int32_t probe = std::min(to_end, kProbeWords);
  const int32_t same = equal_known(blk, a, d, probe);
  const bool stopped = same < kProbeWords;
  bool ended = same == to_end;
  const int32_t pa = a - 4 * same;
  const int32_t floor_reach = stopped ? std::max(base_top, a_high ? pa : pa + d) : base_top;

  // Chain search: learnt repeats whose gaps add up to the distance. It
  // stops once the knowledge found starts above the target: nothing is
  // then left to compare, and searching on costs more than everything else
  // when the table holds many distances of one long repeat.
  h.reach = floor_reach;
  h.chain_calls = kChainCalls;
  for (int32_t e = 1; e <= h.nrep && h.rep[e].gap <= gap && h.reach <= h.target; ++e) {
    if (!may_link(h.rep[e], lo, base_top, base_top + h.block)) continue;
    if (dead_end(h.rep[e].gap, gap)) {
      --h.chain_calls;
      continue;
    }
    h.sign_test = h.rep[e].sign;
    chain_reps(lo, base_top, base_top + h.block, e);
  }

  int32_t budget = 0;
  if (stopped && h.reach == floor_reach) {
    a = pa;
    b = pa + d;
    h.reach = base_top;
  } else {
    if (h.reach == floor_reach) h.reach = base_top;
    // Direct comparison down to where a chain's knowledge begins: the
    // lower side's end is tested before the budget, the budget before
    // each pair of words.
    budget = h.target - h.reach;
    const int32_t by_budget = budget >= 0 ? budget / 4 + 1 : 0;
    const int32_t limit = std::min(to_end, by_budget);
    const int32_t k = equal_known(blk, a, d, limit);
    ended = k == to_end;
    a -= 4 * k;
    b -= 4 * k;
    budget -= 4 * k;
  }
  const int32_t final_lo = std::min(a, b);
  int32_t matched = lo - final_lo - 4;

  int32_t result;
  if (!ended && budget < 0 && h.reach != base_top) {
    // Settled by the chain: the rest is known from the learnt repeats.
    [[maybe_unused]] const int32_t ga = getdeep(a), gb = getdeep(b);
    assert(ga<=4 || gb<=4);
    result = (h.rep[h.pick].sign == 1) == a_high ? 1 : 0;
    RepEntry& p = h.rep[h.pick];
    if (p.gap == gap) {
      if (lo > p.top) {
        p.span += lo - p.top;
        p.top = lo;
      }
      return result;
    }
    // A chain of several entries: every lower-side word from its window up
    // to lo is now known to compare with the word gap higher as the result
    // says (the chain covers the window, the direct comparison the rest).
    // Learnt as one entry for this distance, the next pair at the distance
    // is settled by that entry alone, whose top then follows the pairs up.
    // Left to the chain, every such pair would compare the same long
    // stretch down to the chain's reach again.
    // An entry of this distance and sign whose stretch meets the proven
    // one takes the union (both facts hold where they overlap, so they
    // agree); only otherwise is a new entry learnt.
    const int32_t proven = lo - (h.reach_low - gap);
    const int32_t sign = result == (a_high ? 1 : 0) ? 1 : 0;
    for (int32_t e = 1; e <= h.nrep && h.rep[e].gap <= gap; ++e) {
      RepEntry& r = h.rep[e];
      if (r.gap != gap || r.sign != sign || r.span <= 0) continue;
      const int32_t start = std::min(r.top - r.span, lo - proven);
      if (r.top - r.span > lo || lo - proven > r.top) continue;
      r.top = std::max(r.top, lo);
      r.span = r.top - start;
      return result;
    }
    if (proven < kLearnStep * h.nrep) {
      if (matched > p.span) replace_entry(h.pick, lo, matched, gap, sign);
      return result;
    }
    matched = proven;
  } else if (ended || budget < 0) {
    // The lower side ended first: the higher side is the greater.
    result = a_high ? 1 : 0;
  } else {
    [[maybe_unused]] const int32_t ga = getdeep(a), gb = getdeep(b);
    [[maybe_unused]] constexpr int32_t maxdp = kZeroArea;
    assert(ga<=4 || gb<=4);
    assert(ga<maxdp && gb<maxdp);
    result = word_at(blk, a) > word_at(blk, b) ? 1 : 0;
  }

  // Learning: a new entry (the table is not full, or the pair would have
  // been compared alone above).
  if (matched < kLearnStep * h.nrep) return result;
  const int32_t pick = ++h.nrep;
  h.rep[pick] = RepEntry{0, 0, 0, 0};
  g_stats.LimSt = std::max(g_stats.LimSt, h.nrep);
  if (matched > 0) {
    // sign: 1 when the higher-addressed side is the greater.
    replace_entry(pick, lo, matched, gap, result == (a_high ? 1 : 0) ? 1 : 0);
  }
  return result;
}

int32_t magnito(int32_t A, int32_t B, int32_t boff) {
  HelpState& h = g_help;
  int32_t* const sa = h.sa;
  assert(B-A>1);
  const int32_t count = B - A;

  // The period is the distance of the two smallest positions; a range
  // whose known context is too short for it is declined before sorting.
  int32_t m1 = sa[A], m2 = sa[A + 1];
  if (m2 < m1) std::swap(m1, m2);
  for (int32_t x = A + 2; x < B; ++x) {
    const int32_t v = sa[x];
    if (v < m2) {
      if (v < m1) {
        m2 = m1;
        m1 = v;
      } else {
        m2 = v;
      }
    }
  }
  const int32_t period = m2 - m1;
  h.declined_period = 0;
  if (getdeep(boff) - 4 < period) {
    h.declined_period = period;
    return -1;
  }

  // Positions are distinct, so any sort gives this order. The range of a
  // periodic block usually arrives in it already (the partitions before
  // moved only the few entries that left the range).
  if (!std::is_sorted(sa + A, sa + B)) std::sort(sa + A, sa + B);
  int32_t breaks = 0;
  for (int32_t x = A + 1; x + 1 < B; ++x) {
    const int32_t diff = sa[x + 1] - sa[x];
    // Two positions closer than the period mean the known context has two
    // periods; the group keys assume one, so such ranges are left to the
    // quicksort.
    if (diff < period) return -1;
    if (diff != period) ++breaks;
  }
  if (breaks > (count >> 2) || breaks > h.maxgr) return -1;

  h.period = period;
  h.depth = boff;
  ++g_stats.Magnito;

  int32_t i = 1;
  for (int32_t x = A; x < B;) {
    int32_t y = x + 1;
    while (y < B && sa[y] - sa[y - 1] == period) ++y;
    if (y - x >= 3) {
      if (i > h.maxgr) {
        g_stats.LimGr = h.maxgr;
        return -2;
      }
      h.gorder[i - 1] = i;
      const int32_t probe = boff + sa[x];
      const int32_t sign = isab(probe, probe + period);
      h.grp[i] = GroupRec{probe, y - x, sa[x], static_cast<uint32_t>(sign)};
      ++i;
    }
    if (i == h.maxgr) {
      g_stats.LimGr = h.maxgr;
      return -2;
    }
    x = y;
  }
  h.ngr = i;
  g_stats.LimGr = std::max(g_stats.LimGr, i);

  std::sort(h.gorder, h.gorder + (i - 1), group_before);
  for (int32_t j = 1; j < i; ++j) {
    GroupRec& g = h.grp[h.gorder[j - 1]];
    g.sign_place = (g.sign_place & 3) | (static_cast<uint32_t>(j) << 2);
  }
  int32_t grouped = 0;
  for (int32_t g = 1; g < i; ++g) grouped += h.grp[g].members;
  if (grouped == count) {
    place_groups(A, B);
  } else {
    std::sort(sa + A, sa + B, position_before);
  }
  return 0;
}
