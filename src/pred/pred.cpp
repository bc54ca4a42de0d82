// Block pipeline: run set-up, block framing, compression and extraction.
#include "pred/pred.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "driver/driver.h"
#include "pred/pred_internal.h"

PipelineState g_pipe;

bool ReadExactly(FILE* f, uint8_t* p, size_t n) {
  const size_t got = f && n ? std::fread(p, 1, n, f) : 0;
  if (got == n) return true;
  std::memset(p + got, 0, n - got);
  return false;
}

void Predator::Prepare(uint8_t mode, FILE* f) {
  const int32_t bs = st.block;
  g_pipe.bs = bs;
  mem = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bs) + kMaxDepth + 1));
  g_pipe.cbin = mem ? mem + kMaxDepth : nullptr;
  g_pipe.lomax = (bs >> 12) + 1;
  g_pipe.lotab = static_cast<Chunk*>(std::malloc(sizeof(Chunk) * static_cast<size_t>(g_pipe.lomax)));
  uint64_t total = 12u * static_cast<uint64_t>(g_pipe.lomax) + static_cast<uint64_t>(bs) + 421u;
  const int engine = PrepareEngine(bs, mode, f, total);
  // Everything is attempted before the test, so the report of an assertion
  // build shows the same lines whatever failed.
  if (!mem || !g_pipe.lotab || engine != 0) Fatal("\nNot enough memory!", kExitIo);

  static const char* const kFrag[] = {"No", "Auto", "Force"};
  static const char* const kSolid[] = {"No", "Smart", "Bull", "Genius"};
  ConPrint("\nBlock: %dm, Frag: %s, Solid: %s", bs >> 20, kFrag[st.fragmode], kSolid[st.solid]);
  ConPrint("\nMemory usage: %dMb", static_cast<int>(total >> 20));
  atr = 0;
  got = 0;
  g_genius.nfa = 0;
}

void Predator::Release() {
  ReleaseEngine();
  std::free(g_pipe.lotab);
  g_pipe.lotab = nullptr;
  std::free(mem);
  mem = nullptr;
  g_pipe.cbin = nullptr;
}

bool Predator::Sniff(FILE* f, uint8_t v) {
  // The caller may have read the signature already: look at the start.
  uint8_t head[200];
  std::rewind(f);
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::rewind(f);
  return n == sizeof head && std::memchr(head, v, sizeof head) != nullptr;
}

int32_t Predator::Attach(FILE* f, int64_t* size) {
  fin = f;
  atr = st.order ? kAtrOrder : 0;
  if (st.fragmode == 2 || (st.fragmode == 1 && Sniff(f, 0))) atr |= kAtrFrag;
  std::fseek(f, 0, SEEK_END);
  const long end = std::ftell(f);
  left = end < 0 ? 0 : end;
  if (size) *size = left;
  std::rewind(f);
  return atr;
}

void PackBlock(uint8_t* p, int32_t n) {
  assert(n >= 0 && n <= g_pipe.bs);
  const uint8_t after = p[n];
  std::memset(p - kMaxDepth, 0, kMaxDepth);
  EncodeBlock(p, n);
  p[n] = after;
  if (st.solid < 3) ShowProgress(static_cast<uint32_t>(n));
}

bool Predator::Compress() {
  if (atr & PRED_SOLID) return CompressSolid();
  CoderStart();
  if (atr & kAtrFrag) {
    CompressFragments();
  } else {
    size_t n;
    do {
      n = std::fread(g_pipe.cbin, 1, static_cast<size_t>(g_pipe.bs), fin);
      PackBlock(g_pipe.cbin, static_cast<int32_t>(n));
    } while (n != 0);
  }
  CoderFlush();
  // A file compressed on its own ends at its first empty read; a read error
  // there cut it short, which the caller reports.
  const bool ok = !std::ferror(fin);
  std::fclose(fin);
  fin = nullptr;
  return ok;
}

// Appends fin to the solid stream, encoding every block area that fills up.
// The file list recorded left bytes for fin: exactly that many go in, cut or
// zero-padded when the file changed since it was measured.
bool Predator::CompressSolid() {
  const int32_t bs = g_pipe.bs;
  uint8_t* const cbin = g_pipe.cbin;
  bool ok = true;
  for (;;) {
    if (left + got <= bs) {
      ok &= ReadExactly(fin, cbin + got, static_cast<size_t>(left));
      got += static_cast<int32_t>(left);
      left = 0;
      if (fin) {
        ok &= std::fgetc(fin) == EOF;  // a file that grew is cut
        std::fclose(fin);
        fin = nullptr;
      }
      return ok;
    }
    const int32_t want = bs - got;
    ok &= ReadExactly(fin, cbin + got, static_cast<size_t>(want));
    left -= want;
    got = bs;
    if (st.solid == 1) {
      const int32_t c = Dezintegrate(got, PackBlock, false);
      if (c < (bs >> 2)) {
        PackBlock(cbin + c, got - c);
        got = 0;
      } else {
        std::memmove(cbin, cbin + c, static_cast<size_t>(got - c));
        got -= c;
      }
    } else if (st.solid == 2) {
      PackBlock(cbin, bs);
      got = 0;
    } else {
      assert(0);
    }
  }
}

void Predator::Finish() {
  uint8_t* const cbin = g_pipe.cbin;
  if (st.solid == 1) {
    Dezintegrate(got, PackBlock, true);
  } else if (st.solid == 2) {
    PackBlock(cbin, got);
  } else {
    assert(st.solid);
    return;
  }
  if (got != 0) PackBlock(cbin, 0);
  got = 0;
  CoderFlush();
}

// Byte sink of Predator::Extract.
static void PutByte(unsigned char b) {
  FILE* f = g_pipe.fout;
  if (f && putc_unlocked(b, f) == EOF) FatalWrite();
}

void Predator::Extract(FILE* f) {
  assert(!(atr & PRED_SOLID));
  g_pipe.fout = f;
  CoderStart();
  CoderLoad();
  for (;;) {
    const uint32_t n = DecodeBlock(g_pipe.cbin, PutByte);
    if (n == 0) break;
    ShowProgress(n);
  }
  g_pipe.fout = nullptr;
}

void Predator::ExtractBlock() {
  const uint32_t n = DecodeBlock(g_pipe.cbin, out);
  // The solid stream's end block and an empty group are never read in a
  // valid archive: the files it promises would never complete.
  if (n == 0) FatalDamaged();
  if (st.solid < 3) ShowProgress(n);
}
