// Genius mode: each directory's files are cut into fragments, fragments of
// similar byte statistics are grouped, and every group is one block.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "driver/driver.h"
#include "format/archive_io.h"
#include "pred/pred.h"
#include "pred/pred_internal.h"
#include "sys/compiler.h"
#include "sys/sys.h"

namespace pred {

namespace {

// Largest signature distance at which a fragment still joins a group.
constexpr int kLikeness = 4;

// The fragment table lives in the transform's bucket table, which is free
// while a directory is scanned and grouped; the first fragment takes it.
Chain* FragmentTable(Engine& engine, GeniusState& g) {
  if (!g.frag) {
    const std::span<Chain> table = StartLifetimeAsArray<Chain>(dravik3::LendBucketTable(engine));
    assert(table.size() >= static_cast<size_t>(kMaxFragments) + 1);
    g.frag = table.data();
  }
  return g.frag;
}

void ReturnFragmentTable(Engine& engine, GeniusState& g) {
  if (!g.frag) return;
  g.frag = nullptr;
  dravik3::ReturnBucketTable(engine);
}

// Distance of two signatures: the sum over their 64 two-bit fields of the
// absolute differences.
int Distance(const uint8_t* a, const uint8_t* b) {
  int d = 0;
  for (int j = 0; j < 16; ++j) {
    for (int t = 0; t < 8; t += 2) d += std::abs(((a[j] >> t) & 3) - ((b[j] >> t) & 3));
  }
  return d;
}

// Writes the group of records g .. end-1 to the group file, in file order:
// its size, then each fragment's entry as the archive stores it, followed by
// its file's name.
void WriteGroup(FILE* list, Chain* g, Chain* end, const NameEntry* rows) {
  std::sort(g, end, [](const Chain& a, const Chain& b) {
    return a.fid != b.fid ? a.fid < b.fid : static_cast<uint32_t>(a.off) < static_cast<uint32_t>(b.off);
  });
  WriteU32(list, static_cast<uint32_t>(end - g));
  for (Chain* c = g; c != end; ++c) {
    uint8_t rec[FragmentEntry::kSize];
    FragmentEntry{static_cast<uint32_t>(c->fid), static_cast<uint32_t>(c->len), static_cast<uint32_t>(c->off)}
        .EncodeTo(rec);
    WriteBytes(list, rec, sizeof rec);
    WriteString(list, rows[c->fid].base);
  }
}

// Reads the fragment e of the file f (opened again for it; closed here)
// into p (missing bytes as zeros); false when the file no longer holds it,
// or is no longer the size it was cut at.
bool ReadBack(const GeniusState& g, FILE* f, const FragmentEntry& e, uint8_t* p) {
  const bool same = f && sys::FileSize(f) == g.sizes[e.fid];
  bool ok = f && sys::Seek(f, e.off);
  ok = ReadExactly(ok ? f : nullptr, p, e.len) && ok;
  if (f) std::fclose(f);
  return ok && same;
}

}  // namespace

void AddChain(PipelineState& pipe, uint8_t* p, int32_t n) {
  GeniusState& g = pipe.genius;
  if (g.nfa == kMaxFragments) Fatal("\nBuffer too small for genius mode!", kExitGeniusFull);
  assert(n >= 1);
  Chain& c = FragmentTable(*pipe.engine, g)[g.nfa++];
  c.fid = g.cfid;
  c.len = n;
  c.off = static_cast<int32_t>(static_cast<uint32_t>((p - pipe.cbin) + g.cbase));

  int32_t count[64] = {};
  for (int32_t i = 0; i < n; ++i) ++count[p[i] >> 2];
  for (int j = 0; j < 16; ++j) {
    uint8_t s = 0;
    for (int t = 0; t < 4; ++t) {
      // q is 0..3, or 4 for a class that holds every byte: it carries into
      // the next field, as stored signatures always did.
      const int q = static_cast<int>(4 * static_cast<int64_t>(count[4 * j + t]) / n);
      s = static_cast<uint8_t>(s + (q << (2 * t)));
    }
    c.sig[j] = s;
  }
}

}  // namespace pred

bool Predator::ChainFile(int32_t fid) {
  const int32_t bs = pipe_->bs;
  pipe_->genius.cfid = fid;
  pipe_->genius.cbase = 0;
  if (pipe_->genius.sizes.size() <= static_cast<size_t>(fid)) {
    pipe_->genius.sizes.resize(static_cast<size_t>(fid) + 1, 0);
    pipe_->genius.failed.resize(static_cast<size_t>(fid) + 1, 0);
  }
  pipe_->genius.sizes[static_cast<size_t>(fid)] = left_;
  const auto chain = [this](uint8_t* p, int32_t n) { pred::AddChain(*pipe_, p, n); };
  bool ok = true;
  while (bs < left_) {
    ok &= pred::ReadExactly(fin_, pipe_->cbin, static_cast<size_t>(bs));
    pred::Dezintegrate(*pipe_, bs, chain, true);
    left_ -= bs;
    pipe_->genius.cbase += bs;
  }
  ok &= pred::ReadExactly(fin_, pipe_->cbin, static_cast<size_t>(left_));
  if (left_) pred::Dezintegrate(*pipe_, static_cast<int32_t>(left_), chain, true);
  left_ = 0;
  ok &= std::fgetc(fin_) == EOF;  // a file that grew is cut at its measured size
  std::fclose(fin_);
  fin_ = nullptr;
  if (!ok) pipe_->genius.failed[static_cast<size_t>(fid)] = 1;
  return ok;
}

