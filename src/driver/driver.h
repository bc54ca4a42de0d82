// The shared driver header: the settings record, the run's error and the
// console. Every module may include it; it depends on nothing but sys.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

// Which sort orders the transform's seeds. Either gives the same archive.
enum class SeedSort : uint8_t {
  kInduced,  // the induced sort, linear in the block (the default)
  kKernel,   // the kernel, whose figures the statistics print
};

// Settings of a run. Defaults as constructed; changed only by the switch
// parser (compression) or by the archive header (extraction).
// The fragmentator: whether files are cut where their byte statistics
// change (the switch's digit is the value).
enum class FragMode : int32_t {
  kOff = 0,    // never
  kAuto = 1,   // files that look like binaries (a zero byte among the first 200)
  kForce = 2,  // every file
};

// The solid modes (the switch's digit is the value). On extraction only the
// body form is known: a smart or direct archive is read as one stream and
// solid is then kSmart.
enum class SolidMode : int32_t {
  kNone = 0,    // every file its own coded stream
  kSmart = 1,   // one stream, cut by the fragmentator
  kDirect = 2,  // one stream, cut every block size ("Bull")
  kGenius = 3,  // per directory, groups of similar fragments
};
// True when the files share one solid stream: smart or direct, whichever
// direction the run goes.
inline bool IsStreamSolid(SolidMode solid) { return solid == SolidMode::kSmart || solid == SolidMode::kDirect; }

struct Settings {
  int32_t block = 0;                   // block size in bytes; 0 until Clip::Create picks 4 MiB
  int32_t info = 1;                    // information level: 0 silent, 1 normal, 2 verbose
  uint8_t order = 1;                   // transform's sorting order: 1 normal, 0 reverse
  FragMode fragmode = FragMode::kAuto;
  SolidMode solid = SolidMode::kNone;
  // The seed sort of runs that print no statistics (at information level 2
  // the kernel always sorts, so its figures stay exact): the command line
  // sets kKernel when ZELK_SEED_SORT=kernel, for tests and measurements.
  SeedSort seedSort = SeedSort::kInduced;
};
// True when the kernel sorts the seeds of this run's blocks.
inline bool KernelSortsSeeds(const Settings& s) { return s.info >= 2 || s.seedSort == SeedSort::kKernel; }


// Block sizes: the bounds the transform handles, and the default.
constexpr int32_t kMinBlockSize = 4;
constexpr int32_t kMaxBlockSize = 1 << 30;
constexpr int32_t kDefaultBlockSize = 4 << 20;

// Process exit statuses. Negative ones leave a POSIX process as 256 + s.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFailed = 1,      // the run completed but some entry was not stored or restored faithfully
  kExitUsage = -1,
  kExitIo = -2,         // cannot create/open, bad signature, no memory, write error
  kExitSolidFull = -3,  // solid name area full
  kExitGeniusFull = -4, // genius fragment table full
  kExitDamaged = -5,    // the archive holds what no valid archive can
};

// The one error of a run: the message the command line prints as it stands
// (its leading newline included) and the status the process then ends with.
// Thrown where the run cannot go on, from any depth and either thread, and
// caught by whoever called the engine; the command line's main alone prints
// it and ends the process. What was complete stays on disk; the staged
// archive and staged outputs are for the caller to remove (sys::RemoveTemps).
struct RunError {
  std::string message;
  int status;
  // What failed and why ("NAME: why", ReasonText), written to standard
  // error after the message; empty when the message says it all.
  std::string reason;
};

// Ends the run: throws RunError{msg, status}. Prints nothing.
[[noreturn]] void Fatal(const char* msg, int status);
// The same, with the reason ReasonText(name, why).
[[noreturn]] void Fatal(const char* msg, int status, const char* name, const char* why);

// The damaged-archive error: "\nDamaged archive!", status -5.
[[noreturn]] void FatalDamaged();
// The write error: "\nWrite error!", status -2.
[[noreturn]] void FatalWrite();

// ---- Console ----------------------------------------------------------------

