// Win32 implementation of the platform layer. Names are bytes of the ANSI
// code page, as the archive stores them; they reach the system through the
// wide functions as absolute paths with "\\?\" in front, so a path is not
// held to the 260 characters of the ANSI ones (a restored tree may go as
// deep as the program's own path buffer allows). Whatever stands
// at a name as a reparse point (a symbolic link, a junction) is never written
// through: the writers open the name itself (FILE_FLAG_OPEN_REPARSE_POINT)
// and refuse it, and no path is followed through a directory that is one.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "sys/sys.h"
#include "sys/sys_internal.h"

namespace sys {

namespace {

using Staged = internal::StagedState;
void DiscardState(Staged& s);

// Where the console cursor stood at the last SaveCursor; RestoreCursor puts
// it back there. Set and read only by the percentage, which is drawn at the
// start of the line in between.
struct SavedCursor {
  COORD at{0, 0};
  bool valid = false;
};
SavedCursor g_cursor;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The ANSI code page's bytes as UTF-16, nothing else changed; "" when
// they have no such form.
std::wstring FromAnsi(const std::string& text) {
  if (text.empty()) return L"";
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return L"";
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
  return w;
}

// The system's form of a path: the ANSI code page's bytes as UTF-16, made
// absolute (which also turns '/' into '\\' and settles "." and ".."), with
// "\\?\" in front, which lifts the length limit. "" when the path has no
// such form.
std::wstring Wide(const std::string& path) {
  const std::wstring w = FromAnsi(path);
  if (w.empty()) return L"";
  DWORD len = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (len == 0) return L"";
  std::wstring full(len, L'\0');
  len = GetFullPathNameW(w.c_str(), len, full.data(), nullptr);
  if (len == 0 || len >= full.size()) return L"";
  full.resize(len);
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

// A name the system listed, in the ANSI code page; a character the code
// page lacks becomes '?', a name that then cannot be opened.
std::string Narrow(const wchar_t* name) {
  const int n = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "";
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, name, -1, s.data(), n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));
  return s;
}

// Attributes of path, links not followed; INVALID_FILE_ATTRIBUTES when
// nothing is there.
DWORD AttributesOf(const std::string& path) {
  const std::wstring w = Wide(path);
  return w.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(w.c_str());
}

// Opens the system's form of a path with CreateFileW; INVALID_HANDLE_VALUE
// when the path had none ("").
HANDLE OpenWide(const std::wstring& w, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  if (w.empty()) return INVALID_HANDLE_VALUE;
  return CreateFileW(w.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return OpenWide(Wide(path), access, share, disposition, flags);
}

// A path without the separators that may end it ("d\" names the directory
// d, as on POSIX): the system calls below want the bare name.
std::string Trim(const std::string& path) {
  size_t n = path.size();
  while (n > 1 && IsSeparator(path[n - 1])) --n;
  return path.substr(0, n);
}

// The last component of a path.
std::string LeafOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Where the first component of path (other than "." and "..") that ends
// with a dot or a space begins; npos when none does. Windows drops those
// when it reads a path, so such a path names another entry ("a." is read
// as "a", "d.\x" as "d\x").
size_t FirstDroppedEnd(const std::string& path) {
  size_t i = 0;
  while (i < path.size()) {
    size_t j = i;
    while (j < path.size() && !IsSeparator(path[j])) ++j;
    const std::string_view c(path.data() + i, j - i);
    if (!c.empty() && c != "." && c != ".." && (c.back() == '.' || c.back() == ' ')) return i;
    i = j + 1;
  }
  return std::string::npos;
}

// The system's form of a path the walk listed. A directory may hold a name
// that ends with a dot or a space (made through another system, or by a
// program that passes Windows' reading of paths by); read as Windows reads
// it, its path would name its neighbour without the dot, whose bytes would
// be stored under its name. From that component on the path is taken as it
// is written, behind "\\?\", where an entry of that very name exists (what
// lies below it is then never looked for in the neighbour); otherwise (a
// name typed with a stray dot or space) as Windows reads it.
std::wstring WideAsListed(const std::string& given) {
  // Trimming drops only separators at the end, never a component's dot.
  const std::string path = Trim(given);
  const size_t at = FirstDroppedEnd(path);
  if (at == std::string::npos) return Wide(given);
  std::wstring exact = Wide(at == 0 ? std::string(".") : path.substr(0, at));
  if (exact.empty()) return Wide(path);
  if (exact.back() != L'\\') exact += L'\\';
  std::wstring w = FromAnsi(path.substr(at));
  if (w.empty()) return Wide(path);
  std::replace(w.begin(), w.end(), L'/', L'\\');
  const std::wstring first = exact + w.substr(0, w.find(L'\\'));
  if (GetFileAttributesW(first.c_str()) == INVALID_FILE_ATTRIBUTES) return Wide(path);
  return exact + w;
}

// True when every directory on the way to the path's last component is a
// real directory, none of them a reparse point: a link or junction planted
// where a directory of a restored tree should be never leads outside it.
// A drive ("C:") or the root in front is taken as it is.
bool ParentsAreDirectories(const std::string& path) {
  size_t i = 0;
  if (path.size() >= 2 && path[1] == ':') i = 2;
  while (i < path.size() && IsSeparator(path[i])) ++i;
  for (;;) {
    size_t j = i;
    while (j < path.size() && !IsSeparator(path[j])) ++j;
    if (j >= path.size()) return true;  // path[i, j) is the last component
    if (j > i) {
      const DWORD a = AttributesOf(path.substr(0, j));
      if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return false;
      }
    }
    i = j + 1;
  }
}

// What a handle of an open file says of it: nullopt-like false when the
// question cannot be asked.
bool InfoOf(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
  return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) != 0;
}

