// The BWT engine: forward transform of one block, its inverse, and the
// run-level set-up of the transform's tables.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "help/help.h"
#include "driver/function_ref.h"

struct Coder;

// Space that must be zero in front of every block handed to EncodeBlock: the
// kernel's zero area.
constexpr int kMaxDepth = kZeroArea;  // maxdp

namespace dravik3 {

// The transform's run state: the index array, the main thread's sorting
// tables, the inverse's tables, the settings it was prepared with, where it
// reports, and what is out on loan. One per run, owned by the pipeline; two
// engines share nothing.
struct Engine;
// One thread's tables of the forward transform (bucket starts, fill
// pointers, group starts; about 525 KB). The engine holds the run's main
// thread's; a pipeline thread that sorts beside it holds its own.
struct SortTables;

struct EngineDelete {
  void operator()(Engine* e) const noexcept;
};
using EnginePtr = std::unique_ptr<Engine, EngineDelete>;
struct SortTablesDelete {
  void operator()(SortTables* t) const noexcept;
};
using SortTablesPtr = std::unique_ptr<SortTables, SortTablesDelete>;

// A new engine, unprepared; nullptr when the memory is not there.
EnginePtr NewEngine();
// New sorting tables for a thread; nullptr when the memory is not there.
SortTablesPtr NewSortTables();

}  // namespace dravik3

using dravik3::Engine;
using dravik3::SortTables;

// What the transform reads of the run's settings.
struct TransformSettings {
  int32_t block = 0;         // the run's block size: the longest block
  uint8_t order = 1;         // sorting order: 1 normal (blocks reversed first), 0 reverse
  bool kernelSeeds = false;  // the kernel sorts the seeds (its figures are then exact)
  bool stats = false;        // ReleaseEngine prints the kernel's statistics
};

// Where the transform's console text goes: the progress letters of every
// block, the statistics lines and, in the assertion build, its start-up
// line. The transform prints nothing of its own.
using TransformReport = std::function<void(const char* text)>;

// Transform part of the run set-up: allocates the index array for blocks of
// set.block bytes and the tables, sets up the solver's tables and adds the
// bytes they stand for to total; text goes to report. Returns 0 on success,
// -1 if an allocation failed.
int PrepareEngine(Engine& e, const TransformSettings& set, TransformReport report, uint64_t& total);
// Prints the statistics when the settings ask for them and frees the
// tables; every loan ends with it.
void ReleaseEngine(Engine& e);

// Transforms the n bytes at p and codes them through coder into its open
// coded stream: the length first, so n = 0 codes nothing else.
// REQUIRES: 0 <= n <= the block size; p[-420..-1] are zero; p[n] exists (it
// is overwritten and the caller restores it); nothing is out on loan. The
// block's bytes are not meaningful afterwards.
void EncodeBlock(Engine& e, Coder& coder, uint8_t* p, int32_t n);

// Where a restored block goes: its bytes in order, one span at a time (today
// the whole block in one call; a sink must not rely on that). A function, or
// a callable with the caller's state.
using BlockSink = FunctionRef<void(const uint8_t* bytes, size_t n)>;

// Decodes the next block of coder's open coded stream into the area p (room
// for the block size + 1 bytes, used as work space) and hands the restored
// bytes, in order, to sink. Returns the block length, 0 for the end block.
// REQUIRES: the index area is not out on loan. The inverse transform never
// touches the bucket table, so that may stay lent while blocks decode.
uint32_t DecodeBlock(Engine& e, Coder& coder, uint8_t* p, BlockSink sink);

// ---- The two steps of each direction, for a pipeline ----------------------
// EncodeBlock is TransformBlockInto followed by CodeTransformed, and
// DecodeBlock is "\bI", DecodeTransformed and InvertDecoded: the coder's
// steps touch no table of the transform, and the transform's steps touch no
// state of the coder, so one thread may code a block while another
// transforms the next. The coder's steps stay in block order. Each thread
// that transforms passes its own sorting tables, and the kernel's state is
// the calling thread's own, so two threads may transform two blocks at once.

