// Restoring the tree: opens the archive's body in its form, and serves the
// outputs. Names from the archive are untrusted: one that could climb out,
// or hold a separator where a bare name belongs, is never used as a path.
#include <cctype>
#include <cstring>
#include <string>

#include "clip/clip.h"
#include "clip/clip_internal.h"
#include "driver/driver.h"
#include "sys/compiler.h"

namespace clip {

OutputState g_out;

void CloseOutput(FILE*& f) {
  if (f && std::fclose(f) != 0) FatalWrite();
  f = nullptr;
}

}  // namespace clip

using clip::g_out;

namespace {

// Directory part (with its trailing backslash) of a relative path.
std::string DirOf(const char* rel) {
  const char* cut = std::strrchr(rel, '\\');
  return cut ? std::string(rel, static_cast<size_t>(cut - rel + 1)) : std::string();
}

}  // namespace

// The stored mode: a genius directory's outputs are fragments.
FILE* Clip::OpenNext(int64_t& remain) {
  return st.solid == kSolidGenius ? g_out.active->NextPiece(remain) : g_out.active->NextListFile(remain);
}

// Closes finished outputs and opens the next one that has bytes to receive.
void Clip::AdvanceOutput() {
  while (g_out.remain == 0) {
    clip::CloseOutput(g_out.fcur);
    if (++g_out.ifile >= g_out.active->nnames) return;
    g_out.fcur = OpenNext(g_out.remain);
  }
}

// Byte sink of solid and genius extraction: distributes the restored bytes
// over the outputs by their recorded lengths.
void Clip::PutSolidByte(unsigned char b) {
  // A block that holds more bytes than its outputs promise is damaged.
  if (UNLIKELY(g_out.ifile >= g_out.active->nnames)) FatalDamaged();
  if (g_out.fcur && putc_unlocked(b, g_out.fcur) == EOF) FatalWrite();
  if (--g_out.remain == 0) AdvanceOutput();
}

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
  std::string scratchOut = ".null";
  if (!refused) {
    if (FILE* f = sys::CreateExclusive(target)) return f;
    if (sys::Exists(target)) {
      Status("skip");
    } else {
      ReportFail();
    }
    scratchOut = DirOf(target) + ".null";
  }
  // Never overwrite: the data is decoded into the scratch file so the rest
  // of the archive still reads; when even that fails it is dropped.
  return sys::OpenScratch(scratchOut, false);
}

int32_t Clip::OpenBody() {
  if (st.solid == kSolidNone) {
    count = ReadU16(arch);
    Prepare(2, arch);
    return count;
  }
  if (IsStreamSolid(st.solid)) ReadStructure();
  Prepare(2, arch);
  ConPrint("\n");
  scratch.Open();
  if (st.solid == kSolidGenius) {
    while (Suburb()) {
    }
  } else {
    ExtractSolidStream();
  }
  scratch.Close();
  return 0;
}