// A regular file of its own: on disk (not a device or a pipe), no directory,
// no reparse point; with ownOnly, no other name shares it (a hard link,
// which may lie outside the restored tree).
bool PlainFile(HANDLE h, bool ownOnly) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !InfoOf(h, info)) return false;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return !ownOnly || info.nNumberOfLinks <= 1;
}

// Wraps an open handle into a stream in binary mode; closes the handle and
// gives nullptr when that fails.
FILE* Wrap(HANDLE h, int flags, const char* mode) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE* f = _fdopen(fd, mode);
  if (!f) _close(fd);  // closes the handle too
  return f;
}

// Wraps h when it is an open plain file (of its own when ownOnly: no other
// hard link may see what is written); otherwise closes it and gives nullptr.
// A device such as CON or NUL, a pipe, a directory or a reparse point is
// never read or written as a file.
FILE* WrapPlain(HANDLE h, bool ownOnly, int flags, const char* mode) {
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (!PlainFile(h, ownOnly)) {
    CloseHandle(h);
    return nullptr;
  }
  return Wrap(h, flags, mode);
}

FileId IdOfHandle(HANDLE h) {
  FileId id;
  BY_HANDLE_FILE_INFORMATION info;
  if (InfoOf(h, info)) {
    id = {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
  }
  return id;
}

// The attribute byte of a listed entry. A reparse point is looked at through
// its target: a link to a file reads as that file, a link to a directory (or
// a junction) is a directory that is never descended, and a dangling link a
// plain file that fails to open later, as on POSIX.
DirEntry EntryOf(const std::string& full, const std::string& name, DWORD a) {
  DirEntry ent{name, kAttrFile, false};
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
    const HANDLE h = Open(full, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    BY_HANDLE_FILE_INFORMATION info;
    const bool target = InfoOf(h, info);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (target) {
      a = info.dwFileAttributes;
    } else if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
      return ent;
    }
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
      ent.attr = kAttrDir;
      ent.excluded = true;
      return ent;
    }
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY) {
    ent.attr = kAttrDir;
  } else if (a & FILE_ATTRIBUTE_READONLY) {
    ent.attr |= kAttrReadOnly;
  }
  return ent;
}

}  // namespace

