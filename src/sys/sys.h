// The platform layer: everything zelk asks of the operating system.
// Paths given here use the archive's separator, a backslash; the layer turns
// it into the system's own at this boundary. Two implementations sit side by
// side, POSIX (sys_posix.cpp) and Win32 (sys_win32.cpp); the build picks one,
// and nothing above this layer knows which.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sys {

// Attribute bits as the archive stores them.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrDir = 0x10;   // FADIR
constexpr uint8_t kAttrFile = 0x20;  // "archive" bit: a plain file

struct DirEntry {
  std::string name;
  uint8_t attr;
  // Something that is not stored: a link to a directory (never descended,
  // no cycles, no escaping the tree) or a special file (device, pipe).
  bool excluded = false;
};

// Lists the entries of a wildcard pattern "dir\mask" (no directory part
// means the current directory). '*' matches any run of characters, '?' one,
// "*.*" every name; matching is byte-wise and case-sensitive. "." and ".."
// are never returned. Entries come sorted by name in unsigned byte order.
// A symbolic link to a file reads as that file; a link to a directory comes
// with excluded set.
// Returns false when the directory cannot be listed (out is then empty).
bool ListDir(const std::string& pattern, std::vector<DirEntry>& out);
// True when name matches the wildcard mask as ListDir matches it.
bool MatchesMask(const std::string& mask, const std::string& name);

// True when a bare name read from an archive may be created as it is on this
// system. The checks every system shares (empty, "." and "..", a separator,
// a drive letter in front) are the caller's; this adds the names the system
// itself reads as something else. Every name passes on POSIX; on Windows a
// device name (CON, NUL, COM1, ...), an alternate data stream ("a:b"), a
// character Windows forbids, and a trailing dot or space are refused.
bool NameCreatable(const char* name);

// A key under which the system's directories tell paths apart (equal keys:
// the same entry), to be compared, never used as a path: the path itself on
// POSIX; on Windows, whose file systems ignore case, the path with its
// letters in upper case.
std::string NameKey(const std::string& path);

// Creates a directory; an existing one is not an error. Returns true when
// the directory exists afterwards.
bool MakeDir(const std::string& path);

// Applies an attribute byte: 0x01 set removes the write permissions, 0x01
// clear leaves the mode as created. Failures are ignored.
void ApplyAttr(const std::string& path, uint8_t attr);

// True when something (file, directory or link, dangling or not) stands at
// path; links are not followed.
bool Exists(const std::string& path);

// True when a directory, or a link to one, stands at path.
bool IsDirectory(const std::string& path);

// Opens path for reading in binary mode; nullptr when it cannot be opened
// (or is a directory).
FILE* OpenRead(const std::string& path);

// Identity of an open file or a path (device and inode), so the archive
// being written is never gathered into itself.
struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool valid = false;
  bool operator==(const FileId& o) const { return valid && o.valid && dev == o.dev && ino == o.ino; }
};
FileId IdOf(FILE* f);
FileId IdOf(const std::string& path);

// ---- Temporary storage and outputs that appear only when complete ---------
//
// The run keeps no file of a fixed name in the user's directories. Scratch
// data lives in unnamed temporary files; an archive or a restored file is
// written aside as a staged file and given its final name only when it is
// complete. A staged file that has a temporary name is recorded until it is
// named or removed, so that RemoveTemps (the fatal exit) and the handlers
// that InstallExitCleanup sets up remove it.

// Creates a scratch file for reading and writing ("w+b") that no name
// reaches and that vanishes when closed or when the process ends in any way,
// in the system's own place for temporary files (the C library's on POSIX,
// the user's temporary directory on Windows), so that it needs no directory
// of the user's to be writable. nullptr when it cannot be created.
FILE* OpenSystemTemp();

// A second stream reading the file f is open on (a scratch file read twice),
// which stays usable after f is closed. It shares f's position: rewind it
// before reading. nullptr when it cannot be made.
FILE* ReadAgain(FILE* f);

