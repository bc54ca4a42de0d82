// The genius body: one block per directory, subdirectories first. A
// directory's block lists its subdirectories, then its files, then the
// groups of fragments the pipeline made of them.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "clip/clip.h"
#include "clip/clip_internal.h"
#include "driver/driver.h"

namespace {

// The record that ends a directory's subdirectories.
constexpr char kFilesFollow[] = ".";

}  // namespace

// ---- Writing ------------------------------------------------------------------

void Clip::AddFolder(std::vector<sys::DirEntry> entries, bool listed, bool top) {
  // Entries of a name an earlier mask stored at the top are left out.
  if (top) std::erase_if(entries, [&](const sys::DirEntry& e) { return !TakeTopName(e.name); });
  AddFolderEntries(entries, listed);
}

void Clip::AddFolderEntries(const std::vector<sys::DirEntry>& entries, bool listed) {
  // A subdirectory that cannot be listed gets an empty block; what it holds
  // is lost, which the run reports.
  if (!listed) ReportFail();
  AddSubfolders(entries);

  ShowFileName("\\:thinking...");
  LendNames();
  ListGeniusFiles(entries);
  WriteU8(arch, sys::kAttrDir);
  PutString(arch, kFilesFollow);
  WriteU16(arch, static_cast<uint16_t>(nnames));
  if (nnames == 0) {
    ReturnNames();
    return;
  }
  SortRows(ntab, nnames);
  ChainGeniusFiles();
  GroupFragments(arch, ntab);
  ReturnNames();
  EncodeGroups(arch, path, kPathMax);
}

void Clip::AddSubfolders(const std::vector<sys::DirEntry>& entries) {
  for (const sys::DirEntry& e : entries) {
    if (!(e.attr & sys::kAttrDir)) continue;
    if (e.excluded || !AppendName(e.name.c_str())) {
      ShowRefused(path + nameoff, e.name.c_str());
      if (!e.excluded) run_.NoteFailure();
      continue;
    }
    WriteU8(arch, e.attr);
    PutString(arch, e.name.c_str());
    std::strcat(path, "\\");
    std::vector<sys::DirEntry> sub;
    const bool listed = List(std::string(path) + "*", sub);
    AddFolder(std::move(sub), listed, false);
    UpPath();
  }
}

// The directory's files into the name table: each name with its attribute
// byte below it.
void Clip::ListGeniusFiles(const std::vector<sys::DirEntry>& entries) {
  bool full = false;
  for (const sys::DirEntry& e : entries) {
    if (e.attr & sys::kAttrDir) continue;
    if (nnames == kMaxEntries) {
      // The file count is 16 bits: each file past it is named.
      if (!full) run_.con().Print("\nToo many files in a folder!");
      full = true;
      ShowLeftOut(e.name);
      continue;
    }
    bool refused = e.excluded || !AppendName(e.name.c_str());
    const bool failure = !e.excluded && refused;
    if (!refused) {
      // The archive being written is never gathered into itself.
      if (IsArchive(sys::IdOf(path))) refused = true;
      UpPath();
    }
    if (refused) {
      ShowRefused(path + nameoff, e.name.c_str());
      if (failure) run_.NoteFailure();
      continue;
    }
    PushName(e.name.c_str());
    const char* const name = reinterpret_cast<char*>(ntop);
    AddRow(name, name);
    *--ntop = e.attr;
  }
}

// Every file's record, in the sorted order, and its fragments.
void Clip::ChainGeniusFiles() {
  for (int32_t i = 0; i < nnames; ++i) {
    const NameEntry& row = ntab[i];
    WriteU8(arch, reinterpret_cast<uint8_t*>(row.base)[-1]);
    PutString(arch, row.base);
    AppendName(row.base);
    FILE* f = OpenSource(path);
    int64_t size = 0;
    if (f) Attach(f, &size);
    if (!f || size > kMaxSolidFile) {
      // Listed all the same: it comes back as an empty file.
      Status("deny");
      run_.NoteFailure();
      Detach();
    } else if (size == 0) {
      Detach();
    } else {
      run_.progress.total += static_cast<uint32_t>(size);
      start = sys::NowMs();
      if (!ChainFile(i)) ReportFail();
    }
    UpPath();
  }
}

// ---- Reading ------------------------------------------------------------------

bool Clip::Suburb(int depth, bool discard) {
  if (depth > clip::kMaxNesting) FatalDamaged();
  if (!SuburbDirs(depth, discard)) return false;
  const uint16_t files = ReadU16(archive);
  if (files == 0) return true;
  StageGeniusFiles(files, discard);
  ExtractGroups();
  CheckGeniusTiling();
  ListGeniusDir();
  NameGeniusFiles();
  return true;
}

