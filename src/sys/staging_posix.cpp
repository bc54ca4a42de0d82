// POSIX temporary storage: unnamed scratch files, staged outputs that get
// their final name only when complete, and the record of temporary names
// that the fatal exit and the exit signals remove.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "sys/sys.h"
#include "sys/sys_internal.h"
#include "sys/sys_posix_internal.h"

namespace sys {

namespace {

using Staged = internal::StagedState;
void DiscardState(Staged& s);

// ---- The record of temporary names ------------------------------------------
//
// Read by the signal handlers, so it is built for them: slots live in chunks
// that never move once published, a slot's path is complete before the slot
// is marked live, and it is unmarked before its path may change. Only the
// main thread adds and removes entries; the handlers run on the main thread
// (see OnExitSignal), so they never see a slot half changed.
constexpr int kChunkSlots = 256;
constexpr int kMaxChunks = 1024;  // 262,144 temporary names at once

struct TempSlot {
  std::atomic<int> live{0};
  char* path = nullptr;  // native, relative to the working directory or absolute
  size_t cap = 0;
};

struct TempRecord {
  std::atomic<TempSlot*> chunks[kMaxChunks] = {};
  std::atomic<int> slots{0};  // slots handed out so far (all chunks below are published)
  std::vector<int> freeSlots;  // slots to reuse; main thread only
  // Slots RemoveTemps emptied since the free list was last rebuilt: a
  // process that goes on after a run's error (a library's caller, a fuzzer)
  // takes them again, so the record stays as large as the most names ever
  // held at once instead of growing with every error.
  std::atomic<int> dropped{0};
};
// The run's temporary names. Filled by Track (staging), emptied by Untrack
// (naming, discarding) and by RemoveTemps (fatal exit, exit signals).
TempRecord g_record;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<TempSlot*>::is_always_lock_free,
              "the signal handlers read the record without locks");

TempSlot* SlotAt(int i) { return &g_record.chunks[i / kChunkSlots].load(std::memory_order_acquire)[i % kChunkSlots]; }

// Records path; returns its slot, or -1 when the record is full (the caller
// then gives up the temporary file).
int Track(const std::string& path) {
  int i;
  if (g_record.freeSlots.empty() && g_record.dropped.load(std::memory_order_acquire) > 0) {
    g_record.dropped.store(0, std::memory_order_relaxed);
    const int n = g_record.slots.load(std::memory_order_relaxed);
    for (int k = n - 1; k >= 0; --k) {
      if (SlotAt(k)->live.load(std::memory_order_acquire) == 0) g_record.freeSlots.push_back(k);
    }
  }
  if (!g_record.freeSlots.empty()) {
    i = g_record.freeSlots.back();
    g_record.freeSlots.pop_back();
  } else {
    i = g_record.slots.load(std::memory_order_relaxed);
    if (i == kMaxChunks * kChunkSlots) return -1;
    if (i % kChunkSlots == 0) {
      TempSlot* chunk = new (std::nothrow) TempSlot[kChunkSlots];
      if (!chunk) return -1;
      g_record.chunks[i / kChunkSlots].store(chunk, std::memory_order_release);
    }
    g_record.slots.store(i + 1, std::memory_order_release);
  }
  TempSlot* s = SlotAt(i);
  if (s->cap < path.size() + 1) {
    char* p = static_cast<char*>(std::malloc(path.size() + 1));
    if (!p) {
      g_record.freeSlots.push_back(i);
      return -1;
    }
    std::free(s->path);
    s->path = p;
    s->cap = path.size() + 1;
  }
  std::memcpy(s->path, path.c_str(), path.size() + 1);
  s->live.store(1, std::memory_order_release);
  return i;
}

void Untrack(int& slot) {
  if (slot < 0) return;
  SlotAt(slot)->live.store(0, std::memory_order_release);
  g_record.freeSlots.push_back(slot);
  slot = -1;
}

// ---- Names ------------------------------------------------------------------

// Test hooks (sys_internal.h).
bool g_forceNamed = false;
std::vector<std::string> g_testNames;

// The names the environment lists for a test of the assertion build come
// first, and every temporary file then takes a name; taken once, before the
// first temporary file.
void TakeEnvironmentNames() {
  static const bool taken = [] {
    const std::vector<std::string> names = internal::TempNamesFromEnvironment();
    if (internal::NamedTempsFromEnvironment()) g_forceNamed = true;
    if (!names.empty()) {
      g_forceNamed = true;
      g_testNames.insert(g_testNames.end(), names.begin(), names.end());
    }
    return true;
  }();
  (void)taken;
}

// When process pid began, in clock ticks since the system started (the
// 22nd field of its stat line); false when the system does not say.
bool ProcessStart(uint64_t pid, uint64_t& start, int& err) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%llu/stat", static_cast<unsigned long long>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  err = errno;
  if (fd < 0) return false;
  char buf[1024];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  err = EIO;
  if (n <= 0) return false;
  buf[n] = 0;
  // The command's name, in parentheses, may hold anything: fields are
  // counted from the last ')'.
  const char* p = std::strrchr(buf, ')');
  if (!p) return false;
  for (int field = 2; field < 22; ++field) {
    p = std::strchr(p + 1, ' ');
    if (!p) return false;
  }
  char* end;
  start = std::strtoull(p + 1, &end, 10);
  return end != p + 1;
}