// Progress counters of the percentage display. total is the denominator
// (bytes the run expects to handle), done the bytes handled so far. Set by
// the container and the pipeline; the solid list stores total.
struct Progress {
  uint32_t total = 0;
  uint32_t done = 0;
};

// The console a run reports to: its entry lines, status words, percentage
// and the reasons of failures. The caller provides it; a default-constructed
// one prints nothing (the library's default), and one made with a stream
// prints there as the command line does. Not shared between threads.
class Console {
 public:
  Console() = default;
  explicit Console(FILE* out) : out_(out) {}

  // printf to the console, unless quiet.
  void Print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void VPrint(const char* fmt, va_list ap);
  // printf to the console, quiet or not: the listing's own lines.
  void List(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Prints c count times (nothing for count <= 0), unless quiet.
  void PutChars(int count, char c);
  // Redraws the percentage of p in the first four columns of the current
  // line, leaving the cursor where it was, unless quiet.
  void ShowPercent(const Progress& p);
  // Shows the part of path after its last backslash on the status line,
  // then the percentage of p; genius mode starts the name in column 0 and
  // draws no percentage.
  void ShowFileName(const char* path, bool genius, const Progress& p);
  // One line on standard error that names what failed and why, in the
  // system's words: "zelk: name: why" ("zelk: why" for a null name). Quiet
  // does not silence it; a console that prints nothing does.
  void ShowReason(const char* name, const char* why);
  // Writes "zelk: " and reason as one line to standard error (see
  // ShowReason).
  void WriteReason(const std::string& reason);
  // While quiet, Print, PutChars and the status line print nothing: the
  // listing of an archive shows only its own lines (List).
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  bool quiet() const { return quiet_; }
  // The stream the console text goes to; null for a console that prints
  // nothing.
  FILE* stream() const { return out_; }

 private:
  FILE* out_ = nullptr;
  bool quiet_ = false;
};

// What every part of one run shares: its settings, its console, its
// progress and its outcome. Owned by the run object (Clip); the pipeline
// holds a reference. Not copyable: the parts keep its address.
class RunContext {
 public:
  RunContext() = default;
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  Settings settings;
  Progress progress;

  // The console the run reports to (one that prints nothing until a caller
  // gives one; the console stays the caller's and must outlive the run).
  Console& con() const { return *console_; }
  void SetConsole(Console* c) { console_ = c ? c : &silent_; }

  // Records that an entry failed ("fail", or "deny" for a failure); the run
  // then ends with kExitFailed instead of kExitOk.
  void NoteFailure() { failed_ = true; }
  bool failed() const { return failed_; }

  // done += n, and the percentage redrawn.
  void ShowProgress(uint32_t n) {
    progress.done += n;
    console_->ShowPercent(progress);
  }

 private:
  mutable Console silent_;
  Console* console_ = &silent_;
  bool failed_ = false;
};

// The name as the console shows it, so that a stored name can never move
// the cursor or colour the screen: every byte a terminal would act on as
// \xHH (hex digits in lower case, or in upper case for upperHex): the bytes
// below 0x20, 0x7F, the bytes 0x80-0x9F that are not part of a well-formed
// UTF-8 sequence (C1 controls on an 8-bit terminal: 0x9B opens a control
// sequence), and the two bytes of a C1 control's UTF-8 form. Well-formed
// UTF-8 and every other byte go out unchanged. Stored and restored names
// are never escaped.
std::string ShownName(const char* name, bool upperHex = false);

// "name: why" as Console::ShowReason writes it after "zelk: " (name shown
// as the console shows names; "why" alone for a null name).
std::string ReasonText(const char* name, const char* why);

// ---- The transform's bridge ---------------------------------------------------
// The transform and the kernel read the run's settings from st and print
// through ConPrint to the console the pipeline names (SetTransformConsole,
// by Predator::Prepare). Both go once the transform takes the run's
// settings and console as parameters; until then one run at a time.
extern Settings st;
// st to the defaults (for the transform's tests).
void ResetSettings();
void SetTransformConsole(Console* c);
// printf to the transform's console (nothing when none is named).
void ConPrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