std::string Native(const std::string& path) { return path; }

bool NameCreatable(const char* name) { return WindowsNameSafe(name); }

std::string NameKey(const std::string& path) {
  std::wstring w = FromAnsi(path);
  if (w.empty()) return path;
  // The invariant locale's upper case is kernel32's own: the program imports
  // nothing beyond kernel32 and the C runtime.
  std::wstring up(w.size(), L'\0');
  int n = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, w.data(), static_cast<int>(w.size()),
                       up.data(), static_cast<int>(up.size()));
  if (n <= 0) return path;
  up.resize(static_cast<size_t>(n));
  return std::string(reinterpret_cast<const char*>(up.data()), up.size() * sizeof(wchar_t));
}


int UsableCpus() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  int n = 0;
  for (; process != 0; process &= process - 1) ++n;
  return n > 0 ? n : 1;
}

// Large pages on Windows need a privilege a user rarely holds, and must be
// asked for when the memory is allocated: the advice is left unused.
void AdviseLargePages(void*, size_t) {}

uint64_t AvailableMemory() {
  // The physical memory, lowered by the address space this process has
  // (a 32-bit build has at most 4 GiB, mostly less).
  MEMORYSTATUSEX m;
  m.dwLength = sizeof m;
  if (!GlobalMemoryStatusEx(&m)) return 0;
  return std::min<uint64_t>(m.ullTotalPhys, m.ullTotalVirtual);
}

bool ListDir(const std::string& pattern, std::vector<DirEntry>& out) {
  out.clear();
  // Every name of the directory is listed and matched here, byte-wise and
  // case-sensitive as on POSIX, so Windows' own matching (blind to case,
  // and also against the short 8.3 names) never changes what is stored.
  const size_t cut = pattern.find_last_of("\\/");
  const std::string dir = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
  const std::string mask = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
  std::wstring all;
  if (FirstDroppedEnd(dir) == std::string::npos) {
    all = Wide(dir + "*");
  } else {
    all = WideAsListed(dir);
    if (!all.empty()) all += all.back() == L'\\' ? L"*" : L"\\*";
  }
  WIN32_FIND_DATAW fd;
  const HANDLE h = all.empty() ? INVALID_HANDLE_VALUE : FindFirstFileW(all.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    // A directory with no entry at all (a drive's empty root) lists fine.
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  do {
    const std::string name = Narrow(fd.cFileName);
    if (name.empty() || name == "." || name == "..") continue;
    if (!MatchesMask(mask, name)) continue;
    out.push_back(EntryOf(dir + name, name, fd.dwFileAttributes));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) {
    return a.name < b.name;  // std::string compares bytes as unsigned
  });
  return true;
}

bool MakeDir(const std::string& given) {
  const std::string path = Trim(given);
  if (!ParentsAreDirectories(path) || !WindowsNameSafe(LeafOf(path))) return false;
  const std::wstring w = Wide(path);
  if (w.empty()) return false;
  if (CreateDirectoryW(w.c_str(), nullptr)) return true;
  if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  const DWORD a = GetFileAttributesW(w.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

void ApplyAttr(const std::string& given, uint8_t attr) {
  const std::string path = Trim(given);
  if (!(attr & kAttrReadOnly) || !ParentsAreDirectories(path)) return;
  // A read-only directory would refuse nothing on Windows, but it takes no
  // bit here either, as on POSIX; links are never changed through.
  const std::wstring w = Wide(path);
  const DWORD a = w.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) return;
  (void)SetFileAttributesW(w.c_str(), (a & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL)) | FILE_ATTRIBUTE_READONLY);
}

