// State shared by the block pipeline's source files (and its tests).
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "dravik3/dravik3.h"
#include "pred/pred.h"

// A chunk of 4096 block positions, as the fragmentator rates it.
struct Chunk {
  int32_t mark;  // 0 free, 1 blocked by a neighbouring cut, 2 chosen as a cut
  int32_t peak;  // greatest window difference seen at a position inside the chunk
  int32_t at;    // block position at which peak was first reached
};

namespace pred {

// The pipeline's second thread. It runs one job at a time; the main thread
// posts a job, goes on with its own share of the work and waits for the job
// before it posts the next or touches what the job uses. A fatal exit met
// by a job (a damaged stream, a write error) does not end the process from
// the worker: Wait ends it on the main thread with the same message and
// status, at the point where the one-thread run meets it.
class Worker {
 public:
  struct Shared;
  // Starts the thread; false when none could be started. leave (when given)
  // runs on the thread when Stop ends it, to free what the thread set up
  // for itself.
  bool Start(void (*leave)() = nullptr);
  // Runs job(arg) on the worker. REQUIRES: started, and idle (Wait returned).
  // The job's turn is closed until GiveTurn.
  void Post(void (*job)(void*), void* arg);
  // Lets the posted job go past AwaitTurn: what it must come after is done.
  void GiveTurn();
  // Waits until the posted job (if any) has ended; a fatal exit it met is
  // taken up here. Returns at once when the worker is not started.
  void Wait();
  // Ends the thread after its job (nothing when not started).
  void Stop();
  bool started() const { return s_ != nullptr; }

 private:
  Shared* s_ = nullptr;
};

// On the worker thread, inside a job: waits until the main thread gives the
// job its turn (Worker::GiveTurn).
void AwaitTurn();

// A block handed to the worker: compression transforms a block and codes it
// when its turn comes, extraction decodes the next one.
struct BlockJob {
  int32_t* values = nullptr;  // compression: the transform's output, n + 1 entries
  uint8_t* bytes = nullptr;   // compression: the block, then its run area; extraction: the block area
  int32_t n = 0;              // block length (extraction: set by the job)
  int32_t primary = 0;        // primary index (set by the job)
  SortStats stats{};          // compression: the kernel's figures of the block (set by the job)
};

// The pipeline's module-wide state. Set by Predator::Prepare, freed by
// Predator::Release; the buffers are reused by every block of the run.
struct PipelineState {
  int32_t bs = 0;             // BS: the run's block size
  uint8_t* cbin = nullptr;    // first byte of the block area (mem + 420)
  Chunk* lotab = nullptr;     // fragmentator's chunk table, lomax records
  int32_t lomax = 0;          // (BS >> 12) + 1
  FILE* fout = nullptr;       // output of Predator::Extract; nullptr drops the bytes
  // Two threads. Compression: the blocks of a stream go in turn to the
  // worker and to the main thread, so two blocks are transformed at once;
  // each is coded when the blocks before it are (the coder adapts across
  // blocks). The worker transforms a copy of its block in the second block
  // area into the second index array and codes it there; the main thread
  // transforms its block in place into the engine's index array and codes
  // it from the run area when it hands over the next block (or drains).
  // Extraction: while the worker decodes the next block the main thread
  // inverts and writes the current one. Buffers of the second thread, set
  // by Prepare only when it runs: compression keeps a second index array
  // (BS + 1 entries), the run area (BS bytes) and a second block area;
  // extraction a second block area. The second block area has the zero
  // area in front, as the first (mem2: 420 + BS + 1 bytes). Whatever the
  // number of threads, the coder sees the same calls in the same order.
  Worker worker;
  int32_t* index2 = nullptr;  // compression: second index array
  uint8_t* runs = nullptr;    // compression: run area of the main thread's block
  uint8_t* mem2 = nullptr;    // second block area's allocation
  uint8_t* area2 = nullptr;   // second block area (mem2 + 420)
  BlockJob job;               // the worker's job
  // Compression: whether the next block of the stream goes to the worker;
  // whether the worker holds a block whose figures are not yet merged; and
  // the main thread's block transformed and not yet coded.
  bool toWorker = true;
  bool workerHolds = false;
  bool mainHolds = false;
  int32_t mainN = 0;
  int32_t mainPrimary = 0;
  SortStats mainStats{};
  // Extraction of a solid stream: the block area the next block goes to,
  // and whether the worker decodes it already.
  int cur = 0;
  bool ahead = false;
};
extern PipelineState g_pipe;

// Genius mode's tables, both in the transform's bucket table and only while
// it is lent. Compression: frag is taken by the first AddChain of a
// directory and returned by GroupFragments once the groups are written out,
// before the first group is encoded. Extraction: a group's fragment entries
// (12 bytes each, as stored) are read before its block is decoded, which
// leaves the bucket table alone, and returned by EndGroup.
struct GeniusState {
  Chain* frag = nullptr;          // kMaxFragments records + 1 sentinel, while lent
  int32_t nfa = 0;                // records in use
  int32_t cfid = 0;               // file index AddChain stores in new records
  int64_t cbase = 0;              // offset in the file of the byte at cbin
  uint8_t* group = nullptr;       // the entries of the group being decoded, while lent
  uint32_t groupSize = 0;         // entries at group
  // Per file index of the directory being packed: its size when it was cut
  // (its fragments cover exactly that), and whether a failure to read it as
  // measured was reported already (once per file). Set by ChainFile, read
  // and emptied by EncodeGroups.
  std::vector<int64_t> sizes;
  std::vector<uint8_t> failed;
};
extern GeniusState g_genius;

// Encodes one block where it lies: zeroes the 420 bytes in front, keeps the
// byte after it, reports progress. The fragment handler of plain blocks.
void PackBlock(uint8_t* p, int32_t n);

// Ends the open coded stream: waits for the block in flight, then flushes
// the coder. Every write of the container to the archive comes after it.
void FlushStream();

// Waits until no block is in flight (nothing when one thread runs).
void Drain();

// Records one fragment of the current genius file. The fragment handler of
// genius mode.
void AddChain(uint8_t* p, int32_t n);

// Reads exactly n bytes from f into p; what the file does not deliver is
// zero-filled (all of it when f is null: a file that vanished). Returns
// false when f delivered fewer than n bytes.
bool ReadExactly(FILE* f, uint8_t* p, size_t n);

}  // namespace pred
