// Encode and decode throughput of the distance coder on a 4 MiB block of
// real text after a Burrows-Wheeler transform, and the coded size. The
// module's coder is measured against the plain reference coder of the tests
// (entry-by-entry move-to-front and queue), and its decoder also without the
// checks against damaged streams, to show what those checks cost.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "coder/coder_internal.h"
#include "dc_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr size_t kBlockSize = 4u << 20;
constexpr int kRepeats = 7;  // best of seven: the machine may be shared

// The corpus's text files concatenated and repeated to kBlockSize bytes.
Bytes LoadText(const std::string& dir) {
  const char* names[] = {"alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt", "html", "urls.10K"};
  Bytes all;
  for (const char* name : names) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    all.insert(all.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (all.empty()) return all;
  Bytes text;
  while (text.size() < kBlockSize) {
    text.insert(text.end(), all.begin(), all.begin() + static_cast<long>(std::min(all.size(), kBlockSize - text.size())));
  }
  return text;
}

// BWT of the cyclic rotations by prefix doubling with counting sorts; slow
// enough for a benchmark's set-up, simple enough to trust.
Bytes Bwt(const Bytes& t, int32_t* primary) {
  const int32_t n = static_cast<int32_t>(t.size());
  std::vector<int32_t> p(n), c(n), pn(n), cn(n), cnt(std::max(n, 256), 0);
  for (uint8_t b : t) ++cnt[b];
  for (int k = 1; k < 256; ++k) cnt[k] += cnt[k - 1];
  for (int32_t i = n - 1; i >= 0; --i) p[--cnt[t[i]]] = i;
  int32_t classes = 1;
  c[p[0]] = 0;
  for (int32_t i = 1; i < n; ++i) {
    if (t[p[i]] != t[p[i - 1]]) ++classes;
    c[p[i]] = classes - 1;
  }
  for (int32_t h = 1; h < n && classes < n; h *= 2) {
    for (int32_t i = 0; i < n; ++i) pn[i] = p[i] >= h ? p[i] - h : p[i] - h + n;
    std::fill(cnt.begin(), cnt.begin() + classes, 0);
    for (int32_t i = 0; i < n; ++i) ++cnt[c[pn[i]]];
    for (int32_t k = 1; k < classes; ++k) cnt[k] += cnt[k - 1];
    for (int32_t i = n - 1; i >= 0; --i) p[--cnt[c[pn[i]]]] = pn[i];
    cn[p[0]] = 0;
    classes = 1;
    for (int32_t i = 1; i < n; ++i) {
      int32_t a = p[i], b = p[i - 1];
      int32_t a2 = a + h < n ? a + h : a + h - n, b2 = b + h < n ? b + h : b + h - n;
      if (c[a] != c[b] || c[a2] != c[b2]) ++classes;
      cn[a] = classes - 1;
    }
    std::swap(c, cn);
  }
  Bytes out(n);
  for (int32_t i = 0; i < n; ++i) {
    out[i] = t[p[i] == 0 ? n - 1 : p[i] - 1];
    if (p[i] == 0) *primary = i;
  }
  return out;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// One encode of block into a fresh temporary file (returned in *file, the
// previous one closed); returns the seconds it took.
double TimeEncode(const Bytes& block, int32_t primary, bool reference, FILE** file) {
  const int32_t n = static_cast<int32_t>(block.size());
  static std::vector<int32_t> values;
  static Bytes runs;
  values.assign(block.begin(), block.end());
  values.push_back(0);
  runs.resize(block.size());
  if (*file) std::fclose(*file);
  *file = std::tmpfile();
  static ArchiveStream stream;
  stream.BindWrite(*file);
  CoderPtr coder = NewCoder();
  if (!coder) std::abort();
  InitModel(*coder);
  CoderBind(*coder, CoderMode::kEncode, stream);
  auto t0 = Clock::now();
  CoderStart(*coder);
  DcEncodeInt(*coder, n, 0);
  if (reference) {
    coder_ref::DcEncode(*coder, block.data(), n);
  } else {
    DcEncode(*coder, values.data(), runs.data(), n);
  }
  DcEncodeInt(*coder, primary, 0);
  CoderFlush(*coder);
  std::fflush(*file);
  return Seconds(t0, Clock::now());
}

enum class Decoder { kModule, kUnchecked, kReference };

// One decode of the stream in file; checks the result and returns the
// seconds it took.
double TimeDecode(FILE* file, const Bytes& block, int32_t primary, Decoder which) {
  const int32_t n = static_cast<int32_t>(block.size());
  static Bytes buf;
  buf.assign(block.size() + 1, 0);
  std::fseek(file, 0, SEEK_SET);
  static ArchiveStream stream;
  stream.BindRead(file);
  CoderPtr coder = NewCoder();
  if (!coder) std::abort();
  InitModel(*coder);
  CoderBind(*coder, CoderMode::kDecode, stream);
  auto t0 = Clock::now();
  CoderStart(*coder);
  CoderLoad(*coder);
  int32_t got = which == Decoder::kModule      ? DcDecode(*coder, buf.data(), n)
                : which == Decoder::kUnchecked ? DcDecodeUnchecked(*coder, buf.data(), n)
                                               : coder_ref::DcDecode(*coder, buf.data());
  int32_t idx = DcDecodeInt(*coder, 0);
  double t = Seconds(t0, Clock::now());
  if (got != n || idx != primary || std::memcmp(buf.data(), block.data(), block.size()) != 0) {
    std::fprintf(stderr, "decoded block differs\n");
    std::exit(1);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ZELK_CORPUS_DIR;
  Bytes text = LoadText(dir);
  if (text.empty()) {
    std::fprintf(stderr, "no corpus text in %s\n", dir.c_str());
    return 1;
  }
  int32_t primary = 0;
  Bytes block = Bwt(text, &primary);
  const double mb = static_cast<double>(block.size()) / 1e6;

  // The variants take turns, so a busy moment of the machine does not
  // favour one of them; each keeps its best time.
  FILE* coded = nullptr;
  FILE* refCoded = nullptr;
  double encModule = 1e30, encRef = 1e30, decModule = 1e30, decUnchecked = 1e30, decRef = 1e30;
  for (int r = 0; r < kRepeats; ++r) {
    encModule = std::min(encModule, TimeEncode(block, primary, false, &coded));
    encRef = std::min(encRef, TimeEncode(block, primary, true, &refCoded));
    decModule = std::min(decModule, TimeDecode(coded, block, primary, Decoder::kModule));
    decUnchecked = std::min(decUnchecked, TimeDecode(coded, block, primary, Decoder::kUnchecked));
    decRef = std::min(decRef, TimeDecode(refCoded, block, primary, Decoder::kReference));
  }
  std::fseek(coded, 0, SEEK_END);
  long size = std::ftell(coded);

  std::printf("distance coder, %zu bytes of text after BWT (best of %d, MB = 10^6 bytes)\n",
              block.size(), kRepeats);
  std::printf("coded size: %ld bytes, %.3f bits per byte\n\n", size,
              8.0 * static_cast<double>(size) / static_cast<double>(block.size()));
  std::printf("%-34s %12s %12s\n", "coder", "encode MB/s", "decode MB/s");
  std::printf("%-34s %12.1f %12.1f\n", "DcEncode / DcDecode", mb / encModule, mb / decModule);
  std::printf("%-34s %12s %12.1f\n", "DcDecode without damage checks", "", mb / decUnchecked);
  std::printf("%-34s %12.1f %12.1f\n", "plain reference (tests)", mb / encRef, mb / decRef);
  std::fclose(coded);
  std::fclose(refCoded);
  return 0;
}