bool Exists(const std::string& given) {
  const std::string path = Trim(given);
  // GetFileAttributes answers for a link itself, dangling or not.
  return ParentsAreDirectories(path) && AttributesOf(path) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::string& given) {
  const std::string path = Trim(given);
  const DWORD a = ParentsAreDirectories(path) ? AttributesOf(path) : INVALID_FILE_ATTRIBUTES;
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

FILE* OpenRead(const std::string& path) {
  const HANDLE h = OpenWide(WideAsListed(path), GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  return WrapPlain(h, false, _O_RDONLY, "rb");
}

FileId IdOf(FILE* f) {
  if (!f) return {};
  return IdOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))));
}

FileId IdOf(const std::string& path) {
  // Follows a link, as stat does: a link to the archive is the archive.
  const HANDLE h = OpenWide(WideAsListed(path), 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return {};
  const FileId id = IdOfHandle(h);
  CloseHandle(h);
  return id;
}

void Remove(const std::string& path) {
  const std::wstring w = Wide(path);
  if (!w.empty()) (void)DeleteFileW(w.c_str());
}

uint32_t NowMs() {
  // GetTickCount64 never goes back; the output takes its low 32 bits.
  return static_cast<uint32_t>(GetTickCount64());
}

bool StdoutIsTerminal() {
  // A console answers GetConsoleMode; a file or a pipe does not.
  static const bool console = [] {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  }();
  return console;
}

bool StderrIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// The console handle behind the stream the console text goes to.
static HANDLE ConsoleHandle(FILE* console) {
  return GetStdHandle(console == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

void SaveCursor(FILE* console) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  g_cursor.valid = GetConsoleScreenBufferInfo(ConsoleHandle(console), &info) != 0;
  if (g_cursor.valid) g_cursor.at = info.dwCursorPosition;
}

void RestoreCursor(FILE* console) {
  if (g_cursor.valid) (void)SetConsoleCursorPosition(ConsoleHandle(console), g_cursor.at);
}

void SetStdoutBinary() {
  // Standard error too: it carries the reasons, and the whole console while
  // standard output carries data.
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
}
void SetStdinBinary() { (void)_setmode(_fileno(stdin), _O_BINARY); }

// A write to a pipe whose reader is gone fails with an error here; no signal
// ends the process.
void ReportBrokenPipe() {}

int64_t FileSize(FILE* f) {
  if (!f) return -1;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))), &size)) return -1;
  return size.QuadPart;
}

int64_t Tell(FILE* f) { return _ftelli64(f); }

bool Seek(FILE* f, int64_t offset, int whence) { return _fseeki64(f, offset, whence) == 0; }

// ---- Temporary storage and staged outputs ------------------------------------
//
// Windows has no unnamed files: every scratch and staged file has a fresh
// name, created exclusively (CREATE_NEW, never through a reparse point) in
// the directory where it is needed, and opened with FILE_SHARE_DELETE so the
// cleanup can remove it while the run still holds it open.

namespace {

// The run's temporary names, removed by RemoveTemps. The console control
// handler runs on a thread of its own, so a lock guards the record; the
// handler keeps it until the process ends, so nothing changes after the
// removal.
struct TempRecord {
  SRWLOCK lock = SRWLOCK_INIT;
  std::vector<std::wstring> paths;  // "" where the slot is free
  std::vector<std::string> testNames;  // SetTempNames: names to try first
};
TempRecord g_temps;

// Records path; returns its slot. The caller holds the lock.
int TrackLocked(const std::wstring& path) {
  size_t i = 0;
  while (i < g_temps.paths.size() && !g_temps.paths[i].empty()) ++i;
  if (i == g_temps.paths.size()) g_temps.paths.emplace_back();
  g_temps.paths[i] = path;
  return static_cast<int>(i);
}

void UntrackLocked(int& slot) {
  if (slot < 0) return;
  g_temps.paths[static_cast<size_t>(slot)].clear();
  slot = -1;
}

void Untrack(int& slot) {
  if (slot < 0) return;
  AcquireSRWLockExclusive(&g_temps.lock);
  UntrackLocked(slot);
  ReleaseSRWLockExclusive(&g_temps.lock);
}

// When process h began (its creation time); 0 when the system does not say.
uint64_t StartOf(HANDLE h) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(h, &created, &exited, &kernel, &user)) return 0;
  return static_cast<uint64_t>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

