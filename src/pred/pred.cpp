// Block pipeline: run set-up, block framing, compression and extraction.
#include "pred/pred.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "driver/driver.h"
#include "pred/pred_internal.h"
#include "sys/sys.h"
#include "sys/compiler.h"

namespace pred {

size_t ReadSome(FILE* f, uint8_t* p, size_t n) { return f && n ? std::fread(p, 1, n, f) : 0; }

bool ReadExactly(FILE* f, uint8_t* p, size_t n) {
  const size_t got = f && n ? std::fread(p, 1, n, f) : 0;
  if (got == n) return true;
  std::memset(p + got, 0, n - got);
  return false;
}

void PackBlock(PipelineState& pipe, uint8_t* p, int32_t n) {
  assert(n >= 0 && n <= pipe.bs);
  const uint8_t after = p[n];
  std::memset(p - kMaxDepth, 0, kMaxDepth);
  if (pipe.queue != nullptr) {
    if (n == 0) {
      DrainQueue(pipe);
      CodeTransformed(*pipe.coder, nullptr, nullptr, 0, 0);
    } else {
      // The letters of the block's sort, printed here in block order so the
      // console shows what the one-thread run shows.
      pipe.run->con().Print("\bD\bW\bE");
      QueueBlock(pipe, p, n);
    }
  } else {
    EncodeBlock(*pipe.engine, *pipe.coder, p, n);
  }
  p[n] = after;
  if (pipe.run->settings.solid != SolidMode::kGenius) pipe.run->ShowProgress(static_cast<uint32_t>(n));
}

void Drain(PipelineState& pipe) {
  if (pipe.queue != nullptr) DrainQueue(pipe);
}

void FlushStream(PipelineState& pipe) {
  Drain(pipe);
  CoderFlush(*pipe.coder);
}

}  // namespace pred


using pred::ReadExactly;

namespace {

// Threads of the run: two when the process may use two CPUs or more (one
// codes while the other transforms), else one. ZELK_THREADS=1 or 2 sets the
// number whatever the CPUs, for the tests and for measurements; the output
// is the same either way.
int RunThreads() {
  const char* const forced = std::getenv("ZELK_THREADS");
  if (forced != nullptr && *forced != 0) return std::atoi(forced) >= 2 ? 2 : 1;
  return sys::UsableCpus() >= 2 ? 2 : 1;
}

// Starts the second thread with its buffers when the machine has room for
// them (have: what AvailableMemory reported, 0 unknown; need: what one
// thread takes). Without room, or without a thread, the run keeps to one.
void StartAside(pred::PipelineState& pipe, Direction dir, int32_t bs, uint64_t need, uint64_t have) {
  const bool extract = dir == Direction::kExtract;
  const uint64_t extra = extract ? pred::DecodeRingBytes(bs) : pred::PackQueueBytes(bs);
  if (have != 0 && need + extra > have) return;
  if (extract) {
    pred::StartDecodeRing(pipe, bs);
  } else {
    pred::StartPackQueue(pipe, bs);
  }
}

}  // namespace

Predator::Predator(RunContext& run) : run_(run), pipe_(std::make_unique<pred::PipelineState>()) { pipe_->run = &run; }

Predator::~Predator() = default;

std::span<const uint8_t> Predator::PendingBytes() const { return {pipe_->cbin, static_cast<size_t>(got_)}; }

