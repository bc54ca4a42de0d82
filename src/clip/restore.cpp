// Restoring the tree: reads the archive's body and recreates every stored
// directory and file below the current directory. Names from the archive
// are untrusted: one that could climb out, or hold a separator where a bare
// name belongs, is never used as a path.
#include <cctype>
#include <cstring>
#include <string>

#include "clip/clip.h"
#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "driver/driver.h"
#include "sys/compiler.h"

namespace {

// Directory nesting deeper than any valid archive can hold (the path has
// room for at most 160 levels) means a damaged archive; the bound keeps the
// recursion's stack small.
constexpr int kMaxNesting = 1024;

// Bytes of one name slot in ".list" during genius extraction: the attribute
// byte and a zero-terminated name as long as the path can hold.
constexpr long kSlot = 1 + kPathMax;

// How an output was opened.
enum class Output { kNew, kSkip, kFail, kRefused };

// Output state of solid and genius extraction, served by PutSolidByte. Set
// up by SubSolid and Suburb for every stream; one per run.
struct OutputState {
  Clip* active = nullptr;  // the run object whose outputs these are
  FILE* fcur = nullptr;    // output being written; nullptr drops the bytes
  int64_t remain = 0;      // bytes still owed to fcur
  int32_t ifile = 0;       // index of the current output in the list or group
  int64_t recpos = 0;      // genius: archive position of the next fragment entry
  int32_t dirFiles = 0;    // genius: file count F of the current directory
};
OutputState g_out;

void CloseOutput(FILE*& f) {
  if (f && std::fclose(f) != 0) FatalWrite();
  f = nullptr;
}

// The stored mode: a genius directory's outputs are fragments.
FILE* OpenNext(int64_t& remain) {
  return st.solid == 3 ? g_out.active->NextPiece(remain) : g_out.active->NextListFile(remain);
}

// Closes finished outputs and opens the next one that has bytes to receive.
void AdvanceOutput() {
  while (g_out.remain == 0) {
    CloseOutput(g_out.fcur);
    if (++g_out.ifile >= g_out.active->nnames) return;
    g_out.fcur = OpenNext(g_out.remain);
  }
}

// Byte sink of solid and genius extraction: distributes the restored bytes
// over the outputs by their recorded lengths.
void PutSolidByte(unsigned char b) {
  // A block that holds more bytes than its outputs promise is damaged.
  if (UNLIKELY(g_out.ifile >= g_out.active->nnames)) FatalDamaged();
  if (g_out.fcur && putc_unlocked(b, g_out.fcur) == EOF) FatalWrite();
  if (--g_out.remain == 0) AdvanceOutput();
}

// Directory part (with its trailing backslash) of a relative path.
std::string DirOf(const char* rel) {
  const char* cut = std::strrchr(rel, '\\');
  return cut ? std::string(rel, static_cast<size_t>(cut - rel + 1)) : std::string();
}

}  // namespace