// The subdirectories, each restored whole; false when the archive ended
// before the first record at the top level.
bool Clip::SuburbDirs(int depth, bool discard) {
  char name[kPathMax];
  for (;;) {
    const int c = archive.Get();
    if (c < 0) {
      if (depth == 0) return false;
      FatalDamaged();
    }
    const uint8_t attr = static_cast<uint8_t>(c);
    const int len = GetString(archive, name, sizeof name);
    if (archive.Ended()) FatalDamaged();
    if (std::strcmp(name, kFilesFollow) == 0) return true;
    // Every record before the end marker is a directory.
    if (!(attr & sys::kAttrDir)) FatalDamaged();
    // A directory not chosen is decoded and dropped; one on the way is made
    // only when something below it is chosen.
    const Selection::Verdict v = discard ? Selection::Verdict::kOut : Judge(name, true);
    const bool dropped = discard || v == Selection::Verdict::kOut;
    const bool way = v == Selection::Verdict::kOnTheWay;
    const bool named = !dropped && len >= 0 && SafeComponent(name) && AppendName(name);
    bool ok = named;
    if (ok && !way && !MakeWay(std::string(path + nameoff) + "\\")) {
      UpPath();
      ok = false;
    }
    bool made = false;
    if (ok && way) {
      std::strcat(path, "\\");
      way_.push_back(WayDir{path + nameoff, attr});
      made = true;
    } else if (ok) {
      made = MakeOutputDir(path + nameoff);
      if (!made) {
        ReportFail();
      } else if (Restoring()) {
        sys::ApplyAttr(path + nameoff, attr);
      }
      ListEntry(made ? 'd' : 'e', attr, -1, (std::string(path + nameoff) + "\\").c_str());
      std::strcat(path, "\\");
    } else if (!dropped && !named) {
      RefuseName(path + nameoff, name);
      ListEntry('x', attr, -1, (std::string(path + nameoff) + name).c_str());
    }
    Suburb(depth + 1, !made);
    if (ok && way) LeaveWay();
    if (ok) UpPath();
  }
}

// Stages the directory's files (under temporary names, to be named once
// all its groups are decoded) and notes each one's attribute byte. An
// existing file is left alone silently; its fragments are decoded and
// dropped.
void Clip::StageGeniusFiles(int32_t files, bool discard) {
  // Grown record by record: a count that promises more files than the
  // archive holds costs no more than the records that are there.
  geniusFiles_.clear();
  char name[kPathMax];
  for (int32_t i = 0; i < files; ++i) {
    clip::GeniusOutput& o = geniusFiles_.emplace_back();
    o.attr = ReadU8(archive);
    const int len = GetString(archive, name, sizeof name);
    if (archive.Ended()) FatalDamaged();
    // A file not chosen is decoded and dropped without a word.
    if (!discard && Judge(name, false) == Selection::Verdict::kOut) continue;
    if (!discard && len >= 0 && SafeComponent(name) && AppendName(name)) {
      if (!MakeWay(path + nameoff)) {
        UpPath();
        continue;
      }
      o.name = name;
      o.toStdout = pass == Pass::kStdout;
      // Testing and listing stage nothing: every fragment is decoded and
      // dropped.
      if (OutputExists(path + nameoff)) {
        o.listed = 's';
      } else if (!Restoring()) {
        if (!dry_->MakeFile(path + nameoff)) {
          o.listed = 'e';
          ReportFail();
        }
      } else if (!sys::Stage(path + nameoff, sys::StageKind::kRestoredReopened, o.stage)) {
        ReportFail();
      } else if (!sys::CloseStaged(o.stage)) {
        FatalWrite();
      }
      UpPath();
    } else if (!discard) {
      RefuseName(path + nameoff, name);
      o.refused = name;
    }
  }
}

// The directory's groups: each group's fragment entries are read first, so
// the coded stream that follows them is read without a seek.
void Clip::ExtractGroups() {
  const uint32_t frags = ReadU32(archive);
  for (uint32_t handled = 0; handled < frags;) {
    const uint32_t k = ReadU32(archive);
    if (k == 0 || k > frags - handled) FatalDamaged();
    ReadGroupEntries(archive, k);
    nnames = static_cast<int32_t>(k);
    OpenCodedStream();
    BeginOutputs();
    ExtractBlock([this](const uint8_t* b, size_t n) { PutSolidBytes(b, n); });
    // A group whose entries promise more bytes than its block held.
    if (out_->ifile != nnames) FatalDamaged();
    EndGroup();
    handled += k;
  }
}

// Every file's fragments must cover it from its first byte to its last
// without a gap, as every valid writer cuts them: a hole would restore as
// bytes the archive never held (as far as 4 GiB of them).
void Clip::CheckGeniusTiling() const {
  for (const clip::GeniusOutput& o : geniusFiles_) {
    uint64_t end = 0;
    for (const auto& [from, to] : o.taken) {
      if (from != end) FatalDamaged();
      end = to;
    }
  }
}

// The listing's lines of the directory's files, once all their fragments
// are decoded: a file is as long as its last fragment reaches.
void Clip::ListGeniusDir() {
  if (pass != Pass::kList) return;
  const std::string dir = path + nameoff;
  for (const clip::GeniusOutput& o : geniusFiles_) {
    if (!o.name.empty()) {
      const int64_t size = o.taken.empty() ? 0 : static_cast<int64_t>(o.taken.rbegin()->second);
      ListEntry(o.listed, o.attr, size, (dir + o.name).c_str());
    } else if (o.refused) {
      ListEntry('x', o.attr, -1, (dir + *o.refused).c_str());
    }
  }
}

