// Restoring the tree: opens the archive's body in its form, and serves the
// outputs. Names from the archive are untrusted: one that could climb out,
// or hold a separator where a bare name belongs, is never used as a path.
#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "clip/clip.h"
#include "clip/clip_internal.h"
#include "driver/driver.h"
#include "sys/compiler.h"

namespace clip {


void CloseOutput(FILE*& f) {
  if (f && std::fclose(f) != 0) FatalWrite();
  f = nullptr;
}

namespace {

// A path without a trailing backslash.
std::string Trimmed(const std::string& rel) {
  return !rel.empty() && rel.back() == '\\' ? rel.substr(0, rel.size() - 1) : rel;
}

}  // namespace

char DryTree::KindOf(const std::string& p) const {
  if (p.empty()) return 'd';
  const auto it = kinds_.find(sys::NameKey(p));
  return it == kinds_.end() ? 0 : it->second;
}

bool DryTree::ParentIsDir(const std::string& p) const {
  const size_t cut = p.find_last_of('\\');
  return KindOf(cut == std::string::npos ? std::string() : p.substr(0, cut)) == 'd';
}

bool DryTree::Exists(const std::string& rel) const { return KindOf(Trimmed(rel)) != 0; }

bool DryTree::MakeDir(const std::string& rel) {
  const std::string p = Trimmed(rel);
  const char kind = KindOf(p);
  if (kind != 0) return kind == 'd';
  if (!ParentIsDir(p)) return false;
  kinds_[sys::NameKey(p)] = 'd';
  return true;
}

bool DryTree::MakeFile(const std::string& rel) {
  const std::string p = Trimmed(rel);
  assert(KindOf(p) == 0);
  if (!ParentIsDir(p)) return false;
  kinds_[sys::NameKey(p)] = 'f';
  return true;
}

}  // namespace clip

// The stored mode: a genius directory's outputs are fragments.
FILE* Clip::OpenNext(int64_t& remain) {
  return run_.settings.solid == SolidMode::kGenius ? NextPiece(remain) : NextListFile(remain);
}

void Clip::BeginOutputs() {
  *out_ = clip::OutputState{};
  if (nnames == 0) return;
  out_->fcur = OpenNext(out_->remain);
  AdvanceOutput();
}

// Ends the current output: a list file is named now that it is complete; a
// genius fragment's stream is closed (its file is named with the directory).
void Clip::FinishCurrent() {
  clip::OutputState& o = *out_;
  if (run_.settings.solid == SolidMode::kGenius) {
    // The scratch file that holds fragments stays open for the directory.
    if (o.fcur == scratch.get()) {
      o.fcur = nullptr;
    } else {
      clip::CloseOutput(o.fcur);
    }
  } else {
    FinishOutput(o.stage, o.attr);
    o.fcur = nullptr;
  }
}

// Ends finished outputs and opens the next one that has bytes to receive.
void Clip::AdvanceOutput() {
  clip::OutputState& o = *out_;
  while (o.remain == 0) {
    FinishCurrent();
    if (++o.ifile >= nnames) return;
    o.fcur = OpenNext(o.remain);
  }
}

// Byte sink of solid and genius extraction: distributes the restored bytes
// over the outputs by their recorded lengths, one write per output a span
// reaches. While outputs are left, the current one is owed at least a byte
// (AdvanceOutput skips the empty ones).
void Clip::PutSolidBytes(const uint8_t* bytes, size_t n) {
  clip::OutputState& o = *out_;
  while (n > 0) {
    // A block that holds more bytes than its outputs promise is damaged;
    // what they were promised is written first.
    if (UNLIKELY(o.ifile >= nnames)) FatalDamaged();
    const size_t m = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(o.remain), n));
    if (o.fcur && std::fwrite(bytes, 1, m, o.fcur) != m) FatalWrite();
    bytes += m;
    n -= m;
    o.remain -= static_cast<int64_t>(m);
    if (o.remain == 0) AdvanceOutput();
  }
}

