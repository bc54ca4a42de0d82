// End-to-end harness: runs the built executables in a scratch directory,
// feeds their standard input, captures their standard output byte for byte,
// and compares the trees they leave behind.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

// The executable the environment variable var names, or built when it is
// unset or empty.
std::string ExeUnderTest(const char* var, const char* built);

// The executables under test: as the build placed them (ZELK_EXE and
// ZELK_ASSERT_EXE come from the build for every target linking the harness),
// unless the environment names others in ZELK_E2E_EXE and
// ZELK_E2E_ASSERT_EXE, such as the Windows build's zelk.exe and
// zelk-assert.exe. Run starts an executable whose name ends in ".exe"
// through the program that ZELK_E2E_EMULATOR names (e.g. "wine"), when set.
inline const std::string kZelk = ExeUnderTest("ZELK_E2E_EXE", ZELK_EXE);
inline const std::string kZelkAssert = ExeUnderTest("ZELK_E2E_ASSERT_EXE", ZELK_ASSERT_EXE);
// This build's own release executable, whatever the environment names: the
// other side when archives are carried between two builds.
inline const std::string kBuiltZelk = ZELK_EXE;

// True when the executables under test are Windows executables (the names
// end in ".exe"): what the system reads into a name differs there.
bool WindowsUnderTest();

// Skips the running test when the executables under test are a Windows
// build: for a fixture that only a POSIX system can lay out (a pipe, a
// dangling link), which wine shows a Windows program otherwise than any
// Windows directory could (no pipe in a directory listing, no dangling link
// at all). why says what the fixture is.
#define SKIP_POSIX_FIXTURE_UNDER_WINDOWS(why) \
  if (e2e::WindowsUnderTest()) GTEST_SKIP() << "a POSIX fixture the Windows build never meets: " << (why)

// What one run of an executable left.
struct Result {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error (assertion and sanitizer reports)
  // Exit status 0..255 (a negative status s of the program shows as 256 + s);
  // 128 + n when a signal n ended the process; 127 when the executable
  // could not be started; -1 when it was killed for running past its time.
  int status = -1;
};

// Longest a run may take before it is killed: generous, so that sanitizer
// builds on large trees pass, but finite, so a hang fails the test instead
// of stalling the suite.
constexpr int kRunTimeoutMs = 300000;

// Runs exe with args in directory cwd. Standard input delivers input and then
// ends (an empty input is standard input at its end), so a fatal exit's wait
// for one character never blocks.
Result Run(const std::string& exe, const std::vector<std::string>& args, const fs::path& cwd,
           const std::string& input = "", int timeoutMs = kRunTimeoutMs);

// What a child's standard input is: a pipe, or a terminal (the slave side
// of a pseudo-terminal, in canonical mode: it delivers input by lines).
enum class Input { kPipe, kTerminal };

// How a child is started.
struct ChildOptions {
  Input input = Input::kPipe;
  // The largest file the child may write (RLIMIT_FSIZE), as a full disk
  // would stop it; 0 leaves the limit as it is.
  uint64_t fileSizeLimit = 0;
  // The most address space the child may hold (RLIMIT_AS), as a machine
  // with that much memory would give; 0 leaves the limit as it is.
  uint64_t memoryLimit = 0;
  // Run by root, the child gives up root for the user and group nobody
  // (65534), so that permission bits hold for it as for any user (ends with
  // 127 when it cannot); run by anyone else, it changes nothing.
  bool unprivileged = false;
  // Variables added to the child's environment, each "NAME=value" (one of
  // the same name already there is replaced).
  std::vector<std::string> env;
};

