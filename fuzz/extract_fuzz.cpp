// Fuzz target: an arbitrary byte string extracted as an archive, the way
// `zelk x` does it, into a fresh directory that holds a few planted traps,
// then tested and listed the way `zelk t` and `zelk l` do it. Besides what
// the sanitizers see, a run is a finding when it writes outside its
// extraction directory, changes a file that was there before, follows a
// planted link, leaves a stream open after a normal end, or when testing or
// listing writes anything or disagrees with extraction on a damaged archive.
// The listing reads the archive from a pipe on standard input (as
// `zelk l - < a.zlk` does) whenever the input fits the pipe's buffer; the
// extraction and the test read it from its file.
//
// Work directory (one per process, under $ZELK_FUZZ_DIR, /dev/shm or $TMPDIR):
//   a.zlk              the input
//   outside/keep       must stay exactly as it is, alone in outside/
//   x/                 the extraction directory, made anew for every input
//   y/                 the directory testing and listing run in: planted
//                      once, since they write nothing, and compared with
//                      its first state after every run
// and in x/ and y/ alike:
//     exist.txt        a file that must not change
//     lnf -> ../outside/keep, lnk -> ../outside   links where outputs may go
//     d/.null -> ../../outside/null               scratch file of a directory
//     d/e/.null          a hard link to outside/keep
//     p/.null            a pipe (opening it for writing would wait)
//     p/q.txt            another file that must not change
//     .list -> ../outside/list                    the solid list's temporary
#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "clip/clip.h"
#include "fuzz_common.h"
#include "sys/compiler.h"
#include "sys/sys.h"