void Predator::Prepare(Direction dir, ArchiveStream& archive) {
  const Settings& set = run_.settings;
  const int32_t bs = set.block;
  // A block whose buffers the machine cannot hold is refused before
  // anything is allocated (also when an archive's header asks for it): the
  // run would only swap or be killed. The buffers take about five times the
  // block, plus tables below a megabyte.
  const uint64_t need = 5 * static_cast<uint64_t>(bs) + (1u << 20);
  const uint64_t have = sys::AvailableMemory();
  if (have != 0 && need > have) Fatal("\nNot enough memory!", kExitIo);
  pipe_->bs = bs;
  pipe_->coder = NewCoder();
  if (pipe_->coder) InitModel(*pipe_->coder);
  mem_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bs) + kMaxDepth + 1));
  pipe_->cbin = mem_ ? mem_ + kMaxDepth : nullptr;
  pipe_->lomax = (bs >> 12) + 1;
  pipe_->lotab = static_cast<Chunk*>(std::malloc(sizeof(Chunk) * static_cast<size_t>(pipe_->lomax)));
  uint64_t total = 12u * static_cast<uint64_t>(pipe_->lomax) + static_cast<uint64_t>(bs) + 421u;
  // The transform's settings, and its text (progress letters, statistics)
  // to the run's console.
  TransformSettings transform;
  transform.block = bs;
  transform.order = set.order;
  transform.kernelSeeds = KernelSortsSeeds(set);
  transform.stats = set.info >= 2;
  pipe_->engine = dravik3::NewEngine();
  const int engine = pipe_->engine ? PrepareEngine(*pipe_->engine, transform,
                                                   [this](const char* text) { run_.con().Print("%s", text); }, total)
                                   : -1;
  // Everything is attempted before the test, so the report of an assertion
  // build shows the same lines whatever failed.
  if (!mem_ || !pipe_->lotab || !pipe_->coder || engine != 0) Fatal("\nNot enough memory!", kExitIo);
  if (RunThreads() >= 2) StartAside(*pipe_, dir, bs, need, have);
  CoderBind(*pipe_->coder, dir == Direction::kExtract ? CoderMode::kDecode : CoderMode::kEncode, archive);

  static const char* const kFrag[] = {"No", "Auto", "Force"};
  static const char* const kSolid[] = {"No", "Smart", "Bull", "Genius"};
  run_.con().Print("\nBlock: %dm, Frag: %s, Solid: %s", bs >> 20, kFrag[static_cast<int>(set.fragmode)],
                   kSolid[static_cast<int>(set.solid)]);
  run_.con().Print("\nMemory usage: %dMb", static_cast<int>(total >> 20));
  atr_ = 0;
  got_ = 0;
  pipe_->genius = {};
}

void Predator::Release() {
  // A run that ended with an error may have left genius storage out; the
  // transform forgets every loan when it frees its tables.
  pipe_->genius = {};
  pred::StopPackQueue(*pipe_);
  pred::StopDecodeRing(*pipe_);
  if (pipe_->engine) ReleaseEngine(*pipe_->engine);
  std::free(pipe_->lotab);
  pipe_->lotab = nullptr;
  std::free(mem_);
  mem_ = nullptr;
  pipe_->cbin = nullptr;
  pipe_->coder.reset();
  pipe_->engine.reset();
}

std::span<std::byte> Predator::LendNameArea() {
  pred::Drain(*pipe_);
  return dravik3::LendIndexArea(*pipe_->engine);
}
void Predator::ReturnNameArea() { dravik3::ReturnIndexArea(*pipe_->engine); }

bool Predator::Sniff(FILE* f, uint8_t v) {
  // The caller may have read the signature already: look at the start.
  uint8_t head[200];
  std::rewind(f);
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::rewind(f);
  return n == sizeof head && std::memchr(head, v, sizeof head) != nullptr;
}

int32_t Predator::Attach(FILE* f, int64_t* size) {
  fin_ = f;
  const Settings& set = run_.settings;
  atr_ = set.order ? kAtrOrder : 0;
  if (set.fragmode == FragMode::kForce || (set.fragmode == FragMode::kAuto && Sniff(f, 0))) atr_ |= kAtrFrag;
  const int64_t end = sys::FileSize(f);
  left_ = end < 0 ? 0 : end;
  if (size) *size = left_;
  std::rewind(f);
  return atr_;
}

FILE* Predator::OpenSource(const char* path) { return sys::OpenRead(path); }

void Predator::Detach() {
  if (fin_) std::fclose(fin_);
  fin_ = nullptr;
  left_ = 0;
}

