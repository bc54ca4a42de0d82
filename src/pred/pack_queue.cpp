// Packing on two threads: a queue of blocks in flight, shared by the main
// thread and the worker.
//
// The fragmentator cuts a stream into blocks of very different sizes (a
// 4 MiB block next to 16 KiB fragments), so handing blocks to the threads
// in strict turn leaves one of them waiting for the other most of the time.
// Here the main thread copies each block into a ring of bytes and goes on
// reading and cutting; either thread sorts whatever block is loaded and
// codes the next block in stream order once it is sorted (the coder adapts
// across blocks, so coding never leaves that order). A block in flight
// holds only its own bytes in the ring: its sorted output goes back into
// them as bytes, and the thread that codes it widens them again into its
// own index array. So many small blocks share the room of a large one, and
// the index arrays stay two (one per thread), whatever is in flight.
//
// The main thread alone loads blocks and merges each block's figures into
// its statistics, in block order; it sorts and codes too whenever the ring
// has no room for the next block, and while it drains the queue.
#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "driver/driver.h"
#include "pred/pred_internal.h"
#include "sys/sys.h"

namespace pred {

namespace {

// Records of blocks loaded and not yet merged: more small blocks than this
// in flight wait like a full ring.
constexpr uint32_t kRecords = 64;

enum class BlockState : uint8_t { kLoaded, kSorting, kSorted, kCoding, kCoded };

// One block in flight. The main thread fills a record before it publishes
// the block (loaded); the thread that takes a task on it alone writes it
// until the task completes under the lock.
struct QueuedBlock {
  size_t at = 0;              // offset of its room in the ring
  size_t room = 0;            // bytes of the ring it holds until coded
  uint8_t* bytes = nullptr;   // the block (zero area in front, one spare byte after); sorted: the output
  int32_t n = 0;
  int32_t primary = 0;
  SortStats stats{};
  BlockState state = BlockState::kLoaded;
};

enum class TaskKind : uint8_t { kNone, kSort, kCode };
struct Task {
  TaskKind kind = TaskKind::kNone;
  uint64_t seq = 0;
};

// Room a block of n bytes takes in the ring: the zero area, the block and
// the byte after it, rounded to 16 bytes.
uint64_t RoomFor(uint64_t n) { return (kMaxDepth + n + 1 + 15) & ~uint64_t{15}; }

}  // namespace

// The queue's state, freed by StopPackQueue once the worker has ended.
// Blocks are numbered in stream order over the run: merged <= coded <=
// loaded; those in [coded, loaded) hold ring room, in the ring's order;
// those in [merged, loaded) hold a record (seq % kRecords).
struct PackQueue {
  Coder* coder = nullptr;  // the pipeline's: the thread that codes the block in turn uses it
  Engine* engine = nullptr;  // the pipeline's: both threads read its settings
  std::mutex lock;
  std::condition_variable changed;  // a block loaded, a task done, quit or failed
  uint8_t* ring = nullptr;
  size_t ringSize = 0;
  int32_t* index = nullptr;  // the worker's index array (block + 1 entries)
  dravik3::SortTablesPtr tables;  // the worker's sorting tables
  QueuedBlock blocks[kRecords];
  uint64_t loaded = 0;
  uint64_t coded = 0;
  uint64_t merged = 0;
  bool coding = false;  // a thread codes block `coded`
  bool quit = false;    // the worker's job should return
  bool failed = false;  // a task of the worker ended with an error (taken up by Worker::Wait)

