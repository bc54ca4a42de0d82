// Shared by the container's source files: the record writers of the walk and
// the output state of solid and genius extraction.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clip/clip.h"

// What the walk of AddMask/AddAny writes for each entry: the records of one
// body form. The walk decides what is stored; the writer decides how.
class EntryWriter {
 public:
  explicit EntryWriter(Clip& clip) : c(clip) {}
  virtual ~EntryWriter() = default;

  // An entry whose name cannot be stored (path still names its directory).
  virtual void Unnamed(const sys::DirEntry& e) = 0;
  // An entry whose name is now at the end of path, before anything else.
  virtual void Named(const sys::DirEntry& e) = 0;
  // A directory's record, before its entries; returns what LeaveDir needs.
  virtual int64_t EnterDir(const sys::DirEntry& e) = 0;
  // After the directory's entries, taken of which were listed.
  virtual void LeaveDir(int64_t at, int32_t taken) = 0;
  // After a command-line mask, count top-level entries in all so far.
  virtual void EndMask(int32_t count) = 0;
  // A file left out, after its "deny".
  virtual void Denied() = 0;
  // Whether a file of size bytes can be stored in this form.
  virtual bool Fits(int64_t size) const = 0;
  // Stores the attached file: attribute word atr, measured size bytes.
  virtual void Store(const sys::DirEntry& e, int32_t atr, int64_t size) = 0;

 protected:
  Clip& c;
};

// Non-solid entries: each record in place, each file its own coded stream,
// counts patched once known.
class PlainBody final : public EntryWriter {
 public:
  using EntryWriter::EntryWriter;
  void Unnamed(const sys::DirEntry& e) override;
  void Named(const sys::DirEntry& e) override;
  int64_t EnterDir(const sys::DirEntry& e) override;
  void LeaveDir(int64_t at, int32_t taken) override;
  void EndMask(int32_t count) override;
  void Denied() override;
  bool Fits(int64_t) const override { return true; }
  void Store(const sys::DirEntry& e, int32_t atr, int64_t size) override;
};

// The solid list: the directory structure in place, files as rows of the
// name table, compressed together when the walk is over (FinishSolid).
class SolidList final : public EntryWriter {
 public:
  using EntryWriter::EntryWriter;
  void Unnamed(const sys::DirEntry&) override {}
  void Named(const sys::DirEntry&) override {}
  int64_t EnterDir(const sys::DirEntry& e) override;
  void LeaveDir(int64_t at, int32_t taken) override;
  void EndMask(int32_t) override {}
  void Denied() override {}
  bool Fits(int64_t size) const override;
  void Store(const sys::DirEntry& e, int32_t atr, int64_t size) override;
};

namespace clip {

// Directory nesting deeper than any valid archive can hold (the path has
// room for at most 160 levels) means a damaged archive; the bound keeps the
// recursion's stack small.
constexpr int kMaxNesting = 1024;

// What an extraction into an empty directory would have made so far, for
// testing and listing, which make nothing: they ask it where extraction asks
// the file system, so they skip and fail exactly where extraction would.
// Paths are relative to the extraction directory, components joined by
// backslashes (a trailing one is ignored).
class DryTree {
 public:
  // Something stands at rel (as sys::Exists).
  bool Exists(const std::string& rel) const;
  // As sys::MakeDir: true when a directory stands at rel afterwards.
  bool MakeDir(const std::string& rel);
  // A file made at rel, where nothing stands: false when no directory
  // holds it (the staging of the file would fail).
  bool MakeFile(const std::string& rel);

 private:
  // The entry at path p (no trailing backslash): 0 nothing, 'd' a
  // directory (the extraction directory "" always), 'f' a file.
  char KindOf(const std::string& p) const;
  bool ParentIsDir(const std::string& p) const;
  std::map<std::string, char> kinds_;  // by sys::NameKey of the path
};

// A fragment held in the run's scratch file until the bytes in front of it
// are written.
struct HeldPiece {
  uint64_t off;  // in its file
  uint64_t len;
  uint64_t at;   // in the scratch file
};

// A file of the genius directory being restored: staged under a temporary
// name until all of the directory's groups are decoded, then named. Its
// fragments may come in any group and any order, never overlapping, and
// must tile it from its first byte to its last. The staged file only ever
// grows at its end: a fragment that arrives before the ones in front of it
// is held aside, so no hole is ever written, and a gap found once the
// directory is decoded ends the run before the file is named.
struct GeniusOutput {
  sys::StagedFile stage;  // nothing staged: the file is skipped or refused
  uint8_t attr = 0;
  std::string name;       // as stored; empty when refused
  // A name the extraction refuses, as stored, for the listing.
  std::optional<std::string> refused;
  bool failed = false;    // a fragment could not be written: never named
  char listed = 'f';      // its kind in the listing (Clip::ListEntry)
  std::map<uint64_t, uint64_t> taken;  // its fragments so far, start -> end
  uint64_t written = 0;   // the staged file holds its bytes 0 .. written - 1
  std::vector<HeldPiece> held;
  // x -O: every fragment is held, and the file goes to standard output once
  // the directory is decoded.
  bool toStdout = false;
};

// Output state of solid and genius extraction, served by Clip::PutSolidBytes.
// Set up by SubSolid and ExtractGroups for every stream.
struct OutputState {
  FILE* fcur = nullptr;    // output being written; nullptr drops the bytes
  int64_t remain = 0;      // bytes still owed to fcur
  int32_t ifile = 0;       // index of the current output in the list or group
  // Smart and direct: the current list file, staged, and its attributes.
  sys::StagedFile stage;
  uint8_t attr = 0;
  uint32_t entry = 0;      // genius: the group's next fragment entry
};
// Closes an output; a failed close is a write error.
void CloseOutput(FILE*& f);

}  // namespace clip
