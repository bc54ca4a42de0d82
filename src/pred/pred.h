// The block pipeline: class Predator moves file bytes through the block area
// into the transform and back, frames all coded data into streams, and runs
// the fragmentator and the solid modes. It owns the run's coded stream (the
// coder's model and its binding to the archive) and its temporary storage.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "driver/driver.h"
#include "format/archive_stream.h"
#include "format/records.h"
#include "format/scratch.h"
#include "driver/function_ref.h"

// Bits of the pipeline's attribute word; its low byte is stored as a file's
// flag byte.
constexpr int32_t kAtrOrder = 1;   // copy of the order setting when the file was attached
constexpr int32_t kAtrFrag = 2;    // the file goes through the fragmentator
constexpr int32_t PRED_SOLID = 4;  // bytes accumulate across files in the solid stream

// A fragment handler: gets a fragment's first byte and its length.
using FragmentHandler = FunctionRef<void(uint8_t*, int32_t)>;
// A byte sink: gets the restored bytes in order, one span at a time (the
// same type as the transform's BlockSink).
using ByteSink = FunctionRef<void(const uint8_t* bytes, size_t n)>;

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
// grouping's sentinel. No directory of a valid archive has more fragments,
// so no group has more entries either.
constexpr int32_t kMaxFragments = 9361;

// A row of the solid name table: the stored full path (smart and direct
// modes) and the bare file name.
struct NameEntry {
  char* full;
  char* base;
};

namespace pred {
struct PipelineState;
}

// Which way a run goes.
enum class Direction {
  kCompress,
  kExtract,
};

class Predator {
 public:
  // The pipeline of the run run: it reads run's settings, reports to its
  // console and counts its progress. run must outlive it.
  explicit Predator(RunContext& run);
  virtual ~Predator();
  Predator(const Predator&) = delete;
  Predator& operator=(const Predator&) = delete;

  // Run set-up: allocates every buffer of the run for blocks of the
  // settings' block size, initialises the coder's model, binds the coder to
  // the archive stream for direction dir (the stream stays the caller's and
  // is bound by it for that direction) and prints the block and memory
  // lines. Any shortage ends the run ("\nNot enough memory!").
  void Prepare(Direction dir, ArchiveStream& archive);
  // End of the run: statistics at level 2, then frees everything. Safe after
  // an error left storage out on loan.
  void Release();

  // ---- Compression ----------------------------------------------------------
  // Begins input file f: measures it (into *size when given), decides on the
  // fragmentator, returns the attribute word (its low byte is the file's
  // flag byte). The pipeline holds f until Detach, Compress or ChainFile.
  int32_t Attach(FILE* f, int64_t* size);
  // Closes the attached file without compressing it (nothing when none is).
  void Detach();
  // Compresses the attached file alone as a self-terminated stream and
  // closes it: its bytes up to its measured size, or as far as it can be
  // read when it ends earlier. Returns false when it did not hold that size
  // any more (shorter, or longer and cut; the caller reports "fail").
  bool Compress();
  // Compresses the solid file list as a self-terminated stream: list is read
  // from where it stands to its end. It stays the caller's, open.
  void CompressList(FILE* list);
  // Opens the solid stream, which AppendSolidFile fills and Finish ends.
  void BeginSolidStream();
  // Appends file f to the solid stream with exactly the size the list
  // recorded for it (cut, or padded with zeros when f changed since; null f
  // stands for a file that vanished: all zeros), then closes f. Returns false
  // when f did not hold exactly recorded bytes.
  bool AppendSolidFile(FILE* f, uint32_t recorded);
  // Ends the solid stream: encodes what is pending, the end block, flush.
  void Finish();
  // True when f holds at least 200 bytes and v occurs among the first 200;
  // f is left at its start.
  static bool Sniff(FILE* f, uint8_t v);

  // ---- The solid name table --------------------------------------------------
  // Storage for the container's name table while no block is coded (the
  // transform's index area, 4 bytes per byte of a block, 16-byte aligned). It must be
  // returned before the first block is coded.
  std::span<std::byte> LendNameArea();
  void ReturnNameArea();

  // ---- Genius compression -----------------------------------------------------
  // Records the fragments of the attached file (file index fid) and closes
  // it. Returns false when it could not be read as measured (the fragments
  // still cover exactly the measured size; missing bytes read as zeros).
  bool ChainFile(int32_t fid);
  // Writes K (the directory's fragment count) to arch, groups the
  // directory's fragments by likeness and writes the groups to the run's
  // scratch file; rows is the directory's sorted name table, not used
  // afterwards.
  void GroupFragments(FILE* arch, const NameEntry* rows);
  // Encodes every group GroupFragments wrote into arch: its header, then its
  // fragments read back from their files as one block. dir is the
  // directory's path (ending in a backslash) in a buffer of dirCap bytes;
  // it is unchanged afterwards.
  void EncodeGroups(FILE* arch, char* dir, int dirCap);

  // ---- Extraction --------------------------------------------------------------
  // Starts decoding the coded stream that begins at the archive's position.
  void OpenCodedStream();
  // Decodes one self-terminated stream into f (nullptr: the bytes are
  // decoded and dropped). Returns how many bytes it held.
  int64_t Extract(FILE* f);
  // Decodes one block of the open solid stream or genius group into sink.
  void ExtractBlock(ByteSink sink);
  // Genius: reads the k fragment entries that head a group from the
  // archive, before its coded stream is opened. More than any valid
  // directory holds is a damaged archive.
  void ReadGroupEntries(ArchiveStream& archive, uint32_t k);
  // Entry i (< k) of the group read last.
  FragmentEntry GroupEntry(uint32_t i) const;
  // The group's block is decoded: its entries are no longer needed.
  void EndGroup();

  // Tells the user that the file at path could not be read as measured (its
  // missing bytes were stored as zeros). The container prints the status.
  virtual void ReportReadFailure(const char* path) { (void)path; }
  // Opens an input by the path the walk gave it, for reading (again): the
  // solid and genius forms read their files after the walk. The container
  // answers for inputs that have no path of their own (standard input).
  virtual FILE* OpenSource(const char* path);

  // Bytes of the solid stream waiting in the block area.
  int32_t pending() const { return got_; }
  // Those bytes themselves.
  std::span<const uint8_t> PendingBytes() const;

 protected:
  RunContext& run_;
  // The run's temporary storage: the solid list, the genius group file and
  // the genius name slots.
  ScratchFile scratch;

 private:
  bool CompressStream(FILE* in, int64_t size);
  bool CompressFragments(FILE* in, int64_t size);
  bool CompressSolid();

  // The buffers, the worker and the genius tables of this pipeline.
  std::unique_ptr<pred::PipelineState> pipe_;
  uint8_t* mem_ = nullptr;  // block-buffer allocation: 420 + BS + 1 bytes
  int32_t got_ = 0;         // solid bytes pending at cbin, not yet encoded
  int64_t left_ = 0;        // bytes of the attached file not yet read
  int32_t atr_ = 0;         // attribute bits, above
  FILE* fin_ = nullptr;     // the attached input file
};