void Predator::GroupFragments(FILE* arch, const NameEntry* rows) {
  const int32_t nfa = pipe_->genius.nfa;
  WriteU32(arch, static_cast<uint32_t>(nfa));
  if (nfa == 0) return;
  Chain* const frag = pred::FragmentTable(*pipe_->engine, pipe_->genius);
  std::sort(frag, frag + nfa, [](const Chain& a, const Chain& b) { return std::memcmp(a.sig, b.sig, 16) < 0; });

  FILE* const list = scratch.Open();
  // The sentinel's length fits no group, so it always closes the last one.
  frag[nfa].len = pipe_->bs + 1;
  std::memset(frag[nfa].sig, 0, 16);
  int32_t g = 0;
  int64_t size = frag[0].len;
  for (int32_t i = 1; i <= nfa; ++i) {
    if (pred::Distance(frag[g].sig, frag[i].sig) > pred::kLikeness || size + frag[i].len > pipe_->bs) {
      pred::WriteGroup(list, frag + g, frag + i, rows);
      g = i;
      size = frag[i].len;
    } else {
      size += frag[i].len;
    }
  }
  scratch.Rewind();
  pred::ReturnFragmentTable(*pipe_->engine, pipe_->genius);
}

void Predator::EncodeGroups(FILE* arch, char* dir, int dirCap) {
  const int32_t nfa = pipe_->genius.nfa;
  if (nfa == 0) return;
  // Assemble: every group's header goes to the archive, its fragments are
  // read back from their files and encoded as one block.
  FILE* const list = scratch.get();
  const int dirLen = static_cast<int>(std::strlen(dir));
  char* const name = dir + dirLen;
  uint8_t* const cbin = pipe_->cbin;
  for (int32_t handled = 0; handled < nfa;) {
    const uint32_t k = ReadU32(list);
    WriteU32(arch, k);
    int32_t sum = 0;
    for (uint32_t i = 0; i < k; ++i) {
      uint8_t rec[FragmentEntry::kSize];
      if (std::fread(rec, 1, sizeof rec, list) != sizeof rec) FatalDamaged();
      WriteBytes(arch, rec, sizeof rec);
      const FragmentEntry e = FragmentEntry::DecodeFrom(rec);
      ReadString(list, name, dirCap - dirLen);
      // A file that changed since it was cut: its missing bytes are zeros,
      // and it is reported once.
      if (!pred::ReadBack(pipe_->genius, OpenSource(dir), e, cbin + sum) && !pipe_->genius.failed[e.fid]) {
        pipe_->genius.failed[e.fid] = 1;
        ReportReadFailure(dir);
      }
      sum += static_cast<int32_t>(e.len);
    }
    run_.con().ShowFileName(dir, run_.settings.solid == SolidMode::kGenius, run_.progress);
    CoderStart(*pipe_->coder);
    pred::PackBlock(*pipe_, cbin, sum);
    pred::FlushStream(*pipe_);
    handled += static_cast<int32_t>(k);
  }
  *name = 0;
  scratch.Close();
  pipe_->genius.nfa = 0;
  pipe_->genius.sizes.clear();
  pipe_->genius.failed.clear();
}

void Predator::ReadGroupEntries(ArchiveStream& archive, uint32_t k) {
  if (k > static_cast<uint32_t>(kMaxFragments)) FatalDamaged();
  if (!pipe_->genius.group) pipe_->genius.group = reinterpret_cast<uint8_t*>(dravik3::LendBucketTable(*pipe_->engine).data());
  const size_t bytes = FragmentEntry::kSize * k;
  if (archive.Read(pipe_->genius.group, bytes) != bytes) FatalDamaged();
  pipe_->genius.groupSize = k;
}

FragmentEntry Predator::GroupEntry(uint32_t i) const {
  assert(i < pipe_->genius.groupSize);
  return FragmentEntry::DecodeFrom(pipe_->genius.group + FragmentEntry::kSize * i);
}

void Predator::EndGroup() {
  if (!pipe_->genius.group) return;
  pipe_->genius.group = nullptr;
  pipe_->genius.groupSize = 0;
  dravik3::ReturnBucketTable(*pipe_->engine);
}