bool SafeComponent(const char* name) {
  if (!name[0] || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  if (std::strpbrk(name, "\\/")) return false;
  if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
  return true;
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

FILE* Clip::OpenOutput(bool refused) {
  const char* target = path + nameoff;
  std::string scratch = ".null";
  if (!refused) {
    if (FILE* f = sys::CreateExclusive(target)) return f;
    if (sys::Exists(target)) {
      Status("skip");
    } else {
      Status("fail");
      NoteFailure();
    }
    scratch = DirOf(target) + ".null";
  }
  // Never overwrite: the data is decoded into the scratch file so the rest
  // of the archive still reads; when even that fails it is dropped.
  return sys::OpenScratch(scratch, false);
}

int32_t Clip::OpenBody() {
  if (st.solid == 0) {
    count = ReadU16(arch);
  } else if (st.solid == 1) {
    // The structure: "/name" enters a directory, "/.." leaves it, "/." ends.
    // Directories under a refused name are not created (skipped counts them).
    int skipped = 0;
    char s[kPathMax + 1];
    for (;;) {
      const int len = GetString(arch, s, sizeof s);
      if (std::feof(arch)) FatalDamaged();
      if (std::strcmp(s, "/.") == 0) break;
      if (std::strcmp(s, "/..") == 0) {
        if (skipped > 0) {
          --skipped;
        } else {
          UpPath();
        }
        continue;
      }
      const bool ok = skipped == 0 && len > 0 && s[0] == '/' && SafeComponent(s + 1) && AppendName(s + 1);
      if (!ok) {
        if (skipped == 0) RefuseName(path + nameoff, len > 0 ? s + 1 : s);
        ++skipped;
        continue;
      }
      std::strcat(path, "\\");
      if (!sys::MakeDir(path + nameoff)) {
        Status("fail");
        NoteFailure();
      }
    }
    std::strcpy(path, ".\\");
    nnames = static_cast<int32_t>(ReadU32(arch));
    if (nnames < 0) FatalDamaged();
    g_progress.total = ReadU32(arch);
  }
  Prepare(2, arch);
  if (st.solid == 0) return count;

  ConPrint("\n");
  list = sys::OpenTemp(".list");
  if (!list) FatalWrite();
  if (st.solid == 3) {
    while (Suburb()) {
    }
  } else {
    Extract(list);
    if (std::fflush(list) != 0) FatalWrite();
    std::rewind(list);
    CoderStart();
    CoderLoad();
    g_progress.done = 0;
    atr = PRED_SOLID;
    SubSolid();
  }
  std::fclose(list);
  list = nullptr;
  sys::Remove(".list");
  return 0;
}

void Clip::SubAny(int depth, bool discard) {
  if (depth > kMaxNesting) FatalDamaged();
  // The counts promise this record: an archive that ends here is damaged.
  const uint8_t attr = ReadU8(arch);
  const uint8_t kind = ReadU8(arch);
  if (kind & 0x80) return;
  char name[kPathMax];
  const int len = GetString(arch, name, sizeof name);
  if (std::feof(arch)) FatalDamaged();
  const bool ok = !discard && len >= 0 && SafeComponent(name) && AppendName(name);
  if (ok) {
    ShowName();
  } else if (!discard) {
    RefuseName(path + nameoff, name);
  }

  if (attr & sys::kAttrDir) {
    bool made = false;
    if (ok) {
      std::strcat(path, "\\");
      Status("dir");
      made = sys::MakeDir(path + nameoff);
      if (!made) {
        Status("fail");
        NoteFailure();
      }
    }
    const uint16_t c = ReadU16(arch);
    for (uint32_t i = 0; i < c; ++i) SubAny(depth + 1, !made);
    if (made) sys::ApplyAttr(path + nameoff, attr);
  } else {
    FILE* f = OpenOutput(!ok);
    start = sys::NowMs();
    Extract(f);
    if (f && std::fclose(f) != 0) FatalWrite();
    if (ok) {
      ShowTime();
      sys::ApplyAttr(path + nameoff, attr);
    }
  }
  if (ok) UpPath();
}

void Clip::SubSolid() {
  g_out = OutputState{};
  g_out.active = this;
  out = PutSolidByte;
  if (nnames == 0) return;
  g_out.fcur = OpenNext(g_out.remain);
  AdvanceOutput();
  while (g_out.ifile < nnames) ExtractBlock();
  CloseOutput(g_out.fcur);
}

FILE* Clip::NextListFile(int64_t& remain) {
  const uint8_t attr = ReadU8(list);
  (void)ReadU8(list);  // the flags byte is not needed for decoding
  const uint8_t plen = ReadU8(list);
  remain = ReadU32(list);
  const int len = GetString(list, path, kPathMax);
  if (std::feof(list)) FatalDamaged();
  nameoff = plen;
  const bool refused = len < 0 || plen > len || !SafeRelativePath(path + plen);
  ShowFileName(path);
  if (refused) {
    RefuseName("", len >= 0 && plen <= len ? path + plen : path);
    nameoff = 0;
  }
  FILE* f = OpenOutput(refused);
  // The stored attributes apply at once (the open stream can still write);
  // a skipped file gets them too.
  if (!refused && sys::Exists(path + nameoff)) sys::ApplyAttr(path + nameoff, attr);
  return f;
}

bool Clip::Suburb(int depth, bool discard) {
  if (depth > kMaxNesting) FatalDamaged();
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
    if (std::strcmp(name, ".") == 0) break;
    // Every record before the end marker is a directory.
    if (!(attr & sys::kAttrDir)) FatalDamaged();
    const bool ok = !discard && len >= 0 && SafeComponent(name) && AppendName(name);
    bool made = false;
    if (ok) {
      made = sys::MakeDir(path + nameoff);
      if (made) {
        sys::ApplyAttr(path + nameoff, attr);
      } else {
        Status("fail");
        NoteFailure();
      }
      std::strcat(path, "\\");
    } else if (!discard) {
      RefuseName(path + nameoff, name);
    }
    Suburb(depth + 1, !made);
    if (ok) UpPath();
  }

  const uint16_t files = ReadU16(arch);
  if (files == 0) return true;
  const std::string dir = path + nameoff;
  if (!discard) {
    FILE* scratch = sys::OpenScratch(dir + ".null", true);
    if (scratch) std::fclose(scratch);
  }
  for (int32_t i = 0; i < files; ++i) {
    const uint8_t attr = ReadU8(arch);
    const int len = GetString(arch, name, sizeof name);
    if (std::feof(arch)) FatalDamaged();
    const char* slot = ".null";
    if (!discard && len >= 0 && SafeComponent(name) && AppendName(name)) {
      if (FILE* f = sys::CreateExclusive(path + nameoff)) {
        if (std::fclose(f) != 0) FatalWrite();
        slot = name;
      } else if (!sys::Exists(path + nameoff)) {
        Status("fail");  // an existing file is left alone silently
        NoteFailure();
      }
      UpPath();
    } else if (!discard) {
      RefuseName(path + nameoff, name);
    }
    std::fseek(list, kSlot * i, SEEK_SET);
    WriteU8(list, attr);
    PutString(list, slot);
  }
  if (std::fflush(list) != 0) FatalWrite();

  const uint32_t frags = ReadU32(arch);
  for (uint32_t handled = 0; handled < frags;) {
    const uint32_t k = ReadU32(arch);
    if (k == 0 || k > frags - handled) FatalDamaged();
    nnames = static_cast<int32_t>(k);
    g_out = OutputState{};
    g_out.active = this;
    g_out.dirFiles = files;
    g_out.recpos = std::ftell(arch);
    if (std::fseek(arch, 12l * static_cast<long>(k), SEEK_CUR) != 0) FatalDamaged();
    CoderStart();
    CoderLoad();
    g_out.fcur = OpenNext(g_out.remain);
    AdvanceOutput();
    out = PutSolidByte;
    ExtractBlock();
    // A group whose entries promise more bytes than its block held.
    if (g_out.ifile != nnames) FatalDamaged();
    handled += k;
  }

  for (int32_t i = 0; i < files; ++i) {
    std::fseek(list, kSlot * i, SEEK_SET);
    const uint8_t attr = ReadU8(list);
    GetString(list, name, sizeof name);
    if (std::strcmp(name, ".null") != 0) sys::ApplyAttr(dir + name, attr);
  }
  return true;
}

FILE* Clip::NextPiece(int64_t& remain) {
  const long back = std::ftell(arch);
  std::fseek(arch, g_out.recpos, SEEK_SET);
  const uint32_t fid = ReadU32(arch);
  const uint32_t len = ReadU32(arch);
  const uint32_t off = ReadU32(arch);
  g_out.recpos += 12;
  std::fseek(arch, back, SEEK_SET);
  if (fid >= static_cast<uint32_t>(g_out.dirFiles) || len > static_cast<uint32_t>(st.block)) FatalDamaged();

  char name[kPathMax];
  std::fseek(list, kSlot * static_cast<long>(fid), SEEK_SET);
  (void)ReadU8(list);
  GetString(list, name, sizeof name);
  remain = len;
  const std::string target = std::string(path + nameoff) + name;
  FILE* f = sys::OpenUpdate(target);
  ShowFileName(target.c_str());
  if (f && std::fseek(f, static_cast<long>(off), SEEK_SET) != 0) CloseOutput(f);
  return f;
}
