// Gathering input: the walk over what the masks match. What is written for
// each entry is the body form's business (plain_body.cpp, solid_list.cpp);
// genius mode walks by directory (genius_dir.cpp).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clip/clip.h"
#include "clip/clip_internal.h"
#include "driver/driver.h"

bool Clip::List(const std::string& pattern, std::vector<sys::DirEntry>& found) {
  if (!sys::ListDir(pattern, found)) return false;
  if (!archStage.file()) return true;
  const size_t cut = pattern.find_last_of('\\');
  const std::string dir = cut == std::string::npos ? ".\\" : pattern.substr(0, cut + 1);
  if (!(sys::IdOf(dir) == archDirId)) return true;
  // The archive staged under a temporary name is not an entry of the tree.
  if (archStage.named()) {
    std::erase_if(found, [&](const sys::DirEntry& e) { return sys::IdOf(dir + e.name) == archId; });
  }
  // The archive shows under its final name, as the file being written,
  // where a rewrite in place would have shown it; an older archive standing
  // there is found as the archive by its identity.
  const std::string mask = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
  if (!sys::MatchesMask(mask, archBase)) return true;
  const auto at = std::lower_bound(found.begin(), found.end(), archBase,
                                   [](const sys::DirEntry& e, const std::string& n) { return e.name < n; });
  if (at != found.end() && at->name == archBase) return true;
  found.insert(at, sys::DirEntry{archBase, sys::kAttrFile, true});
  return true;
}

bool Clip::TakeTopName(const std::string& name) {
  if (topNames.insert(name).second) return true;
  run_.con().Print("\nLeft out, a name stored before: %s", ShownName((std::string(path) + name).c_str()).c_str());
  run_.NoteFailure();
  return false;
}

void Clip::ShowLeftOut(const std::string& name) {
  ShowRefused(path + nameoff, name.c_str());
  run_.NoteFailure();
}

FILE* Clip::OpenSource(const char* p) {
  // The stream's path is its name at the top, which no other entry holds.
  if (stdinSpool_ && std::strcmp(p, kStdinPath) == 0) return sys::ReadAgain(stdinSpool_);
  return Predator::OpenSource(p);
}

// Standard input is read to its end into unnamed storage first: every body
// form measures a file before its bytes, and the solid and genius forms read
// it again after the walk.
void Clip::SpoolStdin() {
  sys::SetStdinBinary();
  stdinSpool_ = sys::OpenSystemTemp();
  if (!stdinSpool_) FatalWrite();
  std::vector<char> buf(1 << 16);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), stdin)) > 0) {
    if (std::fwrite(buf.data(), 1, n, stdinSpool_) != n) FatalWrite();
  }
  if (std::fflush(stdinSpool_) != 0) FatalWrite();
  if (std::ferror(stdin)) {
    // What was read is stored; the run says the stream was cut.
    run_.con().Print("\nCan't read standard input to its end!");
    run_.NoteFailure();
  }
}

void Clip::AddStdin() {
  std::memcpy(path, kStdinPath, sizeof kStdinPath);
  nameoff = 2;
  UpPath();
  const sys::DirEntry e{kStdinName, sys::kAttrFile};
  if (run_.settings.solid != SolidMode::kGenius && count == kMaxEntries) {
    ShowLeftOut(e.name);
    return;
  }
  if (!TakeTopName(e.name)) return;
  SpoolStdin();
  if (run_.settings.solid == SolidMode::kGenius) {
    AddFolderEntries({e}, true);
    return;
  }
  ++count;
  AddAny(e);
  body_->EndMask(count);
}

MaskParts SplitMask(const char* maskArg) {
  MaskParts m;
  std::string mask = maskArg;
  for (char& c : mask) {
    if (c == '/') c = '\\';
  }
  // A ".." component reaches above the directory it is named from.
  for (size_t at = 0; at <= mask.size();) {
    const size_t end = std::min(mask.find('\\', at), mask.size());
    if (mask.compare(at, end - at, "..") == 0) m.climbs = true;
    at = end + 1;
  }
  // A trailing separator (as shell completion adds it) names the directory
  // itself; a mask of separators only is left as it is.
  const size_t last = mask.find_last_not_of('\\');
  if (last != std::string::npos && last + 1 < mask.size()) {
    mask.resize(last + 1);
    m.dirsOnly = true;
  }
  const size_t cut = mask.find_last_of('\\');
  m.dir = cut == std::string::npos ? ".\\" : mask.substr(0, cut + 1);
  m.name = cut == std::string::npos ? mask : mask.substr(cut + 1);
  // "." is everything in its directory, names that begin with a dot too.
  if (m.name == ".") {
    m.name = "*";
    m.dirsOnly = false;
    m.contents = true;
  }
  return m;
}