// One self-terminated stream: the first size bytes of in (cut by the
// fragmentator when the attribute word says so), the end block, the flush.
// The stream records no length in advance, so a file that ends early (it
// shrank meanwhile, or cannot be read on) is stored as far as it was read
// and no further; one that grew is cut at size: false then.
bool Predator::CompressStream(FILE* in, int64_t size) {
  CoderStart(*pipe_->coder);
  bool ok;
  if (atr_ & kAtrFrag) {
    ok = CompressFragments(in, size);
  } else {
    ok = true;
    int32_t n;
    do {
      const int32_t want = static_cast<int32_t>(std::min<int64_t>(size, pipe_->bs));
      n = static_cast<int32_t>(pred::ReadSome(in, pipe_->cbin, static_cast<size_t>(want)));
      if (n < want) {
        ok = false;
        size = n;  // this block is the last
      }
      size -= n;
      pred::PackBlock(*pipe_, pipe_->cbin, n);
    } while (n != 0);
  }
  pred::FlushStream(*pipe_);
  return ok && std::fgetc(in) == EOF;
}

bool Predator::Compress() {
  assert(fin_ && !(atr_ & PRED_SOLID));
  // Exactly the size measured when the entry was written goes in.
  const bool ok = CompressStream(fin_, left_);
  std::fclose(fin_);
  fin_ = nullptr;
  left_ = 0;
  return ok;
}

void Predator::CompressList(FILE* list) {
  atr_ = 0;
  const int64_t at = sys::Tell(list);
  const int64_t size = sys::FileSize(list) - (at < 0 ? 0 : at);
  if (!CompressStream(list, size)) FatalWrite();
}

void Predator::BeginSolidStream() { CoderStart(*pipe_->coder); }

bool Predator::AppendSolidFile(FILE* f, uint32_t recorded) {
  int64_t now = -1;
  if (f) {
    Attach(f, &now);
  } else {
    fin_ = nullptr;
    atr_ = run_.settings.order ? kAtrOrder : 0;
  }
  left_ = recorded;
  atr_ |= PRED_SOLID;
  return CompressSolid() && now == recorded;
}

// Appends fin to the solid stream, encoding every block area that fills up.
// The file list recorded left bytes for fin: exactly that many go in, cut or
// zero-padded when the file changed since it was measured.
bool Predator::CompressSolid() {
  const int32_t bs = pipe_->bs;
  uint8_t* const cbin = pipe_->cbin;
  bool ok = true;
  for (;;) {
    if (left_ + got_ <= bs) {
      ok &= ReadExactly(fin_, cbin + got_, static_cast<size_t>(left_));
      got_ += static_cast<int32_t>(left_);
      left_ = 0;
      if (fin_) {
        ok &= std::fgetc(fin_) == EOF;  // a file that grew is cut
        std::fclose(fin_);
        fin_ = nullptr;
      }
      return ok;
    }
    const int32_t want = bs - got_;
    ok &= ReadExactly(fin_, cbin + got_, static_cast<size_t>(want));
    left_ -= want;
    got_ = bs;
    if (run_.settings.solid == SolidMode::kSmart) {
      const int32_t c = pred::Dezintegrate(*pipe_, got_, [this](uint8_t* p, int32_t n) { pred::PackBlock(*pipe_, p, n); }, false);
      if (c < (bs >> 2)) {
        pred::PackBlock(*pipe_, cbin + c, got_ - c);
        got_ = 0;
      } else {
        std::memmove(cbin, cbin + c, static_cast<size_t>(got_ - c));
        got_ -= c;
      }
    } else {
      assert(run_.settings.solid == SolidMode::kDirect);
      pred::PackBlock(*pipe_, cbin, bs);
      got_ = 0;
    }
  }
}