namespace {

namespace fs = std::filesystem;

// Block sizes above this are lowered to it before extraction. Valid archives
// with large blocks need about five times the block size, which the
// program allocates by design; kept small, a memory limit shows a real
// runaway allocation and each input decodes quickly. Sizes no valid archive
// can hold (below 4, above 1 GiB) are left as they are.
constexpr uint32_t kMaxBlock = 1u << 16;
constexpr uint32_t kFormatMaxBlock = 1u << 30;
// Largest file the extraction may write: a small input can legitimately
// decode to a huge file (the format compresses a run of zeros very well),
// which would only fill the disk. Writes past it fail ("\nWrite error!").
constexpr rlim_t kMaxOutputFile = 64u << 20;

const std::string kKeep = "keep\n";
const std::string kExisting = "existing\n";

fs::path g_base;

std::string Slurp(const fs::path& p) {
  std::string s;
  if (FILE* f = std::fopen(p.c_str(), "rb")) {
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

void Spill(const fs::path& p, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    fuzz::Finding("cannot write the input file");
  }
}

void RemoveBase() {
  std::error_code ec;
  if (!g_base.empty()) fs::remove_all(g_base, ec);
}

void MakeBase() {
  std::string root;
  if (const char* d = std::getenv("ZELK_FUZZ_DIR")) {
    root = d;
  } else if (access("/dev/shm", W_OK) == 0) {
    root = "/dev/shm";
  } else if (const char* t = std::getenv("TMPDIR")) {
    root = t;
  } else {
    root = "/tmp";
  }
  std::string tmpl = root + "/zelk-fuzz-XXXXXX";
  if (!mkdtemp(tmpl.data())) fuzz::Finding("cannot make the work directory");
  g_base = tmpl;
  std::atexit(RemoveBase);
  fs::create_directory(g_base / "outside");
  const std::string keep = kKeep;
  Spill(g_base / "outside" / "keep", reinterpret_cast<const uint8_t*>(keep.data()), keep.size());
}

void PlantTraps(const fs::path& x) {
  fs::create_directory(x);
  Spill(x / "exist.txt", reinterpret_cast<const uint8_t*>(kExisting.data()), kExisting.size());
  fs::create_symlink("../outside/keep", x / "lnf");
  fs::create_symlink("../outside", x / "lnk");
  fs::create_directory(x / "d");
  fs::create_symlink("../../outside/null", x / "d" / ".null");
  fs::create_directory(x / "d" / "e");
  fs::create_hard_link(g_base / "outside" / "keep", x / "d" / "e" / ".null");
  fs::create_directory(x / "p");
  if (mkfifo((x / "p" / ".null").c_str(), 0666) != 0) fuzz::Finding("cannot make the pipe");
  Spill(x / "p" / "q.txt", reinterpret_cast<const uint8_t*>(kExisting.data()), kExisting.size());
  fs::create_symlink("../outside/list", x / ".list");
}

// Everything outside the extraction directory is as it was, and so is what
// was planted in it. x/ exists only while an extraction runs.
void CheckSurroundings(const fs::path& x) {
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(g_base)) {
    const std::string n = e.path().filename();
    if (n != "a.zlk" && n != "outside" && n != "x" && n != "y") {
      fuzz::Finding("a file appeared beside the extraction directory");
    }
    ++entries;
  }
  if (entries != (fs::exists(g_base / "x") ? 4u : 3u)) fuzz::Finding("the work directory lost an entry");
  size_t outside = 0;
  for (const auto& e : fs::directory_iterator(g_base / "outside")) {
    if (e.path().filename() != "keep") fuzz::Finding("a file appeared in the directory outside");
    ++outside;
  }
  if (outside != 1 || Slurp(g_base / "outside" / "keep") != kKeep) fuzz::Finding("the file outside changed");
  if (!fs::is_symlink(fs::symlink_status(x / "lnf")) || !fs::is_symlink(fs::symlink_status(x / "lnk")) ||
      !fs::is_symlink(fs::symlink_status(x / "d" / ".null"))) {
    fuzz::Finding("a planted link was replaced");
  }
  for (const fs::path& p : {x / "exist.txt", x / "p" / "q.txt"}) {
    if (!fs::is_regular_file(fs::symlink_status(p)) || Slurp(p) != kExisting) fuzz::Finding("an existing file changed");
  }
}

// The tree below dir: every entry's relative path, kind and content.
std::string Snapshot(const fs::path& dir) {
  std::string s;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const fs::file_status st = it->symlink_status();
    s += it->path().lexically_relative(dir).string();
    if (fs::is_symlink(st)) {
      s += " -> " + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (fs::is_regular_file(st)) {
      s += " = " + Slurp(it->path());
    } else {
      s += fs::is_directory(st) ? " /" : " ?";
    }
    s += '\n';
  }
  return s;
}

// The planted state of y/, where testing and listing run.
std::string g_planted;

// Standard input as the command line's "-" finds it: a pipe that holds the
// whole input, its writing end closed. False when the input does not fit.
bool PipeToStdin(const std::string& bytes) {
  int p[2];
  if (pipe(p) != 0) fuzz::Finding("cannot make a pipe");
  bool fits = fcntl(p[1], F_SETPIPE_SZ, 1 << 20) >= static_cast<int>(bytes.size()) ||
              bytes.size() <= 65536;
  if (fits) {
    fcntl(p[1], F_SETFL, O_NONBLOCK);
    fits = write(p[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  close(p[1]);
  // With standard input closed the pipe's reading end may already be it.
  if (p[0] != STDIN_FILENO) {
    if (fits && dup2(p[0], STDIN_FILENO) < 0) fuzz::Finding("cannot set standard input");
    close(p[0]);
  }
  // Whatever the run before left in the stream's buffer, or its end, goes.
  __fpurge(stdin);
  clearerr(stdin);
  return fits;
}

// One run over the input: an extraction in a fresh directory x/ with its
// traps, or a test or a listing in y/, which must stay exactly as planted.
// Returns 0 for a normal end, else the status of the run's error.
int RunPass(Pass pass, const std::string& bytes) {
  const fs::path dir = g_base / (pass == Pass::kRestore ? "x" : "y");
  if (pass == Pass::kRestore) PlantTraps(dir);
  if (chdir(dir.c_str()) != 0) fuzz::Finding("cannot enter the extraction directory");

  const std::vector<FILE*> before = fuzz::OpenStreams();
  Clip clip;
  clip.pass = pass;
  int status = 0;
  const bool ended = fuzz::RunCatchingFatal(
      [&] {
        const bool piped = pass == Pass::kList && PipeToStdin(bytes);
        const int32_t n = clip.Open(piped ? "-" : "../a.zlk");
        for (int32_t i = 0; i < n; ++i) clip.SubAny();
        if (pass == Pass::kList) clip.ListTotal();
        clip.Close();
      },
      &status);
  if (ended) {
    if (fuzz::OpenStreams() != before) fuzz::Finding("a stream was left open");
    status = 0;
  } else {
    // The command line would end here: close what the run left open, free
    // its buffers and remove its staged files.
    clip.Abandon();
    fuzz::CloseStreamsSince(before);
    sys::RemoveTemps();
  }

  if (chdir(g_base.c_str()) != 0) fuzz::Finding("cannot leave the extraction directory");
  CheckSurroundings(dir);
  if (pass == Pass::kRestore) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) fuzz::Finding("cannot clear the extraction directory");
  } else if (Snapshot(dir) != g_planted) {
    fuzz::Finding("testing or listing wrote below its directory");
  }
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUp();
  MakeBase();
  PlantTraps(g_base / "y");
  g_planted = Snapshot(g_base / "y");
  rlimit lim{kMaxOutputFile, kMaxOutputFile};
  setrlimit(RLIMIT_FSIZE, &lim);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A write past the size limit fails instead of raising a signal. Set here:
  // libFuzzer installs its own handler after the initialisation.
  static const bool quiet = signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
  (void)quiet;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size >= kHeaderSize) {
    uint8_t* block = reinterpret_cast<uint8_t*>(bytes.data()) + 6;
    const uint32_t b = LoadLE32(block);
    if (b > kMaxBlock && b <= kFormatMaxBlock) StoreLE32(block, kMaxBlock);
  }
  Spill(g_base / "a.zlk", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const int restored = RunPass(Pass::kRestore, bytes);
  // Testing and listing read the same bytes the same way and write nothing:
  // they find the damage that extraction finds (extraction may stop
  // earlier, at a write past the size limit).
  for (Pass pass : {Pass::kTest, Pass::kList}) {
    const int status = RunPass(pass, bytes);
    if ((restored == kExitDamaged) != (status == kExitDamaged) && !(status == kExitDamaged && restored == kExitIo)) {
      fuzz::Finding("testing or listing disagrees with extraction on a damaged archive");
    }
  }
  return 0;
}
