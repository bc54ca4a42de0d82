// The archive container: header, run object, console lines and paths.
#include "clip/clip.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "clip/clip_internal.h"
#include "driver/driver.h"
#include "sys/compiler.h"

Clip::Clip(Console* console) : Predator(ctx), out_(std::make_unique<clip::OutputState>()) {
  ctx.SetConsole(console);
  std::strcpy(path, ".\\");
  nameoff = 2;
}

Clip::~Clip() = default;

Clip::Signature Clip::CheckSignature(FILE* f) {
  if (!f) return Signature::kNoFile;
  char b[ArchiveHeader::kSignatureSize];
  if (std::fread(b, 1, sizeof b, f) != sizeof b) return Signature::kShort;
  return ArchiveHeader::HasSignature(b) ? Signature::kArchive : Signature::kOther;
}

void Clip::UpPath() {
  int n = static_cast<int>(std::strlen(path));
  if (n > 0 && path[n - 1] == '\\') --n;
  while (n > 0 && path[n - 1] != '\\') --n;
  // A structure that climbs above the extraction directory stays there.
  if (n < 2) n = 2;
  path[n] = 0;
}

bool Clip::AppendName(const char* name) {
  const size_t have = std::strlen(path);
  const size_t add = std::strlen(name);
  // A name holding the archive's separator cannot be stored faithfully; room
  // is kept for a trailing backslash.
  if (std::strchr(name, '\\') || have + add + 2 > kPathMax) return false;
  std::memcpy(path + have, name, add + 1);
  return true;
}

void Clip::CreateStaged(const char* name) {
  FILE* old = name ? sys::OpenRead(name) : nullptr;
  const bool holdsBytes = old && sys::FileSize(old) != 0;
  const Signature sig = CheckSignature(old);
  if (old) std::fclose(old);
  if (sig == Signature::kOther && stdinIsData) {
    // The answer would be read from the entry's bytes: nothing is written.
    const std::string msg = "\nFile '" + ShownName(name) +
                            "' is not an archive; standard input carries data, so it is not asked whether to "
                            "rewrite it!";
    Fatal(msg.c_str(), kExitUsage);
  }
  // Only an archive of this program, or an empty file, is replaced without
  // asking: a file of a few bytes is no archive either.
  if (sig == Signature::kOther || (sig == Signature::kShort && holdsBytes)) {
    run_.con().Print("\nFile '%s' is not an archive.\nAre you sure want to rewrite it?[y|n] ", ShownName(name).c_str());
    const int answer = std::getchar();
    // No answer at all (input at its end) is not a "no" the user gave.
    if (answer == EOF) Fatal("", kExitFailed, name, "no answer to the question, the file is left as it was");
    if (answer != 'y') Fatal("", kExitOk);
  }
  // The archive is written aside and replaces the old file only when it is
  // complete (Close); until then an older archive of that name stands.
  if (!name || !*name) Fatal("\nCan't create output!", kExitIo, nullptr, "no archive name was given");
  oldArchId = sys::IdOf(name);
  if (!sys::Stage(name, sys::StageKind::kArchive, archStage)) {
    // A directory at the name is named as such, whatever the layer tried.
    std::string why = sys::LastErrorText();
    if (sys::IsDirectory(name)) why = std::strerror(EISDIR);
    Fatal("\nCan't create output!", kExitIo, name, why.c_str());
  }
  arch = archStage.file();
  archId = sys::IdOf(arch);
  std::string n = name;
  for (char& c : n) {
    if (c == '/') c = '\\';
  }
  const size_t cut = n.find_last_of('\\');
  archBase = cut == std::string::npos ? n : n.substr(cut + 1);
  archDirId = sys::IdOf(cut == std::string::npos ? std::string(".") : n.substr(0, cut + 1));
}

void Clip::CreateOnStdout() {
  // An archive is no text for a terminal.
  if (sys::StdoutIsTerminal()) Fatal("\nCan't write an archive to a terminal!", kExitUsage);
  archToStdout_ = true;
  // Where standard output is a file, the walk never gathers it.
  archId = sys::IdOf(stdout);
  if (run_.settings.solid != SolidMode::kNone) {
    // The solid and genius forms are written front to back.
    arch = stdout;
    return;
  }
  // Without a solid mode the entry counts stand before the entries they
  // count and are known only after them: the archive is gathered in
  // unnamed storage (as large as the archive) and copied out when complete.
  arch = sys::OpenSystemTemp();
  if (!arch) Fatal("\nCan't create output!", kExitIo);
  archSpool_ = arch;
}

