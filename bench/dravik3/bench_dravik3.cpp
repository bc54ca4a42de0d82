// Stage benchmark: the forward and inverse transform and the distance coder
// on 4 MiB blocks (or --block MiB) of the files named on the command line, each stage timed
// beside its peer in the same run: libsais's BWT and its inverse with one
// primary index for the transform, bsc's entropy stage (static QLFC, its
// default) for the coder. Times are CPU time of the process; ours and the
// peer's take turns block after block, and each keeps its best round, so
// load from elsewhere falls on both alike. Peers are compiled in only when
// the build was configured with ZELK_PEERS (see CMakeLists.txt); without
// them the program prints its own figures and says so.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "dravik3/dravik3_internal.h"
#include "driver/driver.h"
#include "format/archive_stream.h"
#include "help/help.h"

#ifdef ZELK_HAVE_LIBSAIS
#include <libsais.h>
#endif
#ifdef ZELK_HAVE_QLFC
#include "libbsc/coder/qlfc/qlfc.h"
#include "libbsc/libbsc.h"
#include "libbsc/platform/platform.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;
// The block size: 4 MiB, or --block MiB (up to 1024) for large blocks.
int32_t g_block = 4 << 20;
// --forward: the forward transform alone (large blocks take long enough).
bool g_forwardOnly = false;
// The engine the rounds run in (main sets it up).
Engine* g_engine = nullptr;

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bool ReadFile(const std::string& path, Bytes& into) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof(buf), f)) > 0) into.insert(into.end(), buf, buf + got);
  std::fclose(f);
  return true;
}

uint32_t g_check = 0;
// Takes the restored block as the program's own sink does, one span; the
// bytes are checked against the input after the timed region.
void Sink(const uint8_t* bytes, size_t n) { g_check += static_cast<uint32_t>(n) + bytes[0]; }

// Stage times of one round over a whole file, in seconds.
struct Times {
  double fwd = 0, inv = 0, enc = 0, dec = 0;          // ours
  double pfwd = 0, pinv = 0, penc = 0, pdec = 0;      // the peers'
  void KeepBest(const Times& t) {
    for (auto [a, b] : {std::pair{&fwd, t.fwd}, {&inv, t.inv}, {&enc, t.enc}, {&dec, t.dec}, {&pfwd, t.pfwd},
                        {&pinv, t.pinv}, {&penc, t.penc}, {&pdec, t.pdec}})
      *a = std::min(*a, b);
  }
};

[[noreturn]] void Fail(const char* what, size_t block) {
  std::fprintf(stderr, "\n%s disagrees in block %zu\n", what, block);
  std::exit(1);
}

