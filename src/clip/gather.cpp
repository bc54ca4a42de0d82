// Gathering input: the walk over what the masks match. What is written for
// each entry is the body form's business (plain_body.cpp, solid_list.cpp);
// genius mode walks by directory (genius_dir.cpp).
#include <cstring>
#include <string>
#include <vector>

#include "clip/clip.h"
#include "clip/clip_internal.h"
#include "driver/driver.h"

void Clip::AddMask(const char* maskArg) {
  std::string mask = maskArg;
  for (char& c : mask) {
    if (c == '/') c = '\\';
  }
  const size_t cut = mask.find_last_of('\\');
  const std::string dir = cut == std::string::npos ? ".\\" : mask.substr(0, cut + 1);
  const std::string rest = cut == std::string::npos ? mask : mask.substr(cut + 1);
  if (dir.size() + 2 > kPathMax) {
    ConPrint("\nPath too long: %s", maskArg);
    NoteFailure();
    return;
  }
  std::memcpy(path, dir.c_str(), dir.size() + 1);
  nameoff = static_cast<int32_t>(dir.size());

  if (st.solid == kSolidGenius) {
    AddFolder(rest.c_str(), true);
    return;
  }
  std::vector<sys::DirEntry> entries;
  if (!sys::ListDir(path + rest, entries) || entries.empty()) return;
  for (const sys::DirEntry& e : entries) {
    if (count >= kMaxEntries) break;
    ++count;
    AddAny(e);
    if (count == kMaxEntries) {
      ConPrint("\nToo many files in a folder!");
      break;
    }
  }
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
  const long at = body_->EnterDir(e);
  std::strcat(path, "\\");
  std::vector<sys::DirEntry> entries;
  int32_t taken = 0;
  if (sys::ListDir(std::string(path) + "*", entries)) {
    for (const sys::DirEntry& sub : entries) {
      if (taken == kMaxEntries) {
        ConPrint("\nToo many files in a folder!");
        break;
      }
      AddAny(sub);
      ++taken;
    }
  } else {
    // Stored as empty: what it holds is lost, which the run reports.
    ReportFail();
  }
  body_->LeaveDir(at, taken);
}

FILE* Clip::OpenInput(const sys::DirEntry& e, bool* failure) {
  FILE* f = e.excluded ? nullptr : sys::OpenRead(path);
  *failure = !f && !e.excluded;
  if (f && (CheckSignature(f) == 0 || sys::IdOf(f) == archId)) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

void Clip::AddFile(const sys::DirEntry& e) {
  // Deliberate exclusions (an archive of this program, the archive being
  // written, a link to a directory, a device) are not failures.
  start = sys::NowMs();
  bool failure = false;
  FILE* f = OpenInput(e, &failure);
  int64_t size = 0;
  int32_t atr = 0;
  if (f) {
    atr = Attach(f, &size);
    if (!body_->Fits(size)) {
      Detach();
      f = nullptr;
      failure = true;
    }
  }
  if (!f) {
    Status("deny");
    body_->Denied();
    if (failure) NoteFailure();
    return;
  }
  g_progress.total += static_cast<uint32_t>(size);
  if (atr & kAtrFrag) ConPrint("f");
  body_->Store(e, atr, size);
}
