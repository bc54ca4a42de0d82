// The non-solid body: every entry's record in place, every file its own
// self-terminated coded stream, directories with their entry counts.
#include <cstring>

#include "clip/clip.h"
#include "clip/clip_internal.h"
#include "driver/driver.h"

namespace {

// The kind byte of an entry record: a directory, or a file left out. A
// stored file's kind byte is its flag byte.
constexpr uint8_t kKindDir = '/';
constexpr uint8_t kKindNone = 0x80;

// Rewrites the 16-bit entry count at archive offset at.
void PatchCount(FILE* arch, int64_t at, int32_t count) {
  const int64_t end = sys::Tell(arch);
  sys::Seek(arch, at);
  WriteU16(arch, static_cast<uint16_t>(count));
  sys::Seek(arch, end);
}

}  // namespace

void PlainBody::Unnamed(const sys::DirEntry& e) {
  WriteU8(c.arch, e.attr);
  WriteU8(c.arch, kKindNone);
}

void PlainBody::Named(const sys::DirEntry& e) {
  WriteU8(c.arch, e.attr);
  c.ShowName();
}

int64_t PlainBody::EnterDir(const sys::DirEntry& e) {
  WriteU8(c.arch, kKindDir);
  Clip::PutString(c.arch, e.name.c_str());
  c.Status("dir");
  const int64_t at = sys::Tell(c.arch);
  WriteU16(c.arch, 0);  // the count, rewritten when the directory is done
  return at;
}

void PlainBody::LeaveDir(int64_t at, int32_t taken) { PatchCount(c.arch, at, taken); }

void PlainBody::EndMask(int32_t count) { PatchCount(c.arch, c.countpos, count); }

void PlainBody::Denied() { WriteU8(c.arch, kKindNone); }

void PlainBody::Store(const sys::DirEntry& e, int32_t atr, int64_t) {
  WriteU8(c.arch, static_cast<uint8_t>(atr));
  Clip::PutString(c.arch, e.name.c_str());
  const bool ok = c.Compress();
  c.ShowTime();
  if (!ok) c.ReportFail();
}

void Clip::SubAny(int depth, bool discard) {
  if (depth > clip::kMaxNesting) FatalDamaged();
  // The counts promise this record: an archive that ends here is damaged.
  const uint8_t attr = ReadU8(archive);
  const uint8_t kind = ReadU8(archive);
  if (kind & kKindNone) return;
  char name[kPathMax];
  const int len = GetString(archive, name, sizeof name);
  if (archive.Ended()) FatalDamaged();
  const bool isDir = (attr & sys::kAttrDir) != 0;
  // An entry that is not chosen is dropped as one under a refused name is,
  // without a word; one on the way is made only when something below it is
  // chosen.
  const Selection::Verdict v = discard ? Selection::Verdict::kOut : Judge(name, isDir);
  // What is not chosen is decoded in silence: no phase letters or
  // percentages run on after the line of the entry before it.
  const bool wasQuiet = run_.con().quiet();
  if (v == Selection::Verdict::kOut && !discard) run_.con().SetQuiet(true);
  if (v == Selection::Verdict::kOut) discard = true;
  const bool way = v == Selection::Verdict::kOnTheWay;
  bool ok = !discard && len >= 0 && SafeComponent(name) && AppendName(name);
  if (ok && !way && !MakeWay(path + nameoff)) {
    UpPath();
    ok = false;
    discard = true;
  }
  if (ok) {
    if (!way) ShowName();
  } else if (!discard) {
    RefuseName(path + nameoff, name);
    ListEntry('x', attr, -1, (std::string(path + nameoff) + name).c_str());
  }

  if (isDir) {
    bool made = false;
    if (ok && way) {
      std::strcat(path, "\\");
      way_.push_back(WayDir{path + nameoff, attr});
      made = true;
    } else if (ok) {
      std::strcat(path, "\\");
      Status("dir");
      made = MakeOutputDir(path + nameoff);
      ListEntry(made ? 'd' : 'e', attr, -1, path + nameoff);
      if (!made) ReportFail();
    }
    const uint16_t n = ReadU16(archive);
    for (uint32_t i = 0; i < n; ++i) SubAny(depth + 1, !made);
    if (ok && way) {
      LeaveWay();
    } else if (made && Restoring()) {
      sys::ApplyAttr(path + nameoff, attr);
    }
  } else {
    sys::StagedFile stage;
    FILE* f = OpenOutput(!ok, stage);
    start = sys::NowMs();
    const int64_t size = Extract(f);
    // Named only now that it is complete, with its attributes; a skipped
    // file is left wholly untouched.
    FinishOutput(stage, attr);
    if (ok) {
      ShowTime();
      ListEntry(outKind_, attr, size, path + nameoff);
    }
  }
  if (ok) UpPath();
  run_.con().SetQuiet(wasQuiet);
}
