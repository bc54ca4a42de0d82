// Forward and inverse transform throughput on 4 MiB blocks, with
// libdivsufsort's BWT and inverse on the same buffers in the same run.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dravik3/dravik3.h"
#include "dravik3/dravik3_internal.h"
#include "driver/driver.h"
#include "help/help.h"

#ifdef ZELK_HAVE_DIVSUFSORT
#include <divsufsort.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kBlock = 4 << 20;
constexpr int kRuns = 5;  // best of this many timed runs (the machine may be shared)

double Seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool ReadFile(const std::string& path, Bytes& into, size_t limit) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t buf[65536];
  size_t got;
  while (into.size() < limit && (got = std::fread(buf, 1, sizeof(buf), f)) > 0)
    into.insert(into.end(), buf, buf + std::min(got, limit - into.size()));
  std::fclose(f);
  return true;
}

// Regular files of a directory whose names pass keep(), sorted by name.
// Symbolic links are skipped: library links name the same file again, and
// a block of repeated files measures repeats, not binary data.
std::vector<std::string> Files(const std::string& dir, bool (*keep)(const std::string&)) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    struct stat sb;
    std::string path = dir + "/" + name;
    if (keep(name) && lstat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size > 0) out.push_back(path);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

Bytes RepeatTo(Bytes b, size_t n) {
  if (b.empty()) return b;
  Bytes r;
  while (r.size() < n) r.insert(r.end(), b.begin(), b.begin() + std::min(b.size(), n - r.size()));
  return r;
}

Bytes TextBlock(const std::string& corpus) {
  Bytes all;
  for (const std::string& f : Files(corpus, [](const std::string& n) {
         return n.size() > 4 && (n.compare(n.size() - 4, 4, ".txt") == 0 || n == "urls.10K" || n.find("html") == 0);
       }))
    ReadFile(f, all, kBlock);
  return RepeatTo(all, kBlock);
}

Bytes BinaryBlock() {
  Bytes all;
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib", "/usr/bin"}) {
    for (const std::string& f : Files(dir, [](const std::string& n) { return n.find(".so") != std::string::npos; })) {
      ReadFile(f, all, kBlock);
      if (all.size() >= kBlock) return all;
    }
  }
  for (const std::string& f : Files("/usr/bin", [](const std::string&) { return true; })) {
    ReadFile(f, all, kBlock);
    if (all.size() >= kBlock) break;
  }
  return RepeatTo(all, kBlock);
}

Bytes Periodic(size_t period, uint64_t seed) {
  Bytes pat(period);
  for (auto& c : pat) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<uint8_t>(seed >> 56);
  }
  return RepeatTo(pat, kBlock);
}

uint32_t g_check = 0;
void Sink(unsigned char c) { g_check = g_check * 31 + c; }

struct Figures {
  double fwd, inv, dfwd, dinv;  // MB/s
};

// Times ours and the peer's alternately, run after run, so that load from
// elsewhere on the machine falls on both alike; keeps the best of each.
Figures Measure(const Bytes& data) {
  const int32_t n = static_cast<int32_t>(data.size());
  Bytes area(420 + data.size() + 1, 0);
  Bytes bwt(data.size());
  double fwd = 1e30, inv = 1e30, dfwd = 1e30, dinv = 1e30;
#ifdef ZELK_HAVE_DIVSUFSORT
  Bytes u(data.size()), back(data.size());
  std::vector<saidx_t> work(data.size() + 1);
#endif
  for (int run = 0; run < kRuns; ++run) {
    std::copy(data.begin(), data.end(), area.begin() + 420);
    double t0 = Seconds();
    const int32_t primary = TransformBlock(area.data() + 420, n);
    fwd = std::min(fwd, Seconds() - t0);
    for (int32_t j = 0; j < n; ++j) bwt[j] = static_cast<uint8_t>(sa[j]);
    t0 = Seconds();
    InvertBlock(bwt.data(), n, primary, Sink);
    inv = std::min(inv, Seconds() - t0);
#ifdef ZELK_HAVE_DIVSUFSORT
    t0 = Seconds();
    const saidx_t idx = divbwt(data.data(), u.data(), work.data(), n);
    dfwd = std::min(dfwd, Seconds() - t0);
    t0 = Seconds();
    inverse_bw_transform(u.data(), back.data(), work.data(), n, idx);
    dinv = std::min(dinv, Seconds() - t0);
    if (back != data) std::printf("libdivsufsort's inverse disagrees!\n");
#endif
  }
  return Figures{n / fwd / 1e6, n / inv / 1e6, n / dfwd / 1e6, n / dinv / 1e6};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string corpus = argc > 1 ? argv[1] : ZELK_CORPUS_DIR;
  const std::string only = argc > 2 ? argv[2] : "";  // run just this input
  st.block = static_cast<int32_t>(kBlock);
  st.order = 1;
  sa = static_cast<int32_t*>(std::malloc((kBlock + 1) * sizeof(int32_t)));
  if (sa == nullptr || PrepareGroups() == 0) return 1;

  Bytes text = TextBlock(corpus);
  Bytes half(text.begin(), text.begin() + kBlock / 2);
  struct Input {
    const char* name;
    Bytes data;
  } inputs[] = {
      {"text", text},
      {"binary", BinaryBlock()},
      {"random", Periodic(kBlock, 1)},
      {"one byte", Bytes(kBlock, 'a')},
      {"period 2", Periodic(2, 2)},
      {"period 31", Periodic(31, 3)},
      {"period 1000", Periodic(1000, 4)},
      {"text twice", RepeatTo(half, kBlock)},
      {"text x16", RepeatTo(Bytes(text.begin(), text.begin() + kBlock / 16), kBlock)},
      {"random x64", RepeatTo(Periodic(kBlock / 64, 5), kBlock)},
  };
  std::printf("4 MiB blocks, best of %d runs, MB/s\n", kRuns);
#ifdef ZELK_HAVE_DIVSUFSORT
  std::printf("%-12s %9s %9s %7s   %9s %9s %7s\n", "input", "forward", "divbwt", "ratio", "inverse", "unbwt", "ratio");
#else
  std::printf("%-12s %9s   %9s   (libdivsufsort not found)\n", "input", "forward", "inverse");
#endif
  for (const Input& in : inputs) {
    if (!only.empty() && only != in.name) continue;
    if (in.data.size() != kBlock) {
      std::printf("%-12s (no data)\n", in.name);
      continue;
    }
    std::fflush(stdout);
    const Figures f = Measure(in.data);
#ifdef ZELK_HAVE_DIVSUFSORT
    std::printf("\r%-12s %9.1f %9.1f %7.2f   %9.1f %9.1f %7.2f\n", in.name, f.fwd, f.dfwd, f.fwd / f.dfwd, f.inv,
                f.dinv, f.inv / f.dinv);
#else
    std::printf("\r%-12s %9.1f   %9.1f\n", in.name, f.fwd, f.inv);
#endif
  }
  std::free(sa);
  return 0;
}
