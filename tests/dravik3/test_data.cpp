#include "test_data.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

HeldBlock::HeldBlock(const Bytes& data) : n(static_cast<int32_t>(data.size())), mem(420 + data.size() + 1, 0) {
  std::copy(data.begin(), data.end(), mem.begin() + 420);
  mem.back() = 0xA5;
}

Bwt ReferenceBwt(const Bytes& block, int order) {
  // s is the block as sorted; the context of v is s[v], s[v-1], ..., s[0],
  // so the contexts are the suffixes of u = reversed s.
  const size_t n = block.size();
  Bytes s = order != 0 ? Reversed(block) : block;
  Bytes u = Reversed(s);
  std::vector<int32_t> sa(n), rank(n), tmp(n);
  std::iota(sa.begin(), sa.end(), 0);
  for (size_t i = 0; i < n; ++i) rank[i] = u[i];
  for (size_t k = 1;; k <<= 1) {
    auto key2 = [&](int32_t i) { return i + k < n ? rank[i + k] : -1; };
    auto less = [&](int32_t a, int32_t b) {
      if (rank[a] != rank[b]) return rank[a] < rank[b];
      return key2(a) < key2(b);
    };
    std::sort(sa.begin(), sa.end(), less);
    tmp[sa[0]] = 0;
    for (size_t j = 1; j < n; ++j) tmp[sa[j]] = tmp[sa[j - 1]] + (less(sa[j - 1], sa[j]) ? 1 : 0);
    rank = tmp;
    if (n == 0 || static_cast<size_t>(rank[sa[n - 1]]) == n - 1) break;
  }
  Bwt r;
  r.out.resize(n);
  r.primary = -1;
  for (size_t j = 0; j < n; ++j) {
    const int32_t i = sa[j];
    r.out[j] = u[(i + n - 1) % n];
    if (i == 0) r.primary = static_cast<int32_t>(j);
  }
  return r;
}