void Predator::Finish() {
  uint8_t* const cbin = pipe_->cbin;
  const SolidMode solid = run_.settings.solid;
  if (solid == SolidMode::kSmart) {
    pred::Dezintegrate(*pipe_, got_, [this](uint8_t* p, int32_t n) { pred::PackBlock(*pipe_, p, n); }, true);
  } else if (solid == SolidMode::kDirect) {
    pred::PackBlock(*pipe_, cbin, got_);
  } else {
    assert(solid != SolidMode::kNone);
    return;
  }
  if (got_ != 0) pred::PackBlock(*pipe_, cbin, 0);
  got_ = 0;
  pred::FlushStream(*pipe_);
}

// Byte sink of Predator::Extract: one write per span to f (none: dropped).
static void PutBytes(FILE* f, const uint8_t* bytes, size_t n) {
  if (f && std::fwrite(bytes, 1, n, f) != n) FatalWrite();
}

void Predator::OpenCodedStream() {
  pred::Drain(*pipe_);
  pred::EndDecodeAhead(*pipe_);
  pipe_->ahead = false;
  CoderStart(*pipe_->coder);
  CoderLoad(*pipe_->coder);
}

// Two threads: the worker decodes the stream's blocks ahead while this
// thread inverts and writes them. It reads up to the end block, as the
// one-thread run does; when this returns, the worker is idle.
static int64_t ExtractAside(pred::PipelineState& pipe, RunContext& run, FILE* f) {
  pred::BeginDecodeAhead(pipe);
  int64_t total = 0;
  for (;;) {
    run.con().Print("\bI");
    const pred::DecodedBlock b = pred::NextDecoded(pipe);
    if (b.n == 0) break;
    total += b.n;
    InvertDecoded(*pipe.engine, b.p, b.n, b.primary, [f](const uint8_t* bytes, size_t n) { PutBytes(f, bytes, n); });
    pred::ReleaseDecoded(pipe);
    run.ShowProgress(static_cast<uint32_t>(b.n));
  }
  pred::EndDecodeAhead(pipe);
  return total;
}

int64_t Predator::Extract(FILE* f) {
  assert(!(atr_ & PRED_SOLID));
  OpenCodedStream();
  if (pipe_->ring != nullptr) return ExtractAside(*pipe_, run_, f);
  int64_t total = 0;
  for (;;) {
    const uint32_t n = DecodeBlock(*pipe_->engine, *pipe_->coder, pipe_->cbin, [f](const uint8_t* bytes, size_t k) { PutBytes(f, bytes, k); });
    if (n == 0) break;
    total += n;
    run_.ShowProgress(n);
  }
  return total;
}

// Two threads, a solid stream: the worker decodes ahead from the first
// block asked for, since a solid stream is the archive's last part and its
// reader asks for blocks until its files are complete. Blocks decoded ahead
// and never asked for are dropped with the run (a damage met there stays
// unreported, as it is in the one-thread run, which never reads them).
static uint32_t ExtractBlockAside(pred::PipelineState& pipe, RunContext& run, ByteSink sink) {
  run.con().Print("\bI");
  if (!pipe.ahead) {
    pred::BeginDecodeAhead(pipe);
    pipe.ahead = true;
  }
  const pred::DecodedBlock b = pred::NextDecoded(pipe);
  if (b.n == 0) return 0;
  InvertDecoded(*pipe.engine, b.p, b.n, b.primary, sink);
  pred::ReleaseDecoded(pipe);
  return static_cast<uint32_t>(b.n);
}

void Predator::ExtractBlock(ByteSink sink) {
  const bool aside = pipe_->ring != nullptr && IsStreamSolid(run_.settings.solid);
  const uint32_t n = aside ? ExtractBlockAside(*pipe_, run_, sink) : DecodeBlock(*pipe_->engine, *pipe_->coder, pipe_->cbin, sink);
  // The solid stream's end block and an empty group are never read in a
  // valid archive: the files it promises would never complete.
  if (n == 0) FatalDamaged();
  if (run_.settings.solid != SolidMode::kGenius) run_.ShowProgress(n);
}
