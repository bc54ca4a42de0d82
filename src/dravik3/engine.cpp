// Run-level set-up of the transform: the engine object with its index
// array and tables, the lending of the work tables, and the statistics
// print.
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "dravik3/dravik3.h"
#include "dravik3/dravik3_internal.h"
#include "help/help.h"
#include "sys/sys.h"

namespace dravik3 {

void EngineDelete::operator()(Engine* e) const noexcept {
  std::free(e->sa);
  delete e;
}

void SortTablesDelete::operator()(SortTables* t) const noexcept { std::free(t); }

EnginePtr NewEngine() { return EnginePtr(new (std::nothrow) Engine); }

SortTablesPtr NewSortTables() {
  // Zeroed pages from the system: most of a small run's buckets are never
  // touched.
  return SortTablesPtr(static_cast<SortTables*>(std::calloc(1, sizeof(SortTables))));
}

std::span<std::byte> LendIndexArea(Engine& e) {
  assert(e.sa != nullptr && !e.indexLent);
  e.indexLent = true;
  return {reinterpret_cast<std::byte*>(e.sa), 4 * static_cast<size_t>(e.set.block)};
}

void ReturnIndexArea(Engine& e) {
  assert(e.indexLent);
  e.indexLent = false;
}

std::span<std::byte> LendBucketTable(Engine& e) {
  assert(e.tables != nullptr && !e.bucketsLent);
  e.bucketsLent = true;
  return {reinterpret_cast<std::byte*>(e.tables->r), sizeof(e.tables->r)};
}

void ReturnBucketTable(Engine& e) {
  assert(e.bucketsLent);
  e.bucketsLent = false;
}

}  // namespace dravik3

int32_t* EngineIndexArray(Engine& e) { return e.sa; }

SortTables& EngineSortTables(Engine& e) { return *e.tables; }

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

int32_t PrepareGroups(int32_t block) {
  const int32_t maxgr = block >> 10;
  if (!alloc_groups(maxgr)) return 0;
  return kGroupBytes * maxgr + kGroupBase;
}

bool PrepareTransformThread(int32_t block) { return PrepareGroups(block) != 0; }

void ReleaseTransformThread() { free_groups(); }

void AddBlockStats(const SortStats& block) { merge_stats(block); }

int PrepareEngine(Engine& e, const TransformSettings& set, TransformReport report, uint64_t& total) {
  const int32_t n = set.block;
  std::free(e.sa);
  e.sa = static_cast<int32_t*>(std::malloc((static_cast<size_t>(n) + 1) * sizeof(int32_t)));
  e.set = set;
  e.report = std::move(report);
  e.indexLent = false;
  e.bucketsLent = false;
  // A run's statistics are its own: the figures a thread counts live as
  // long as the thread, and one that ran a run before would otherwise add
  // them to this run's line.
  g_stats = SortStats{};
  if (e.sa == nullptr) return -1;
  // Both transforms read this array at random all over (the sort's ranks,
  // the inverse's walk), so large blocks spend much of their time on
  // address translation with small pages.
  sys::AdviseLargePages(e.sa, (static_cast<size_t>(n) + 1) * sizeof(int32_t));
  if (!e.tables) e.tables = dravik3::NewSortTables();
  if (!e.inverse) e.inverse = dravik3::NewInverseTables();
  const bool ok = e.tables != nullptr && e.inverse != nullptr;
  total += kFixedTables + 4 * static_cast<uint64_t>(n) + kModelBytes;
  const int32_t groups = PrepareGroups(n);
  total += static_cast<uint64_t>(groups);
#ifndef NDEBUG
  e.Report("\n*  ASSERTIONS ENABLED  *");
#endif
  if (groups == 0 || !ok) return -1;
  return 0;
}

void ReleaseEngine(Engine& e) {
  // A run that ended with an error may have left a loan out: the tables
  // go, and the loans with them.
  if (e.set.stats) PrintStats(e);
  std::free(e.sa);
  e.sa = nullptr;
  e.tables.reset();
  e.inverse.reset();
  e.indexLent = false;
  e.bucketsLent = false;
}

void PrintStats(Engine& e) {
  char line[160];
  std::snprintf(line, sizeof line, "\nDravik hardcore calls:\tLimSt(%d), LimGr(%d)", g_stats.LimSt, g_stats.LimGr);
  e.Report(line);
  std::snprintf(line, sizeof line, "\n\tSmartIns(%d), DeepRay(%d), Magnito(%d)", g_stats.SmartIns, g_stats.DeepRay,
                g_stats.Magnito);
  e.Report(line);
}
