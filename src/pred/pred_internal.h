// State shared by the block pipeline's source files (and its tests).
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "coder/coder.h"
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
// before it posts the next or touches what the job uses. An error a job
// ends with (a damaged stream, a write error) is kept by the worker, which
// goes idle, and thrown by Wait on the main thread, at the point where the
// one-thread run meets it.
class Worker {
 public:
  struct Shared;
  // Starts the thread; false when none could be started. leave (when given)
  // runs on the thread when Stop ends it, to free what the thread set up
  // for itself; failing (when given) runs on the thread, as
  // failing(failingArg), when a job ends with an error, before the error is
  // handed to Wait.
  bool Start(void (*leave)() = nullptr, void (*failing)(void*) = nullptr, void* failingArg = nullptr);
  // Runs job(arg) on the worker. REQUIRES: started, and idle (Wait returned).
  void Post(void (*job)(void*), void* arg);
  // Waits until the posted job (if any) has ended; an error it ended with
  // is thrown here (at every call after it: the run ends with it). Returns
  // at once when the worker is not started.
  void Wait();
  // Ends the thread after its job (nothing when not started).
  void Stop();
  bool started() const { return s_ != nullptr; }

 private:
  Shared* s_ = nullptr;
};

// Packing on two threads: the blocks in flight (pack_queue.cpp).
struct PackQueue;
// Extraction on two threads: the blocks decoded ahead (decode_ring.cpp).
struct DecodeRing;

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

// The pipeline's state, one per pipeline (Predator). Set by
// Predator::Prepare, freed by Predator::Release; the buffers are reused by
// every block of the run.
struct PipelineState {
  RunContext* run = nullptr;  // the run whose blocks these are
  int32_t bs = 0;             // BS: the run's block size
  uint8_t* cbin = nullptr;    // first byte of the block area (mem + 420)
  Chunk* lotab = nullptr;     // fragmentator's chunk table, lomax records
  int32_t lomax = 0;          // (BS >> 12) + 1
  // Two threads. Compression: the main thread queues the blocks of a
  // stream and goes on reading; either thread sorts any block queued, and
  // codes the next one in stream order when it is sorted (the coder adapts
  // across blocks), so the coder sees the same calls in the same order
  // whatever the number of threads (see pack_queue.cpp). Extraction: the
  // worker decodes the stream's blocks ahead into a ring of block areas
  // (the first is cbin) while the main thread inverts and writes them in
  // order (see decode_ring.cpp). Set by Prepare only when the second
  // thread runs.
  Worker worker;
  PackQueue* queue = nullptr;  // compression: the blocks in flight
  DecodeRing* ring = nullptr;  // extraction: the blocks decoded ahead
  // Extraction: whether the worker decodes the open stream's blocks (set
  // by the first block a solid stream asks for).
  bool ahead = false;
  // The run's coder (range coder and model), bound to the archive for the
  // run's direction. Used by one thread at a time: the one that codes the
  // block in turn (see pack_queue.cpp and decode_ring.cpp).
  CoderPtr coder;
  // The run's transform (index array, tables, the settings it reads). The
  // worker sorts beside it in tables of its own (pack_queue.cpp) and only
  // reads it.
  dravik3::EnginePtr engine;
  // Genius mode's tables (see GeniusState).
  GeniusState genius;
};

// Encodes one block of pipe's where it lies: zeroes the 420 bytes in front,
// keeps the byte after it, reports progress. The fragment handler of plain
// blocks.
void PackBlock(PipelineState& pipe, uint8_t* p, int32_t n);

// Ends the open coded stream: waits for the block in flight, then flushes
// the coder. Every write of the container to the archive comes after it.
void FlushStream(PipelineState& pipe);

// Waits until no block is in flight (nothing when one thread runs).
void Drain(PipelineState& pipe);

// Cuts the first n bytes at pipe's block area where byte statistics change
// and hands the fragments to h in order. Not final: returns the last cut
// (the bytes from there on are the caller's); final: hands over everything.
// Uses pipe's chunk table.
int32_t Dezintegrate(PipelineState& pipe, int32_t n, FragmentHandler h, bool final);

// Packing on two threads. PackQueueBytes: what StartPackQueue allocates for
// blocks of bs bytes. StartPackQueue: sets up the queue and starts the
// worker on it (false, with nothing left, when that fails).
// StopPackQueue: ends the worker and frees the queue. QueueBlock: copies
// the n >= 1 bytes at p into the queue, doing tasks or waiting until there
// is room. DrainQueue: returns once every block queued is coded and its
// figures merged, doing tasks meanwhile.
uint64_t PackQueueBytes(int32_t bs);
bool StartPackQueue(PipelineState& pipe, int32_t bs);
void StopPackQueue(PipelineState& pipe);
void QueueBlock(PipelineState& pipe, const uint8_t* p, int32_t n);
void DrainQueue(PipelineState& pipe);

// Extraction on two threads. DecodeRingBytes: what StartDecodeRing
// allocates for blocks of bs bytes. StartDecodeRing: sets up the ring
// (cbin is one of its areas) and starts the worker (false, with nothing
// left, when that fails). StopDecodeRing: ends the worker and frees the
// ring. BeginDecodeAhead: the open stream's coder is loaded; the worker
// decodes its blocks from here on. EndDecodeAhead: the worker stops
// decoding and is idle (a failure it met stays with it, unreported).
// NextDecoded: the next block of the stream (n 0: the end block), once
// decoded; an error the worker met on it is thrown here.
// ReleaseDecoded: the main thread is done with that block's area.
struct DecodedBlock {
  uint8_t* p;
  int32_t n;
  int32_t primary;
};
uint64_t DecodeRingBytes(int32_t bs);
bool StartDecodeRing(PipelineState& pipe, int32_t bs);
void StopDecodeRing(PipelineState& pipe);
void BeginDecodeAhead(PipelineState& pipe);
void EndDecodeAhead(PipelineState& pipe);
DecodedBlock NextDecoded(PipelineState& pipe);
void ReleaseDecoded(PipelineState& pipe);

// Records one fragment of the current genius file. The fragment handler of
// genius mode.
void AddChain(PipelineState& pipe, uint8_t* p, int32_t n);

// Reads exactly n bytes from f into p; what the file does not deliver is
// zero-filled (all of it when f is null: a file that vanished). Returns
// false when f delivered fewer than n bytes.
bool ReadExactly(FILE* f, uint8_t* p, size_t n);
// Reads up to n bytes from f into p (none when f is null); returns how many
// it delivered.
size_t ReadSome(FILE* f, uint8_t* p, size_t n);

}  // namespace pred
