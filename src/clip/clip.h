// The archive container: the run object Clip, which writes the archive's
// header and records while gathering input, and reads them back to restore
// the tree.
#pragma once
#include <cstdint>
#include <cstdio>

#include "driver/driver.h"
#include "pred/archive_io.h"
#include "pred/pred.h"
#include "sys/sys.h"

// Signature at the start of every archive (no terminating zero).
constexpr char kSignature[5] = {'!', 'z', 'e', 'l', 'k'};
constexpr int kHeaderSize = 10;
constexpr int kPathMax = 320;  // path holds at most kPathMax - 1 characters

// Mode flag bits of the header.
constexpr uint8_t kFlagOrder = 0x01;
constexpr uint8_t kFlagFrag = 0x02;
constexpr uint8_t kFlagSolid = 0x04;
constexpr uint8_t kFlagGenius = 0x08;

class Clip : public Predator {
 public:
  uint32_t start = 0;    // clock (ms) when the current file began
  FILE* arch = nullptr;  // the archive
  FILE* list = nullptr;  // ".list" while one is in use
  int32_t count = 0;     // top-level entries added so far (non-solid)
  int64_t countpos = 0;  // archive offset of the stored top-level count
  char path[kPathMax];   // current path: directory part, then the entry's name
  int32_t nameoff = 0;   // leading characters of path that belong to the mask
  sys::FileId archId;    // identity of the archive being written

  // The solid name table. It borrows the transform's index array (4 * block
  // size bytes) from Create until the first block is coded: rows grow up
  // from ntab, names grow down from ntop, each name with its fixed part
  // (solid: the 7-byte file record; genius: the attribute byte) below it.
  NameEntry* ntab = nullptr;
  int32_t nnames = 0;     // rows in use (extraction: outputs of the list or group)
  uint8_t* ntop = nullptr;  // lowest byte of the name data

  // Sets st to its defaults and the current path to ".\".
  Clip();

  // Reads five bytes from f's current position: 0 when they are the
  // signature, 1 when f is null, 2 when f ended before five bytes, 3 otherwise.
  static int CheckSignature(FILE* f);

  // Prepares the archive name for compression: asks before overwriting a
  // file that is not an archive, writes the header.
  void Create(const char* name);
  // Opens the archive name for extraction and reads its header. Returns the
  // number of top-level entries of a non-solid archive, 0 otherwise.
  int32_t Open(const char* name);
  // Ends the run on the archive; does nothing when none is open.
  void Close();

  // Writes s and its terminating zero to f; a failed write is fatal.
  static void PutString(FILE* f, const char* s) { WriteString(f, s); }
  // Reads a zero-terminated string into buf (room for cap bytes); -1 when it
  // does not fit (see ReadString).
  static int GetString(FILE* f, char* buf, int cap) { return ReadString(f, buf, cap); }
  // Removes the last component of path (a trailing backslash belongs to it);
  // never climbs above the extraction directory's ".\".
  void UpPath();

  // ---- Console ----
  // The entry line of the current entry (path after nameoff).
  void ShowName();
  // A bracketed status word for the current entry: "dir", "deny", "skip", "fail".
  void Status(const char* word);
  // Time spent on the current file.
  void ShowTime();
  // "[deny]" for an entry whose name is not taken into path: dir (the part
  // of path after nameoff, or "") followed by name.
  void ShowRefused(const char* dir, const char* name);
  // A name read from the archive that is never used as a path: "[deny]",
  // and the run ends with exit status 1.
  void RefuseName(const char* dir, const char* name) {
    ShowRefused(dir, name);
    NoteFailure();
  }
  void ReportReadFailure(const char* p) override;

  // ---- Gathering (compression) ----
  // Adds everything mask matches.
  void AddMask(const char* mask);
  // Adds one listed entry of the directory path names, with its contents.
  void AddAny(const sys::DirEntry& e);
  // Genius mode: adds the directory path names (entries matching mask),
  // subdirectories first. top: a command-line mask, which writes nothing when
  // it matches nothing.
  void AddFolder(const char* mask, bool top);
  // Ends the compression in solid modes 1 and 2; nothing otherwise.
  void FinishSolid();

  // ---- Restoring (extraction) ----
  // Restores one non-solid entry record with everything below it. depth
  // counts the directories above it; discard drops everything it restores
  // (the parent's name was refused).
  void SubAny(int depth = 0, bool discard = false);
  // Restores the files of a smart or direct archive.
  void SubSolid();
  // Restores one genius directory block; false when the archive ended before it.
  bool Suburb(int depth = 0, bool discard = false);
  // Opens the output for path after nameoff: a new file, or ".null" of its
  // directory when it exists ("skip") or cannot be created ("fail"); nullptr
  // when not even that can be opened (the bytes are then dropped).
  FILE* OpenOutput(bool refused);
  // Next output of the solid list or the genius group; its length into remain.
  FILE* NextListFile(int64_t& remain);
  FILE* NextPiece(int64_t& remain);

 private:
  int32_t OpenBody();
  void PushName(const char* s);
  bool AppendName(const char* name);
};

// Compares two rows by the extension of their bare names (the text after the
// last dot), or whole names when either has none.
int ByExtension(const NameEntry& a, const NameEntry& b);
// Sorts rows with ByExtension. ByExtension is not transitive when names with
// and without a dot mix, so the sort must stay in bounds whatever the
// comparisons answer (a heap sort does).
void SortRows(NameEntry* rows, int32_t n);

// True when name may be used as one component of a restored path: not
// empty, not "." or "..", no separator, no drive letter.
bool SafeComponent(const char* name);
// True when every component of a relative path (backslash-separated) is
// safe and it does not start with a separator.
bool SafeRelativePath(const char* rel);