// A scratch stream for reading and writing held in the process's memory, so
// that a run that must write nothing (testing, listing) writes nothing, not
// even unnamed storage. Past 64 MiB its content moves on to a file of
// OpenSystemTemp's kind, so memory stays bounded whatever is written. Where
// the C library cannot make a stream over memory (Windows), it is
// OpenSystemTemp's file. nullptr when it cannot be made.
FILE* OpenMemoryTemp();

enum class StageKind {
  // The archive: staged in the directory of its final name (a final name
  // that is a link to a file stages beside the file it points to). Fails
  // where the final name holds something that is not a file this process
  // may write. Commit replaces the old file atomically, keeping its
  // permission bits, only while it is still that file; until then the old
  // file stays as it was.
  kArchive,
  // A restored file: staged in the directory of its final name, reached
  // without following a link on the way. Commit never replaces anything.
  kRestored,
  // A restored file that is closed after staging and reopened by
  // ReopenStaged (many may be pending at once): unnamed where the system
  // allows, a descriptor of it kept open meanwhile, otherwise under a
  // temporary name.
  kRestoredReopened,
};

class StagedFile;
namespace internal {
// What the platform keeps of a staged file. Only the platform reads or
// changes it (StateOf, sys_internal.h).
struct StagedState {
  FILE* file = nullptr;  // open for reading and writing while staged
  std::string final;     // the name it receives (the system's form for an archive)
  StageKind kind = StageKind::kRestored;
  std::string temp;      // its temporary name, native; "" for an unnamed file
  FileId id;             // identity, checked whenever it is found again by name
  int slot = -1;         // its record among the run's temporary files
  int fd = -1;           // kRestoredReopened, unnamed: kept open while the stream is closed
  FileId replaces;       // an archive: the file at the final name when staged
  std::string kept;      // an archive not named (kChanged): where it was left
};
StagedState& StateOf(StagedFile& s);
const StagedState& StateOf(const StagedFile& s);
}  // namespace internal

// An output written aside. Fill it with Stage; end it with Commit or
// Discard.
class StagedFile {
 public:
  // The stream, open for reading and writing from Stage until CloseStaged,
  // Commit or Discard; nullptr otherwise.
  FILE* file() const { return s_.file; }
  // True from a successful Stage until Commit or Discard.
  bool staged() const { return s_.file || !s_.temp.empty() || s_.fd >= 0; }
  // True while the file has a temporary name in its directory, where a
  // listing of that directory shows it.
  bool named() const { return !s_.temp.empty(); }
  // The name it receives; for an archive, the file it replaces (a link at
  // the name given is followed), in the system's form.
  const std::string& final() const { return s_.final; }
  // After Commit answered kChanged: where the archive was kept, in the
  // system's form.
  const std::string& kept() const { return s_.kept; }

 private:
  friend internal::StagedState& internal::StateOf(StagedFile& s);
  friend const internal::StagedState& internal::StateOf(const StagedFile& s);
  internal::StagedState s_;
};

// Begins an output for final: creates it exclusively under a fresh name
// (or none) in final's directory, with permissions no wider than final will
// have, and opens it for reading and writing. Nothing stands under final
// yet. Returns false (s.file null) when it cannot be created.
bool Stage(const std::string& final, StageKind kind, StagedFile& s);

// Closes the stream of a kRestoredReopened file that stays staged; false when
// the close fails (a write error).
bool CloseStaged(StagedFile& s);
// Reopens a kRestoredReopened file closed by CloseStaged for reading and
// writing, never through a link standing at its temporary name and only
// when it is still the very file staged. nullptr otherwise.
FILE* ReopenStaged(const StagedFile& s);

enum class CommitResult {
  kDone,        // the file stands complete under its final name
  kExists,      // a restored file: something appeared at the final name meanwhile
  kWriteError,  // the last writes or the close failed
  kFailed,      // it could not be named (or was no longer the file staged)
  // An archive: the final name holds another file than the one that stood
  // there when it was staged (or one appeared where none stood). That file
  // is left as it is, and the archive is kept complete under the name that
  // kept holds, beside the final one, which no later run removes.
  kChanged,
};
// Flushes and closes the stream when open, applies the attribute byte
// (restored files; as ApplyAttr does), and gives the file its final name.
// An archive replaces, in one step, the file that stood there when it was
// staged and nothing else; a restored file never replaces anything. On
// kExists, kWriteError and kFailed the staged file is removed and nothing of
// it appears under the final name.
CommitResult Commit(StagedFile& s, uint8_t attr = 0);
// Closes the stream when open and removes the staged file.
void Discard(StagedFile& s);