void Clip::CopySpoolToStdout() {
  std::rewind(archSpool_);
  std::vector<char> buf(1 << 16);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), archSpool_)) > 0) {
    if (std::fwrite(buf.data(), 1, n, stdout) != n) FatalWrite();
  }
  if (std::ferror(archSpool_)) FatalWrite();
  std::fclose(archSpool_);
  archSpool_ = nullptr;
}

void Clip::Create(const char* name) {
  if (run_.settings.block == 0) run_.settings.block = kDefaultBlockSize;
  if (name && std::strcmp(name, "-") == 0) {
    CreateOnStdout();
  } else {
    CreateStaged(name);
  }

  const Settings& set = run_.settings;
  ArchiveHeader header;
  header.flags = static_cast<uint8_t>((set.order ? kFlagOrder : 0) | (set.fragmode != FragMode::kOff ? kFlagFrag : 0) |
                                      (set.solid != SolidMode::kNone ? kFlagSolid : 0) |
                                      (set.solid == SolidMode::kGenius ? kFlagGenius : 0));
  header.block = static_cast<uint32_t>(set.block);
  uint8_t head[ArchiveHeader::kSize];
  header.EncodeTo(head);
  WriteBytes(arch, head, sizeof head);
  count = 0;

  archive.BindWrite(arch);
  Prepare(Direction::kCompress, archive);
  if (run_.settings.solid == SolidMode::kNone) {
    body_ = std::make_unique<PlainBody>(*this);
    countpos = kHeaderSize;
    WriteU16(arch, 0);  // N, rewritten as the masks add entries
  } else if (IsStreamSolid(run_.settings.solid)) {
    body_ = std::make_unique<SolidList>(*this);
    LendNames();
    run_.con().Print("\nScanning structure...\n");
  }
}

int32_t Clip::Open(const char* name) {
  // Without a name (the arguments ended after the switches) nothing opens.
  if (name && std::strcmp(name, "-") == 0) {
    // Read front to back through the archive stream, which never seeks:
    // standard input is read as it is, with nothing gathered first.
    // Keys typed at a terminal are no archive.
    if (sys::StdinIsTerminal()) Fatal("\nCan't read an archive from a terminal!", kExitUsage);
    sys::SetStdinBinary();
    arch = stdin;
    archFromStdin_ = true;
  } else {
    arch = name ? sys::OpenRead(name) : nullptr;
  }
  if (!arch) {
    if (!name) Fatal("\nCan't open input!", kExitIo, nullptr, "no archive name was given");
    std::string why = sys::LastErrorText();
    if (sys::IsDirectory(name)) why = std::strerror(EISDIR);
    Fatal("\nCan't open input!", kExitIo, name, why.c_str());
  }
  // Every read of the archive goes through the one stream from here on.
  archive.BindRead(arch);
  uint8_t head[ArchiveHeader::kSize];
  constexpr size_t kSig = ArchiveHeader::kSignatureSize;
  if (archive.Read(head, kSig) != kSig || !ArchiveHeader::HasSignature(head)) {
    Fatal("\nInvalid signature!", kExitIo, name, "not an archive of this program");
  }
  if (archive.Read(head + kSig, sizeof head - kSig) != sizeof head - kSig) FatalDamaged();
  const ArchiveHeader header = ArchiveHeader::DecodeAfterSignature(head + kSig);
  const uint8_t flags = header.flags;
  run_.settings.order = flags & kFlagOrder;
  run_.settings.fragmode = (flags & kFlagFrag) ? FragMode::kAuto : FragMode::kOff;
  // Extraction needs no more than the body form: smart and direct archives
  // are both read as one stream (SolidMode::kSmart).
  run_.settings.solid = (flags & kFlagGenius) ? SolidMode::kGenius
                        : (flags & kFlagSolid) ? SolidMode::kSmart
                                               : SolidMode::kNone;
  const int32_t block = static_cast<int32_t>(header.block);
  // No valid archive records a block size the compressor cannot choose.
  if (block < kMinBlockSize || block > kMaxBlockSize) FatalDamaged();
  run_.settings.block = block;
  std::strcpy(path, ".\\");
  nameoff = 2;
  return OpenBody();
}