// One round over data: every block through all stages, ours and the peer's
// in turn. The coder's model runs on across the blocks of the file, as in a
// run of the archiver.
Times Round(const Bytes& data, bool check) {
  Times t;
  const size_t blocks = (data.size() + g_block - 1) / g_block;
  // What the forward transform alone does not use stays empty.
  const size_t later = g_forwardOnly ? 0 : static_cast<size_t>(g_block);
  Bytes area(420 + g_block + 1, 0), bwt(g_block + 1), runs(later), dec(later + 1);
  std::vector<int32_t> values(later + 1);
#ifdef ZELK_HAVE_LIBSAIS
  Bytes u(g_block), back(later);
  std::vector<int32_t> work(g_block + 1);
#endif
#ifdef ZELK_HAVE_QLFC
  Bytes packed(later + 4096), unpacked(later);
#endif
  FILE* coded = std::tmpfile();
  ArchiveStream stream;
  stream.BindWrite(coded);
  CoderPtr coder = NewCoder();
  if (!coder) std::abort();
  InitModel(*coder);
  CoderBind(*coder, CoderMode::kEncode, stream);
  CoderStart(*coder);
  std::vector<std::pair<int32_t, int32_t>> sizes;  // (n, primary) per block
  std::vector<Bytes> outs;
  for (size_t b = 0; b < blocks; ++b) {
    const uint8_t* const src = data.data() + b * g_block;
    const int32_t n = static_cast<int32_t>(std::min<size_t>(g_block, data.size() - b * g_block));
    // Forward.
    std::memcpy(area.data() + 420, src, static_cast<size_t>(n));
    double t0 = CpuSeconds();
    const int32_t primary = TransformBlock(*g_engine, area.data() + 420, n);
    t.fwd += CpuSeconds() - t0;
    for (int32_t j = 0; j < n; ++j) bwt[j] = static_cast<uint8_t>(g_engine->sa[j]);
#ifdef ZELK_HAVE_LIBSAIS
    t0 = CpuSeconds();
    const int32_t idx = libsais_bwt(src, u.data(), work.data(), n, 0, nullptr);
    t.pfwd += CpuSeconds() - t0;
#endif
    if (g_forwardOnly) continue;
    // Coder, encoding: the transformed block as EncodeBlock hands it over.
    for (int32_t j = 0; j < n; ++j) values[j] = bwt[j];
    t0 = CpuSeconds();
    DcEncodeInt(*coder, n, 0);
    DcEncode(*coder, values.data(), runs.data(), n);
    DcEncodeInt(*coder, primary, 0);
    t.enc += CpuSeconds() - t0;
    sizes.push_back({n, primary});
#ifdef ZELK_HAVE_QLFC
    t0 = CpuSeconds();
    const int packedSize = bsc_qlfc_static_encode_block(u.data(), packed.data(), n, static_cast<int>(packed.size()));
    t.penc += CpuSeconds() - t0;
    // A block it cannot compress bsc stores as it is: nothing to decode.
    if (packedSize >= 0) {
      t0 = CpuSeconds();
      const int unpackedSize = bsc_qlfc_static_decode_block(packed.data(), unpacked.data());
      t.pdec += CpuSeconds() - t0;
      if (check && (unpackedSize != n || std::memcmp(unpacked.data(), u.data(), static_cast<size_t>(n)) != 0))
        Fail("bsc's entropy stage", b);
    } else if (packedSize != LIBBSC_NOT_COMPRESSIBLE) {
      Fail("bsc's entropy stage (encoding)", b);
    }
#endif
    // Inverse.
    std::memcpy(area.data() + 420, bwt.data(), static_cast<size_t>(n));
    t0 = CpuSeconds();
    InvertBlock(*g_engine, area.data() + 420, n, primary, Sink);
    t.inv += CpuSeconds() - t0;
    if (check && std::memcmp(area.data() + 420, src, static_cast<size_t>(n)) != 0) Fail("our inverse", b);
#ifdef ZELK_HAVE_LIBSAIS
    t0 = CpuSeconds();
    libsais_unbwt(u.data(), back.data(), work.data(), n, nullptr, idx);
    t.pinv += CpuSeconds() - t0;
    if (check && std::memcmp(back.data(), src, static_cast<size_t>(n)) != 0) Fail("libsais's inverse", b);
#endif
    if (check) outs.push_back(Bytes(bwt.begin(), bwt.begin() + n));
  }
  CoderFlush(*coder);
  if (g_forwardOnly) {
    std::fclose(coded);
    return t;
  }
  std::fflush(coded);
  // Coder, decoding, all blocks in order.
  std::rewind(coded);
  stream.BindRead(coded);
  InitModel(*coder);
  CoderBind(*coder, CoderMode::kDecode, stream);
  CoderStart(*coder);
  CoderLoad(*coder);
  for (size_t b = 0; b < blocks; ++b) {
    const double t0 = CpuSeconds();
    const int32_t n = DcDecode(*coder, dec.data(), g_block);
    const int32_t primary = DcDecodeInt(*coder, 0);
    t.dec += CpuSeconds() - t0;
    if (n != sizes[b].first || primary != sizes[b].second) Fail("our decoder", b);
    if (check && std::memcmp(dec.data(), outs[b].data(), static_cast<size_t>(n)) != 0) Fail("our decoder", b);
  }
  std::fclose(coded);
  return t;
}

FILE* g_table = stdout;  // the figures; standard output takes the progress letters

