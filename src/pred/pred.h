// The block pipeline: class Predator moves file bytes through the block area
// into the transform and back, frames all coded data into streams, and runs
// the fragmentator and the solid modes.
#pragma once
#include <cstdint>
#include <cstdio>

// Bits of Predator::atr; its low byte is stored as a file's flag byte.
constexpr int32_t kAtrOrder = 1;   // copy of st.order when the file was attached
constexpr int32_t kAtrFrag = 2;    // the file goes through the fragmentator
constexpr int32_t PRED_SOLID = 4;  // bytes accumulate across files in the solid stream

// A fragment handler: gets a fragment's first byte and its length.
using FragmentHandler = void (*)(uint8_t*, int32_t);

// Genius mode's fragment record; the first three fields are what a group
// header stores for each fragment.
struct Chain {
  int32_t fid;      // index of the fragment's file in the directory's sorted list
  int32_t len;      // 1 .. block size
  int32_t off;      // offset of the fragment's first byte in its file
  uint8_t sig[16];  // 2-bit shares of the 64 byte classes (byte >> 2)
};
static_assert(sizeof(Chain) == 28, "fragment records are 28 bytes");

// Capacity of the fragment table, which borrows the transform's bucket
// table: 9362 records of 28 bytes fit its 262148 bytes, one being the
// grouping's sentinel.
constexpr int32_t kMaxFragments = 9361;

// A row of the solid name table: the stored full path (smart and direct
// modes) and the bare file name.
struct NameEntry {
  char* full;
  char* base;
};

class Predator {
 public:
  virtual ~Predator() = default;

  uint8_t* mem = nullptr;                // block-buffer allocation: 420 + BS + 1 bytes
  void (*out)(unsigned char) = nullptr;  // byte sink of ExtractBlock
  int32_t got = 0;                       // solid bytes pending at cbin, not yet encoded
  int64_t left = 0;                      // bytes of the current input file not yet read
  int32_t atr = 0;                       // attribute bits, above
  FILE* fin = nullptr;                   // the current input file

  // Run set-up: allocates every buffer of the run for blocks of st.block
  // bytes, initialises the coder's model, binds the coder to f (mode 1
  // compress, 2 extract) and prints the block and memory lines. Any
  // shortage ends the run ("\nNot enough memory!").
  void Prepare(uint8_t mode, FILE* f);
  // End of the run: statistics at level 2, then frees everything.
  void Release();

  // Begins input file f: measures it (into *size when given), decides on the
  // fragmentator, returns atr.
  int32_t Attach(FILE* f, int64_t* size);
  // Compresses fin alone (a self-terminated stream) or, with PRED_SOLID,
  // into the solid stream (fin may then be null: left zero bytes stand in
  // for a file that vanished); closes fin. Returns false when fin could not be
  // read as measured: the stream still holds exactly the bytes recorded
  // (solid: cut or padded with zeros), the caller reports "fail".
  bool Compress();
  // Ends the solid stream: encodes what is pending, the end block, flush.
  void Finish();
  // True when f holds at least 200 bytes and v occurs among the first 200;
  // f is left at its start.
  static bool Sniff(FILE* f, uint8_t v);
  // Cuts the first n bytes at cbin where byte statistics change and hands
  // the fragments to h in order. Not final: returns the last cut (the bytes
  // from there on are the caller's); final: hands over everything.
  static int32_t Dezintegrate(int32_t n, FragmentHandler h, bool final);

  // Decodes one self-terminated stream into f (nullptr: the bytes are
  // decoded and dropped).
  void Extract(FILE* f);
  // Decodes one block of the solid stream or a genius group into out.
  void ExtractBlock();

  // Genius mode: records the fragments of fin (file index fid) and closes it.
  // Returns false when fin could not be read as measured (the fragments
  // still cover exactly the measured size; missing bytes read as zeros).
  bool ChainFile(int32_t fid);
  // Genius mode: writes K, groups the directory's fragments by likeness and
  // encodes every group into arch. dir is the directory's path (ending in a
  // backslash) in a buffer of dirCap bytes; rows is the directory's sorted
  // name table (read before the first group is encoded). dir is unchanged
  // afterwards.
  void EncodeGroups(FILE* arch, char* dir, int dirCap, const NameEntry* rows);

  // Tells the user that the file at path could not be read as measured (its
  // missing bytes were stored as zeros). The container prints the status.
  virtual void ReportReadFailure(const char* path) { (void)path; }

 private:
  void CompressFragments();
  bool CompressSolid();
};