void Clip::Close() {
  if (!arch) return;
  scratch.Close();
  if (stdinSpool_) std::fclose(stdinSpool_);
  stdinSpool_ = nullptr;
  Release();
  archive.Unbind();
  if (archToStdout_) {
    arch = nullptr;
    if (archSpool_) CopySpoolToStdout();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) FatalWrite();
    return;
  }
  if (archStage.file()) {
    // The archive is complete: it takes its final name now.
    arch = nullptr;
    const std::string final = archStage.final();
    const sys::CommitResult done = sys::Commit(archStage);
    if (done == sys::CommitResult::kChanged) {
      // Another file took the archive's name during the run: it stays, and
      // so does the new archive, under a name of its own.
      const std::string msg = "\nFile '" + ShownName(final.c_str()) + "' changed during the run and is left as it is;" +
                              "\nthe new archive is '" + ShownName(archStage.kept().c_str()) + "'.";
      Fatal(msg.c_str(), kExitIo);
    }
    if (done != sys::CommitResult::kDone) FatalWrite();
    return;
  }
  if (!archFromStdin_) std::fclose(arch);
  archFromStdin_ = false;
  arch = nullptr;
}

void Clip::Abandon() {
  // The worker may still be decoding ahead from the archive stream: it is
  // stopped before the stream is let go.
  Release();
  arch = nullptr;
  archFromStdin_ = false;
  archive.Unbind();
  archStage = {};
  // The scratch stream may live in memory: closed, not dropped, or a run
  // that ends here leaks it.
  scratch.Close();
  nameArea = {};
}

void Clip::ReportUnmatched(const char* mask) {
  if (SplitMask(mask).climbs) {
    // Stored names are bare below the mask's directory: one that climbs
    // would store what lies outside the tree the user stands in.
    run_.con().Print("\nLeft out, a mask that climbs: %s", ShownName(mask).c_str());
    run_.con().ShowReason(mask, "a mask may not climb above the current directory");
  } else {
    run_.con().Print("\nNo match: %s", ShownName(mask).c_str());
    const MaskParts m = SplitMask(mask);
    const char* why = "matches nothing";
    if (m.name.find_first_of("*?") == std::string::npos) {
      // A plain name: say what stands there, if anything.
      why = !sys::Exists(m.dir + m.name) ? std::strerror(ENOENT)
            : m.dirsOnly                  ? std::strerror(ENOTDIR)
                                          : "nothing but the archive itself";
    }
    run_.con().ShowReason(mask, why);
  }
  run_.NoteFailure();
}

void Clip::ShowName() {
  if (run_.settings.info < 1) return;
  if (run_.settings.solid == SolidMode::kNone) run_.con().Print("\n");
  run_.con().Print("     %s |", ShownName(path + nameoff).c_str());
}

void Clip::Status(const char* word) {
  if (run_.settings.info < 1) return;
  if (run_.settings.solid != SolidMode::kNone) ShowName();
  run_.con().Print("[%s] ", word);
  if (run_.settings.solid != SolidMode::kNone) run_.con().Print("\n");
}

void Clip::ReportFail(const char* why) {
  Status("fail");
  run_.NoteFailure();
  if (why) run_.con().ShowReason(ShownPath().c_str(), why);
}

std::string Clip::ShownPath() const {
  std::string p = sys::Native(path);
  // The current directory's "./" says nothing.
  if (p.size() > 2 && p[0] == '.' && (p[1] == '/' || p[1] == '\\')) p.erase(0, 2);
  return p;
}

void Clip::ShowRefused(const char* dir, const char* name, const char* word) {
  if (run_.settings.info < 1) return;
  if (run_.settings.solid == SolidMode::kNone) run_.con().Print("\n");
  run_.con().Print("     %s%s |[%s] ", ShownName(dir).c_str(), ShownName(name).c_str(), word);
  if (run_.settings.solid != SolidMode::kNone) run_.con().Print("\n");
}

void Clip::ShowTime() {
  if (run_.settings.info < 1) return;
  run_.con().Print("\t%lums", static_cast<unsigned long>(static_cast<uint32_t>(sys::NowMs() - start)));
}

void Clip::ReportReadFailure(const char* p) {
  run_.NoteFailure();
  if (run_.settings.info < 1) return;
  const size_t len = std::strlen(p);
  run_.con().Print("     %s |[fail] \n", ShownName(p + (static_cast<size_t>(nameoff) <= len ? nameoff : 0)).c_str());
}