  QueuedBlock& at(uint64_t seq) { return blocks[seq % kRecords]; }
};

namespace {

// Where a block taking room bytes fits in the ring, or SIZE_MAX. An empty
// ring starts over at its beginning.
size_t Place(PackQueue& q, size_t room) {
  if (q.coded == q.loaded) return room <= q.ringSize ? 0 : SIZE_MAX;
  const QueuedBlock& oldest = q.at(q.coded);
  const QueuedBlock& newest = q.at(q.loaded - 1);
  const size_t end = newest.at + newest.room;
  if (newest.at >= oldest.at) {
    if (room <= q.ringSize - end) return end;
    return room <= oldest.at ? 0 : SIZE_MAX;
  }
  return room <= oldest.at - end ? end : SIZE_MAX;
}

// The next task, marked as taken: coding the next block when it is sorted
// (coding is the chain every block waits on), else sorting the first block
// loaded. REQUIRES: the lock held.
Task Pick(PackQueue& q) {
  if (!q.coding && q.coded < q.loaded && q.at(q.coded).state == BlockState::kSorted) {
    q.at(q.coded).state = BlockState::kCoding;
    q.coding = true;
    return {TaskKind::kCode, q.coded};
  }
  for (uint64_t seq = q.coded; seq < q.loaded; ++seq) {
    if (q.at(seq).state == BlockState::kLoaded) {
      q.at(seq).state = BlockState::kSorting;
      return {TaskKind::kSort, seq};
    }
  }
  return {};
}

// The sorted output, byte values in index[0 .. n), narrowed to bytes in
// p[0 .. n), and widened back: sixteen at a time where the machine has
// 16-byte vectors (the values are below 256, so the saturating packs keep
// them whole).
void NarrowToBytes(const int32_t* index, uint8_t* p, int32_t n) {
  assert(std::all_of(index, index + n, [](int32_t v) { return v >= 0 && v <= 255; }));
  int32_t j = 0;
#if defined(__SSE2__)
  for (; j + 16 <= n; j += 16) {
    const __m128i* const v = reinterpret_cast<const __m128i*>(index + j);
    const __m128i lo = _mm_packs_epi32(_mm_loadu_si128(v), _mm_loadu_si128(v + 1));
    const __m128i hi = _mm_packs_epi32(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + j), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; j < n; ++j) p[j] = static_cast<uint8_t>(index[j]);
}

void WidenToIndex(const uint8_t* p, int32_t* index, int32_t n) {
  int32_t j = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; j + 16 <= n; j += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
    const __m128i lo = _mm_unpacklo_epi8(b, zero);
    const __m128i hi = _mm_unpackhi_epi8(b, zero);
    __m128i* const v = reinterpret_cast<__m128i*>(index + j);
    _mm_storeu_si128(v, _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(v + 1, _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(v + 2, _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(v + 3, _mm_unpackhi_epi16(hi, zero));
  }
#endif
  for (; j < n; ++j) index[j] = p[j];
}

// What a thread sorts in: its own index array (block + 1 entries) and
// sorting tables.
struct SortRoom {
  int32_t* index;
  dravik3::SortTables* tables;
};

// The main thread's room: the engine's own.
SortRoom MainRoom(PackQueue& q) { return {EngineIndexArray(*q.engine), &EngineSortTables(*q.engine)}; }

// Runs a task taken by Pick, without the lock, in the calling thread's own
// room.
void Run(PackQueue& q, Task t, SortRoom room) {
  int32_t* const index = room.index;
  QueuedBlock& b = q.at(t.seq);
  uint8_t* const p = b.bytes;
  const int32_t n = b.n;
  if (t.kind == TaskKind::kSort) {
    b.primary = TransformBlockAside(*q.engine, *room.tables, p, n, index, &b.stats);
    // The output are bytes: back into the block's own room, so the index
    // array is free for the next block at once.
    NarrowToBytes(index, p, n);
  } else {
    WidenToIndex(p, index, n);
    CodeTransformed(*q.coder, index, p, n, b.primary);
  }
}

// Records a task's end and wakes whoever waits. REQUIRES: the lock held.
void Complete(PackQueue& q, Task t) {
  if (t.kind == TaskKind::kSort) {
    q.at(t.seq).state = BlockState::kSorted;
  } else {
    q.at(t.seq).state = BlockState::kCoded;
    q.coding = false;
    ++q.coded;
  }
  q.changed.notify_all();
}

// Main thread, lock held: merges the figures of the blocks coded since, in
// block order, and takes up an error the worker met (it is thrown here, on
// this thread).
void Settle(PipelineState& pipe, PackQueue& q, std::unique_lock<std::mutex>& hold) {
  for (; q.merged < q.coded; ++q.merged) AddBlockStats(q.at(q.merged).stats);
  if (q.failed) {
    hold.unlock();
    pipe.worker.Wait();
    std::abort();  // not reached: Wait throws the worker's error
  }
}

// Lock held: does one task if there is one, in the calling thread's own
// room, else waits for a change.
void HelpOrWait(PackQueue& q, std::unique_lock<std::mutex>& hold, SortRoom room) {
  const Task t = Pick(q);
  if (t.kind == TaskKind::kNone) {
    q.changed.wait(hold);
    return;
  }
  hold.unlock();
  Run(q, t, room);
  hold.lock();
  Complete(q, t);
}

// The worker's job for the whole run: tasks as they come, until Stop.
void QueueJob(void* arg) {
  PackQueue& q = *static_cast<PackQueue*>(arg);
  std::unique_lock<std::mutex> hold(q.lock);
  while (!q.quit) HelpOrWait(q, hold, {q.index, q.tables.get()});
}

// Called on the worker as its job ends with an error: the main thread may be
// waiting on the queue rather than on the worker.
void NoteWorkerFailed(void* arg) {
  PackQueue& q = *static_cast<PackQueue*>(arg);
  std::lock_guard<std::mutex> hold(q.lock);
  q.failed = true;
  q.changed.notify_all();
}

// The worker's first job: its own solver tables, for blocks of the queue's
// size; done tells whether they were set up.
struct SetUp {
  int32_t block;
  bool done;
};
void SetUpTransformJob(void* arg) {
  SetUp& s = *static_cast<SetUp*>(arg);
  s.done = PrepareTransformThread(s.block);
}

}  // namespace

uint64_t PackQueueBytes(int32_t bs) {
  const uint64_t block = static_cast<uint64_t>(bs);
  // Three full blocks in flight (one coded while two are sorted): with the
  // two index arrays and the block area the run then holds twelve times
  // the block, and stays within twelve times the block and 8 MiB. The
  // solver tables of both threads grow with the block (1/25 of it), so
  // from blocks of about 48 MiB up the ring gives up what they take beyond
  // 2 MiB.
  const uint64_t full = 3 * RoomFor(block);
  const uint64_t budget = 3 * block + (2u << 20) - block / 24;
  const uint64_t ring = full < budget ? full : budget;
  return ring + 4 * (block + 1) + sizeof(PackQueue);
}

bool StartPackQueue(PipelineState& pipe, int32_t bs) {
  const uint64_t block = static_cast<uint64_t>(bs);
  const uint64_t ring = PackQueueBytes(bs) - 4 * (block + 1) - sizeof(PackQueue);
  if (ring > SIZE_MAX || 4 * (block + 1) > SIZE_MAX) return false;
  PackQueue* const q = new (std::nothrow) PackQueue;
  if (q == nullptr) return false;
  q->coder = pipe.coder.get();
  q->engine = pipe.engine.get();
  q->ringSize = static_cast<size_t>(ring);
  q->ring = static_cast<uint8_t*>(std::malloc(q->ringSize));
  q->index = static_cast<int32_t*>(std::malloc(static_cast<size_t>(4 * (block + 1))));
  q->tables = dravik3::NewSortTables();
  bool ok = q->ring != nullptr && q->index != nullptr && q->tables != nullptr;
  // The worker's sort reads its index array and the block in the ring at
  // random all over, as the main thread's does the engine's array.
  if (ok) {
    sys::AdviseLargePages(q->ring, q->ringSize);
    sys::AdviseLargePages(q->index, static_cast<size_t>(4 * (block + 1)));
  }
  pipe.queue = q;
  ok = ok && pipe.worker.Start(ReleaseTransformThread, NoteWorkerFailed, q);
  if (ok) {
    SetUp tables{bs, false};
    pipe.worker.Post(SetUpTransformJob, &tables);
    pipe.worker.Wait();
    if (tables.done) {
      pipe.worker.Post(QueueJob, q);
      return true;
    }
    pipe.worker.Stop();
  }
  std::free(q->ring);
  std::free(q->index);
  delete q;
  pipe.queue = nullptr;
  return false;
}

void StopPackQueue(PipelineState& pipe) {
  PackQueue* const q = pipe.queue;
  if (q == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(q->lock);
    q->quit = true;
    q->changed.notify_all();
  }
  pipe.worker.Stop();
  pipe.queue = nullptr;
  std::free(q->ring);
  std::free(q->index);
  delete q;
}

void QueueBlock(PipelineState& pipe, const uint8_t* p, int32_t n) {
  assert(n >= 1 && n <= pipe.bs);
  PackQueue& q = *pipe.queue;
  const size_t room = static_cast<size_t>(RoomFor(static_cast<uint64_t>(n)));
  std::unique_lock<std::mutex> hold(q.lock);
  size_t at;
  for (;;) {
    Settle(pipe, q, hold);
    if (q.loaded - q.merged < kRecords && (at = Place(q, room)) != SIZE_MAX) break;
    HelpOrWait(q, hold, MainRoom(q));
  }
  // The room and the record are this thread's until the block is published:
  // no task looks at a block before it counts as loaded.
  hold.unlock();
  QueuedBlock& b = q.at(q.loaded);
  b = QueuedBlock{};
  b.at = at;
  b.room = room;
  b.bytes = q.ring + at + kMaxDepth;
  b.n = n;
  std::memset(b.bytes - kMaxDepth, 0, kMaxDepth);
  std::memcpy(b.bytes, p, static_cast<size_t>(n));
  hold.lock();
  ++q.loaded;
  q.changed.notify_all();
}

void DrainQueue(PipelineState& pipe) {
  PackQueue& q = *pipe.queue;
  std::unique_lock<std::mutex> hold(q.lock);
  for (;;) {
    Settle(pipe, q, hold);
    if (q.merged == q.loaded) return;
    HelpOrWait(q, hold, MainRoom(q));
  }
}

}  // namespace pred
