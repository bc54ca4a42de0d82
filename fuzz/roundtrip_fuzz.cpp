// Fuzz target: arbitrary bytes coded by EncodeBlock and decoded by
// DecodeBlock in both sorting orders; the decoded bytes must equal the input
// and the decoder must consume exactly the stream the encoder wrote.
//
// Input: byte 0 chooses where the data is cut in two blocks (the model then
// carries from the first to the second, as between blocks of a file); the
// rest is the data. Every block is coded twice, its seeds sorted by the
// kernel and by the induced sort, and the streams must be equal.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "driver/driver.h"
#include "format/archive_stream.h"
#include "fuzz_common.h"

namespace {

std::vector<uint8_t> g_decoded;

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

void Collect(const uint8_t* bytes, size_t n) { g_decoded.insert(g_decoded.end(), bytes, bytes + n); }

// Codes blocks [data, data+cut) and [data+cut, data+n) (each when not empty)
// and the end block as one stream; returns the stream's bytes.
std::vector<uint8_t> Encode(const uint8_t* data, int32_t n, int32_t cut) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  if (!f) fuzz::Finding("open_memstream failed");
  uint64_t total = 0;
  CoderPtr coder = NewCoder();
  if (!coder) fuzz::Finding("no memory for the coder");
  InitModel(*coder);
  if (PrepareTheEngine(total) != 0) fuzz::Finding("no memory for the engine");
  ArchiveStream out;
  out.BindWrite(f);
  CoderBind(*coder, CoderMode::kEncode, out);
  std::vector<uint8_t> area(static_cast<size_t>(kMaxDepth) + st.block + 1);
  uint8_t* const p = area.data() + kMaxDepth;
  CoderStart(*coder);
  const int32_t parts[2][2] = {{0, cut}, {cut, n}};
  for (const auto& part : parts) {
    const int32_t m = part[1] - part[0];
    if (m == 0) continue;
    // EncodeBlock rearranges the block and needs zeros in front of it.
    std::memset(area.data(), 0, area.size());
    std::memcpy(p, data + part[0], static_cast<size_t>(m));
    EncodeBlock(TheEngine(), *coder, p, m);
  }
  EncodeBlock(TheEngine(), *coder, p, 0);
  CoderFlush(*coder);
  std::fclose(f);
  std::vector<uint8_t> stream(buf, buf + len);
  std::free(buf);
  return stream;
}

void Decode(std::vector<uint8_t>& stream) {
  FILE* f = fmemopen(stream.data(), stream.size(), "rb");
  if (!f) fuzz::Finding("fmemopen failed");
  CoderPtr coder = NewCoder();
  if (!coder) fuzz::Finding("no memory for the coder");
  InitModel(*coder);
  ArchiveStream in;
  in.BindRead(f);
  CoderBind(*coder, CoderMode::kDecode, in);
  std::vector<uint8_t> area(static_cast<size_t>(kMaxDepth) + st.block + 1);
  g_decoded.clear();
  CoderStart(*coder);
  CoderLoad(*coder);
  while (DecodeBlock(TheEngine(), *coder, area.data() + kMaxDepth, Collect) != 0) {
  }
  if (in.Taken() != stream.size()) fuzz::Finding("the decoder did not consume the stream");
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* const bytes = data + 1;
  const int32_t n = static_cast<int32_t>(size - 1);
  const int32_t cut = static_cast<int32_t>(static_cast<int64_t>(n) * data[0] / 255);
  // Blocks of at most 8 KiB are sorted by the kernel in every run: the data
  // cycled past that, its length chosen by byte 0, gives the induced sort a
  // block of its own too.
  const int32_t cycled = n == 0 ? 0 : 8193 + 61 * data[0];
  std::vector<uint8_t> big(static_cast<size_t>(cycled));
  for (int32_t i = 0; i < cycled; ++i) big[i] = bytes[i % n];
  for (int order = 1; order >= 0; --order) {
    ResetSettings();
    st.order = static_cast<uint8_t>(order);
    st.block = std::max({n, cycled, 4});
    int status = 0;
    const bool ended = fuzz::RunCatchingFatal(
        [&] {
          // Either seed sort gives the same stream.
          st.seedSort = SeedSort::kKernel;
          const std::vector<uint8_t> kernel = Encode(bytes, n, cut);
          const std::vector<uint8_t> kernelBig = Encode(big.data(), cycled, cycled);
          st.seedSort = SeedSort::kInduced;
          std::vector<uint8_t> stream = Encode(bytes, n, cut);
          if (stream != kernel || Encode(big.data(), cycled, cycled) != kernelBig) {
            fuzz::Finding("the two seed sorts give different streams");
          }
          Decode(stream);
        },
        &status);
    if (!ended) fuzz::Finding("an error while coding a valid block");
    if (g_decoded.size() != static_cast<size_t>(n) || (n && std::memcmp(g_decoded.data(), bytes, n) != 0)) {
      fuzz::Finding("the decoded block differs from the input");
    }
    ReleaseEngine(TheEngine());
  }
  return 0;
}
