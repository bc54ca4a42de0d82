// Run-level set-up of the transform: the index array, the solver's tables,
// the coder's model and binding, and the statistics print.
#include <cstdlib>

#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "dravik3/dravik3_internal.h"
#include "driver/driver.h"
#include "help/help.h"

// The index array. Allocated by PrepareEngine, freed by ReleaseEngine.
// Borrowed by the sorting kernel while a block sorts (begin_block), and lent
// between blocks to the container as the solid name table.
int32_t* sa = nullptr;
// Bucket starts of the forward transform; lent to genius mode as its
// fragment table while no block is being encoded.
int32_t r[65537];
int32_t fill[65536];
int32_t cnt[256];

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

int PrepareEngine(int32_t n, uint8_t mode, FILE* f, uint64_t& total) {
  InitModel();
  std::free(sa);
  sa = static_cast<int32_t*>(std::malloc((static_cast<size_t>(n) + 1) * sizeof(int32_t)));
  if (sa == nullptr) return -1;
  total += kFixedTables + 4 * static_cast<uint64_t>(n) + kModelBytes;
  const int32_t groups = PrepareGroups();
  total += static_cast<uint64_t>(groups);
#ifndef NDEBUG
  ConPrint("\n*  ASSERTIONS ENABLED  *");
#endif
  if (groups == 0) return -1;
  CoderBind(mode, f);
  return 0;
}

void ReleaseEngine() {
  if (st.info >= 2) PrintStats();
  std::free(sa);
  sa = nullptr;
}

void PrintStats() {
  ConPrint("\nDravik hardcore calls:\tLimSt(%d), LimGr(%d)", g_stats.LimSt, g_stats.LimGr);
  ConPrint("\n\tSmartIns(%d), DeepRay(%d), Magnito(%d)", g_stats.SmartIns, g_stats.DeepRay,
           g_stats.Magnito);
}
