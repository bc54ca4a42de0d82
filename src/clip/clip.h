// The archive container: the run object Clip, which writes the archive's
// header and records while gathering input, and reads them back to restore
// the tree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "clip/selection.h"
#include "driver/driver.h"
#include "format/archive_io.h"
#include "format/records.h"
#include "pred/pred.h"
#include "sys/sys.h"

constexpr int kPathMax = 320;  // path holds at most kPathMax - 1 characters

class EntryWriter;
namespace clip {
struct GeniusOutput;
struct OutputState;
class DryTree;
}

// What an extraction does with what it decodes: restores it (x), only
// checks that it decodes (t), or lists the entries (l). The last two read
// the whole archive exactly as a restoration does and touch nothing on disk.
enum class Pass {
  kRestore,
  kTest,
  kList,
  // x -O: the chosen files' bytes go to standard output in the archive's
  // order (a genius directory's once all its groups are decoded); nothing
  // is made on disk.
  kStdout,
};

// Holds the run's shared context ahead of the pipeline, which refers to it.
struct ClipRun {
  RunContext ctx;
};

class Clip : private ClipRun, public Predator {
 public:
  uint32_t start = 0;    // clock (ms) when the current file began
  FILE* arch = nullptr;  // the archive
  // The archive as the run reads it (extraction), or as the coder writes
  // it (compression; the container's own fields go to arch, in order with
  // the coder's bytes, which pass straight through).
  ArchiveStream archive;
  int32_t count = 0;     // top-level entries added so far (non-solid)
  int64_t countpos = 0;  // archive offset of the stored top-level count
  char path[kPathMax];   // current path: directory part, then the entry's name
  int32_t nameoff = 0;   // leading characters of path that belong to the mask
  sys::FileId archId;    // identity of the archive being written
  // Compression: the archive is staged beside its final name and named
  // when complete (Close). What stood at the final name (an older archive,
  // replaced then) is the archive too for the walk, and so is the final
  // name itself in its directory: the walk meets the run's archive where a
  // rewrite in place would have shown it.
  sys::StagedFile archStage;
  sys::FileId oldArchId;  // the file at the final name when the run began
  sys::FileId archDirId;  // the directory of the final name
  std::string archBase;   // the final name's last component
  // Names stored at the extraction directory's level so far: a second entry
  // of one name would be restored over by the first.
  std::set<std::string> topNames;
  Pass pass = Pass::kRestore;  // set before Open; what extraction does
  // Set before Create when a mask is "-": standard input carries an entry's
  // bytes, so no question can be answered from it.
  bool stdinIsData = false;
  // The entries x, l and t act on; filled before Open (no mask: all).
  Selection chosen;

  // The solid name table, in storage the pipeline lends while no block is
  // coded (from Create until the list is written in smart and direct modes;
  // per directory until its groups are written in genius mode): rows grow up
  // from ntab, names grow down from ntop, each name with its fixed part
  // (solid: the 7-byte file record; genius: the attribute byte) below it.
  std::span<std::byte> nameArea;  // empty while not lent
  NameEntry* ntab = nullptr;
  int32_t nnames = 0;       // rows in use (extraction: outputs of the list or group)
  uint8_t* ntop = nullptr;  // lowest byte of the name data

  // A run with the default settings and the current path ".\", reporting
  // to console (nothing is printed without one; it must outlive the run).
  explicit Clip(Console* console = nullptr);
  ~Clip() override;

  // The run's settings: set before Create (compression); read from the
  // archive's header by Open (extraction).
  Settings& settings() { return ctx.settings; }
  // True when an entry was not stored or restored faithfully: the run
  // ends with kExitFailed.
  bool failed() const { return ctx.failed(); }

  // What the five bytes at f's current position are.
  enum class Signature {
    kArchive,  // the signature
    kNoFile,   // f is null
    kShort,    // f ended before five bytes
    kOther,
  };
  static Signature CheckSignature(FILE* f);

  // Prepares the archive name for compression: asks before overwriting a
  // file that is not an archive, writes the header. The name "-" is
  // standard output, which must not be a terminal.
  void Create(const char* name);
  // Opens the archive name for extraction and reads its header (a null name,
  // none given, cannot be opened). Returns the number of top-level entries
  // of a non-solid archive, 0 otherwise. The name "-" is standard input,
  // which must not be a terminal.
  int32_t Open(const char* name);
  // Ends the run on the archive; does nothing when none is open.
  void Close();
  // After the run ended with an error: stops the pipeline's worker, frees
  // the run's buffers and forgets the archive and the scratch file without
  // touching them (they are the caller's to close; one that closes them
  // first runs on one thread, since a worker may read the archive until it
  // is stopped here).
  void Abandon();

  // Writes s and its terminating zero to f; a failed write is fatal.
  static void PutString(FILE* f, const char* s) { WriteString(f, s); }
  // Reads a zero-terminated string into buf (room for cap bytes); -1 when it
  // does not fit (see ReadString).
  static int GetString(ArchiveStream& s, char* buf, int cap) { return ReadString(s, buf, cap); }
  static int GetString(FILE* f, char* buf, int cap) { return ReadString(f, buf, cap); }
  // Removes the last component of path (a trailing backslash belongs to it);
  // never climbs above the extraction directory's ".\".
  void UpPath();