// This run's tag, taken once.
const RunTag& OwnTag() {
  static const RunTag tag = [] {
    RunTag t;
    char host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD n = sizeof host;
    if (!GetComputerNameA(host, &n)) host[0] = 0;
    t.host = HostHash(host);
    t.pid = GetCurrentProcessId();
    t.start = StartOf(GetCurrentProcess());
    return t;
  }();
  return tag;
}

// True unless the run that tag names has surely ended: one of another
// machine, or one whose process cannot be looked at, counts as alive.
bool RunAlive(const RunTag& tag) {
  const RunTag& own = OwnTag();
  if (tag.host != own.host || (tag.pid == own.pid && tag.start == own.start)) return true;
  if (tag.pid > 0xFFFFFFFFull) return true;
  const HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(tag.pid));
  if (!h) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
  // The creation time tells a later process of the same number apart.
  DWORD code = 0;
  const bool alive = StartOf(h) == tag.start && GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return alive;
}

// A name that says which run made it, and unpredictable enough that nothing
// is planted at it beforehand (it is created exclusively all the same).
std::string RandomName() {
  static uint64_t counter = 0;
  LARGE_INTEGER pc;
  QueryPerformanceCounter(&pc);
  uint64_t x = static_cast<uint64_t>(pc.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
               (++counter * 0x9E3779B97F4A7C15ull) ^ reinterpret_cast<uintptr_t>(&pc);
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string n = TempPrefix(OwnTag());
  for (int i = 0; i < 12; ++i) {
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    n += kAlphabet[x % 36];
  }
  return n;
}

// The names the environment lists for a test of the assertion build come
// first; taken once, before the first temporary name.
void TakeEnvironmentNames() {
  static const bool taken = [] {
    const std::vector<std::string> names = sys::internal::TempNamesFromEnvironment();
    AcquireSRWLockExclusive(&g_temps.lock);
    g_temps.testNames.insert(g_temps.testNames.end(), names.begin(), names.end());
    ReleaseSRWLockExclusive(&g_temps.lock);
    return true;
  }();
  (void)taken;
}

// A fresh temporary name for a staged file. The caller holds the lock and
// has called TakeEnvironmentNames.
std::string FreshNameLocked() {
  std::string planned;
  if (!g_temps.testNames.empty()) {
    planned = g_temps.testNames.front();
    g_temps.testNames.erase(g_temps.testNames.begin());
  }
  return planned.empty() ? RandomName() : planned;
}

// The directory part of a path (with its trailing separator), "" for none.
std::string DirPart(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

constexpr DWORD kTempShare = FILE_SHARE_READ | FILE_SHARE_DELETE;

// Creates a file of a fresh name in dir exclusively; its path into path.
// When slot is given, the name is recorded for removal before it exists,
// and both happen under the lock that the console handler takes before it
// removes the recorded names: the handler never falls between the two.
HANDLE CreateNamed(const std::string& dir, DWORD flags, std::string& path, int* slot = nullptr) {
  TakeEnvironmentNames();
  AcquireSRWLockExclusive(&g_temps.lock);
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 64; ++attempt) {
    path = dir + FreshNameLocked();
    if (slot) *slot = TrackLocked(Wide(path));
    h = Open(path, GENERIC_READ | GENERIC_WRITE, kTempShare, CREATE_NEW,
             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | flags);
    if (h != INVALID_HANDLE_VALUE) break;
    const DWORD e = GetLastError();
    if (slot) UntrackLocked(*slot);
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) break;
  }
  ReleaseSRWLockExclusive(&g_temps.lock);
  return h;
}

