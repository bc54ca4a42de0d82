// The archive container: the run object Clip, which writes the archive's
// header and records while gathering input, and reads them back to restore
// the tree.
#pragma once
#include <cstdint>
#include <cstdio>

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
  static void PutString(FILE* f, const char* s);
  // Reads bytes up to and including the first zero byte into buf (room for
  // cap bytes) or until the end of f. Returns the length, or -1 when the
  // string does not fit in cap - 1 bytes (the rest of it is consumed).
  static int GetString(FILE* f, char* buf, int cap);
  // Removes the last component of path (a trailing backslash belongs to it);
  // never climbs above the extraction directory's ".\".
  void UpPath();
};

// Checked writes to the archive: a failed write ends the run (status -2).
void WriteBytes(FILE* f, const void* p, size_t n);
void WriteU8(FILE* f, uint8_t v);
void WriteU16(FILE* f, uint16_t v);
void WriteU32(FILE* f, uint32_t v);
