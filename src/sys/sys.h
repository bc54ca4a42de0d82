// The platform layer: everything zelk asks of the operating system.
// Paths given here use the archive's separator, a backslash; the layer turns
// it into the system's own at this boundary. A Win32 implementation can sit
// beside the POSIX one without touching the other modules.
#pragma once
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

// Creates a directory; an existing one is not an error. Returns true when
// the directory exists afterwards.
bool MakeDir(const std::string& path);

// Applies an attribute byte: 0x01 set removes the write permissions, 0x01
// clear leaves the mode as created. Failures are ignored.
void ApplyAttr(const std::string& path, uint8_t attr);

// True when something (file, directory or link, dangling or not) stands at
// path; links are not followed.
bool Exists(const std::string& path);

// Opens path for reading in binary mode; nullptr when it cannot be opened
// (or is a directory).
FILE* OpenRead(const std::string& path);

// Creates path exclusively for writing: never truncates, never follows a
// link standing at that name. nullptr when it exists or cannot be created.
FILE* CreateExclusive(const std::string& path);

// Opens an existing regular file for reading and writing without truncating
// it and without following a link at that name. nullptr for anything but a
// regular file (never waiting on a pipe) and for a file that other names
// share (a hard link), which may lie outside the restored tree.
FILE* OpenUpdate(const std::string& path);

// Opens (creating when missing) a scratch file for appending, or empties it
// when truncate is set, without following a link standing at that name.
// nullptr, as for OpenUpdate, for anything but a regular file of its own.
FILE* OpenScratch(const std::string& path, bool truncate);

// Creates a temporary file for reading and writing ("w+b"), replacing
// whatever stands at that name (a link there is removed, never followed).
FILE* OpenTemp(const std::string& path);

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

// Removes a file; failures are ignored.
void Remove(const std::string& path);

// Milliseconds from a monotonic clock.
uint32_t NowMs();

// True when standard output is a terminal (the percentage then saves and
// restores the cursor).
bool StdoutIsTerminal();

// The system's form of an archive path: backslashes become '/'.
std::string Native(const std::string& path);

// Size of an open file in bytes, or -1.
int64_t FileSize(FILE* f);

}  // namespace sys
