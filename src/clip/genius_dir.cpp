// The genius body: one block per directory, subdirectories first. A
// directory's block lists its subdirectories, then its files, then the
// groups of fragments the pipeline made of them.
#include <cstring>
#include <string>
#include <vector>

#include "clip/clip.h"
#include "clip/clip_internal.h"
#include "driver/driver.h"

namespace {

// Bytes of one name slot in the scratch file during genius extraction: the
// attribute byte and a zero-terminated name as long as the path can hold.
constexpr long kSlot = 1 + kPathMax;

// The slot name of a file whose data is decoded into the directory's
// scratch output instead of being restored.
constexpr char kDropped[] = ".null";

// The record that ends a directory's subdirectories.
constexpr char kFilesFollow[] = ".";

}  // namespace

// ---- Writing ------------------------------------------------------------------

void Clip::AddFolder(const char* mask, bool top) {
  std::vector<sys::DirEntry> entries;
  const bool listed = sys::ListDir(std::string(path) + mask, entries);
  if (top && (!listed || entries.empty())) return;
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
      if (!e.excluded) NoteFailure();
      continue;
    }
    WriteU8(arch, e.attr);
    PutString(arch, e.name.c_str());
    std::strcat(path, "\\");
    AddFolder("*", false);
    UpPath();
  }
}

// The directory's files into the name table: each name with its attribute
// byte below it.
void Clip::ListGeniusFiles(const std::vector<sys::DirEntry>& entries) {
  for (const sys::DirEntry& e : entries) {
    if (e.attr & sys::kAttrDir) continue;
    if (nnames == kMaxEntries) {
      ConPrint("\nToo many files in a folder!");
      break;
    }
    bool refused = e.excluded || !AppendName(e.name.c_str());
    const bool failure = !e.excluded && refused;
    if (!refused) {
      // The archive being written is never gathered into itself.
      if (sys::IdOf(path) == archId) refused = true;
      UpPath();
    }
    if (refused) {
      ShowRefused(path + nameoff, e.name.c_str());
      if (failure) NoteFailure();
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
    FILE* f = sys::OpenRead(path);
    int64_t size = 0;
    if (f) Attach(f, &size);
    if (!f || size > kMaxSolidFile) {
      // Listed all the same: it comes back as an empty file.
      Status("deny");
      NoteFailure();
      Detach();
    } else if (size == 0) {
      Detach();
    } else {
      g_progress.total += static_cast<uint32_t>(size);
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
  const uint16_t files = ReadU16(arch);
  if (files == 0) return true;
  const std::string dir = path + nameoff;
  if (!discard) {
    FILE* scratchOut = sys::OpenScratch(dir + kDropped, true);
    if (scratchOut) std::fclose(scratchOut);
  }
  ReadSlots(files, discard);
  ExtractGroups(files);
  ApplySlotAttributes(dir, files);
  return true;
}

// The subdirectories, each restored whole; false when the archive ended
// before the first record at the top level.
bool Clip::SuburbDirs(int depth, bool discard) {
  char name[kPathMax];
  for (;;) {
    const int c = std::getc(arch);
    if (c == EOF) {
      if (depth == 0) return false;
      FatalDamaged();
    }
    const uint8_t attr = static_cast<uint8_t>(c);
    const int len = GetString(arch, name, sizeof name);
    if (std::feof(arch)) FatalDamaged();
    if (std::strcmp(name, kFilesFollow) == 0) return true;
    // Every record before the end marker is a directory.
    if (!(attr & sys::kAttrDir)) FatalDamaged();
    const bool ok = !discard && len >= 0 && SafeComponent(name) && AppendName(name);
    bool made = false;
    if (ok) {
      made = sys::MakeDir(path + nameoff);
      if (made) {
        sys::ApplyAttr(path + nameoff, attr);
      } else {
        ReportFail();
      }
      std::strcat(path, "\\");
    } else if (!discard) {
      RefuseName(path + nameoff, name);
    }
    Suburb(depth + 1, !made);
    if (ok) UpPath();
  }
}

// Creates the directory's files empty and notes, per file index, its
// attribute byte and where its fragments go (its own name, or the
// directory's scratch output).
void Clip::ReadSlots(int32_t files, bool discard) {
  FILE* const slots = scratch.get();
  char name[kPathMax];
  for (int32_t i = 0; i < files; ++i) {
    const uint8_t attr = ReadU8(arch);
    const int len = GetString(arch, name, sizeof name);
    if (std::feof(arch)) FatalDamaged();
    const char* slot = kDropped;
    if (!discard && len >= 0 && SafeComponent(name) && AppendName(name)) {
      if (FILE* f = sys::CreateExclusive(path + nameoff)) {
        if (std::fclose(f) != 0) FatalWrite();
        slot = name;
      } else if (!sys::Exists(path + nameoff)) {
        ReportFail();  // an existing file is left alone silently
      }
      UpPath();
    } else if (!discard) {
      RefuseName(path + nameoff, name);
    }
    std::fseek(slots, kSlot * i, SEEK_SET);
    WriteU8(slots, attr);
    PutString(slots, slot);
  }
  if (std::fflush(slots) != 0) FatalWrite();
}

// The directory's groups: each group's fragment entries are read first, so
// the coded stream that follows them is read without a seek.
void Clip::ExtractGroups(int32_t files) {
  using clip::g_out;
  const uint32_t frags = ReadU32(arch);
  for (uint32_t handled = 0; handled < frags;) {
    const uint32_t k = ReadU32(arch);
    if (k == 0 || k > frags - handled) FatalDamaged();
    ReadGroupEntries(arch, k);
    nnames = static_cast<int32_t>(k);
    g_out = clip::OutputState{};
    g_out.active = this;
    g_out.dirFiles = files;
    OpenCodedStream();
    g_out.fcur = OpenNext(g_out.remain);
    AdvanceOutput();
    ExtractBlock(PutSolidByte);
    // A group whose entries promise more bytes than its block held.
    if (g_out.ifile != nnames) FatalDamaged();
    EndGroup();
    handled += k;
  }
}

void Clip::ApplySlotAttributes(const std::string& dir, int32_t files) {
  FILE* const slots = scratch.get();
  char name[kPathMax];
  for (int32_t i = 0; i < files; ++i) {
    std::fseek(slots, kSlot * i, SEEK_SET);
    const uint8_t attr = ReadU8(slots);
    GetString(slots, name, sizeof name);
    if (std::strcmp(name, kDropped) != 0) sys::ApplyAttr(dir + name, attr);
  }
}

FILE* Clip::NextPiece(int64_t& remain) {
  const FragmentEntry e = GroupEntry(clip::g_out.entry++);
  if (e.fid >= static_cast<uint32_t>(clip::g_out.dirFiles) || e.len > static_cast<uint32_t>(st.block)) {
    FatalDamaged();
  }
  FILE* const slots = scratch.get();
  char name[kPathMax];
  std::fseek(slots, kSlot * static_cast<long>(e.fid), SEEK_SET);
  (void)ReadU8(slots);
  GetString(slots, name, sizeof name);
  remain = e.len;
  const std::string target = std::string(path + nameoff) + name;
  FILE* f = sys::OpenUpdate(target);
  ShowFileName(target.c_str());
  if (f && std::fseek(f, static_cast<long>(e.off), SEEK_SET) != 0) clip::CloseOutput(f);
  return f;
}
