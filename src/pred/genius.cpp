// Genius mode: each directory's files are cut into fragments, fragments of
// similar byte statistics are grouped, and every group is one block.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "driver/driver.h"
#include "pred/archive_io.h"
#include "pred/pred.h"
#include "pred/pred_internal.h"
#include "sys/compiler.h"
#include "sys/sys.h"

GeniusState g_genius;

namespace {

// Largest signature distance at which a fragment still joins a group.
constexpr int kLikeness = 4;

static_assert(sizeof(Chain) * (kMaxFragments + 1) <= sizeof(r), "the fragment table fits the bucket table");

// The fragment table lives in the transform's bucket table, which is free
// while a directory is scanned and grouped.
Chain* FragmentTable() {
  if (!g_genius.frag) g_genius.frag = new (static_cast<void*>(r)) Chain[kMaxFragments + 1];
  return g_genius.frag;
}

// Distance of two signatures: the sum over their 64 two-bit fields of the
// absolute differences.
int Distance(const uint8_t* a, const uint8_t* b) {
  int d = 0;
  for (int j = 0; j < 16; ++j) {
    for (int t = 0; t < 8; t += 2) d += std::abs(((a[j] >> t) & 3) - ((b[j] >> t) & 3));
  }
  return d;
}

// Writes the group of records g .. i-1 to the group file, in file order.
void WriteGroup(FILE* list, Chain* g, Chain* end, const NameEntry* rows) {
  std::sort(g, end, [](const Chain& a, const Chain& b) {
    return a.fid != b.fid ? a.fid < b.fid : static_cast<uint32_t>(a.off) < static_cast<uint32_t>(b.off);
  });
  WriteU32(list, static_cast<uint32_t>(end - g));
  for (Chain* c = g; c != end; ++c) {
    WriteU32(list, static_cast<uint32_t>(c->fid));
    WriteU32(list, static_cast<uint32_t>(c->len));
    WriteU32(list, static_cast<uint32_t>(c->off));
    WriteString(list, rows[c->fid].base);
  }
}

}  // namespace

void AddChain(uint8_t* p, int32_t n) {
  if (g_genius.nfa == kMaxFragments) Fatal("\nBuffer too small for genius mode!", kExitGeniusFull);
  assert(n >= 1);
  Chain& c = FragmentTable()[g_genius.nfa++];
  c.fid = g_genius.cfid;
  c.len = n;
  c.off = static_cast<int32_t>(static_cast<uint32_t>((p - g_pipe.cbin) + g_genius.cbase));

  int32_t count[64] = {};
  for (int32_t i = 0; i < n; ++i) ++count[p[i] >> 2];
  for (int j = 0; j < 16; ++j) {
    uint8_t s = 0;
    for (int t = 0; t < 4; ++t) {
      // q is 0..3, or 4 for a class that holds every byte: it carries into
      // the next field, as stored signatures always did.
      const int q = static_cast<int>(4 * static_cast<int64_t>(count[4 * j + t]) / n);
      s = static_cast<uint8_t>(s + (q << (2 * t)));
    }
    c.sig[j] = s;
  }
}

bool Predator::ChainFile(int32_t fid) {
  const int32_t bs = g_pipe.bs;
  g_genius.cfid = fid;
  g_genius.cbase = 0;
  bool ok = true;
  while (bs < left) {
    ok &= ReadExactly(fin, g_pipe.cbin, static_cast<size_t>(bs));
    Dezintegrate(bs, AddChain, true);
    left -= bs;
    g_genius.cbase += bs;
  }
  ok &= ReadExactly(fin, g_pipe.cbin, static_cast<size_t>(left));
  if (left) Dezintegrate(static_cast<int32_t>(left), AddChain, true);
  left = 0;
  std::fclose(fin);
  fin = nullptr;
  return ok;
}

void Predator::EncodeGroups(FILE* arch, char* dir, int dirCap, const NameEntry* rows) {
  const int32_t nfa = g_genius.nfa;
  WriteU32(arch, static_cast<uint32_t>(nfa));
  if (nfa == 0) return;
  Chain* const frag = FragmentTable();
  std::sort(frag, frag + nfa, [](const Chain& a, const Chain& b) { return std::memcmp(a.sig, b.sig, 16) < 0; });

  FILE* list = std::fopen(".list", "w+b");
  if (!list) FatalWrite();
  // The sentinel's length fits no group, so it always closes the last one.
  frag[nfa].len = g_pipe.bs + 1;
  std::memset(frag[nfa].sig, 0, 16);
  int32_t g = 0;
  int64_t size = frag[0].len;
  for (int32_t i = 1; i <= nfa; ++i) {
    if (Distance(frag[g].sig, frag[i].sig) > kLikeness || size + frag[i].len > g_pipe.bs) {
      WriteGroup(list, frag + g, frag + i, rows);
      g = i;
      size = frag[i].len;
    } else {
      size += frag[i].len;
    }
  }
  if (std::fflush(list) != 0) FatalWrite();
  std::rewind(list);

  // Assemble: every group's header goes to the archive, its fragments are
  // read back from their files and encoded as one block.
  const int dirLen = static_cast<int>(std::strlen(dir));
  char* const name = dir + dirLen;
  uint8_t* const cbin = g_pipe.cbin;
  for (int32_t handled = 0; handled < nfa;) {
    const uint32_t k = ReadU32(list);
    WriteU32(arch, k);
    int32_t sum = 0;
    for (uint32_t e = 0; e < k; ++e) {
      uint8_t rec[12];
      if (std::fread(rec, 1, 12, list) != 12) FatalDamaged();
      WriteBytes(arch, rec, 12);
      const int32_t len = static_cast<int32_t>(LoadLE32(rec + 4));
      const uint32_t off = LoadLE32(rec + 8);
      ReadString(list, name, dirCap - dirLen);
      FILE* f = sys::OpenRead(dir);
      bool ok = f && std::fseek(f, static_cast<long>(off), SEEK_SET) == 0;
      ok = ok && ReadExactly(f, cbin + sum, static_cast<size_t>(len));
      if (!ok) {
        // The file changed since it was cut: its missing bytes are zeros.
        if (!f) std::memset(cbin + sum, 0, static_cast<size_t>(len));
        ReportReadFailure(dir);
      }
      if (f) std::fclose(f);
      sum += len;
    }
    ShowFileName(dir);
    CoderStart();
    PackBlock(cbin, sum);
    CoderFlush();
    handled += static_cast<int32_t>(k);
  }
  *name = 0;
  std::fclose(list);
  g_genius.nfa = 0;
}
