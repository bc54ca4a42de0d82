// Gathering input: walks what the masks match and writes the archive's body
// in the form of the solid mode in force.
#include <cstring>
#include <string>
#include <vector>

#include "clip/clip.h"
#include "coder/coder.h"
#include "dravik3/dravik3.h"
#include "driver/driver.h"
#include "sys/compiler.h"

namespace {

// The stored counts are 16 bits.
constexpr int32_t kMaxEntries = 65535;
// Sizes the solid list and the fragment records store are 32 bits.
constexpr int64_t kMaxSolidFile = 0xFFFFFFFFll;
// Bytes below each solid name: attribute, flags, plen, size.
constexpr int kFileRecord = 7;

const char* BaseName(const char* p) {
  const char* b = std::strrchr(p, '\\');
  return b ? b + 1 : p;
}

}  // namespace

int ByExtension(const NameEntry& a, const NameEntry& b) {
  const char* x = a.base;
  const char* y = b.base;
  const char* dx = std::strrchr(x, '.');
  const char* dy = std::strrchr(y, '.');
  if (dx && dy) {
    x = dx + 1;
    y = dy + 1;
  }
  return std::strcmp(x, y);  // strcmp compares bytes as unsigned characters
}

void SortRows(NameEntry* rows, int32_t n) {
  // Heap sort: every index it touches is bounded by n, whatever the
  // comparison answers.
  auto sift = [rows](int32_t i, int32_t end) {
    for (;;) {
      int32_t c = 2 * i + 1;
      if (c >= end) return;
      if (c + 1 < end && ByExtension(rows[c], rows[c + 1]) < 0) ++c;
      if (ByExtension(rows[i], rows[c]) >= 0) return;
      std::swap(rows[i], rows[c]);
      i = c;
    }
  };
  for (int32_t i = n / 2 - 1; i >= 0; --i) sift(i, n);
  for (int32_t end = n - 1; end > 0; --end) {
    std::swap(rows[0], rows[end]);
    sift(0, end);
  }
}

bool Clip::AppendName(const char* name) {
  const size_t have = std::strlen(path);
  const size_t add = std::strlen(name);
  // A name holding the archive's separator cannot be stored faithfully; room
  // is kept for a trailing backslash.
  if (std::strchr(name, '\\') || have + add + 2 > kPathMax) return false;
  std::memcpy(path + have, name, add + 1);
  return true;
}

void Clip::PushName(const char* s) {
  const size_t len = std::strlen(s) + 1;
  uint8_t* const area = reinterpret_cast<uint8_t*>(sa);
  // Byte offsets within the area, so nothing points outside it even when it
  // is full.
  const int64_t top = (ntop - area) - static_cast<int64_t>(len);
  const int64_t rowsEnd = static_cast<int64_t>(sizeof(NameEntry)) * (nnames + 1);
  if (top - kFileRecord < rowsEnd) Fatal("\nBlock too small for solid mode!", kExitSolidFull);
  ntop = area + top;
  std::memcpy(ntop, s, len);
}

void Clip::AddMask(const char* maskArg) {
  std::string mask = maskArg;
  for (char& c : mask) {
    if (c == '/') c = '\\';
  }
  const size_t cut = mask.find_last_of('\\');
  const std::string dir = cut == std::string::npos ? ".\\" : mask.substr(0, cut + 1);
  const std::string rest = cut == std::string::npos ? mask : mask.substr(cut + 1);
  if (dir.size() + 2 > kPathMax) {
    ConPrint("\nPath too long: %s", maskArg);
    NoteFailure();
    return;
  }
  std::memcpy(path, dir.c_str(), dir.size() + 1);
  nameoff = static_cast<int32_t>(dir.size());

  if (st.solid == 3) {
    AddFolder(rest.c_str(), true);
    return;
  }
  std::vector<sys::DirEntry> entries;
  if (!sys::ListDir(path + rest, entries) || entries.empty()) return;
  for (const sys::DirEntry& e : entries) {
    if (count >= kMaxEntries) break;
    ++count;
    AddAny(e);
    if (count == kMaxEntries) {
      ConPrint("\nToo many files in a folder!");
      break;
    }
  }
  if (st.solid == 0) {
    const long end = std::ftell(arch);
    std::fseek(arch, countpos, SEEK_SET);
    WriteU16(arch, static_cast<uint16_t>(count));
    std::fseek(arch, end, SEEK_SET);
  }
}