  // ---- Console ----
  // The entry line of the current entry (path after nameoff).
  void ShowName();
  // A bracketed status word for the current entry: "dir", "deny", "skip", "fail".
  void Status(const char* word);
  // "fail" for the current entry, and the run ends with exit status 1; why,
  // when known, goes to standard error with the entry's path.
  void ReportFail(const char* why = nullptr);
  // path as the user names it: the system's separators, without a leading
  // "./".
  std::string ShownPath() const;
  // The status line for the file at path, with the percentage.
  void ShowFileName(const char* p) {
    run_.con().ShowFileName(p, run_.settings.solid == SolidMode::kGenius, run_.progress);
  }
  // Time spent on the current file.
  void ShowTime();
  // "[deny]" (or word) for an entry whose name is not taken into path: dir
  // (the part of path after nameoff, or "") followed by name. Names are
  // shown with control bytes escaped (ShownName) on every line.
  void ShowRefused(const char* dir, const char* name, const char* word = "deny");
  // The same for a failure (a name that cannot be stored, or one read from
  // the archive that is never used as a path): the run ends with exit
  // status 1.
  void RefuseName(const char* dir, const char* name) {
    ShowRefused(dir, name);
    run_.NoteFailure();
  }
  void ReportReadFailure(const char* p) override;

  // ---- Gathering (compression) ----
  // Adds everything mask matches.
  void AddMask(const char* mask);
  // A mask that matches nothing, or climbs above the current directory
  // (which is never read): named, and the run ends with status 1.
  void ReportUnmatched(const char* mask);
  // Adds one listed entry of the directory path names, with its contents.
  void AddAny(const sys::DirEntry& e);
  // Genius mode: adds the directory path names, whose entries (those a
  // mask matched, at the top) are listed (false: it could not be listed),
  // subdirectories first. top: the entries a command-line mask matched,
  // never none.
  void AddFolder(std::vector<sys::DirEntry> entries, bool listed, bool top);
  // Ends the compression in smart and direct modes; nothing otherwise.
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
  // The listing's total line (Pass::kList), after its head when no entry
  // printed it.
  void ListTotal();
  // "No match: <mask>" for each chosen mask that matched no entry; the run
  // then ends with status 1.
  void ReportUnchosen();

 private:
  friend class PlainBody;
  friend class SolidList;

  // The mask "-": standard input as one file entry of this name at the top.
  static constexpr char kStdinName[] = "stdin";
  static constexpr char kStdinPath[] = ".\\stdin";
  void AddStdin();
  void SpoolStdin();
  FILE* OpenSource(const char* path) override;
  FILE* stdinSpool_ = nullptr;  // what standard input held, once read
  void AddFolderEntries(const std::vector<sys::DirEntry>& entries, bool listed);

  // Create's two destinations: a file staged beside its final name, or
  // standard output (through unnamed storage where the form seeks back).
  void CreateStaged(const char* name);
  void CreateOnStdout();
  void CopySpoolToStdout();
  bool archFromStdin_ = false;  // the archive is standard input: read, never closed here
  bool archToStdout_ = false;
  FILE* archSpool_ = nullptr;  // the archive gathered for standard output

  // Appends name to path; false when it holds a backslash or does not fit.
  bool AppendName(const char* name);

  // Lists pattern as the walk sees it (see archStage); false when the
  // directory cannot be listed.
  bool List(const std::string& pattern, std::vector<sys::DirEntry>& found);
  // True for the archive this run writes (or the one it replaces).
  bool IsArchive(const sys::FileId& id) const { return id == archId || id == oldArchId; }
  // Top-level entries: false (the entry is named and left out, status 1)
  // when an entry of that name is already stored at that level.
  bool TakeTopName(const std::string& name);
  // Names an entry of path's directory that the format's limits leave out;
  // the run ends with status 1.
  void ShowLeftOut(const std::string& name);

  // The walk of AddAny, by kind of entry.
  void AddDirectory(const sys::DirEntry& e);
  void AddFile(const sys::DirEntry& e);
  // Opens the listed file at path for AddFile: nullptr when it is left out;
  // *failure tells whether that counts as a failure.
  FILE* OpenInput(const sys::DirEntry& e, bool* failure);

  // The name table (name_table.cpp).
  void LendNames();
  void ReturnNames();
  void PushName(const char* s);
  void AddRow(const char* full, const char* base);

