// Extraction on two threads: the worker decodes a stream's blocks ahead into
// a ring of block areas while the main thread inverts and writes them.
//
// Decoding is one chain (the coder adapts across blocks), and on text it
// takes longer than the inversion; with a single block of lead the worker
// stood idle whenever one inversion outlasted one decode, which the
// fragmentator's uneven blocks make common. With several areas it runs on
// until every area holds a block the main thread has not taken, so the
// chain alone sets the pace.
//
// The worker reads the archive no further than the one-thread run: it stops
// after the stream's end block. A damage it meets ahead is reported when
// the main thread reaches that block, after every block before it is
// written, as the one-thread run reports it; a damage in a block never
// asked for (the tail of a solid stream) stays unreported, as it does there.
#include <cassert>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

#include "pred/pred_internal.h"

namespace pred {

namespace {

// Block areas of the ring, the main thread's own among them.
constexpr int kAreas = 4;

}  // namespace

// The ring's state, freed by StopDecodeRing once the worker has ended.
// Blocks are numbered from the stream's start: taken <= decoded <= taken +
// kAreas; block s lies in area s % kAreas while taken <= s < decoded, and
// the main thread holds block `taken` from NextDecoded to ReleaseDecoded.
struct DecodeRing {
  Coder* coder = nullptr;  // the pipeline's, which the worker decodes with while it runs ahead
  int32_t block = 0;       // the run's block size: the longest block a stream may hold
  std::mutex lock;
  std::condition_variable changed;  // a block decoded or released, quit, failed, job ended
  uint8_t* mem[kAreas] = {};        // allocations of the areas the ring owns (not area 0)
  uint8_t* area[kAreas] = {};       // first byte of each block area (kMaxDepth zero bytes in front)
  int32_t n[kAreas] = {};
  int32_t primary[kAreas] = {};
  uint64_t decoded = 0;
  uint64_t taken = 0;
  bool running = false;  // the worker's job is decoding this stream
  bool quit = false;     // the job should return at its next block
  bool failed = false;   // the worker's job ended with an error (taken up by Worker::Wait)
};

namespace {

// The worker's job for one stream: blocks in order until the end block, or
// until told to quit.
void DecodeAheadJob(void* arg) {
  DecodeRing& r = *static_cast<DecodeRing*>(arg);
  std::unique_lock<std::mutex> hold(r.lock);
  for (;;) {
    r.changed.wait(hold, [&r] { return r.quit || r.decoded - r.taken < kAreas; });
    if (r.quit) break;
    const int a = static_cast<int>(r.decoded % kAreas);
    // The area is this thread's until the block counts as decoded.
    hold.unlock();
    int32_t primary = 0;
    const int32_t n = DecodeTransformed(*r.coder, r.block, r.area[a], &primary);
    hold.lock();
    r.n[a] = n;
    r.primary[a] = primary;
    ++r.decoded;
    r.changed.notify_all();
    if (n == 0) break;
  }
  r.running = false;
  r.changed.notify_all();
}

// Called on the worker as its job ends with an error: the main thread waits
// on the ring rather than on the worker.
void NoteDecoderFailed(void* arg) {
  DecodeRing& r = *static_cast<DecodeRing*>(arg);
  std::lock_guard<std::mutex> hold(r.lock);
  r.failed = true;
  r.changed.notify_all();
}

uint64_t AreaBytes(int32_t bs) { return static_cast<uint64_t>(bs) + kMaxDepth + 1; }

}  // namespace

uint64_t DecodeRingBytes(int32_t bs) { return (kAreas - 1) * AreaBytes(bs) + sizeof(DecodeRing); }

bool StartDecodeRing(PipelineState& pipe, int32_t bs) {
  const uint64_t bytes = AreaBytes(bs);
  if (bytes > SIZE_MAX) return false;
  DecodeRing* const r = new (std::nothrow) DecodeRing;
  if (r == nullptr) return false;
  bool ok = true;
  r->area[0] = pipe.cbin;
  r->coder = pipe.coder.get();
  r->block = bs;
  for (int a = 1; a < kAreas; ++a) {
    r->mem[a] = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bytes), 1));
    r->area[a] = r->mem[a] ? r->mem[a] + kMaxDepth : nullptr;
    ok &= r->mem[a] != nullptr;
  }
  pipe.ring = r;
  if (ok && pipe.worker.Start(nullptr, NoteDecoderFailed, r)) return true;
  for (uint8_t* m : r->mem) std::free(m);
  delete r;
  pipe.ring = nullptr;
  return false;
}

void EndDecodeAhead(PipelineState& pipe) {
  DecodeRing* const r = pipe.ring;
  if (r == nullptr) return;
  std::unique_lock<std::mutex> hold(r->lock);
  r->quit = true;
  r->changed.notify_all();
  r->changed.wait(hold, [r] { return !r->running || r->failed; });
  if (r->failed) return;
  hold.unlock();
  // The job has returned or is about to: the worker is idle after this.
  pipe.worker.Wait();
}

void StopDecodeRing(PipelineState& pipe) {
  DecodeRing* const r = pipe.ring;
  if (r == nullptr) return;
  EndDecodeAhead(pipe);
  pipe.worker.Stop();
  pipe.ring = nullptr;
  for (uint8_t* m : r->mem) std::free(m);
  delete r;
}

void BeginDecodeAhead(PipelineState& pipe) {
  DecodeRing& r = *pipe.ring;
  EndDecodeAhead(pipe);
  {
    std::lock_guard<std::mutex> hold(r.lock);
    // Counted afresh even when the worker has failed (ahead, in a block of
    // the last stream that was never asked for): NextDecoded must then find
    // nothing decoded and end the run with the failure, not hand out a
    // block of the stream before.
    r.decoded = 0;
    r.taken = 0;
    if (r.failed) return;
    r.quit = false;
    r.running = true;
  }
  pipe.worker.Post(DecodeAheadJob, &r);
}

DecodedBlock NextDecoded(PipelineState& pipe) {
  DecodeRing& r = *pipe.ring;
  std::unique_lock<std::mutex> hold(r.lock);
  // The job stops after the end block, which the main thread never asks
  // past: until it fails, the block asked for is decoded or on its way.
  r.changed.wait(hold, [&r] { return r.decoded > r.taken || r.failed; });
  if (r.decoded == r.taken) {
    // The worker failed on this very block: its error is thrown here, on
    // this thread.
    hold.unlock();
    pipe.worker.Wait();
    std::abort();  // not reached: Wait throws the worker's error
  }
  const int a = static_cast<int>(r.taken % kAreas);
  return DecodedBlock{r.area[a], r.n[a], r.primary[a]};
}

void ReleaseDecoded(PipelineState& pipe) {
  DecodeRing& r = *pipe.ring;
  std::lock_guard<std::mutex> hold(r.lock);
  assert(r.taken < r.decoded);
  ++r.taken;
  r.changed.notify_all();
}

}  // namespace pred
