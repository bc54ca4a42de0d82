// Run-level set-up of the transform: the index array, the solver's tables,
// the lending of the work tables, and the statistics print.
#include <cassert>
#include <cstdlib>

#include "dravik3/dravik3.h"
#include "dravik3/dravik3_internal.h"
#include "driver/driver.h"
#include "help/help.h"
#include "sys/sys.h"

namespace dravik3 {

// The index array and the tables of the forward and inverse transform; see
// dravik3_internal.h for who uses them when.
int32_t* sa = nullptr;
alignas(16) constinit thread_local int32_t r[65537] = {};
constinit thread_local int32_t fill[65536] = {};
constinit thread_local int32_t cnt[256] = {};
constinit thread_local int32_t group[257] = {};

namespace {

// The transform's run state: the block size the index array was sized for,
// and what is out on loan. Set by PrepareEngine, cleared by ReleaseEngine.
struct EngineState {
  int32_t block = 0;
  bool indexLent = false;
  bool bucketsLent = false;
};
EngineState g_engine;

}  // namespace

bool IndexAreaLent() { return g_engine.indexLent; }
bool BucketTableLent() { return g_engine.bucketsLent; }

std::span<std::byte> LendIndexArea() {
  assert(sa != nullptr && !g_engine.indexLent);
  g_engine.indexLent = true;
  return {reinterpret_cast<std::byte*>(sa), 4 * static_cast<size_t>(g_engine.block)};
}

void ReturnIndexArea() {
  assert(g_engine.indexLent);
  g_engine.indexLent = false;
}

std::span<std::byte> LendBucketTable() {
  assert(!g_engine.bucketsLent);
  g_engine.bucketsLent = true;
  return {reinterpret_cast<std::byte*>(r), sizeof(r)};
}

void ReturnBucketTable() {
  assert(g_engine.bucketsLent);
  g_engine.bucketsLent = false;
}

}  // namespace dravik3

using dravik3::g_engine;
using dravik3::sa;

int32_t* EngineIndexArray() { return sa; }

namespace {

// Fixed tables the memory report counts for the transform (r, fill, cnt and
// the kernel's tables) and for the coder's model: fixed figures of the
// format's report, whatever this build's actual sizes.
constexpr uint64_t kFixedTables = 525320;
constexpr uint64_t kModelBytes = 31800;
// Bytes the report counts per group record and group number, and for the
// repeat table (81 entries of 16 bytes) plus the spare group record.
constexpr int32_t kGroupBytes = 20;
constexpr int32_t kGroupBase = 1312;

}  // namespace

int32_t PrepareGroups() {
  const int32_t maxgr = st.block >> 10;
  if (!alloc_groups(maxgr)) return 0;
  return kGroupBytes * maxgr + kGroupBase;
}

bool PrepareTransformThread() { return PrepareGroups() != 0; }

void ReleaseTransformThread() { free_groups(); }

void AddBlockStats(const SortStats& block) { merge_stats(block); }

int PrepareEngine(int32_t n, uint64_t& total) {
  std::free(sa);
  sa = static_cast<int32_t*>(std::malloc((static_cast<size_t>(n) + 1) * sizeof(int32_t)));
  g_engine = {};
  if (sa == nullptr) return -1;
  // Both transforms read this array at random all over (the sort's
  // ranks, the inverse's walk), so large blocks spend much of their time
  // on address translation with small pages.
  sys::AdviseLargePages(sa, (static_cast<size_t>(n) + 1) * sizeof(int32_t));
  g_engine.block = n;
  total += kFixedTables + 4 * static_cast<uint64_t>(n) + kModelBytes;
  const int32_t groups = PrepareGroups();
  total += static_cast<uint64_t>(groups);
#ifndef NDEBUG
  ConPrint("\n*  ASSERTIONS ENABLED  *");
#endif
  if (groups == 0) return -1;
  return 0;
}

void ReleaseEngine() {
  // A run that ended through a fatal exit (in a harness that outlives it)
  // may have left a loan out: the tables go, and the loans with them.
  if (st.info >= 2) PrintStats();
  std::free(sa);
  sa = nullptr;
  g_engine = {};
}

void PrintStats() {
  ConPrint("\nDravik hardcore calls:\tLimSt(%d), LimGr(%d)", g_stats.LimSt, g_stats.LimGr);
  ConPrint("\n\tSmartIns(%d), DeepRay(%d), Magnito(%d)", g_stats.SmartIns, g_stats.DeepRay,
           g_stats.Magnito);
}