void Clip::AddAny(const sys::DirEntry& e) {
  const bool named = AppendName(e.name.c_str());
  if (!named) {
    // path still names the parent: show the refused name on its own.
    if (st.solid == 0) {
      WriteU8(arch, e.attr);
      WriteU8(arch, 0x80);
    }
    ShowRefused(path + nameoff, e.name.c_str());
    NoteFailure();
    return;
  }
  if (st.solid == 0) {
    WriteU8(arch, e.attr);
    ShowName();
  }

  if ((e.attr & sys::kAttrDir) && !e.excluded) {
    WriteU8(arch, '/');
    PutString(arch, e.name.c_str());
    long cpos = 0;
    if (st.solid == 0) {
      Status("dir");
      cpos = std::ftell(arch);
      WriteU16(arch, 0);
    }
    std::strcat(path, "\\");
    std::vector<sys::DirEntry> entries;
    int32_t taken = 0;
    if (sys::ListDir(std::string(path) + "*", entries)) {
      for (const sys::DirEntry& sub : entries) {
        if (taken == kMaxEntries) {
          ConPrint("\nToo many files in a folder!");
          break;
        }
        AddAny(sub);
        ++taken;
      }
    } else {
      // Stored as empty: what it holds is lost, which the run reports.
      Status("fail");
      NoteFailure();
    }
    if (st.solid == 0) {
      const long end = std::ftell(arch);
      std::fseek(arch, cpos, SEEK_SET);
      WriteU16(arch, static_cast<uint16_t>(taken));
      std::fseek(arch, end, SEEK_SET);
    } else {
      PutString(arch, "/..");
    }
    UpPath();
    return;
  }

  // A file. Deliberate exclusions (an archive of this program, the archive
  // being written, a link to a directory, a device) are not failures.
  start = sys::NowMs();
  FILE* f = e.excluded ? nullptr : sys::OpenRead(path);
  bool refused = !f;
  bool failure = !f && !e.excluded;
  int64_t size = 0;
  if (f && (CheckSignature(f) == 0 || sys::IdOf(f) == archId)) refused = true;
  if (!refused) {
    atr = Attach(f, &size);
    if (st.solid != 0 && (size > kMaxSolidFile || nameoff > 255)) {
      refused = failure = true;  // the list stores 32-bit sizes and a one-byte plen
    }
  }
  if (refused) {
    Status("deny");
    if (st.solid == 0) WriteU8(arch, 0x80);
    if (f) std::fclose(f);
    fin = nullptr;
    if (failure) NoteFailure();
    UpPath();
    return;
  }
  g_progress.total += static_cast<uint32_t>(size);
  if (atr & kAtrFrag) ConPrint("f");
  if (st.solid != 0) {
    std::fclose(f);
    fin = nullptr;
    PushName(path);
    NameEntry& row = ntab[nnames++];
    row.full = reinterpret_cast<char*>(ntop);
    row.base = const_cast<char*>(BaseName(row.full));
    ntop -= kFileRecord;
    ntop[0] = e.attr;
    ntop[1] = static_cast<uint8_t>(atr);
    ntop[2] = static_cast<uint8_t>(nameoff);
    StoreLE32(ntop + 3, static_cast<uint32_t>(size));
  } else {
    WriteU8(arch, static_cast<uint8_t>(atr));
    PutString(arch, e.name.c_str());
    const bool ok = Compress();
    ShowTime();
    if (!ok) {
      Status("fail");
      NoteFailure();
    }
  }
  UpPath();
}