// A running process whose standard input stays open until the test closes
// it: for showing what the program does while it waits for a character, or
// for interrupting it part way.
class Child {
 public:
  Child(const std::string& exe, const std::vector<std::string>& args, const fs::path& cwd,
        Input input = Input::kPipe);
  Child(const std::string& exe, const std::vector<std::string>& args, const fs::path& cwd, const ChildOptions& opt);
  ~Child();  // kills the process when it is still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Queues bytes for standard input (written as the process reads them).
  void Send(const std::string& bytes);
  // Ends standard input once everything queued has been written.
  void CloseInput();
  // Collects output until standard output contains text; false when the
  // time ran out first (or the process ended without printing it).
  bool WaitForOutput(std::string_view text, int timeoutMs);
  // Collects output until the process has ended; false when it still runs
  // after timeoutMs.
  bool WaitForEnd(int timeoutMs);
  // Sends sig once the process has written at least bytes (to files and
  // standard output together, as the system counts its writes), collecting
  // output meanwhile. False when it ended (or the time ran out) first. The
  // signal lands a little after the mark, wherever the run then is.
  bool SignalAfterWritten(uint64_t bytes, int sig, int timeoutMs = kRunTimeoutMs);
  // Closes standard input, waits for the end (killing the process after
  // timeoutMs) and returns what it left.
  Result Finish(int timeoutMs = kRunTimeoutMs);

 private:
  // Moves bytes between the pipes until done() or the deadline; true when
  // done() held.
  template <typename Done>
  bool Pump(Done done, int timeoutMs);
  void Kill();

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string pending_;  // input not yet written
  bool closeInput_ = false;
  bool reaped_ = false;
  int pollMs_ = 10;  // longest wait for the pipes between two looks at the process
  Result res_;
};

// A fresh directory for one test, removed with everything in it when the
// object goes (read-only entries included). It lies under $TMPDIR when that
// is set, else under the build tree; set ZELK_KEEP_SCRATCH=1 to keep it for
// a look after a failure.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }
  // Runs exe with args inside this directory (see Run).
  Result Run(const std::string& exe, const std::vector<std::string>& args, const std::string& input = "") const {
    return e2e::Run(exe, args, path_, input);
  }

 private:
  fs::path path_;
};

// Writes bytes to a file, creating missing parent directories; replaces the
// file when it exists.
void WriteFile(const fs::path& file, std::string_view bytes);
// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const fs::path& file);
// Sets (true) or clears (false) the owner's write permission: the archive's
// read-only attribute.
void SetReadOnly(const fs::path& p, bool readOnly);

// One entry of a tree to write: a directory when path ends with '/', a file
// with content data otherwise. Paths use '/' and are relative to the root.
struct TreeEntry {
  std::string path;
  std::string data;
  bool readOnly = false;
};
// Writes the entries below root in the order given (parents are created as
// needed). Read-only bits are applied last, so a read-only directory can
// still be filled.
void WriteTree(const fs::path& root, const std::vector<TreeEntry>& entries);

// Compares two trees without following links: the same names, the same kind
// of entry (directory, file, link), the same bytes in every file, the same
// owner write permission on every file, the same target in every link.
// Directories are compared by presence only: their read-only bit is not
// restored. Returns "" when the trees agree, otherwise one line per
// difference.
std::string CompareTrees(const fs::path& a, const fs::path& b);

// The archive of no entries with the default switches: header (order and
// fragmentator flags, 4 MiB blocks) and a zero count.
inline const std::string kEmptyArchive = std::string("!zelk\x03\x00\x00\x40\x00\x00\x00", 12);

// The fixed head of an archive: signature, mode flags, block size.
struct ArchiveHeader {
  bool present = false;  // the file exists and holds at least ten bytes
  bool signature = false;  // it begins with "!zelk"
  uint8_t flags = 0;
  uint32_t block = 0;
};
ArchiveHeader ReadArchiveHeader(const fs::path& archive);

// Output with the clock readings masked, for byte-for-byte comparisons:
// "Total time: 123ms" becomes "Total time: Nms" and "\t45ms" becomes "\tNms".
std::string MaskTimes(std::string_view out);

// Output without the start-up line of the configuration with assertions, so
// both executables can be held to the same expected output.
std::string StripAssertionsLine(std::string_view out);

// Number of (possibly overlapping) occurrences of what in s.
size_t CountOf(std::string_view s, std::string_view what);

// Removes every ".null" below root: extraction's scratch file, which stays
// behind where data was decoded without being restored (and at every genius
// level that has files). Returns how many were removed.
int RemoveScratchFiles(const fs::path& root);

}  // namespace e2e