Bytes RandomBytes(size_t n, uint64_t seed, uint32_t alphabet) {
  Rng g(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(g.Below(alphabet));
  return b;
}

Bytes Periodic(size_t n, size_t period, uint64_t seed, size_t mutations, uint32_t alphabet) {
  Rng g(seed);
  Bytes pat = RandomBytes(period, seed + 7, alphabet);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = pat[i % period];
  for (size_t m = 0; m < mutations && n > 0; ++m) b[g.Below(static_cast<uint32_t>(n))] = static_cast<uint8_t>(g.Below(alphabet));
  return b;
}

Bytes Reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

Bytes Repeat(const Bytes& b, size_t times) {
  Bytes r;
  for (size_t t = 0; t < times; ++t) r.insert(r.end(), b.begin(), b.end());
  return r;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes CorpusText(size_t n) {
  static const char* const kFiles[] = {"alice29.txt", "lcet10.txt", "plrabn12.txt", "asyoulik.txt"};
  Bytes all;
  for (const char* f : kFiles) {
    std::string path = std::string(ZELK_CORPUS_DIR) + "/" + f;
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr) continue;
    int c;
    while (all.size() < n && (c = std::fgetc(fp)) != EOF) all.push_back(static_cast<uint8_t>(c));
    std::fclose(fp);
    if (all.size() >= n) break;
  }
  return all;
}

Bytes SyntheticText(size_t n, uint64_t seed) {
  static const char* const kWords[] = {"the ", "of ", "and ", "to ", "a ", "in ", "that ", "it ",
                                       "was ", "she ", "said ", "Alice ", "little ", "very ",
                                       "\n", "queen ", "turtle ", ", ", ". ", "rabbit "};
  Rng g(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = kWords[g.Below(20)];
    while (*w != 0 && b.size() < n) b.push_back(static_cast<uint8_t>(*w++));
  }
  return b;
}

Bytes TwoPeriods(uint64_t seed) {
  Rng g(seed + 1000);
  const size_t q = 2 * (4 + g.Below(12));  // unit length
  const size_t h = q / 2;
  // A unit whose halves agree but for their last byte.
  Bytes half = RandomBytes(h - 1, seed * 7 + 1, 4);
  Bytes unit = Concat({half, FromString("X"), half, FromString("Y")});
  const size_t m = 2 + g.Below(14);
  // A chunk of m and a half units: its period differs from the unit's.
  Bytes chunk = Concat({Repeat(unit, m), Bytes(unit.begin(), unit.begin() + h)});
  Bytes b;
  const size_t n = 20000 + g.Below(30000);
  while (b.size() < n) {
    switch (g.Below(5)) {
      case 0:
      case 1: b = Concat({b, Repeat(chunk, 2 + g.Below(8))}); break;
      case 2: b = Concat({b, Repeat(unit, 1 + g.Below(3))}); break;
      case 3: b = Concat({b, RandomBytes(1 + g.Below(5), g.Next(), 8)}); break;
      default:
        b = Concat({b, Repeat(chunk, 3 + g.Below(5)), Repeat(unit, 1 + g.Below(3)), Repeat(chunk, 3 + g.Below(5))});
    }
  }
  return b;
}

std::vector<Case> TransformCases() {
  std::vector<Case> t;
  auto add = [&](std::string name, Bytes data) { t.push_back({std::move(name), std::move(data)}); };
  for (const char* w : {"abracadabra", "banana", "mississippi", "ab", "ba", "a", "aa", "zz", "az"})
    add(w, FromString(w));
  add("one byte 0", Bytes(1, 0));
  add("two zero bytes", Bytes(2, 0));
  add("repeated byte x", Bytes(5000, 'x'));
  add("repeated byte 0", Bytes(3000, 0));
  add("repeated byte 255", Bytes(3000, 255));
  for (uint64_t seed = 1; seed <= 3; ++seed) add("random " + std::to_string(seed), RandomBytes(20000 * seed, seed));
  add("random 300k", RandomBytes(300000, 11));
  // Small blocks keep their keys sorted instead of a table of all buckets:
  // both sides of that limit.
  for (size_t n : {200, 8191, 8192, 8193}) add("random " + std::to_string(n), RandomBytes(n, 20 + n, 3 + n % 200));
  add("binary alphabet", RandomBytes(100000, 12, 2));
  add("four letters", RandomBytes(100000, 13, 4));
  Bytes text = CorpusText(250000);
  if (text.size() < 1000) text = SyntheticText(250000, 14);
  add("text", text);
  add("text, one small block", Bytes(text.begin(), text.begin() + 8000));
  add("period 5, one small block", Periodic(6000, 5, 31, 3));
  add("synthetic text", SyntheticText(60000, 15));
  add("text twice", Repeat(Bytes(text.begin(), text.begin() + 60000), 2));
  add("text three times", Repeat(Bytes(text.begin(), text.begin() + 20000), 3));
  // Copies whose learnt stretches stop at a changed byte and cannot be
  // lengthened past it, however often the comparison asks.
  {
    Bytes copies = Repeat(RandomBytes(5000, 21), 12);
    copies[31000] ^= 1;
    copies[47000] ^= 0x80;
    add("random copies with changed bytes", copies);
  }
  // Long zero runs, also at the very start and the very end.
  {
    Rng g(16);
    Bytes z;
    while (z.size() < 120000) {
      Bytes r = RandomBytes(1 + g.Below(800), g.Next());
      z.insert(z.end(), r.begin(), r.end());
      z.insert(z.end(), 300 + g.Below(3000), 0);
    }
    add("zero runs", z);
    add("zeros then random", Concat({Bytes(5000, 0), RandomBytes(20000, 17)}));
    add("random then zeros", Concat({RandomBytes(20000, 18), Bytes(5000, 0)}));
    add("zeros around", Concat({Bytes(700, 0), RandomBytes(3000, 19, 3), Bytes(700, 0), RandomBytes(3000, 19, 3)}));
  }
  // Periodic data: periods 1 .. a few hundred, pure and with a few breaks.
  for (size_t period : {1, 2, 3, 4, 5, 7, 8, 10, 16, 31, 32, 33, 64, 100, 127, 200, 255, 256, 300, 420, 500}) {
    add("period " + std::to_string(period), Periodic(40000 + period * 37, period, 100 + period));
    add("period " + std::to_string(period) + " broken",
        Periodic(60000, period, 200 + period, 20, period < 4 ? 3 : 256));
  }
  add("period 2 long", Periodic(200000, 2, 301));
  add("period 1000", Periodic(200000, 1000, 302));
  add("period 6 alphabet 2", Periodic(100000, 6, 303, 0, 2));
  // Many copies of a long stretch: ranges of more than 15 copies that do
  // not split for hundreds of bytes, evenly spaced or not, some mutated.
  {
    Bytes seg = RandomBytes(5000, 50, 16);
    add("24 copies", Repeat(seg, 24));
    Bytes spaced;
    Rng g(51);
    for (int c = 0; c < 30; ++c) spaced = Concat({spaced, seg, RandomBytes(1 + g.Below(300), g.Next())});
    add("30 copies unevenly spaced", spaced);
    Bytes mutated = Repeat(Bytes(text.begin(), text.begin() + 3000), 40);
    for (int m = 0; m < 30; ++m) mutated[g.Below(static_cast<uint32_t>(mutated.size()))] ^= 1;
    add("40 copies of text, mutated", mutated);
    add("copies of zeros and text", Repeat(Concat({Bytes(2000, 0), Bytes(text.begin(), text.begin() + 1500)}), 20));
  }
  // Contexts that agree far beyond 200 bytes: long copies inside random data.
  {
    Bytes seg = RandomBytes(3000, 20);
    add("copies", Concat({RandomBytes(5000, 21), seg, RandomBytes(10, 22), seg, RandomBytes(700, 23), seg,
                          seg, RandomBytes(5000, 24)}));
    Bytes per = Periodic(2000, 9, 25);
    add("periodic islands", Concat({RandomBytes(3000, 26), per, RandomBytes(5, 27), per, RandomBytes(3000, 28),
                                    per, per, RandomBytes(50, 29), Periodic(5000, 9, 25)}));
  }
  // A block that begins, in sorting orientation (order 0), with repetitions
  // of a pattern ending in more than 400 zero bytes; the same reversed for
  // the normal order.
  for (size_t zeros : {401, 500, 1000, 3000}) {
    Bytes pat = Concat({FromString("xyzzy"), Bytes(zeros, 0)});
    Bytes s = Concat({Repeat(pat, 4), RandomBytes(2000, 30 + zeros)});
    add("pattern with " + std::to_string(zeros) + " zeros", s);
    add("pattern with " + std::to_string(zeros) + " zeros reversed", Reversed(s));
  }
  {
    Bytes pat = Concat({RandomBytes(50, 40), Bytes(450, 0)});
    add("random pattern with zeros x2", Repeat(pat, 2));
    add("random pattern with zeros x9", Repeat(pat, 9));
    add("random pattern with zeros x9 reversed", Reversed(Repeat(pat, 9)));
  }
  // Two periods in one context. Seed 93 once left a tie group of the
  // insertion sort after an entry smaller than one of its members; seed 91
  // made the periodic solver treat positions closer than its period as
  // members of a group.
  for (uint64_t seed : {93, 91, 134}) {
    Bytes b = TwoPeriods(seed);
    add("two periods " + std::to_string(seed), b);
  }
  return t;
}