void Row(const char* stage, double mb, double ours, double peer, bool havePeer) {
  if (havePeer && peer <= 0) {
    std::fprintf(g_table, "  %-24s %8.1f %8s %7s\n", stage, mb / ours, "stored", "-");
  } else if (havePeer) {
    std::fprintf(g_table, "  %-24s %8.1f %8.1f %7.2f\n", stage, mb / ours, mb / peer, peer / ours);
  } else {
    std::fprintf(g_table, "  %-24s %8.1f %8s %7s\n", stage, mb / ours, "-", "-");
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::vector<std::string> files;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--runs") == 0 && a + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++a]));
    } else if (std::strcmp(argv[a], "--forward") == 0) {
      g_forwardOnly = true;
    } else if (std::strcmp(argv[a], "--block") == 0 && a + 1 < argc) {
      g_block = std::clamp(std::atoi(argv[++a]), 1, 1024) << 20;
    } else {
      files.push_back(argv[a]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: bench_dravik3 [--runs R] [--block MiB] [--forward] file...   (bench/stage.sh builds the inputs)\n");
    return 2;
  }
  st.block = g_block;
  st.order = 1;
  st.info = 0;
  // The seed sort of the forward transform: the induced one, as in every
  // run without statistics, or the kernel with ZELK_SEED_SORT=kernel.
  const char* const sort = std::getenv("ZELK_SEED_SORT");
  st.seedSort = sort != nullptr && std::strcmp(sort, "kernel") == 0 ? SeedSort::kKernel : SeedSort::kInduced;
  const dravik3::EnginePtr engine = dravik3::NewEngine();
  g_engine = engine.get();
  TransformSettings set;
  set.block = g_block;
  set.order = st.order;
  set.kernelSeeds = KernelSortsSeeds(st);
  uint64_t total = 0;
  if (engine == nullptr || PrepareEngine(*engine, set, nullptr, total) != 0) return 1;
  // The transform prints progress letters on standard output: the figures
  // go to a copy of it, the letters to /dev/null.
  g_table = fdopen(dup(fileno(stdout)), "w");
  if (g_table == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
#ifdef ZELK_HAVE_QLFC
  bsc_platform_init(0, std::malloc, [](size_t s) { return std::calloc(1, s); }, std::free);
  bsc_qlfc_init(0);
  const bool haveQlfc = true;
#else
  const bool haveQlfc = false;
#endif
#ifdef ZELK_HAVE_LIBSAIS
  const bool haveSais = true;
#else
  const bool haveSais = false;
#endif
  std::fprintf(g_table, "Stages on %d MiB blocks, MB/s of CPU time (10^6 bytes), best of %d rounds; ratio = peer's time / ours\n",
               g_block >> 20, runs);
  std::fprintf(g_table, "seeds sorted by: %s\n",
               st.seedSort == SeedSort::kKernel ? "the kernel (ZELK_SEED_SORT=kernel)" : "the induced sort");
  std::fprintf(g_table, "transform peer: %s\ncoder peer: %s\n",
               haveSais ? "libsais (libsais_bwt, libsais_unbwt with one primary index)" : "none (configure with ZELK_PEERS=DIR)",
               haveQlfc ? "bsc's static QLFC (its default entropy stage)" : "none (configure with ZELK_PEERS=DIR)");
  for (const std::string& path : files) {
    Bytes data;
    if (!ReadFile(path, data) || data.empty()) {
      std::fprintf(g_table, "%s: cannot read it\n", path.c_str());
      continue;
    }
    Times best{1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30};
    for (int round = 0; round < runs; ++round) best.KeepBest(Round(data, round == 0));
    const double mb = static_cast<double>(data.size()) / 1e6;
    std::fprintf(g_table, "%s (%.1f MB)\n  %-24s %8s %8s %7s\n", path.c_str(), mb, "stage", "zelk", "peer", "ratio");
    Row("forward transform", mb, best.fwd, best.pfwd, haveSais);
    if (g_forwardOnly) continue;
    Row("inverse transform", mb, best.inv, best.pinv, haveSais);
    Row("coder, encode", mb, best.enc, best.penc, haveQlfc);
    Row("coder, decode", mb, best.dec, best.pdec, haveQlfc);
    std::fflush(g_table);
  }
  ReleaseEngine(*engine);
  return 0;
}