// Transforms the n bytes at p as EncodeBlock does (same REQUIRES, n >= 1,
// the same progress letters and statistics) in the tables t and leaves the
// output byte of slot j in out[j]. out has n + 1 entries: the engine's index
// array, or another one while the engine's holds a block not yet coded.
// Returns the primary index. With stats given, the kernel's figures of this
// block go there alone (for AddBlockStats when its turn comes) and the
// thread's own figures are left as they were.
int32_t TransformBlockInto(Engine& e, SortTables& t, uint8_t* p, int32_t n, int32_t* out,
                           SortStats* stats = nullptr);
// TransformBlockInto with stats for a pipeline: prints nothing (the main
// thread prints the letters D W E for the block, in block order). Same
// REQUIRES; it runs on the run's main thread or on one that has called
// PrepareTransformThread, and t are the calling thread's tables (the
// engine's own only while its bucket table is not lent). The engine is only
// read.
int32_t TransformBlockAside(const Engine& e, SortTables& t, uint8_t* p, int32_t n, int32_t* out,
                            SortStats* stats);
// Adds one block's figures (taken by TransformBlockInto or
// TransformBlockAside with stats) to the run's statistics, which the main
// thread counts. Call in block order.
void AddBlockStats(const SortStats& block);
// Sets up the calling thread's own solver tables for blocks of block bytes
// (the sorting tables are passed with each block); false when an
// allocation failed. ReleaseTransformThread frees them before the thread
// ends.
bool PrepareTransformThread(int32_t block);
void ReleaseTransformThread();
// The engine's own index array (block size + 1 entries) and sorting tables,
// for TransformBlockInto on the main thread; the caller must not use them
// while they are lent.
int32_t* EngineIndexArray(Engine& e);
SortTables& EngineSortTables(Engine& e);
// Codes a block transformed by TransformBlockInto into coder's open coded
// stream: its length, values[0 .. n-1], the primary index. values has n + 1
// entries and runs room for n bytes; both are overwritten. n = 0 codes the
// end block (values and runs unused). Prints nothing.
void CodeTransformed(Coder& coder, int32_t* values, uint8_t* runs, int32_t n, int32_t primary);

// Decodes the next block of coder's open coded stream into p (room for
// limit + 1 bytes: the block size) and its primary index into *primary.
// Returns the block length, 0 for the end block. A value no valid stream
// holds ends the run through FatalDamaged. Prints nothing; touches no table
// of the transform.
int32_t DecodeTransformed(Coder& coder, int32_t limit, uint8_t* p, int32_t* primary);
// Restores a block decoded by DecodeTransformed (n >= 1) in p, as the rest
// of DecodeBlock does, and hands its bytes to sink in order.
void InvertDecoded(Engine& e, uint8_t* p, int32_t n, int32_t primary, BlockSink sink);

// Statistics print of the run (information level 2), through the engine's
// report.
void PrintStats(Engine& e);

namespace dravik3 {

// Lending of the transform's work tables while their owner is idle. A loan
// is one region at a time: lending what is out already, or returning what is
// not, is a fault (checked in the assertion build), and so is coding a block
// while the tables it uses are out (EncodeBlock, DecodeBlock above). The
// bytes hold nothing meaningful when lent; the transform overwrites them
// after the return.

// The index array's first 4 * n bytes (n: the block size of PrepareEngine),
// 16-byte aligned: the solid name table while names are gathered.
std::span<std::byte> LendIndexArea(Engine& e);
void ReturnIndexArea(Engine& e);

// The engine's bucket table (65537 entries, 4-byte aligned): genius mode's
// fragment table while a directory is cut and grouped, and a group's
// fragment entries while its block is decoded.
std::span<std::byte> LendBucketTable(Engine& e);
void ReturnBucketTable(Engine& e);

}  // namespace dravik3