// Names the directory's complete files, with their attributes, once their
// held fragments are in place; one whose fragment could not be written is
// removed instead.
void Clip::NameGeniusFiles() {
  for (clip::GeniusOutput& o : geniusFiles_) {
    if (o.toStdout) {
      CopyHeldPieces(o, stdout);
      continue;
    }
    if (!o.stage.staged()) continue;  // nothing staged for it
    if (!o.failed && !o.held.empty() && !WriteHeldPieces(o)) {
      o.failed = true;
      ShowRefused(path + nameoff, o.name.c_str(), "fail");
      run_.NoteFailure();
    }
    if (o.failed) {
      sys::Discard(o.stage);
      continue;
    }
    AppendName(o.name.c_str());
    const sys::CommitResult done = sys::Commit(o.stage, o.attr);
    if (done == sys::CommitResult::kWriteError) FatalWrite();
    if (done == sys::CommitResult::kFailed) ReportFail();
    UpPath();
  }
  geniusFiles_.clear();
  if (heldBytes_ > 0) scratch.Close();
  heldBytes_ = 0;
}

// Copies o's held fragments from the scratch file to the end of its staged
// file, in file order. The tiling is checked: each one begins where the
// file ends. False when the file cannot be written.
bool Clip::WriteHeldPieces(clip::GeniusOutput& o) {
  FILE* to = sys::ReopenStaged(o.stage);
  if (!to || !sys::Seek(to, 0, SEEK_END)) {
    if (to) std::fclose(to);
    return false;
  }
  CopyHeldPieces(o, to);
  clip::CloseOutput(to);
  return true;
}

// Appends o's held fragments to to, in file order; the tiling is checked.
void Clip::CopyHeldPieces(clip::GeniusOutput& o, FILE* to) {
  std::sort(o.held.begin(), o.held.end(),
            [](const clip::HeldPiece& a, const clip::HeldPiece& b) { return a.off < b.off; });
  FILE* const from = scratch.get();
  std::vector<uint8_t> buf(size_t{1} << 16);
  for (const clip::HeldPiece& h : o.held) {
    assert(h.off == o.written);
    if (!sys::Seek(from, static_cast<int64_t>(h.at))) FatalWrite();
    for (uint64_t left = h.len; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
      if (std::fread(buf.data(), 1, n, from) != n) FatalWrite();
      if (std::fwrite(buf.data(), 1, n, to) != n) FatalWrite();
      left -= n;
    }
    o.written += h.len;
  }
  o.held.clear();
}

// Puts a fragment that arrived before the bytes in front of it aside in the
// scratch file, to be written when the directory is decoded.
FILE* Clip::HoldPiece(clip::GeniusOutput& o, uint64_t off, uint64_t len) {
  FILE* s = scratch.get();
  if (heldBytes_ == 0 || !s) s = scratch.Open();
  // Every held fragment is written whole before the next is opened, so the
  // file's position is its end.
  o.held.push_back({off, len, heldBytes_});
  heldBytes_ += len;
  return s;
}

FILE* Clip::NextPiece(int64_t& remain) {
  const FragmentEntry e = GroupEntry(out_->entry++);
  std::vector<clip::GeniusOutput>& files = geniusFiles_;
  // No valid archive holds an empty fragment, one past the largest file the
  // records can describe, or two that overlap in one file.
  if (e.fid >= files.size() || e.len == 0 || e.len > static_cast<uint32_t>(run_.settings.block)) FatalDamaged();
  const uint64_t from = e.off, to = static_cast<uint64_t>(e.off) + e.len;
  if (to > static_cast<uint64_t>(kMaxSolidFile)) FatalDamaged();
  clip::GeniusOutput& o = files[e.fid];
  const auto next = o.taken.lower_bound(from);
  if (next != o.taken.end() && next->first < to) FatalDamaged();
  if (next != o.taken.begin() && std::prev(next)->second > from) FatalDamaged();
  o.taken.emplace(from, to);

  remain = e.len;
  if (!o.name.empty()) ShowFileName((std::string(path + nameoff) + o.name).c_str());
  // Standard output takes the directory's files one after the other, in
  // their order: every fragment waits until the directory is decoded.
  if (o.toStdout) return HoldPiece(o, from, e.len);
  if (!o.stage.staged() || o.failed) return nullptr;  // skipped or refused: decoded and dropped
  if (from != o.written) return HoldPiece(o, from, e.len);
  FILE* f = sys::ReopenStaged(o.stage);
  if (f && sys::Seek(f, 0, SEEK_END)) {
    o.written = to;
    return f;
  }
  if (f) std::fclose(f);
  // It can no longer be written: said once, and the file is never named.
  o.failed = true;
  ShowRefused(path + nameoff, o.name.c_str(), "fail");
  run_.NoteFailure();
  return nullptr;
}