// Keeps of the listed entries those a split mask names at the top of the
// walk: only directories answer a trailing separator. A link to a
// directory that the mask names by its very name is followed (a name the
// shell expanded is named so too); what a wildcard or "." finds keeps to the
// walk's rule for links.
static void TakeTop(const MaskParts& m, std::vector<sys::DirEntry>& found) {
  if (m.dirsOnly) std::erase_if(found, [](const sys::DirEntry& e) { return !(e.attr & sys::kAttrDir); });
  if (m.contents || m.name.find_first_of("*?") != std::string::npos) return;
  for (sys::DirEntry& e : found) {
    if (e.attr & sys::kAttrDir) e.excluded = false;
  }
}

bool MasksMatchAnything(const std::vector<const char*>& masks, const char* archive) {
  const sys::FileId arch = sys::IdOf(archive);
  for (const char* mask : masks) {
    if (std::strcmp(mask, "-") == 0) return true;  // standard input is always one entry
    const MaskParts m = SplitMask(mask);
    std::vector<sys::DirEntry> found;
    if (m.climbs || !sys::ListDir(m.dir + m.name, found)) continue;
    TakeTop(m, found);
    for (const sys::DirEntry& e : found) {
      if (!(sys::IdOf(m.dir + e.name) == arch)) return true;
    }
  }
  return false;
}

void Clip::AddMask(const char* maskArg) {
  if (std::strcmp(maskArg, "-") == 0) {
    AddStdin();
    return;
  }
  const MaskParts m = SplitMask(maskArg);
  if (m.climbs) {
    ReportUnmatched(maskArg);
    return;
  }
  if (m.dir.size() + 2 > kPathMax) {
    run_.con().Print("\nPath too long: %s", maskArg);
    run_.NoteFailure();
    return;
  }
  std::memcpy(path, m.dir.c_str(), m.dir.size() + 1);
  nameoff = static_cast<int32_t>(m.dir.size());

  std::vector<sys::DirEntry> entries;
  if (List(m.dir + m.name, entries)) TakeTop(m, entries);
  if (entries.empty()) {
    // Nothing is left out silently: the user meant something by it.
    ReportUnmatched(maskArg);
    return;
  }
  if (run_.settings.solid == SolidMode::kGenius) {
    AddFolder(std::move(entries), true, true);
    return;
  }
  size_t i = 0;
  while (i < entries.size() && count < kMaxEntries) {
    const sys::DirEntry& e = entries[i++];
    if (!TakeTopName(e.name)) continue;
    ++count;
    AddAny(e);
    if (count == kMaxEntries) run_.con().Print("\nToo many files in a folder!");
  }
  // The stored count is 16 bits: each entry past it is named.
  for (; i < entries.size(); ++i) ShowLeftOut(entries[i].name);
  body_->EndMask(count);
}

void Clip::AddAny(const sys::DirEntry& e) {
  if (!AppendName(e.name.c_str())) {
    // path still names the parent: show the refused name on its own.
    body_->Unnamed(e);
    RefuseName(path + nameoff, e.name.c_str());
    return;
  }
  body_->Named(e);
  if ((e.attr & sys::kAttrDir) && !e.excluded) {
    AddDirectory(e);
  } else {
    AddFile(e);
  }
  UpPath();
}

void Clip::AddDirectory(const sys::DirEntry& e) {
  const int64_t at = body_->EnterDir(e);
  std::strcat(path, "\\");
  std::vector<sys::DirEntry> entries;
  int32_t taken = 0;
  if (List(std::string(path) + "*", entries)) {
    for (const sys::DirEntry& sub : entries) {
      if (taken < kMaxEntries) {
        AddAny(sub);
        ++taken;
        continue;
      }
      // The stored count is 16 bits: each entry past it is named.
      if (&sub == &entries[kMaxEntries]) run_.con().Print("\nToo many files in a folder!");
      ShowLeftOut(sub.name);
    }
  } else {
    // Stored as empty: what it holds is lost, which the run reports.
    ReportFail(sys::LastErrorText().c_str());
  }
  body_->LeaveDir(at, taken);
}

FILE* Clip::OpenInput(const sys::DirEntry& e, bool* failure) {
  FILE* f = e.excluded ? nullptr : OpenSource(path);
  *failure = !f && !e.excluded;
  // Only the archive itself is left out: a file that begins with the
  // signature is a file like any other.
  if (f && IsArchive(sys::IdOf(f))) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

void Clip::AddFile(const sys::DirEntry& e) {
  // Deliberate exclusions (the archive being written, a link to a
  // directory, a device) are not failures.
  start = sys::NowMs();
  bool failure = false;
  FILE* f = OpenInput(e, &failure);
  std::string why = failure ? sys::LastErrorText() : std::string();
  int64_t size = 0;
  int32_t atr = 0;
  if (f) {
    atr = Attach(f, &size);
    if (!body_->Fits(size)) {
      Detach();
      f = nullptr;
      failure = true;
      why = "4 GiB or more, which this body form cannot store";
    }
  }
  if (!f) {
    Status("deny");
    body_->Denied();
    if (failure) {
      run_.NoteFailure();
      run_.con().ShowReason(ShownPath().c_str(), why.c_str());
    }
    return;
  }
  run_.progress.total += static_cast<uint32_t>(size);
  if (atr & kAtrFrag) run_.con().Print("f");
  body_->Store(e, atr, size);
}
