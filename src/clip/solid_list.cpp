// The solid list body of smart and direct archives: the directory structure
// in place, then the file list (one coded stream), then every file's bytes
// in one solid stream.
#include <cstring>

#include "clip/clip.h"
#include "clip/clip_internal.h"
#include "driver/driver.h"

namespace {

const char* BaseName(const char* p) {
  const char* b = std::strrchr(p, '\\');
  return b ? b + 1 : p;
}

// The structure's records: "/name" enters a directory, "/.." leaves it,
// "/." ends the structure.
constexpr char kLeave[] = "/..";
constexpr char kEnd[] = "/.";

}  // namespace

// ---- Writing ------------------------------------------------------------------

int64_t SolidList::EnterDir(const sys::DirEntry& e) {
  WriteU8(c.arch, '/');
  Clip::PutString(c.arch, e.name.c_str());
  return 0;
}

void SolidList::LeaveDir(int64_t, int32_t) { Clip::PutString(c.arch, kLeave); }

bool SolidList::Fits(int64_t size) const {
  // The list stores 32-bit sizes and a one-byte mask length.
  return size <= kMaxSolidFile && c.nameoff <= 255;
}

void SolidList::Store(const sys::DirEntry& e, int32_t atr, int64_t size) {
  c.Detach();  // read again, after the walk
  c.PushName(c.path);
  const char* const full = reinterpret_cast<char*>(c.ntop);
  c.AddRow(full, BaseName(full));
  c.ntop -= FileRecord::kSize;
  const FileRecord rec{e.attr, static_cast<uint8_t>(atr), static_cast<uint8_t>(c.nameoff),
                       static_cast<uint32_t>(size)};
  rec.EncodeTo(c.ntop);
}

void Clip::FinishSolid() {
  if (!IsStreamSolid(run_.settings.solid)) return;
  PutString(arch, kEnd);
  if (run_.settings.info >= 2) {
    run_.con().Print("\nFiles: %d, Total size: %dMb", nnames, static_cast<int>(run_.progress.total / 1048576u));
  }
  WriteU32(arch, static_cast<uint32_t>(nnames));
  WriteU32(arch, run_.progress.total);
  SortRows(ntab, nnames);
  WriteSolidList();
  CompressList(scratch.get());
  CompressSolidFiles();
}

// The list goes to the scratch file before anything is coded: coding
// overwrites the name table, which is returned here.
void Clip::WriteSolidList() {
  FILE* const list = scratch.Open();
  for (int32_t i = 0; i < nnames; ++i) {
    WriteBytes(list, ntab[i].full - FileRecord::kSize, FileRecord::kSize);
    PutString(list, ntab[i].full);
  }
  scratch.Rewind();
  ReturnNames();
}

// The files in the list's order, each with exactly the size the list
// recorded during the scan, whatever the file holds now.
void Clip::CompressSolidFiles() {
  scratch.Rewind();
  FILE* const list = scratch.get();
  BeginSolidStream();
  run_.progress.done = 0;
  for (int32_t i = 0; i < nnames; ++i) {
    uint8_t raw[FileRecord::kSize];
    if (std::fread(raw, 1, sizeof raw, list) != sizeof raw) FatalWrite();
    GetString(list, path, kPathMax);
    const FileRecord rec = FileRecord::DecodeFrom(raw);
    nameoff = rec.plen;
    FILE* f = OpenSource(path);
    ShowFileName(path);
    if (!AppendSolidFile(f, rec.size)) ReportFail();
  }
  scratch.Close();
  Finish();
}

// ---- Reading ------------------------------------------------------------------

// Creates the stored directories. Those under a refused name are not created
// (skipped counts them). Then the file count and the total size.
void Clip::ReadStructure() {
  int skipped = 0;
  char s[kPathMax + 1];
  for (;;) {
    const int len = GetString(archive, s, sizeof s);
    if (archive.Ended()) FatalDamaged();
    if (std::strcmp(s, kEnd) == 0) break;
    if (std::strcmp(s, kLeave) == 0) {
      if (skipped > 0) {
        --skipped;
      } else {
        UpPath();
      }
      continue;
    }
    const char* const name = len > 0 ? s + 1 : s;
    const Selection::Verdict v = skipped == 0 ? Judge(name, true) : Selection::Verdict::kOut;
    const bool ok = skipped == 0 && len > 0 && s[0] == '/' && SafeComponent(s + 1) && AppendName(s + 1);
    if (!ok) {
      if (skipped == 0 && v != Selection::Verdict::kOut) {
        RefuseName(path + nameoff, name);
        ListEntry('x', 0, -1, (std::string(path + nameoff) + name).c_str());
      }
      ++skipped;
      continue;
    }
    std::strcat(path, "\\");
    // A directory not chosen is only walked through; one on the way waits
    // for a chosen file below it.
    if (v == Selection::Verdict::kOnTheWay) way_.push_back(WayDir{path + nameoff, sys::kAttrDir});
    if (v != Selection::Verdict::kIn) continue;
    if (!MakeWay(path + nameoff)) continue;
    const bool made = MakeOutputDir(path + nameoff);
    ListEntry(made ? 'd' : 'e', sys::kAttrDir, -1, path + nameoff);
    if (!made) ReportFail();
  }
  std::strcpy(path, ".\\");
  nnames = static_cast<int32_t>(ReadU32(archive));
  if (nnames < 0) FatalDamaged();
  run_.progress.total = ReadU32(archive);
}

// The list's stream goes to the scratch file, then the solid stream is
// restored by the list.
void Clip::ExtractSolidStream() {
  Extract(scratch.get());
  scratch.Rewind();
  OpenCodedStream();
  run_.progress.done = 0;
  SubSolid();
}

void Clip::SubSolid() {
  BeginOutputs();
  if (nnames == 0) return;
  while (out_->ifile < nnames) ExtractBlock([this](const uint8_t* b, size_t n) { PutSolidBytes(b, n); });
  FinishCurrent();
}

FILE* Clip::NextListFile(int64_t& remain) {
  FILE* const list = scratch.get();
  uint8_t raw[FileRecord::kSize];
  if (std::fread(raw, 1, sizeof raw, list) != sizeof raw) FatalDamaged();
  const FileRecord rec = FileRecord::DecodeFrom(raw);  // the flags byte is not needed for decoding
  remain = rec.size;
  const int len = GetString(list, path, kPathMax);
  if (std::feof(list)) FatalDamaged();
  nameoff = rec.plen;
  const bool refused = len < 0 || rec.plen > len || !SafeRelativePath(path + rec.plen);
  const char* const rel = len >= 0 && rec.plen <= len ? path + rec.plen : path;
  // A file not chosen is decoded and dropped without a word.
  if (!chosen.Empty() && chosen.Judge(rel, false) == Selection::Verdict::kOut) {
    nameoff = 0;
    out_->attr = rec.attr;
    return OpenOutput(true, out_->stage);
  }
  if (!refused && !MakeWay(rel)) {
    nameoff = 0;
    return OpenOutput(true, out_->stage);
  }
  ShowFileName(path);
  if (refused) {
    RefuseName("", len >= 0 && rec.plen <= len ? path + rec.plen : path);
    ListEntry('x', rec.attr, -1, len >= 0 && rec.plen <= len ? path + rec.plen : path);
    nameoff = 0;
  }
  // The stored attributes apply when the file is named, complete.
  out_->attr = rec.attr;
  FILE* const f = OpenOutput(refused, out_->stage);
  if (!refused) ListEntry(outKind_, rec.attr, rec.size, path + nameoff);
  return f;
}