// True when path is, without following a reparse point, the file id names.
bool IsStaged(const std::string& path, const FileId& id) {
  const HANDLE h = Open(path, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool same = PlainFile(h, false) && IdOfHandle(h) == id;
  CloseHandle(h);
  return same;
}

// Removes a file, read-only or not.
void DeleteAnyway(const std::wstring& w) {
  if (w.empty()) return;
  (void)SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
  (void)DeleteFileW(w.c_str());
}

// Removes the staged file's temporary name when it is still the file staged.
void DropTemp(Staged& s) {
  if (s.temp.empty()) return;
  if (IsStaged(s.temp, s.id)) DeleteAnyway(Wide(s.temp));
  Untrack(s.slot);
  s.temp.clear();
}

bool StageIn(const std::string& dir, Staged& s) {
  const HANDLE h = CreateNamed(dir, 0, s.temp, &s.slot);
  if (h == INVALID_HANDLE_VALUE) {
    s.temp.clear();
    return false;
  }
  s.id = IdOfHandle(h);
  s.file = Wrap(h, _O_RDWR, "w+b");
  if (!s.file) DiscardState(s);
  return s.file != nullptr;
}

bool StageArchive(Staged& s) {
  // A final name that is a link to a file: the file it points to is the one
  // replaced.
  std::string target = s.final;
  const DWORD a = AttributesOf(target);
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    const HANDLE h = Open(target, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return false;
    wchar_t buf[32768];
    const DWORD n = GetFinalPathNameByHandleW(h, buf, 32768, FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n == 0 || n >= 32768) return false;
    target = Narrow(buf);
  }
  // Only a file this process could have rewritten in place is replaced.
  const HANDLE old = Open(target, GENERIC_WRITE, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (old != INVALID_HANDLE_VALUE) {
    const bool plain = PlainFile(old, false);
    s.replaces = IdOfHandle(old);
    CloseHandle(old);
    if (!plain) return false;
  } else if (AttributesOf(target) != INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  s.final = target;
  RemoveLeftovers(DirPart(target));
  return StageIn(DirPart(target), s);
}

CommitResult Fail(Staged& s, CommitResult r) {
  DiscardState(s);
  return r;
}

CommitResult CommitArchive(Staged& s) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(s.file)));
  if (std::fflush(s.file) != 0 || !FlushFileBuffers(h)) return Fail(s, CommitResult::kWriteError);
  const bool closed = std::fclose(s.file) == 0;
  s.file = nullptr;
  if (!closed) return Fail(s, CommitResult::kWriteError);
  // Replaces the old archive in one step, and only while the final name
  // still holds the file that stood there when the run staged the archive;
  // a name that was free is taken only while it is free. Windows cannot
  // exchange two names: the look and the move are two calls in a row, with
  // nothing computed between them.
  const std::wstring from = Wide(s.temp), to = Wide(s.final);
  if (from.empty() || to.empty()) return Fail(s, CommitResult::kFailed);
  bool changed = false;
  DWORD how = MOVEFILE_WRITE_THROUGH;
  if (s.replaces.valid) {
    const HANDLE standing = Open(s.final, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (standing != INVALID_HANDLE_VALUE) {
      changed = !PlainFile(standing, false) || !(IdOfHandle(standing) == s.replaces);
      CloseHandle(standing);
      how |= MOVEFILE_REPLACE_EXISTING;
    }
  }
  if (!changed && MoveFileExW(from.c_str(), to.c_str(), how)) {
    Untrack(s.slot);
    s.temp.clear();
    return CommitResult::kDone;
  }
  const DWORD e = GetLastError();
  if (!changed && e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) return Fail(s, CommitResult::kFailed);
  // Another file stands at the final name: it stays, and the archive is
  // kept beside it under a name that no later run takes for a leftover.
  s.kept = s.temp;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string kept = s.final + "." + RandomName().substr(1);
    const std::wstring w = Wide(kept);
    if (!w.empty() && MoveFileExW(from.c_str(), w.c_str(), MOVEFILE_WRITE_THROUGH)) {
      s.kept = kept;
      break;
    }
    const DWORD k = GetLastError();
    if (k != ERROR_ALREADY_EXISTS && k != ERROR_FILE_EXISTS) break;
  }
  Untrack(s.slot);
  s.temp.clear();
  return CommitResult::kChanged;
}