bool SafeComponent(const char* name) {
  if (!name[0] || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  if (std::strpbrk(name, "\\/")) return false;
  if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
  return sys::NameCreatable(name);
}

bool SafeRelativePath(const char* rel) {
  std::string comp;
  for (const char* p = rel;; ++p) {
    if (*p == '\\' || *p == 0) {
      if (!SafeComponent(comp.c_str())) return false;
      if (*p == 0) return true;
      comp.clear();
    } else {
      comp += *p;
    }
  }
}

void Clip::ListHead() {
  if (listHead_) return;
  listHead_ = true;
  run_.con().List("\nkind ro        size  path");
}

bool Clip::OutputExists(const char* rel) const { return Restoring() ? sys::Exists(rel) : dry_->Exists(rel); }

bool Clip::MakeOutputDir(const char* rel) {
  if (!Restoring()) return dry_->MakeDir(rel);
  if (!sys::MakeDir(rel)) return false;
  // What killed runs left where this one restores goes first.
  sys::RemoveLeftovers(rel);
  return true;
}

void Clip::ListEntry(char kind, uint8_t attr, int64_t size, const char* rel) {
  if (pass != Pass::kList) return;
  ListHead();
  // The path as it is restored: '/' between components, and every byte a
  // terminal would act on shown as \xHH.
  std::string restored = rel;
  std::replace(restored.begin(), restored.end(), '\\', '/');
  const std::string shown = ShownName(restored.c_str(), true);
  const char ro = (attr & sys::kAttrReadOnly) ? 'r' : '-';
  if (kind == 'f') {
    run_.con().List("\nfile %c %12lld  %s", ro, static_cast<long long>(size), shown.c_str());
    ++listedFiles_;
    listedBytes_ += size;
  } else if (kind == 'd') {
    run_.con().List("\ndir  %c %12s  %s", ro, "-", shown.c_str());
    ++listedDirs_;
  } else if (kind == 's' || kind == 'e') {
    run_.con().List("\n%s - %12s  %s", kind == 's' ? "skip" : "fail", "-", shown.c_str());
  } else {
    run_.con().List("\ndeny - %12s  %s", "-", shown.c_str());
  }
}

void Clip::ListTotal() {
  ListHead();
  run_.con().List("\n%lld files, %lld directories, %lld bytes", static_cast<long long>(listedFiles_),
            static_cast<long long>(listedDirs_), static_cast<long long>(listedBytes_));
}

void Clip::ReportUnchosen() {
  for (const std::string& m : chosen.Unmatched()) {
    // A listing is quiet but for its own lines: this one belongs to it.
    if (pass == Pass::kList) {
      run_.con().List("\nNo match: %s", ShownName(m.c_str()).c_str());
    } else {
      run_.con().Print("\nNo match: %s", ShownName(m.c_str()).c_str());
    }
    run_.NoteFailure();
  }
}

Selection::Verdict Clip::Judge(const char* name, bool dir) {
  if (chosen.Empty()) return Selection::Verdict::kIn;
  return chosen.Judge(std::string(path + nameoff) + name + (dir ? "\\" : ""), dir);
}

bool Clip::MakeWay(const std::string& rel) {
  for (WayDir& w : way_) {
    if (w.made || rel.compare(0, w.rel.size(), w.rel) != 0) continue;
    if (w.failed) return false;
    // Shown and listed as the directory would have been on a full run.
    if (run_.settings.solid == SolidMode::kNone && run_.settings.info >= 1) {
      run_.con().Print("\n     %s |[dir] ", ShownName(w.rel.substr(0, w.rel.size() - 1).c_str()).c_str());
    }
    w.made = MakeOutputDir(w.rel.c_str());
    ListEntry(w.made ? 'd' : 'e', w.attr, -1, w.rel.c_str());
    if (!w.made) {
      w.failed = true;
      ReportFail();
      return false;
    }
    if (Restoring() && run_.settings.solid == SolidMode::kGenius) sys::ApplyAttr(w.rel, w.attr);
  }
  return true;
}

void Clip::LeaveWay() {
  const WayDir w = way_.back();
  way_.pop_back();
  if (w.made && Restoring() && run_.settings.solid == SolidMode::kNone) sys::ApplyAttr(w.rel, w.attr);
}

FILE* Clip::OpenOutput(bool refused, sys::StagedFile& stage) {
  stage = sys::StagedFile{};
  outKind_ = 'f';
  if (refused) return nullptr;
  // Standard output takes every chosen file, one after the other.
  if (pass == Pass::kStdout) return stdout;
  const char* target = path + nameoff;
  // Never overwrite: an existing entry's data is decoded and dropped, so
  // the rest of the archive still reads.
  if (OutputExists(target)) {
    outKind_ = 's';
    Status("skip");
    return nullptr;
  }
  // Testing and listing decode everything and write nothing, not even a
  // staged name.
  if (Restoring() ? sys::Stage(target, sys::StageKind::kRestored, stage) : dry_->MakeFile(target)) {
    return stage.file();
  }
  outKind_ = 'e';
  // The system's reason exists only where the system was asked.
  ReportFail(Restoring() ? sys::LastErrorText().c_str() : nullptr);
  return nullptr;
}

void Clip::FinishOutput(sys::StagedFile& stage, uint8_t attr) {
  if (!stage.file()) return;
  switch (sys::Commit(stage, attr)) {
    case sys::CommitResult::kDone:
      break;
    case sys::CommitResult::kExists:
      Status("skip");  // it appeared while the file was restored
      break;
    case sys::CommitResult::kWriteError:
      FatalWrite();
    case sys::CommitResult::kFailed:
    case sys::CommitResult::kChanged:  // an archive's result only
      ReportFail(sys::LastErrorText().c_str());
      break;
  }
}

int32_t Clip::OpenBody() {
  if (!Restoring()) dry_ = std::make_unique<clip::DryTree>();
  // What killed runs left where this one restores goes first.
  if (Restoring()) sys::RemoveLeftovers("");
  if (run_.settings.solid == SolidMode::kNone) {
    count = ReadU16(archive);
    Prepare(Direction::kExtract, archive);
    return count;
  }
  if (IsStreamSolid(run_.settings.solid)) ReadStructure();
  Prepare(Direction::kExtract, archive);
  run_.con().Print("\n");
  if (run_.settings.solid == SolidMode::kGenius) {
    while (Suburb()) {
    }
  } else {
    // Testing and listing keep the decoded list in memory: they write
    // nothing at all.
    if (Restoring()) {
      scratch.Open();
    } else {
      scratch.OpenInMemory();
    }
    ExtractSolidStream();
    scratch.Close();
  }
  return 0;
}