// This run's tag, taken once.
const RunTag& OwnTag() {
  static const RunTag tag = [] {
    RunTag t;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    t.host = HostHash(host);
    t.pid = static_cast<uint64_t>(getpid());
    int err;
    if (!ProcessStart(t.pid, t.start, err)) t.start = 0;
    return t;
  }();
  return tag;
}

// True unless the run that tag names has surely ended: one of another
// machine, or one whose process cannot be looked at, counts as alive.
bool RunAlive(const RunTag& tag) {
  const RunTag& own = OwnTag();
  if (tag.host != own.host) return true;
  if (tag.pid == own.pid && tag.start == own.start) return true;
  if (tag.pid == 0 || tag.pid > static_cast<uint64_t>(INT32_MAX)) return true;
  if (own.start != 0) {
    // The process's start tells a later process of the same number apart.
    uint64_t start;
    int err;
    if (ProcessStart(tag.pid, start, err)) return start == tag.start;
    return err != ENOENT;
  }
  return kill(static_cast<pid_t>(tag.pid), 0) == 0 || errno != ESRCH;
}

// A fresh temporary name: hidden, saying which run made it, and
// unpredictable so that nothing can be planted at it beforehand (it is
// created exclusively all the same).
std::string FreshName() {
  TakeEnvironmentNames();
  if (!g_testNames.empty()) {
    std::string n = g_testNames.front();
    g_testNames.erase(g_testNames.begin());
    return n;
  }
  uint8_t b[12];
  if (getrandom(b, sizeof b, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof b)) {
    // No entropy at hand: the clock, the process and a counter, mixed.
    static uint64_t counter = 0;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t x = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 30) ^
                 (static_cast<uint64_t>(getpid()) << 20) ^ ++counter * 0x9E3779B97F4A7C15ull;
    for (uint8_t& v : b) {
      x ^= x >> 31;
      x *= 0xBF58476D1CE4E5B9ull;
      x ^= x >> 29;
      v = static_cast<uint8_t>(x);
    }
  }
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string n = TempPrefix(OwnTag());
  for (uint8_t v : b) n += kAlphabet[v % 36];
  return n;
}

// The exit signals wait while a temporary name is recorded and made: a
// signal between the two would leave a made name unrecorded, or remove
// another's file at a recorded name that could not be made. Only the main
// thread makes names; a signal that reaches another thread is handed to it
// (OnExitSignal) and waits there too.
class ExitSignalsHeld {
 public:
  ExitSignalsHeld();
  ~ExitSignalsHeld() { pthread_sigmask(SIG_SETMASK, &was_, nullptr); }
  ExitSignalsHeld(const ExitSignalsHeld&) = delete;
  ExitSignalsHeld& operator=(const ExitSignalsHeld&) = delete;

 private:
  sigset_t was_;
};