CommitResult CommitRestored(Staged& s, uint8_t attr) {
  if (s.file) {
    const bool ok = std::fflush(s.file) == 0;
    const bool closed = std::fclose(s.file) == 0;
    s.file = nullptr;
    if (!ok || !closed) return Fail(s, CommitResult::kWriteError);
  }
  if (!ParentsAreDirectories(s.final) || !WindowsNameSafe(LeafOf(Trim(s.final)))) {
    return Fail(s, CommitResult::kFailed);
  }
  if (!IsStaged(s.temp, s.id)) {
    Untrack(s.slot);  // what stands at the temporary name is not ours
    s.temp.clear();
    return CommitResult::kFailed;
  }
  const std::wstring from = Wide(s.temp), to = Wide(s.final);
  // The attribute goes on before the name: a read-only file renames fine.
  if (attr & kAttrReadOnly) {
    const DWORD a = GetFileAttributesW(from.c_str());
    if (a != INVALID_FILE_ATTRIBUTES) {
      (void)SetFileAttributesW(from.c_str(), (a & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL)) | FILE_ATTRIBUTE_READONLY);
    }
  }
  // Without MOVEFILE_REPLACE_EXISTING nothing that appeared meanwhile is
  // replaced.
  if (to.empty() || !MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD e = GetLastError();
    return Fail(s, e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? CommitResult::kExists
                                                                        : CommitResult::kFailed);
  }
  Untrack(s.slot);
  s.temp.clear();
  return CommitResult::kDone;
}

// Removes every recorded temporary name; the caller holds the lock.
void DeleteAllLocked() {
  for (std::wstring& p : g_temps.paths) {
    DeleteAnyway(p);
    p.clear();
  }
}

// Console control events (Ctrl+C, Ctrl+Break, the console closing, logoff,
// shutdown) end the run the way signals do on POSIX: the temporary files go
// first. The lock stays taken until the process has ended.
BOOL WINAPI OnConsoleEvent(DWORD) {
  AcquireSRWLockExclusive(&g_temps.lock);
  DeleteAllLocked();
  TerminateProcess(GetCurrentProcess(), 0xC000013Au);  // STATUS_CONTROL_C_EXIT
  return TRUE;
}

}  // namespace

FILE* OpenSystemTemp() {
  // The user's temporary directory, as the system names it (TMP, TEMP, the
  // profile's own); taken in UTF-16, so a profile whose name the ANSI code
  // page lacks still has one. The C library's tmpfile is no use here: it
  // creates its file in the root of the current drive, where a user without
  // administrator rights may create none.
  wchar_t dir[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, dir);
  if (n == 0 || n > MAX_PATH + 1) return nullptr;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string leaf = RandomName();  // ASCII
    const std::wstring path = std::wstring(dir, n) + std::wstring(leaf.begin(), leaf.end());
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kTempShare, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr);
    if (h != INVALID_HANDLE_VALUE) return Wrap(h, _O_RDWR, "w+b");
    const DWORD e = GetLastError();
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return nullptr;
  }
  return nullptr;
}

FILE* ReadAgain(FILE* f) {
  if (!f) return nullptr;
  // A duplicate handle is the same open file: it keeps a file that is
  // deleted on close alive until both are closed.
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  HANDLE dup = INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return Wrap(dup, _O_RDONLY, "rb");
}

