// The program's entry: banner, command line, one command, total time.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clip/clip.h"
#include "driver/cmdline.h"
#include "driver/driver.h"
#include "sys/sys.h"

static const char kUsage[] =
    "\nzelk <c|x> [-switches] <arch> [<mask1> ...]\n\tc - Compress, x - eXtract\nzelk <l|t> <arch>\n\tl - List, t - "
    "Test (decode everything, write nothing)\n\tmasks after <arch> choose the entries x, l and t act on\n"
    "zelk x -O <arch> [<mask1> ...]\n\t-O - the restored files' bytes to standard output\n"
    "\t<arch> '-': standard output (c) or input (x, l, t); mask '-': standard input as file \"stdin\"\n"
    "Switches:\n\t'bSize' set block "
    "size (like b4m or b4096k)\n\t'r' reverse sorting order\n\t'f<0|1|2>' disable/auto/force fragmantator\n\t"
    "'s<0|1|2|3>' disable/smart/direct/genius solid\n\t'i<0|1|2>' silent/normal/verbose info\nMemory: 5*block, "
    "Default sw: -b4mf1i1";

// A run that cannot go on: its message as it stands, nothing partial left
// behind, and the status. Returns the process's exit status.
static int EndWith(Console& console, const RunError& e) {
  FILE* const con = console.stream();
  std::fputs(e.message.c_str(), con);
  std::fflush(con);
  if (!e.reason.empty()) {
    console.WriteReason(e.reason);
  } else if (con == stdout ? sys::StdoutIsTerminal() : sys::StderrIsTerminal()) {
    // The shell's prompt starts on a line of its own.
    std::fputs("\n", con);
  }
  std::fflush(con);
  sys::RemoveTemps();
  // A console window that closes with the program stays until the user has
  // read the message; a terminal stays anyway, and a script's standard input
  // belongs to the script.
  if (sys::ConsoleIsOwn()) {
    std::fputs("\nPress Enter to close this window.", con);
    (void)std::getchar();
  }
  return e.status & 0xFF;
}

// The command: banner, one command, total time. Returns the exit status.
static int Run(int argc, char** argv, const CommandLine& cl, Console& con, Clip& clip) {
  const uint32_t t0 = sys::NowMs();
  con.Print("Zelk v0.47");
  con.Print("\nAdvanced command line BWT-DC compressor");
  // Asking for the usage text is a request, not a mistake: it is printed
  // and the run ends at once with success.
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    con.Print("%s\n", kUsage);
    return kExitOk;
  }
  // The banner is the version.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    con.Print("\n");
    return kExitOk;
  }
  if (argc - 1 < 2) Fatal(kUsage, kExitUsage);
  clip.settings() = cl.settings;
  // Tests and measurements may have the kernel sort the seeds where the
  // induced sort would; the archive and the output are the same either way.
  if (const char* sort = std::getenv("ZELK_SEED_SORT"); sort != nullptr && std::strcmp(sort, "kernel") == 0) {
    clip.settings().seedSort = SeedSort::kKernel;
  }
  con.Print("%s", cl.notices.c_str());
  if (cl.command == 'c') {
    for (const char* mask : cl.masks) clip.stdinIsData |= std::strcmp(mask, "-") == 0;
    // A file that stands at the name is never replaced by an archive that
    // holds nothing (a typo in the mask, or none at all): the run stops
    // before it asks or writes anything. (A directory there is an archive
    // that cannot be created.)
    if (cl.archive && *cl.archive && sys::Exists(cl.archive) && !sys::IsDirectory(cl.archive) &&
        !MasksMatchAnything(cl.masks, cl.archive)) {
      for (const char* mask : cl.masks) clip.ReportUnmatched(mask);
      Fatal("", kExitFailed, cl.archive, "nothing to store, the file is left as it was");
    }
    // Without an archive name there is no archive that could be created.
    clip.Create(cl.archive);
    for (const char* mask : cl.masks) clip.AddMask(mask);
    clip.FinishSolid();
  } else if (cl.command == 'x' || cl.command == 't' || cl.command == 'l') {
    // x restores; t and l read the archive the same way and write nothing:
    // t shows what x would, l only its listing.
    const char cmd = cl.command;
    clip.pass = cmd == 'x' ? (cl.toStdout ? Pass::kStdout : Pass::kRestore) : cmd == 't' ? Pass::kTest : Pass::kList;
    if (cmd == 'l') con.SetQuiet(true);
    // The names after the archive choose what is acted on.
    for (const char* mask : cl.masks) clip.chosen.Add(mask);
    const int32_t n = clip.Open(cl.archive);
    for (int32_t i = 0; i < n; ++i) clip.SubAny();
    if (cmd == 'l') clip.ListTotal();
    clip.ReportUnchosen();
  } else {
    // A command word the program does not know is a usage error, not a run
    // that did nothing.
    Fatal(kUsage, kExitUsage);
  }
  clip.Close();
  con.SetQuiet(false);
  con.Print("\nTotal time: %lums\n", static_cast<unsigned long>(static_cast<uint32_t>(sys::NowMs() - t0)));
  return clip.failed() ? kExitFailed : kExitOk;
}

int main(int argc, char** argv) {
  // From here on an interrupted run leaves no partial output behind.
  sys::InstallExitCleanup();
  sys::SetStdoutBinary();
  const CommandLine cl = ParseCommandLine(argc, argv, Settings{});
  // The run's console: standard output, unbuffered, unless that carries data.
  Console con(stdout);
  if ((cl.command == 'c' && cl.archive && std::strcmp(cl.archive, "-") == 0) || cl.toStdout) {
    // Standard output carries data (the archive, or restored bytes): the
    // console moves to standard error, before the banner, and the data
    // goes out in large writes.
    con = Console(stderr);
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    sys::ReportBrokenPipe();
  } else {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  }
  // The run object outlives the error, which it may be asked about.
  Clip clip(&con);
  try {
    return Run(argc, argv, cl, con, clip);
  } catch (const RunError& e) {
    const int status = EndWith(con, e);
    // The buffers of a run that failed are freed in silence (no statistics).
    con.SetQuiet(true);
    clip.Abandon();
    return status;
  }
}