// Removes from directory dir (archive separators; "" is the current
// directory, reached without following a link) the temporary files that
// runs of this machine left there and that are no longer alive (killed
// outright, or the system went down): regular files of this user whose
// names say which run made them. Nothing else is touched. Staging an
// archive does it in the archive's directory; an extraction asks for each
// directory it restores into.
void RemoveLeftovers(const std::string& dir);

// Removes every staged file of the run that still has a temporary name.
// Async-signal-safe; removes temporary names only, never a final name.
void RemoveTemps();
// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the run's temporary
// files (RemoveTemps) and then end the process by that same signal; a
// second signal during the removal waits until it is done. A write past
// the file-size limit fails as a write error instead of ending the process.
// Called once at start-up.
void InstallExitCleanup();

// The system's words for why the last call of this layer failed (errno on
// POSIX, the thread's last error on Windows), without a final period. Ask
// before anything else may fail.
std::string LastErrorText();

// Removes a file; failures are ignored.
void Remove(const std::string& path);

// Bytes of memory the machine can give this process: its physical memory,
// lowered by the process's own limits on address space and data where they
// are smaller. 0 when unknown.
uint64_t AvailableMemory();

// Number of CPUs this process may run on (its affinity mask), at least 1.
// The pipeline runs a second thread only when this is 2 or more, so a run
// pinned to one CPU takes the one-thread path.
int UsableCpus();

// Asks the system to back the whole large pages inside [p, p + bytes) with
// large pages where it offers them: a table read at random then misses the
// address translation caches far less often. Advice only: the contents stay
// as they are, and a system without such pages (or a refusal) changes
// nothing.
void AdviseLargePages(void* p, size_t bytes);

// Milliseconds from a monotonic clock.
uint32_t NowMs();

// True when standard output is a terminal (the percentage then saves and
// restores the cursor).
bool StdoutIsTerminal();
// True when the program reads from a console window that is its own, one
// that closes when it ends (a Windows program started by double-click): the
// fatal exit then waits for a key, so the message can be read before the
// window goes away. Never on POSIX, where a terminal outlives the program.
bool ConsoleIsOwn();
// The same for standard error, where the console goes while standard output
// carries data.
bool StderrIsTerminal();
// True when standard input is a terminal: an archive is never read from one.
bool StdinIsTerminal();

// Save and put back the terminal's cursor around the percentage, which is
// drawn at the start of the line; console is stdout or stderr, whichever the
// console text goes to. Only for a terminal (StdoutIsTerminal):
// on POSIX they write the ANSI save and restore sequences, on Windows they
// go through the console API and write nothing.
void SaveCursor(FILE* console);
void RestoreCursor(FILE* console);

// Makes standard output and standard error carry the program's bytes
// unchanged (no line-end translation), so the console text is the same byte
// for byte on every system. Called once at start-up, before anything is printed.
void SetStdoutBinary();
// The same for standard input, when it carries an archive or an entry's
// bytes.
void SetStdinBinary();

// While standard output carries data, a reader that goes away must be
// reported: from here on a write to a pipe with no reader fails (EPIPE)
// instead of ending the process by a signal, and the run reports it.
void ReportBrokenPipe();

// The system's form of an archive path: backslashes become '/'.
std::string Native(const std::string& path);

// Size of an open file in bytes, or -1.
int64_t FileSize(FILE* f);

// Offsets within a file are 64-bit on every system (the C library's ftell
// and fseek take a long, which is 32 bits on Windows).
// The position of stream f in bytes, or -1.
int64_t Tell(FILE* f);
// Moves stream f to offset bytes from whence (SEEK_SET, SEEK_CUR or
// SEEK_END); false when it cannot.
bool Seek(FILE* f, int64_t offset, int whence = SEEK_SET);

}  // namespace sys