namespace {

bool StageState(const std::string& final, StageKind kind, Staged& s) {
  s = Staged{};
  s.final = final;
  s.kind = kind;
  if (kind == StageKind::kArchive) return StageArchive(s);
  if (!ParentsAreDirectories(final) || !WindowsNameSafe(LeafOf(Trim(final)))) return false;
  return StageIn(DirPart(Trim(final)), s);
}

FILE* ReopenState(const Staged& s) {
  if (s.temp.empty()) return nullptr;
  const HANDLE h = Open(s.temp, GENERIC_READ | GENERIC_WRITE, kTempShare, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (!PlainFile(h, true) || !(IdOfHandle(h) == s.id)) {
    CloseHandle(h);
    return nullptr;
  }
  return Wrap(h, _O_RDWR, "r+b");
}

CommitResult CommitState(Staged& s, uint8_t attr) {
  if (s.kind == StageKind::kArchive) {
    if (!s.file) return Fail(s, CommitResult::kFailed);
    return CommitArchive(s);
  }
  return CommitRestored(s, attr);
}

void DiscardState(Staged& s) {
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
  DropTemp(s);
}

}  // namespace

FILE* OpenMemoryTemp() { return OpenSystemTemp(); }

bool Stage(const std::string& final, StageKind kind, StagedFile& f) {
  f = StagedFile{};
  return StageState(final, kind, internal::StateOf(f));
}

FILE* ReopenStaged(const StagedFile& f) { return ReopenState(internal::StateOf(f)); }

CommitResult Commit(StagedFile& f, uint8_t attr) { return CommitState(internal::StateOf(f), attr); }

void Discard(StagedFile& f) { DiscardState(internal::StateOf(f)); }

void RemoveLeftovers(const std::string& given) {
  std::string dir = Trim(given);
  if (!dir.empty() && !IsSeparator(dir.back())) dir += '\\';
  if (!dir.empty() && !ParentsAreDirectories(dir + "x")) return;
  const std::wstring all = Wide(dir + ".zelk-*");
  WIN32_FIND_DATAW fd;
  const HANDLE h = all.empty() ? INVALID_HANDLE_VALUE : FindFirstFileW(all.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = Narrow(fd.cFileName);
    RunTag tag;
    if (name.empty() || !ParseTempName(name, tag) || RunAlive(tag)) continue;
    if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    DeleteAnyway(Wide(dir + name));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

void RemoveTemps() {
  AcquireSRWLockExclusive(&g_temps.lock);
  DeleteAllLocked();
  ReleaseSRWLockExclusive(&g_temps.lock);
}

void InstallExitCleanup() { (void)SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

std::string LastErrorText() {
  const DWORD code = GetLastError();
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  if (n == 0) return "error " + std::to_string(code);
  // The system's text ends with a period and a line end.
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.' || text[n - 1] == ' ')) --n;
  return std::string(text, n);
}

bool StdinIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool ConsoleIsOwn() {
  // A console that a shell shares lists the shell too; one made for this
  // program lists this process alone. Input from a pipe or a file is a
  // script's, and is never read here.
  DWORD mode;
  if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) == 0) return false;
  DWORD ids[2];
  return GetConsoleProcessList(ids, 2) == 1;
}

namespace internal {

void ForceNamedTemps(bool) {}  // every temporary file has a name here
void SetTempNames(const std::vector<std::string>& names) {
  AcquireSRWLockExclusive(&g_temps.lock);
  g_temps.testNames = names;
  ReleaseSRWLockExclusive(&g_temps.lock);
}
RunTag TagOfProcess(uint64_t pid) {
  RunTag t = OwnTag();
  t.pid = pid;
  t.start = 0;
  if (const HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid))) {
    t.start = StartOf(h);
    CloseHandle(h);
  }
  return t;
}

int LiveTemps() {
  AcquireSRWLockExclusive(&g_temps.lock);
  int live = 0;
  for (const std::wstring& p : g_temps.paths) live += p.empty() ? 0 : 1;
  ReleaseSRWLockExclusive(&g_temps.lock);
  return live;
}

}  // namespace internal

}  // namespace sys