void Clip::FinishSolid() {
  if (st.solid != 1 && st.solid != 2) return;
  PutString(arch, "/.");
  if (st.info >= 2) {
    ConPrint("\nFiles: %d, Total size: %dMb", nnames, static_cast<int>(g_progress.total / 1048576u));
  }
  WriteU32(arch, static_cast<uint32_t>(nnames));
  WriteU32(arch, g_progress.total);
  SortRows(ntab, nnames);

  // The list goes to disk before anything is coded: coding overwrites the
  // name table.
  list = std::fopen(".list", "w+b");
  if (!list) FatalWrite();
  for (int32_t i = 0; i < nnames; ++i) {
    WriteBytes(list, ntab[i].full - kFileRecord, kFileRecord);
    PutString(list, ntab[i].full);
  }
  if (std::fflush(list) != 0) FatalWrite();
  std::rewind(list);
  fin = list;
  atr = 0;
  (void)Compress();
  list = nullptr;

  CoderStart();
  list = std::fopen(".list", "rb");
  if (!list) FatalWrite();
  g_progress.done = 0;
  for (int32_t i = 0; i < nnames; ++i) {
    uint8_t rec[kFileRecord];
    if (std::fread(rec, 1, kFileRecord, list) != kFileRecord) FatalWrite();
    GetString(list, path, kPathMax);
    nameoff = rec[2];
    FILE* f = sys::OpenRead(path);
    // The list recorded the size measured during the scan: exactly that
    // many bytes go into the stream, whatever the file holds now.
    int64_t now = -1;
    if (f) {
      Attach(f, &now);
    } else {
      fin = nullptr;
      atr = st.order ? kAtrOrder : 0;
    }
    const int64_t recorded = LoadLE32(rec + 3);
    left = recorded;
    ShowFileName(path);
    atr |= PRED_SOLID;
    if (!Compress() || now != recorded) {
      Status("fail");
      NoteFailure();
    }
  }
  std::fclose(list);
  list = nullptr;
  Finish();
}

void Clip::AddFolder(const char* mask, bool top) {
  std::vector<sys::DirEntry> entries;
  const bool listed = sys::ListDir(std::string(path) + mask, entries);
  if (top && (!listed || entries.empty())) return;
  if (!listed) {
    // A subdirectory that cannot be listed gets an empty block; what it
    // holds is lost, which the run reports.
    Status("fail");
    NoteFailure();
  }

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

  ShowFileName("\\:thinking...");
  nnames = 0;
  ntop = reinterpret_cast<uint8_t*>(sa) + 4 * static_cast<int64_t>(st.block);
  for (const sys::DirEntry& e : entries) {
    if (e.attr & sys::kAttrDir) continue;
    if (nnames == kMaxEntries) {
      ConPrint("\nToo many files in a folder!");
      break;
    }
    bool refused = e.excluded || !AppendName(e.name.c_str());
    bool failure = !e.excluded && refused;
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
    NameEntry& row = ntab[nnames++];
    row.full = row.base = reinterpret_cast<char*>(ntop);
    *--ntop = e.attr;
  }

  WriteU8(arch, sys::kAttrDir);
  PutString(arch, ".");
  WriteU16(arch, static_cast<uint16_t>(nnames));
  if (nnames == 0) return;
  SortRows(ntab, nnames);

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
      if (f) std::fclose(f);
      fin = nullptr;
      UpPath();
      continue;
    }
    if (size == 0) {
      std::fclose(f);
      fin = nullptr;
      UpPath();
      continue;
    }
    g_progress.total += static_cast<uint32_t>(size);
    start = sys::NowMs();
    const bool ok = ChainFile(i);
    if (!ok) {
      Status("fail");
      NoteFailure();
    }
    UpPath();
  }
  EncodeGroups(arch, path, kPathMax, ntab);
}