// Records the path dir + leaf for a fresh leaf, then make(leaf) makes the
// file under that name (a descriptor or 0 when done, -1 with errno set
// otherwise); a name that stands already is given up and another tried.
// The record is there before the name exists and goes when it could not be
// made. Returns make's result; the leaf and its record slot into leaf and
// slot.
template <typename Make>
int MakeRecorded(const std::string& dir, std::string& leaf, int& slot, Make make) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    leaf = FreshName();
    const ExitSignalsHeld held;
    slot = Track(dir + leaf);
    if (slot < 0) return -1;
    const int r = make(leaf.c_str());
    if (r >= 0) return r;
    const int err = errno;
    Untrack(slot);
    errno = err;
    if (err != EEXIST) return -1;
  }
  return -1;
}

// Creates a file of a fresh name in dirfd exclusively and records it as
// dir + its name (see MakeRecorded). -1 when it cannot be created.
int CreateRecorded(int dirfd, const std::string& dir, mode_t mode, std::string& leaf, int& slot) {
  return MakeRecorded(dir, leaf, slot, [&](const char* name) {
    return openat(dirfd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  });
}

// An unnamed file in directory dirfd, or -1 where the file system has none.
int CreateUnnamed(int dirfd, mode_t mode) {
  TakeEnvironmentNames();
  if (g_forceNamed) return -1;
  return openat(dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

// The native directory part of a path (with its trailing '/'), "" for none.
std::string DirPart(const std::string& native) {
  const size_t cut = native.find_last_of('/');
  return cut == std::string::npos ? std::string() : native.substr(0, cut + 1);
}

FileId IdOfFd(int fd) {
  FileId id;
  struct stat s;
  if (fstat(fd, &s) == 0) id = {static_cast<uint64_t>(s.st_dev), static_cast<uint64_t>(s.st_ino), true};
  return id;
}

// True when leaf in dirfd is, without following a link, the file id names.
bool IsStaged(int dirfd, const char* leaf, const FileId& id) {
  struct stat s;
  return fstatat(dirfd, leaf, &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(s.st_mode) &&
         static_cast<uint64_t>(s.st_dev) == id.dev && static_cast<uint64_t>(s.st_ino) == id.ino;
}

// Gives the unnamed file fd a fresh temporary name in dirfd, recorded as
// dir + its name (see MakeRecorded); the name into leaf, its record into
// slot. Where the system cannot link an unnamed file, its bytes are copied
// into a new named file. false when neither works.
bool NameUnnamed(int fd, int dirfd, const std::string& dir, std::string& leaf, int& slot) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (MakeRecorded(dir, leaf, slot, [&](const char* name) {
        return linkat(AT_FDCWD, proc.c_str(), dirfd, name, AT_SYMLINK_FOLLOW);
      }) == 0) {
    return true;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  const int to = CreateRecorded(dirfd, dir, st.st_mode & 0777, leaf, slot);
  if (to < 0) return false;
  char buf[65536];
  off_t at = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (write(to, buf, static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
    at += n;
  }
  ok = close(to) == 0 && ok;
  if (!ok) {
    unlinkat(dirfd, leaf.c_str(), 0);
    Untrack(slot);
  }
  return ok;
}

// Links tempLeaf to finalLeaf in dirfd without replacing anything, then
// drops the temporary name. 0 when done, EEXIST when something stands at
// finalLeaf, another errno otherwise.
int LinkWithoutReplacing(int dirfd, const char* tempLeaf, const char* finalLeaf) {
  if (linkat(dirfd, tempLeaf, dirfd, finalLeaf, 0) == 0) {
    unlinkat(dirfd, tempLeaf, 0);
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // A file system without hard links: a rename that refuses to replace.
  if (renameat2(dirfd, tempLeaf, dirfd, finalLeaf, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // Not even that: look, then rename (the window is the system's).
  struct stat s;
  if (fstatat(dirfd, finalLeaf, &s, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return renameat(dirfd, tempLeaf, dirfd, finalLeaf) == 0 ? 0 : errno;
}

// The leftovers of runs no longer alive in the directory dirfd (see
// RemoveLeftovers).
void RemoveLeftoversAt(int dirfd) {
  const int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  const uid_t me = geteuid();
  while (const dirent* e = readdir(d)) {
    RunTag tag;
    if (!ParseTempName(e->d_name, tag) || RunAlive(tag)) continue;
    struct stat st;
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == me) {
      unlinkat(fd, e->d_name, 0);
    }
  }
  closedir(d);
}

// Where an archive's final name leads: a link to a file is followed, so the
// file it points to is the one replaced.
std::string ArchiveTarget(const std::string& native) {
  struct stat ls;
  if (lstat(native.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode)) {
    if (char* r = realpath(native.c_str(), nullptr)) {
      std::string t = r;
      std::free(r);
      return t;
    }
  }
  return native;
}

FILE* Stream(int fd, const char* mode) {
  FILE* f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}

bool StageArchive(Staged& s) {
  const std::string target = ArchiveTarget(Native(s.final));
  struct stat old;
  const bool replacing = stat(target.c_str(), &old) == 0;
  // Only a file this process could have rewritten in place is replaced.
  if (replacing && (!S_ISREG(old.st_mode) || access(target.c_str(), W_OK) != 0)) return false;
  const std::string dir = DirPart(target);
  const int dirfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return false;
  RemoveLeftoversAt(dirfd);
  const mode_t mode = replacing ? (old.st_mode & 0777) : 0666;
  int fd = CreateUnnamed(dirfd, mode);
  std::string leaf;
  if (fd < 0) fd = CreateRecorded(dirfd, dir, mode, leaf, s.slot);
  close(dirfd);
  if (fd < 0) return false;
  if (!leaf.empty()) s.temp = dir + leaf;
  if (replacing) {
    // The new archive keeps the old one's owner and permissions, as a file
    // rewritten in place would (the umask narrowed them at creation).
    (void)fchown(fd, old.st_uid, old.st_gid);
    (void)fchmod(fd, old.st_mode & 0777);
  }
  s.final = target;
  if (replacing) s.replaces = {static_cast<uint64_t>(old.st_dev), static_cast<uint64_t>(old.st_ino), true};
  s.id = IdOfFd(fd);
  s.file = Stream(fd, "w+b");
  if (!s.file) DiscardState(s);
  return s.file != nullptr;
}

// A restored file closed between its parts waits for its name unnamed with
// a descriptor kept open, as long as descriptors last: past the limit (less
// a reserve for the run's other files) it takes a temporary name instead.
// The limit is raised as far as this process may raise it.
constexpr rlim_t kSpareDescriptors = 64;
bool RoomToKeepOpen(int fd) {
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  const rlim_t need = static_cast<rlim_t>(fd) + kSpareDescriptors;
  if (need < lim.rlim_cur) return true;
  if (lim.rlim_cur == lim.rlim_max) return false;
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? need + 65536 : lim.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &lim) == 0 && need < lim.rlim_cur;
}

bool StageRestored(Staged& s) {
  Parent p(s.final);
  if (!p.ok()) return false;
  int fd = CreateUnnamed(p.fd(), 0666);
  if (fd >= 0 && s.kind == StageKind::kRestoredReopened) {
    if (RoomToKeepOpen(fd)) {
      s.fd = fd;
      fd = fcntl(s.fd, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) {
        DiscardState(s);
        return false;
      }
    } else {
      close(fd);
      fd = -1;
    }
  }
  std::string leaf;
  const std::string dir = DirPart(Native(s.final));
  if (fd < 0) fd = CreateRecorded(p.fd(), dir, 0666, leaf, s.slot);
  if (fd < 0) return false;
  if (!leaf.empty()) s.temp = dir + leaf;
  s.id = IdOfFd(fd);
  s.file = Stream(fd, "w+b");
  if (!s.file) DiscardState(s);
  return s.file != nullptr;
}

// Closes the stream and the descriptor kept open; false when closing the
// stream fails (a write error).
bool CloseBoth(Staged& s) {
  bool closed = true;
  if (s.file) closed = std::fclose(s.file) == 0;
  s.file = nullptr;
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
  return closed;
}

// Removes the staged file's temporary name when it is still the file staged.
void DropTemp(Staged& s) {
  if (s.temp.empty()) return;
  Parent p(s.temp);
  if (p.ok() && IsStaged(p.fd(), p.leaf(), s.id)) unlinkat(p.fd(), p.leaf(), 0);
  Untrack(s.slot);
  s.temp.clear();
}

// Names the finished archive, temporary name tempLeaf in dirfd, finalLeaf
// there: only over the file that stood at the final name when the run
// staged it (old), or onto a free name when none stood there or it has gone
// since. 0 when done; EEXIST when another file stands at the final name
// (it is left as it is, and so is the archive under its temporary name);
// ENOTRECOVERABLE when the file taken from the final name could not be put
// back (it is then under the temporary name, the archive under the final
// one: neither may be removed); another errno when the system refused.
int NameArchive(int dirfd, const char* tempLeaf, const char* finalLeaf, const FileId& old) {
  if (old.valid) {
    // The two names change places in one step, and what came out is looked
    // at afterwards: no file can arrive at the final name between the look
    // and the rename. One that is not the old archive goes back at once.
    if (renameat2(dirfd, tempLeaf, dirfd, finalLeaf, RENAME_EXCHANGE) == 0) {
      if (IsStaged(dirfd, tempLeaf, old)) {
        unlinkat(dirfd, tempLeaf, 0);
        return 0;
      }
      for (int attempt = 0; attempt < 8; ++attempt) {
        if (renameat2(dirfd, tempLeaf, dirfd, finalLeaf, RENAME_EXCHANGE) == 0) return EEXIST;
      }
      return ENOTRECOVERABLE;
    }
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system that cannot exchange: the look and the rename are two
      // system calls in a row on one directory descriptor, with nothing
      // computed between them. That short window is all the system allows.
      struct stat st;
      if (fstatat(dirfd, finalLeaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return errno;
      } else if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_dev) != old.dev ||
                 static_cast<uint64_t>(st.st_ino) != old.ino) {
        return EEXIST;
      } else {
        return renameat(dirfd, tempLeaf, dirfd, finalLeaf) == 0 ? 0 : errno;
      }
    } else if (errno != ENOENT) {
      return errno;
    }
    // The old archive has gone meanwhile: the name is taken only while free.
  }
  return LinkWithoutReplacing(dirfd, tempLeaf, finalLeaf);
}

CommitResult CommitArchive(Staged& s) {
  const int fd = fileno(s.file);
  if (std::fflush(s.file) != 0 || (fsync(fd) != 0 && errno != EINVAL && errno != EROFS)) {
    DiscardState(s);
    return CommitResult::kWriteError;
  }
  const std::string dir = DirPart(s.final);
  const int dirfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    DiscardState(s);
    return CommitResult::kFailed;
  }
  const std::string finalLeaf = s.final.substr(dir.size());
  if (s.temp.empty() && !s.replaces.valid) {
    // Nothing stood at the final name: the unnamed archive is linked
    // straight to it, which never replaces, and at no moment has any other
    // name that a kill could leave behind. Where another file took the name
    // meanwhile, it is linked to a name of its own beside it.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    int err = linkat(AT_FDCWD, proc.c_str(), dirfd, finalLeaf.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    std::string kept;
    for (int attempt = 0; err == EEXIST && attempt < 64; ++attempt) {
      const std::string leaf = finalLeaf + "." + FreshName().substr(1);
      if (linkat(AT_FDCWD, proc.c_str(), dirfd, leaf.c_str(), AT_SYMLINK_FOLLOW) == 0) kept = leaf;
      if (!kept.empty() || errno != EEXIST) break;
    }
    if (err == 0 || !kept.empty()) {
      const bool closed = std::fclose(s.file) == 0;
      s.file = nullptr;
      if (!closed) unlinkat(dirfd, (err == 0 ? finalLeaf : kept).c_str(), 0);
      close(dirfd);
      if (!closed) return CommitResult::kWriteError;
      if (err == 0) return CommitResult::kDone;
      s.kept = dir + kept;
      return CommitResult::kChanged;
    }
    // No link from an unnamed file here: it takes a temporary name first.
  }
  if (s.temp.empty()) {
    std::string leaf;
    if (!NameUnnamed(fd, dirfd, dir, leaf, s.slot)) {
      close(dirfd);
      DiscardState(s);
      return CommitResult::kFailed;
    }
    s.temp = dir + leaf;
  }
  const bool closed = std::fclose(s.file) == 0;
  s.file = nullptr;
  if (!closed) {
    close(dirfd);
    DiscardState(s);
    return CommitResult::kWriteError;
  }
  const std::string tempLeaf = s.temp.substr(dir.size());
  int err;
  {
    // An exit signal would remove the temporary name, which for an instant
    // holds the file taken from the final name.
    const ExitSignalsHeld held;
    err = NameArchive(dirfd, tempLeaf.c_str(), finalLeaf.c_str(), s.replaces);
    if (err == 0) {
      Untrack(s.slot);
      s.temp.clear();
    }
  }
  if (err == EEXIST) {
    // Kept under a name beside the final one that no later run takes for
    // a leftover of its own.
    std::string kept;
    for (int attempt = 0; attempt < 64 && kept.empty(); ++attempt) {
      const std::string leaf = finalLeaf + "." + FreshName().substr(1);
      const int e = LinkWithoutReplacing(dirfd, tempLeaf.c_str(), leaf.c_str());
      if (e == 0) kept = dir + leaf;
      if (e != 0 && e != EEXIST) break;
    }
    if (kept.empty()) kept = s.temp;  // it stays where it is
    Untrack(s.slot);
    s.temp.clear();
    s.kept = kept;
  }
  close(dirfd);
  if (err == 0) return CommitResult::kDone;
  if (err == EEXIST) return CommitResult::kChanged;
  if (err == ENOTRECOVERABLE) {
    Untrack(s.slot);
    s.temp.clear();
  }
  DiscardState(s);
  return CommitResult::kFailed;
}

// Takes the write permissions away for the read-only attribute bit.
void ApplyReadOnly(int fd, uint8_t attr) {
  struct stat st;
  if ((attr & kAttrReadOnly) && fstat(fd, &st) == 0) (void)fchmod(fd, st.st_mode & ~static_cast<mode_t>(0222) & 07777);
}

CommitResult CommitRestored(Staged& s, uint8_t attr) {
  if (s.file && std::fflush(s.file) != 0) {
    DiscardState(s);
    return CommitResult::kWriteError;
  }
  Parent p(s.final);
  if (!p.ok()) {
    DiscardState(s);
    return CommitResult::kFailed;
  }
  if (s.temp.empty()) {
    // Unnamed: linked straight to its final name, which never replaces.
    const int fd = s.file ? fileno(s.file) : s.fd;
    if (fd < 0) {
      DiscardState(s);
      return CommitResult::kFailed;
    }
    ApplyReadOnly(fd, attr);
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, proc.c_str(), p.fd(), p.leaf(), AT_SYMLINK_FOLLOW) == 0) {
      if (CloseBoth(s)) return CommitResult::kDone;
      unlinkat(p.fd(), p.leaf(), 0);
      return CommitResult::kWriteError;
    }
    if (errno == EEXIST) {
      DiscardState(s);
      return CommitResult::kExists;
    }
    std::string leaf;
    const std::string dir = DirPart(Native(s.final));
    if (!NameUnnamed(fd, p.fd(), dir, leaf, s.slot)) {
      DiscardState(s);
      return CommitResult::kFailed;
    }
    s.temp = dir + leaf;
  }
  if (!CloseBoth(s)) {
    DiscardState(s);
    return CommitResult::kWriteError;
  }
  Parent t(s.temp);
  if (!t.ok() || !IsStaged(t.fd(), t.leaf(), s.id)) {
    Untrack(s.slot);  // what stands at the temporary name is not ours
    s.temp.clear();
    return CommitResult::kFailed;
  }
  if (attr & kAttrReadOnly) {
    const int fd = openat(t.fd(), t.leaf(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      if (IdOfFd(fd) == s.id) ApplyReadOnly(fd, attr);
      close(fd);
    }
  }
  const int err = LinkWithoutReplacing(t.fd(), t.leaf(), p.leaf());
  if (err != 0) {
    DiscardState(s);
    return err == EEXIST ? CommitResult::kExists : CommitResult::kFailed;
  }
  Untrack(s.slot);
  s.temp.clear();
  return CommitResult::kDone;
}

// ---- Exit signals -----------------------------------------------------------

constexpr int kExitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
// The thread that stages and names files; set once by InstallExitCleanup.
pthread_t g_mainThread;

ExitSignalsHeld::ExitSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : kExitSignals) sigaddset(&held, sig);
  pthread_sigmask(SIG_BLOCK, &held, &was_);
}

void OnExitSignal(int sig) {
  // Only the main thread changes the record: cleaning up while it goes on
  // could miss a name it makes meanwhile. Another thread hands the signal on.
  if (!pthread_equal(pthread_self(), g_mainThread)) {
    pthread_kill(g_mainThread, sig);
    return;
  }
  RemoveTemps();
  // End by the same signal, so the caller sees how the run ended.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  _exit(128 + sig);  // not reached: the signal ends the process
}

}  // namespace

FILE* OpenSystemTemp() { return std::tmpfile(); }

FILE* ReadAgain(FILE* f) {
  if (!f) return nullptr;
  const int fd = fcntl(fileno(f), F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? nullptr : Stream(fd, "rb");
}

namespace {

bool StageState(const std::string& final, StageKind kind, Staged& s) {
  s = Staged{};
  s.final = final;
  s.kind = kind;
  return kind == StageKind::kArchive ? StageArchive(s) : StageRestored(s);
}

FILE* ReopenState(const Staged& s) {
  if (s.fd >= 0) {
    const int fd = fcntl(s.fd, F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? nullptr : Stream(fd, "r+b");
  }
  if (s.temp.empty()) return nullptr;
  Parent p(s.temp);
  if (!p.ok()) return nullptr;
  const int fd = openat(p.fd(), p.leaf(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || !(IdOfFd(fd) == s.id)) {
    close(fd);
    return nullptr;
  }
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return Stream(fd, "r+b");
}

CommitResult CommitState(Staged& s, uint8_t attr) {
  if (s.kind == StageKind::kArchive) {
    if (!s.file) {
      DiscardState(s);
      return CommitResult::kFailed;
    }
    return CommitArchive(s);
  }
  return CommitRestored(s, attr);
}

void DiscardState(Staged& s) {
  (void)CloseBoth(s);
  if (s.kind == StageKind::kArchive) {
    if (!s.temp.empty()) unlink(s.temp.c_str());
    Untrack(s.slot);
    s.temp.clear();
    return;
  }
  DropTemp(s);
}

}  // namespace

bool Stage(const std::string& final, StageKind kind, StagedFile& f) {
  f = StagedFile{};
  return StageState(final, kind, internal::StateOf(f));
}

FILE* ReopenStaged(const StagedFile& f) { return ReopenState(internal::StateOf(f)); }

CommitResult Commit(StagedFile& f, uint8_t attr) { return CommitState(internal::StateOf(f), attr); }

void Discard(StagedFile& f) { DiscardState(internal::StateOf(f)); }

void RemoveLeftovers(const std::string& dir) {
  // The parent of a name inside dir is dir itself, reached without links.
  const Parent p(dir.empty() ? std::string("x") : dir + "\\x");
  if (p.ok()) RemoveLeftoversAt(p.fd());
}

void RemoveTemps() {
  const int n = g_record.slots.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    TempSlot* s = SlotAt(i);
    if (s->live.load(std::memory_order_acquire) == 0) continue;
    unlink(s->path);
    s->live.store(0, std::memory_order_release);
    g_record.dropped.fetch_add(1, std::memory_order_release);
  }
}

void InstallExitCleanup() {
  g_mainThread = pthread_self();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnExitSignal;
  // While one exit signal is handled the others wait, so a second signal
  // never interrupts the removal half way.
  sigemptyset(&sa.sa_mask);
  for (int sig : kExitSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kExitSignals) {
    struct sigaction was;
    // A signal ignored by whoever started the run stays ignored.
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

namespace internal {

void ForceNamedTemps(bool on) { g_forceNamed = on; }
void SetTempNames(const std::vector<std::string>& names) { g_testNames = names; }
RunTag TagOfProcess(uint64_t pid) {
  RunTag t = OwnTag();
  t.pid = pid;
  int err;
  if (!ProcessStart(pid, t.start, err)) t.start = 0;
  return t;
}

int LiveTemps() {
  int live = 0;
  const int n = g_record.slots.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) live += SlotAt(i)->live.load(std::memory_order_acquire);
  return live;
}

}  // namespace internal

}  // namespace sys
