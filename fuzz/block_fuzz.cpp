// Fuzz target: arbitrary bytes read as one coded stream by the block decoder,
// DecodeBlock through the coder, block after block until the end block or
// until the decoder declares the stream damaged. Besides what the sanitizers
// see, a block whose length disagrees with the bytes handed to the sink is a
// finding.
//
// Input: byte 0 chooses the set-up (bit 0: the sorting order; bits 1..3: the
// block size from kBlockSizes); the rest is the stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "driver/driver.h"
#include "format/archive_stream.h"
#include "fuzz_common.h"

namespace {

// Block sizes from the smallest the format allows to 64 KiB; larger ones only
// make every input slower to decode, without new paths.
constexpr int32_t kBlockSizes[8] = {4, 5, 64, 1000, 4096, 4097, 16384, 65536};

uint64_t g_sunk = 0;  // bytes handed to the sink during the current block
void Count(const uint8_t*, size_t n) { g_sunk += n; }

}  // namespace

namespace {

// The process's one engine (the runs here are one at a time) and the
// transform settings st stands for; the transform's text is dropped.
Engine& TheEngine() {
  static const dravik3::EnginePtr engine = dravik3::NewEngine();
  return *engine;
}

int PrepareTheEngine(uint64_t& total) {
  TransformSettings set;
  set.block = st.block;
  set.order = st.order;
  set.kernelSeeds = KernelSortsSeeds(st);
  set.stats = false;
  return PrepareEngine(TheEngine(), set, nullptr, total);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  ResetSettings();
  st.order = data[0] & 1;
  st.block = kBlockSizes[(data[0] >> 1) & 7];
  FILE* f = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
  if (!f) fuzz::Finding("fmemopen failed");
  uint64_t total = 0;
  CoderPtr coder = NewCoder();
  if (!coder) fuzz::Finding("no memory for the coder");
  InitModel(*coder);
  if (PrepareTheEngine(total) != 0) fuzz::Finding("no memory for the engine");
  ArchiveStream stream;
  stream.BindRead(f);
  CoderBind(*coder, CoderMode::kDecode, stream);
  // The block area: room in front as the pipeline keeps it, and the spare
  // byte after the block that the decoder may write.
  uint8_t* const mem = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(kMaxDepth) + st.block + 1));
  uint8_t* const area = mem + kMaxDepth;

  int status = 0;
  fuzz::RunCatchingFatal(
      [&] {
        CoderStart(*coder);
        CoderLoad(*coder);
        for (;;) {
          g_sunk = 0;
          const uint32_t n = DecodeBlock(TheEngine(), *coder, area, Count);
          if (g_sunk != n) fuzz::Finding("the sink got another number of bytes than the block holds");
          if (n > static_cast<uint32_t>(st.block)) fuzz::Finding("a block longer than the block size");
          if (n == 0) break;
        }
      },
      &status);
  if (status != 0 && status != kExitDamaged) fuzz::Finding("an error other than a damaged archive");
  std::free(mem);
  ReleaseEngine(TheEngine());
  std::fclose(f);
  return 0;
}