  // Genius directories (genius_dir.cpp).
  void AddSubfolders(const std::vector<sys::DirEntry>& entries);
  void ListGeniusFiles(const std::vector<sys::DirEntry>& entries);
  void ChainGeniusFiles();
  bool SuburbDirs(int depth, bool discard);
  void StageGeniusFiles(int32_t files, bool discard);
  void ExtractGroups();
  void CheckGeniusTiling() const;
  void ListGeniusDir();
  void NameGeniusFiles();
  FILE* NextPiece(int64_t& remain);
  FILE* HoldPiece(clip::GeniusOutput& o, uint64_t off, uint64_t len);
  bool WriteHeldPieces(clip::GeniusOutput& o);
  void CopyHeldPieces(clip::GeniusOutput& o, FILE* to);
  uint64_t heldBytes_ = 0;  // genius: bytes held in the scratch file for the directory
  // The files of the genius directory being restored (Suburb); empty
  // between directories.
  std::vector<clip::GeniusOutput> geniusFiles_;
  // Solid and genius extraction: where the stream's bytes go next.
  std::unique_ptr<clip::OutputState> out_;

  // The solid list (solid_list.cpp).
  void WriteSolidList();
  void CompressSolidFiles();
  void ReadStructure();
  void ExtractSolidStream();
  FILE* NextListFile(int64_t& remain);

  // Restoring (restore.cpp).
  bool Restoring() const { return pass == Pass::kRestore; }
  // What stands at rel below the extraction directory, and the directories
  // made there: on disk when restoring, else in the dry tree (what
  // restoring into an empty directory would have made).
  bool OutputExists(const char* rel) const;
  bool MakeOutputDir(const char* rel);
  std::unique_ptr<clip::DryTree> dry_;
  // What chosen says of the entry name in path's directory (path after
  // nameoff); a directory's rel gets its trailing backslash.
  Selection::Verdict Judge(const char* name, bool dir);
  // A directory on the way to a chosen entry: made (shown, listed) only
  // once something below it is chosen, so a mask that matches nothing
  // leaves no empty directory behind.
  struct WayDir {
    std::string rel;  // below the extraction directory, ending in a backslash
    uint8_t attr;
    bool made = false;
    bool failed = false;  // said once; what lies below it is dropped
  };
  std::vector<WayDir> way_;
  // Makes the directories on the way to rel that are not made yet, outermost
  // first; false (after "fail") when one cannot be made.
  bool MakeWay(const std::string& rel);
  // Leaves the innermost directory on the way; the non-solid form gives it
  // its attributes now that its entries are restored.
  void LeaveWay();
  // One line of the listing, when listing: kind 'd' (directory, rel ends
  // with a backslash), 'f' (file of size bytes), 'x' (a name the
  // extraction refuses, shown as stored), 's' (skipped: something stands
  // there already) or 'e' (a file or directory that cannot be made); rel
  // is the path below the extraction directory.
  void ListEntry(char kind, uint8_t attr, int64_t size, const char* rel);
  void ListHead();  // once, before the first line
  bool listHead_ = false;
  int64_t listedFiles_ = 0, listedDirs_ = 0, listedBytes_ = 0;
  int32_t OpenBody();
  // Stages the output for path after nameoff; nullptr (its bytes are then
  // decoded and dropped) when it was refused, exists ("skip") or cannot be
  // created ("fail"), and always when testing or listing. Sets outKind_.
  FILE* OpenOutput(bool refused, sys::StagedFile& stage);
  char outKind_ = 'f';  // the last output's kind for the listing: 'f', 's' or 'e'
  // Gives a staged output its name once its content is complete, with the
  // stored attributes; "skip" when something appeared at the name
  // meanwhile, "fail" when it could not be named. path still names it.
  void FinishOutput(sys::StagedFile& stage, uint8_t attr);
  FILE* OpenNext(int64_t& remain);
  void FinishCurrent();
  void AdvanceOutput();
  void PutSolidBytes(const uint8_t* bytes, size_t n);
  // Starts the outputs of a stream: the first one that is owed bytes is open.
  void BeginOutputs();

  // The records the walk writes, by body form (non-solid or solid list).
  std::unique_ptr<EntryWriter> body_;
};

// Compares two rows by the extension of their bare names (the text after the
// last dot), or whole names when either has none.
int ByExtension(const NameEntry& a, const NameEntry& b);
// Sorts rows with ByExtension. ByExtension is not transitive when names with
// and without a dot mix, so the sort must stay in bounds whatever the
// comparisons answer (a heap sort does).
void SortRows(NameEntry* rows, int32_t n);

// A command-line mask taken apart: the directory part (ending with a
// backslash; ".\" when there is none) and the pattern of the last
// component. A trailing separator names a directory (dirsOnly); a last
// component "." means every name in its directory (contents).
struct MaskParts {
  std::string dir, name;
  bool dirsOnly = false;
  bool contents = false;
  bool climbs = false;  // a ".." component: refused
};
MaskParts SplitMask(const char* mask);

// True when a mask, read as AddMask reads it, matches an entry other than
// the file at the name archive: the masks of a compression would store
// something.
bool MasksMatchAnything(const std::vector<const char*>& masks, const char* archive);

// True when name may be used as one component of a restored path: not
// empty, not "." or "..", no separator, no drive letter.
bool SafeComponent(const char* name);
// True when every component of a relative path (backslash-separated) is
// safe and it does not start with a separator.
bool SafeRelativePath(const char* rel);
