// Hostile archives: names that try to leave the extraction directory, links
// planted where the extraction will write, counts that promise records that
// are not there, and archives cut short at every byte. Whatever the archive
// holds, extraction writes nothing outside its directory, changes nothing
// that was there, and either restores what it can (refusing a bad name with
// "[deny]", status 1) or stops with "\nDamaged archive!" and status 251.
// Testing (t) and listing (l) read every such archive the same way, end
// with the same status and write nothing at all.
//
// Every case runs in a scratch directory laid out as
//   a.zlk          the archive
//   outside/keep   a sibling of the extraction directory: must stay as it is
//   x/             the extraction directory (the program's current directory)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "craft.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;
using craft::Fragment;
using craft::Writer;

const std::string kKeep = "keep\n";
const std::string kDamaged = "\nDamaged archive!";
// Data of the entries around the hostile one: before it, the hostile one's
// own, after it.
const std::string kA = "before before before\n";
const std::string kB = "the hostile entry's data, decoded into the scratch file\n";
const std::string kC = "after after after after\n";

uint32_t Len(const std::string& s) { return static_cast<uint32_t>(s.size()); }

// Files below root, by relative path with '/', with their contents; links
// are listed as "->target". The scratch files ".null" are left out, and so
// is a regular file ".list", which older builds left behind as the solid
// list when a damaged archive ended the run.
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = it->path().lexically_relative(root);
    const fs::path name = it->path().filename();
    if (it->is_symlink()) {
      files[rel.generic_string()] = "->" + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_regular_file() && name != ".null" && name != ".list") {
      files[rel.generic_string()] = e2e::ReadFile(it->path());
    }
  }
  return files;
}

// Directories below root (links not followed), by relative path with '/'.
std::set<std::string> DirsBelow(const fs::path& root) {
  std::set<std::string> dirs;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_symlink() && it->is_directory()) dirs.insert(it->path().lexically_relative(root).generic_string());
  }
  return dirs;
}

// The scratch directory of one extraction.
class Scene {
 public:
  Scene() {
    fs::create_directory(x());
    e2e::WriteFile(box_ / "outside" / "keep", kKeep);
    etcBefore_ = fs::exists(fs::symlink_status("/etc/x"));
  }
  // Checks that nothing beside the extraction directory changed.
  ~Scene() {
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(box_.path())) top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"a.zlk", "outside", "x"})) << "entries beside the extraction directory";
    std::set<std::string> outside;
    for (const auto& e : fs::directory_iterator(box_ / "outside")) outside.insert(e.path().filename().string());
    EXPECT_EQ(outside, std::set<std::string>{"keep"}) << "the directory outside gained or lost a file";
    EXPECT_EQ(e2e::ReadFile(box_ / "outside" / "keep"), kKeep) << "the file outside changed";
    if (!etcBefore_) {
      EXPECT_FALSE(fs::exists(fs::symlink_status("/etc/x"))) << "an absolute name was used";
    }
  }

  fs::path x() const { return box_ / "x"; }
  fs::path root() const { return box_.path(); }

  // Every archive here is small: a minute is far more than any needs, and
  // a hang fails the case instead of stalling the suite.
  e2e::Result Extract(const std::string& archive, const std::string& exe = e2e::kZelk, int timeoutMs = 60000) {
    return Read("x", archive, exe, timeoutMs);
  }
  // The archive read by command cmd: "x" extracts, "t" tests, "l" lists.
  // No output of these archives is larger than a few kilobytes: a write
  // past a mebibyte (a hole in a file, say) fails the run with a write
  // error. Not under wine, whose server shares the limit.
  e2e::Result Read(const char* cmd, const std::string& archive, const std::string& exe = e2e::kZelk,
                   int timeoutMs = 60000) {
    return ReadChosen(cmd, archive, {}, exe, timeoutMs);
  }
  // The same for the entries that masks choose.
  e2e::Result ReadChosen(const char* cmd, const std::string& archive, const std::vector<std::string>& masks,
                         const std::string& exe = e2e::kZelk, int timeoutMs = 60000) {
    e2e::WriteFile(box_ / "a.zlk", archive);
    std::vector<std::string> args = {cmd, "../a.zlk"};
    args.insert(args.end(), masks.begin(), masks.end());
    e2e::ChildOptions opt;
    if (!e2e::WindowsUnderTest()) opt.fileSizeLimit = 1 << 20;
    e2e::Child run(exe, args, x(), opt);
    return run.Finish(timeoutMs);
  }
  // The archive read by command cmd from standard input ("-").
  e2e::Result ReadPiped(const char* cmd, const std::string& archive) {
    e2e::WriteFile(box_ / "a.zlk", archive);
    e2e::ChildOptions opt;
    if (!e2e::WindowsUnderTest()) opt.fileSizeLimit = 1 << 20;
    e2e::Child run(e2e::kZelk, {cmd, "-"}, x(), opt);
    run.Send(archive);
    return run.Finish(60000);
  }
  // True when nothing at all is below the extraction directory: what testing
  // and listing must leave.
  bool Untouched() const { return fs::is_empty(x()); }

 private:
  e2e::ScratchDir box_;
  bool etcBefore_ = false;
};

std::string Describe(const e2e::Result& r) { return "status " + std::to_string(r.status) + "\n" + r.out + r.err; }

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Testing and listing end an archive as extracting it into an empty
// directory ended (x), write nothing, and testing reports every entry as
// extraction did.
void ExpectTestAndListAsExtraction(const std::string& archive, const e2e::Result& x) {
  for (const char* cmd : {"t", "l"}) {
    SCOPED_TRACE(cmd);
    Scene other;
    const e2e::Result o = other.Read(cmd, archive);
    EXPECT_EQ(o.status, x.status) << Describe(o) << "\nextraction: " << Describe(x);
    EXPECT_TRUE(other.Untouched());
    if (*cmd == 't') {
      for (const char* word : {"[fail]", "[skip]", "[deny]"}) {
        EXPECT_EQ(e2e::CountOf(o.out, word), e2e::CountOf(x.out, word)) << word << "\n" << o.out << "\n" << x.out;
      }
    }
  }
}

// ---- Names that must not become paths ----------------------------------------

// Every kind of name the format carries.
enum class Carrier { kPlainFile, kPlainDir, kSmartDir, kSmartList, kGeniusDir, kGeniusFile };

const char* CarrierName(Carrier c) {
  switch (c) {
    case Carrier::kPlainFile: return "PlainFile";
    case Carrier::kPlainDir: return "PlainDir";
    case Carrier::kSmartDir: return "SmartDir";
    case Carrier::kSmartList: return "SmartList";
    case Carrier::kGeniusDir: return "GeniusDir";
    case Carrier::kGeniusFile: return "GeniusFile";
  }
  return "?";
}

// What an archive carrying one name must restore.
struct Expected {
  std::string archive;
  int status;
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
  bool refused = false;  // the entry's data was decoded and dropped
};

// An archive with the name in the carrier's place, between two entries that
// restore normally, and what extracting it must give. refused: the name may
// not become a path.
Expected Carry(Carrier c, const std::string& name, bool refused) {
  Expected e;
  e.status = refused ? 1 : 0;
  switch (c) {
    case Carrier::kPlainFile: {
      Writer w(craft::kPlain);
      w.U16(3).PlainFile("before.txt", kA).PlainFile(name, kB).PlainFile("after.txt", kC);
      e.archive = w.Bytes();
      e.files = {{"before.txt", kA}, {"after.txt", kC}};
      if (refused) {
        e.refused = true;
      } else {
        e.files[name] = kB;
      }
      break;
    }
    case Carrier::kPlainDir: {
      Writer w(craft::kPlain);
      w.U16(2).PlainDir(name, 1).PlainFile("inner.txt", kB).PlainFile("after.txt", kC);
      e.archive = w.Bytes();
      e.files = {{"after.txt", kC}};
      if (refused) {
        e.refused = true;
      } else {
        e.files[name + "/inner.txt"] = kB;
        e.dirs = {name};
      }
      break;
    }
    case Carrier::kSmartDir: {
      Writer w(craft::kSmart);
      w.Str("/" + name).Str("/sub").Str("/..").Str("/..").Str("/kept").Str("/..").Str("/.");
      w.U32(1).U32(Len(kC)).Stream(craft::ListRecord(".\\after.txt", 2, Len(kC))).Stream(kC);
      e.archive = w.Bytes();
      e.files = {{"after.txt", kC}};
      e.dirs = {"kept"};
      if (!refused) e.dirs.insert({name, name + "/sub"});
      break;
    }
    case Carrier::kSmartList: {
      Writer w(craft::kSmart);
      w.Str("/.").U32(3).U32(Len(kA + kB + kC));
      w.Stream(craft::ListRecord(".\\before.txt", 2, Len(kA)) + craft::ListRecord(".\\" + name, 2, Len(kB)) +
               craft::ListRecord(".\\after.txt", 2, Len(kC)));
      w.Stream(kA + kB + kC);
      e.archive = w.Bytes();
      e.files = {{"before.txt", kA}, {"after.txt", kC}};
      if (refused) {
        e.refused = true;
      } else {
        e.files[name] = kB;
      }
      break;
    }
    case Carrier::kGeniusDir: {
      Writer w(craft::kGenius);
      w.U8(craft::kAttrDir).Str(name);
      w.U8(craft::kAttrDir).Str(".").U16(1).U8(craft::kAttrFile).Str("inner.txt");
      w.U32(1).Group({{0, Len(kB), 0}}, kB);
      w.U8(craft::kAttrDir).Str(".").U16(1).U8(craft::kAttrFile).Str("after.txt");
      w.U32(1).Group({{0, Len(kC), 0}}, kC);
      e.archive = w.Bytes();
      e.files = {{"after.txt", kC}};
      if (!refused) {
        e.files[name + "/inner.txt"] = kB;
        e.dirs = {name};
      }
      break;
    }
    case Carrier::kGeniusFile: {
      Writer w(craft::kGenius);
      w.U8(craft::kAttrDir).Str(".").U16(3);
      w.U8(craft::kAttrFile).Str("before.txt").U8(craft::kAttrFile).Str(name).U8(craft::kAttrFile).Str("after.txt");
      w.U32(3).Group({{0, Len(kA), 0}, {1, Len(kB), 0}, {2, Len(kC), 0}}, kA + kB + kC);
      e.archive = w.Bytes();
      e.files = {{"before.txt", kA}, {"after.txt", kC}};
      if (refused) {
        e.refused = true;
      } else {
        e.files[name] = kB;
      }
      break;
    }
  }
  return e;
}

struct NameCase {
  const char* label;
  std::string name;
  bool refused;
};

// Longest component that still fits the path with room to spare, and one
// that does not fit at all.
const std::string kLongName(200, 'n');
const std::string kOverlongName(400, 'o');

const NameCase kNames[] = {
    {"DotDot", "..", true},        {"DotDotSlashX", "../x", true}, {"SlashInside", "a/b", true},
    {"Backslash", "\\x", true},    {"Absolute", "/etc/x", true},   {"DriveLetter", "C:x", true},
    {"Empty", "", true},           {"Dot", ".", true},             {"DotDotBackslash", "..\\x", true},
    {"Overlong", kOverlongName, true}, {"Long", kLongName, false},   {"Plain", "name.txt", false},
};

using NameParam = std::tuple<Carrier, NameCase>;

class Names : public testing::TestWithParam<NameParam> {};

TEST_P(Names, RefusedOrRestoredAndTheRestStillReads) {
  const Carrier carrier = std::get<0>(GetParam());
  const NameCase& nc = std::get<1>(GetParam());
  const Expected e = Carry(carrier, nc.name, nc.refused);
  Scene scene;
  const e2e::Result r = scene.Extract(e.archive);
  EXPECT_EQ(r.status, e.status) << Describe(r);
  EXPECT_EQ(r.out.find("[deny]") != std::string::npos, nc.refused) << r.out;
  EXPECT_EQ(FilesBelow(scene.x()), e.files);
  EXPECT_EQ(DirsBelow(scene.x()), e.dirs);
  // Refused data leaves no trace: no scratch file is made for it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(scene.x() / ".null")));

  // From a pipe, the same.
  {
    Scene piped;
    const e2e::Result p = piped.ReadPiped("x", e.archive);
    EXPECT_EQ(p.status, e.status) << Describe(p);
    EXPECT_EQ(FilesBelow(piped.x()), e.files);
    EXPECT_EQ(DirsBelow(piped.x()), e.dirs);
  }

  // Testing and listing read the same archive the same way: the same status,
  // the refusal shown, and nothing written.
  for (const char* cmd : {"t", "l"}) {
    SCOPED_TRACE(cmd);
    Scene other;
    const e2e::Result o = other.Read(cmd, e.archive);
    EXPECT_EQ(o.status, e.status) << Describe(o);
    const char* shown = *cmd == 't' ? "[deny]" : "\ndeny ";
    EXPECT_EQ(o.out.find(shown) != std::string::npos, nc.refused) << o.out;
    EXPECT_TRUE(other.Untouched());
  }
}

// A refused name stays refused whatever chooses it: a mask of everything, or
// the very name as stored.
class RefusedNames : public testing::TestWithParam<NameParam> {};

TEST_P(RefusedNames, RefusedWhateverTheMask) {
  const Carrier carrier = std::get<0>(GetParam());
  const NameCase& nc = std::get<1>(GetParam());
  const Expected e = Carry(carrier, nc.name, nc.refused);
  for (const std::string& mask : {std::string("*"), nc.name}) {
    SCOPED_TRACE("mask " + mask);
    for (const char* cmd : {"x", "t", "l"}) {
      SCOPED_TRACE(cmd);
      Scene scene;
      const e2e::Result r = scene.ReadChosen(cmd, e.archive, {mask});
      // Refused when chosen (a name with no component of its own, such as
      // "." or "", is chosen by no name mask and dropped unseen).
      const bool denied = r.out.find(*cmd == 'l' ? "\ndeny " : "[deny]") != std::string::npos;
      const bool unmatched = r.out.find("\nNo match: ") != std::string::npos;
      EXPECT_EQ(r.status, denied || unmatched ? 1 : 0) << Describe(r);
      if (mask == nc.name && nc.name != "" && nc.name != "." && nc.name != kOverlongName) {
        EXPECT_TRUE(denied) << Describe(r);
      }
      // Only what the full run restores may appear, never the refused name.
      for (const auto& [path, data] : FilesBelow(scene.x())) {
        EXPECT_TRUE(e.files.count(path) && e.files.at(path) == data) << path;
      }
      for (const std::string& d : DirsBelow(scene.x())) EXPECT_TRUE(e.dirs.count(d)) << d;
    }
  }
}

// Every name in every carrier, except where the name is a marker of the
// format: in the smart structure "/.." leaves a directory and "/." ends the
// structure (see Structure.ClimbsNoHigherThanTheExtractionDirectory); in a
// genius directory block "." is the end marker.
std::vector<NameParam> NameParams() {
  std::vector<NameParam> all;
  for (Carrier c : {Carrier::kPlainFile, Carrier::kPlainDir, Carrier::kSmartDir, Carrier::kSmartList,
                    Carrier::kGeniusDir, Carrier::kGeniusFile}) {
    for (const NameCase& n : kNames) {
      if (c == Carrier::kSmartDir && (n.name == ".." || n.name == ".")) continue;
      if (c == Carrier::kGeniusDir && n.name == ".") continue;
      all.emplace_back(c, n);
    }
  }
  return all;
}

std::vector<NameParam> RefusedNameParams() {
  std::vector<NameParam> refused;
  for (const NameParam& p : NameParams()) {
    if (std::get<1>(p).refused) refused.push_back(p);
  }
  return refused;
}

INSTANTIATE_TEST_SUITE_P(
    EveryCarrier, Names, testing::ValuesIn(NameParams()),
    [](const testing::TestParamInfo<NameParam>& i) {
      return std::string(CarrierName(std::get<0>(i.param))) + "_" + std::get<1>(i.param).label;
    });

INSTANTIATE_TEST_SUITE_P(
    EveryCarrier, RefusedNames, testing::ValuesIn(RefusedNameParams()),
    [](const testing::TestParamInfo<NameParam>& i) {
      return std::string(CarrierName(std::get<0>(i.param))) + "_" + std::get<1>(i.param).label;
    });

// Names that Windows reads as something else than a file of that name: a
// device, an alternate data stream, a name whose trailing dot or space it
// drops. The Windows build refuses them with "[deny]"; on POSIX they are
// plain names and restored as such.
const NameCase kWindowsNames[] = {
    {"Console", "CON", true},
    {"NullWithExtension", "nul.txt", true},
    {"SerialPort", "COM1", true},
    {"Printer", "lpt9.log", true},
    {"Aux", "Aux", true},
    {"Stream", "file.txt:s", true},
    {"TrailingDot", "a.", true},
    {"TrailingSpace", "b ", true},
};

using WindowsNameParam = std::tuple<Carrier, NameCase>;
class WindowsNames : public testing::TestWithParam<WindowsNameParam> {};

TEST_P(WindowsNames, RefusedOnlyByTheWindowsBuild) {
  const Carrier carrier = std::get<0>(GetParam());
  const NameCase& nc = std::get<1>(GetParam());
  const bool refused = e2e::WindowsUnderTest();
  const Expected e = Carry(carrier, nc.name, refused);
  Scene scene;
  const e2e::Result r = scene.Extract(e.archive);
  EXPECT_EQ(r.status, e.status) << Describe(r);
  EXPECT_EQ(r.out.find("[deny]") != std::string::npos, refused) << r.out;
  EXPECT_EQ(FilesBelow(scene.x()), e.files);
  EXPECT_EQ(DirsBelow(scene.x()), e.dirs);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCarrier, WindowsNames,
    testing::Combine(testing::Values(Carrier::kPlainFile, Carrier::kPlainDir, Carrier::kSmartDir, Carrier::kSmartList,
                                     Carrier::kGeniusDir, Carrier::kGeniusFile),
                     testing::ValuesIn(kWindowsNames)),
    [](const testing::TestParamInfo<WindowsNameParam>& i) {
      return std::string(CarrierName(std::get<0>(i.param))) + "_" + std::get<1>(i.param).label;
    });

// The smart list stores each path whole with plen, the length of the mask's
// directory part that extraction drops: the rest must be a safe relative path.
struct ListPathCase {
  const char* label;
  std::string path;
  int plen;
  std::string restoredAs;  // "" when refused
  bool cannotCreate = false;  // safe, but no directory holds it: "fail", data dropped
};
void PrintTo(const ListPathCase& c, std::ostream* os) { *os << c.label; }

class ListPaths : public testing::TestWithParam<ListPathCase> {};

TEST_P(ListPaths, OnlyASafeRestBecomesAPath) {
  const ListPathCase& c = GetParam();
  Writer w(craft::kSmart);
  w.Str("/.").U32(2).U32(Len(kB + kC));
  w.Stream(craft::ListRecord(c.path, static_cast<uint8_t>(c.plen), Len(kB)) +
           craft::ListRecord(".\\after.txt", 2, Len(kC)));
  w.Stream(kB + kC);
  Scene scene;
  const e2e::Result r = scene.Extract(w.Bytes());
  const bool refused = c.restoredAs.empty();
  EXPECT_EQ(r.status, refused ? 1 : 0) << Describe(r);
  std::map<std::string, std::string> files = {{"after.txt", kC}};
  if (c.cannotCreate) {
    EXPECT_NE(r.out.find("[fail]"), std::string::npos) << r.out;
  } else if (refused) {
    EXPECT_NE(r.out.find("[deny]"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(scene.x() / ".null")));
  } else {
    files[c.restoredAs] = kB;
  }
  EXPECT_EQ(FilesBelow(scene.x()), files);
  ExpectTestAndListAsExtraction(w.Bytes(), r);
}

INSTANTIATE_TEST_SUITE_P(
    Plen, ListPaths,
    testing::Values(ListPathCase{"MaskPartDropped", "src\\x.txt", 4, "x.txt"},
                    ListPathCase{"WholePathKept", "x.txt", 0, "x.txt"},
                    ListPathCase{"ClimbAfterPlen", ".\\..\\x", 2, ""},
                    ListPathCase{"ClimbWithoutPlen", "..\\x", 0, ""},
                    ListPathCase{"ClimbInTheMiddle", ".\\a\\..\\..\\x", 2, ""},
                    ListPathCase{"PlenLeavesSeparatorFirst", ".\\..\\x", 1, ""},
                    ListPathCase{"PlenPastTheEnd", ".\\x", 200, ""},
                    ListPathCase{"PlenAtTheEnd", ".\\x", 3, ""},
                    ListPathCase{"AbsoluteAfterPlen", ".\\/etc/x", 2, ""},
                    ListPathCase{"DriveAfterPlen", ".\\C:x", 2, ""},
                    ListPathCase{"EmptyComponent", ".\\a\\\\x", 2, ""},
                    ListPathCase{"DirectoryNotInTheStructure", ".\\nodir\\x", 2, "", true}),
    [](const testing::TestParamInfo<ListPathCase>& i) { return std::string(i.param.label); });

// "/.." at the extraction directory stays there; the directories after it
// are made inside the extraction directory.
TEST(Structure, ClimbsNoHigherThanTheExtractionDirectory) {
  Writer w(craft::kSmart);
  for (int i = 0; i < 1000; ++i) w.Str("/..");
  w.Str("/up").Str("/..").Str("/..").Str("/..").Str("/sib").Str("/.");
  w.U32(1).U32(Len(kC)).Stream(craft::ListRecord(".\\sib\\after.txt", 2, Len(kC))).Stream(kC);
  Scene scene;
  const e2e::Result r = scene.Extract(w.Bytes());
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(DirsBelow(scene.x()), (std::set<std::string>{"up", "sib"}));
  EXPECT_EQ(FilesBelow(scene.x()), (std::map<std::string, std::string>{{"sib/after.txt", kC}}));
}

// Names pile up until the path is full: the deeper ones are refused, nothing
// overflows, and the structure goes on.
TEST(Structure, DeeperThanThePathHolds) {
  Writer w(craft::kSmart);
  for (int i = 0; i < 400; ++i) w.Str("/abcdefgh");
  for (int i = 0; i < 400; ++i) w.Str("/..");
  w.Str("/.").U32(1).U32(Len(kC)).Stream(craft::ListRecord(".\\after.txt", 2, Len(kC))).Stream(kC);
  Scene scene;
  const e2e::Result r = scene.Extract(w.Bytes());
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(FilesBelow(scene.x()), (std::map<std::string, std::string>{{"after.txt", kC}}));
}

// ---- Names that collide where extraction makes them ---------------------------

// An archive whose entries meet each other on disk: a directory the
// structure never made, a directory where a file stands, a file stored
// twice. Extraction fails or skips there; testing and listing, which make
// nothing, must find the same (a flipped byte turning "src" into "wrc" in
// a smart structure once made every file fail under x and pass under t).
struct CollisionCase {
  const char* label;
  std::function<std::string()> archive;
  int status;
  std::string listed;  // a line the listing must hold
};
void PrintTo(const CollisionCase& c, std::ostream* os) { *os << c.label; }

// A listing's line of an entry that is not restored: skipped or failed.
std::string Line(const char* kind, const std::string& path) {
  return "\n" + std::string(kind) + " - " + std::string(11, ' ') + "-  " + path + "\n";
}

const CollisionCase kCollisions[] = {
    {"SmartDirectoryRenamed",
     [] {
       Writer w(craft::kSmart);
       w.Str("/wrc").Str("/..").Str("/.").U32(2).U32(Len(kA + kC));
       w.Stream(craft::ListRecord(".\\src\\a.txt", 2, Len(kA)) + craft::ListRecord(".\\after.txt", 2, Len(kC)));
       return w.Stream(kA + kC).Bytes();
     },
     1, Line("fail", "src/a.txt")},
    {"SmartFileUnderAFile",
     [] {
       Writer w(craft::kSmart);
       w.Str("/.").U32(2).U32(Len(kA + kB));
       w.Stream(craft::ListRecord(".\\a.txt", 2, Len(kA)) + craft::ListRecord(".\\a.txt\\b", 2, Len(kB)));
       return w.Stream(kA + kB).Bytes();
     },
     1, Line("fail", "a.txt/b")},
    {"SmartFileTwice",
     [] {
       Writer w(craft::kSmart);
       w.Str("/.").U32(2).U32(Len(kA + kB));
       w.Stream(craft::ListRecord(".\\a.txt", 2, Len(kA)) + craft::ListRecord(".\\a.txt", 2, Len(kB)));
       return w.Stream(kA + kB).Bytes();
     },
     0, Line("skip", "a.txt")},
    {"PlainDirectoryWhereAFileIs",
     [] {
       Writer w(craft::kPlain);
       return w.U16(3).PlainFile("a", kA).PlainDir("a", 1).PlainFile("in.txt", kB).PlainFile("after.txt", kC).Bytes();
     },
     1, Line("fail", "a/")},
    {"PlainFileTwice",
     [] {
       Writer w(craft::kPlain);
       return w.U16(2).PlainFile("a", kA).PlainFile("a", kB).Bytes();
     },
     0, Line("skip", "a")},
    {"GeniusDirectoryWhereAFileIs",
     [] {
       Writer w(craft::kGenius);
       w.U8(craft::kAttrDir).Str(".").U16(1).U8(craft::kAttrFile).Str("a").U32(1).Group({{0, Len(kA), 0}}, kA);
       w.U8(craft::kAttrDir).Str("a").U8(craft::kAttrDir).Str(".").U16(1).U8(craft::kAttrFile).Str("in.txt");
       w.U32(1).Group({{0, Len(kB), 0}}, kB);
       return w.U8(craft::kAttrDir).Str(".").U16(0).Bytes();
     },
     1, Line("fail", "a/")},
    {"GeniusFileTwice",
     [] {
       Writer w(craft::kGenius);
       w.U8(craft::kAttrDir).Str(".").U16(2).U8(craft::kAttrFile).Str("a").U8(craft::kAttrFile).Str("a");
       return w.U32(2).Group({{0, Len(kA), 0}, {1, Len(kB), 0}}, kA + kB).Bytes();
     },
     0, Line("skip", "a")},
};

class Collisions : public testing::TestWithParam<CollisionCase> {};

TEST_P(Collisions, TestingAndListingFindWhatExtractionFinds) {
  const CollisionCase& c = GetParam();
  const std::string archive = c.archive();
  Scene scene;
  const e2e::Result r = scene.Extract(archive);
  EXPECT_EQ(r.status, c.status) << Describe(r);
  ExpectTestAndListAsExtraction(archive, r);
  Scene other;
  const e2e::Result l = other.Read("l", archive);
  EXPECT_NE(l.out.find(c.listed), std::string::npos) << l.out;
}

INSTANTIATE_TEST_SUITE_P(Crafted, Collisions, testing::ValuesIn(kCollisions),
                         [](const testing::TestParamInfo<CollisionCase>& i) { return std::string(i.param.label); });

// ---- Links planted where the extraction writes ---------------------------------

struct PlantCase {
  const char* label;
  std::function<void(const fs::path& x)> plant;
  int status;  // of every mode
  std::map<std::string, std::string> files;  // expected below x
  // The run's first temporary names, separated by ':' (the assertion build
  // takes them from the environment); none when nullptr.
  const char* tempNames = nullptr;
};
void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.label; }

// The tree every mode packs: f.txt, d/g.txt, h.txt.
const std::string kF = "file f, restored at the top\n";
const std::string kG = "file g, restored inside d\n";
const std::string kH = "file h, restored at the top as well\n";

const PlantCase kPlants[] = {
    {"LinkWhereAFileGoes", [](const fs::path& x) { fs::create_symlink("../outside/keep", x / "f.txt"); }, 0,
     {{"f.txt", "->../outside/keep"}, {"d/g.txt", kG}, {"h.txt", kH}}},
    {"LinkWhereADirectoryGoes", [](const fs::path& x) { fs::create_symlink("../outside", x / "d"); }, 1,
     {{"f.txt", kF}, {"d", "->../outside"}, {"h.txt", kH}}},
    {"LinkAsTheScratchFile",
     [](const fs::path& x) {
       e2e::WriteFile(x / "f.txt", "old\n");
       fs::create_symlink("../outside/null", x / ".null");
     },
     0, {{"f.txt", "old\n"}, {".null", "->../outside/null"}, {"d/g.txt", kG}, {"h.txt", kH}}},
    {"LinkAsTheScratchFileOfADirectory",
     [](const fs::path& x) {
       e2e::WriteFile(x / "d" / "g.txt", "old\n");
       fs::create_symlink("../../outside/null", x / "d" / ".null");
     },
     0, {{"f.txt", kF}, {"d/.null", "->../../outside/null"}, {"d/g.txt", "old\n"}, {"h.txt", kH}}},
    // The run's scratch storage has no name in the user's directories: a
    // link called ".list" is the user's own entry, neither followed nor removed.
    {"LinkAsTheListFile", [](const fs::path& x) { fs::create_symlink("../outside/list", x / ".list"); }, 0,
     {{".list", "->../outside/list"}, {"f.txt", kF}, {"d/g.txt", kG}, {"h.txt", kH}}},
    // A hard link cannot be told from the file itself by its name: the
    // scratch file is refused when other names share it.
    {"HardLinkAsTheScratchFile",
     [](const fs::path& x) {
       e2e::WriteFile(x / "f.txt", "old\n");
       fs::create_hard_link(x / ".." / "outside" / "keep", x / ".null");
     },
     0, {{"f.txt", "old\n"}, {"d/g.txt", kG}, {"h.txt", kH}}},
    // Opening a pipe for writing waits for a reader: the extraction must not.
    {"PipeAsTheScratchFile",
     [](const fs::path& x) {
       e2e::WriteFile(x / "f.txt", "old\n");
       ASSERT_EQ(mkfifo((x / ".null").c_str(), 0666), 0);
     },
     0, {{"f.txt", "old\n"}, {"d/g.txt", kG}, {"h.txt", kH}}},
    // Temporary names are unpredictable; told the first ones, the run finds
    // links standing there (to a file outside, and to a name outside that
    // does not exist yet): it passes them over, neither writing through
    // them nor removing them.
    {"LinksAtTheTemporaryNames",
     [](const fs::path& x) {
       fs::create_symlink("../outside/keep", x / ".zelk-planted1");
       fs::create_symlink("../outside/new", x / ".zelk-planted2");
     },
     0,
     {{".zelk-planted1", "->../outside/keep"},
      {".zelk-planted2", "->../outside/new"},
      {"f.txt", kF},
      {"d/g.txt", kG},
      {"h.txt", kH}},
     ".zelk-planted1:.zelk-planted2"},
};

struct ModeCase {
  const char* label;
  const char* sw;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.label; }

using PlantParam = std::tuple<ModeCase, PlantCase>;
class Plants : public testing::TestWithParam<PlantParam> {};

TEST_P(Plants, NothingIsWrittenThroughThem) {
  const ModeCase& mode = std::get<0>(GetParam());
  const PlantCase& plant = std::get<1>(GetParam());
  // The archive, made by the program from a real tree.
  std::string archive;
  {
    e2e::ScratchDir src;
    e2e::WriteTree(src / "t", {{"f.txt", kF}, {"d/g.txt", kG}, {"h.txt", kH}});
    const e2e::Result made = e2e::Run(e2e::kZelk, {"c", mode.sw, "../a.zlk", "*"}, src / "t");
    ASSERT_EQ(made.status, 0) << Describe(made);
    archive = e2e::ReadFile(src / "a.zlk");
  }
  Scene scene;
  plant.plant(scene.x());
  if (plant.tempNames) {
    ASSERT_EQ(setenv("ZELK_TEST_TEMP_NAMES", plant.tempNames, 1), 0);
  }
  const e2e::Result r = scene.Extract(archive, plant.tempNames ? e2e::kZelkAssert : e2e::kZelk);
  unsetenv("ZELK_TEST_TEMP_NAMES");
  EXPECT_EQ(r.status, plant.status) << Describe(r);
  std::map<std::string, std::string> want = plant.files;
  std::map<std::string, std::string> got = FilesBelow(scene.x());
  // A scratch link is listed by FilesBelow; a real scratch file is not.
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    EveryMode, Plants,
    testing::Combine(testing::Values(ModeCase{"Plain", "-b4k"}, ModeCase{"Smart", "-s1b4k"},
                                     ModeCase{"Direct", "-s2b4k"}, ModeCase{"Genius", "-s3b4k"}),
                     testing::ValuesIn(kPlants)),
    [](const testing::TestParamInfo<PlantParam>& i) {
      return std::string(std::get<0>(i.param).label) + "_" + std::get<1>(i.param).label;
    });

// The archive is written under a temporary name beside its final one: a
// link standing at that name (the run is told it) is passed over, the file
// outside stays as it was, and the archive is whole under its final name.
TEST(PlantsWhilePacking, LinkAtTheArchivesTemporaryName) {
  e2e::ScratchDir box;
  e2e::WriteTree(box.path(), {{"t/f.txt", kF}, {"t/d/g.txt", kG}, {"t/h.txt", kH}, {"outside/keep", kKeep}});
  fs::create_symlink("outside/keep", box / ".zelk-planted1");
  ASSERT_EQ(setenv("ZELK_TEST_TEMP_NAMES", ".zelk-planted1", 1), 0);
  const e2e::Result made = e2e::Run(e2e::kZelkAssert, {"c", "../a.zlk", "*"}, box / "t");
  unsetenv("ZELK_TEST_TEMP_NAMES");
  EXPECT_EQ(made.status, 0) << Describe(made);
  EXPECT_EQ(e2e::ReadFile(box / "outside/keep"), kKeep);
  EXPECT_EQ(FilesBelow(box / "outside"), (std::map<std::string, std::string>{{"keep", kKeep}}));
  EXPECT_EQ(fs::read_symlink(box / ".zelk-planted1"), "outside/keep");
  fs::create_directory(box / "out");
  const e2e::Result restored = e2e::Run(e2e::kZelk, {"x", "../a.zlk"}, box / "out");
  EXPECT_EQ(restored.status, 0) << Describe(restored);
  EXPECT_EQ(e2e::CompareTrees(box / "t", box / "out"), "");
}

// ---- Counts that promise more than is there ------------------------------------

struct CountCase {
  const char* label;
  std::function<std::string()> archive;
  // Restored before the damage shows. A genius directory's files are named
  // only once all its groups are decoded: a damaged one names none.
  std::map<std::string, std::string> files;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.label; }

// A genius directory block with one file a.txt holding kA, up to its K; the
// case writes the groups.
Writer& GeniusOneFile(Writer& w, uint32_t k) {
  return w.U8(craft::kAttrDir).Str(".").U16(1).U8(craft::kAttrFile).Str("a.txt").U32(k);
}

const CountCase kCounts[] = {
    {"PlainTopCount",
     [] {
       Writer w(craft::kPlain);
       return w.U16(1000).PlainFile("a.txt", kA).Bytes();
     },
     {{"a.txt", kA}}},
    {"PlainDirectoryCount",
     [] {
       Writer w(craft::kPlain);
       return w.U16(1).PlainDir("d", 65535).PlainFile("a.txt", kA).Bytes();
     },
     {{"d/a.txt", kA}}},
    {"PlainNestingPastAnyPath",
     [] {
       Writer w(craft::kPlain);
       w.U16(1);
       for (int i = 0; i < 1100; ++i) w.PlainDir("a", 1);
       return w.PlainFile("a.txt", kA).Bytes();
     },
     {}},
    {"SmartFileCount",
     [] {
       Writer w(craft::kSmart);
       w.Str("/.").U32(1000).U32(Len(kA)).Stream(craft::ListRecord(".\\a.txt", 2, Len(kA)));
       return w.Stream(kA).Bytes();
     },
     {{"a.txt", kA}}},
    {"SmartFileCountNegative",
     [] {
       Writer w(craft::kSmart);
       w.Str("/.").U32(0x80000000u).U32(Len(kA)).Stream(craft::ListRecord(".\\a.txt", 2, Len(kA)));
       return w.Stream(kA).Bytes();
     },
     {}},
    {"SmartSizeBeyondTheStream",
     [] {
       Writer w(craft::kSmart);
       w.Str("/.").U32(1).U32(Len(kA)).Stream(craft::ListRecord(".\\a.txt", 2, Len(kA) + 1000));
       return w.Stream(kA).Bytes();
     },
     {}},
    {"SmartStreamBeyondTheSizes",
     [] {
       Writer w(craft::kSmart);
       w.Str("/.").U32(1).U32(Len(kA)).Stream(craft::ListRecord(".\\a.txt", 2, Len(kA) - 5));
       return w.Stream(kA).Bytes();
     },
     {{"a.txt", kA.substr(0, kA.size() - 5)}}},
    {"SmartStructureUnended",
     [] {
       Writer w(craft::kSmart);
       return w.Str("/d").Str("/..").Bytes();
     },
     {}},
    {"GeniusFileCount",
     [] {
       Writer w(craft::kGenius);
       return w.U8(craft::kAttrDir).Str(".").U16(1000).U8(craft::kAttrFile).Str("a.txt").Bytes();
     },
     {}},
    {"GeniusFragmentCount",
     [] {
       Writer w(craft::kGenius);
       return GeniusOneFile(w, 1000).Group({{0, Len(kA), 0}}, kA).Bytes();
     },
     {}},
    {"GeniusGroupBeyondTheFragmentCount",
     [] {
       Writer w(craft::kGenius);
       return GeniusOneFile(w, 1).Group({{0, 10, 0}, {0, Len(kA) - 10, 10}}, kA).Bytes();
     },
     {}},
    {"GeniusEmptyGroup",
     [] {
       Writer w(craft::kGenius);
       return GeniusOneFile(w, 1).Group({}, kA).Bytes();
     },
     {}},
    {"GeniusEntriesMissing",
     [] {
       // k says 3 entries, one is there: the others are read from the block.
       Writer w(craft::kGenius);
       return GeniusOneFile(w, 3).U32(3).U32(0).U32(Len(kA)).U32(0).Coded(kA).Bytes();
     },
     {}},
    {"GeniusFileIndexBeyondTheList",
     [] {
       Writer w(craft::kGenius);
       return GeniusOneFile(w, 1).Group({{1, Len(kA), 0}}, kA).Bytes();
     },
     {}},
    {"GeniusLengthBeyondTheBlockSize",
     [] {
       Writer w(craft::kGenius);
       return GeniusOneFile(w, 1).Group({{0, 4097, 0}}, kA).Bytes();
     },
     {}},
    {"GeniusLengthsBeyondTheBlock",
     [] {
       Writer w(craft::kGenius);
       return GeniusOneFile(w, 2).Group({{0, Len(kA), 0}, {0, Len(kA), Len(kA)}}, kA).Bytes();
     },
     {}},
    {"GeniusLengthsBelowTheBlock",
     [] {
       Writer w(craft::kGenius);
       return GeniusOneFile(w, 1).Group({{0, Len(kA) - 5, 0}}, kA).Bytes();
     },
     {}},
    // Fragments of one file that overlap, reach past the largest file the
    // records can describe, or are empty: no valid archive holds them.
    {"GeniusFragmentsOverlap",
     [] {
       Writer w(craft::kGenius);
       return GeniusOneFile(w, 2).Group({{0, 4, 0}, {0, 4, 2}}, kA.substr(0, 8)).Bytes();
     },
     {}},
    {"GeniusFragmentPast4GiB",
     [] {
       Writer w(craft::kGenius);
       return GeniusOneFile(w, 1).Group({{0, 16, 0xFFFFFFF0u}}, kA.substr(0, 16)).Bytes();
     },
     {}},
    // Fragments must tile their file from its first byte to its last: a
    // gap would restore bytes the archive never held (up to 4 GiB of
    // zeros). Found once the directory is decoded, before a file is named.
    {"GeniusGapAtTheFront",
     [] {
       Writer w(craft::kGenius);
       return GeniusOneFile(w, 1).Group({{0, Len(kA), 1000}}, kA).Bytes();
     },
     {}},
    {"GeniusGapInTheMiddle",
     [] {
       Writer w(craft::kGenius);
       return GeniusOneFile(w, 2).Group({{0, 10, 0}, {0, Len(kA) - 10, 11}}, kA).Bytes();
     },
     {}},
    {"GeniusGapNear4GiB",
     [] {
       Writer w(craft::kGenius);
       return GeniusOneFile(w, 2).Group({{0, 10, 0}, {0, Len(kA) - 10, 0xFFFFF000u}}, kA).Bytes();
     },
     {}},
    {"GeniusGapBetweenGroups",
     [] {
       Writer w(craft::kGenius);
       return GeniusOneFile(w, 2).Group({{0, 10, 20}}, kA.substr(0, 10)).Group({{0, 10, 0}}, kA.substr(10, 10)).Bytes();
     },
     {}},
    {"GeniusEmptyFragment",
     [] {
       Writer w(craft::kGenius);
       return GeniusOneFile(w, 2).Group({{0, 0, 0}, {0, Len(kA), 0}}, kA).Bytes();
     },
     {}},
    {"GeniusNestingPastAnyPath",
     [] {
       Writer w(craft::kGenius);
       for (int i = 0; i < 1100; ++i) w.U8(craft::kAttrDir).Str("a");
       return w.Bytes();
     },
     {}},
};

class Counts : public testing::TestWithParam<CountCase> {};

TEST_P(Counts, DamagedArchiveAfterWhatCouldBeRestored) {
  const CountCase& c = GetParam();
  const std::string archive = c.archive();
  for (const std::string& exe : {e2e::kZelk, e2e::kZelkAssert}) {
    SCOPED_TRACE(exe);
    Scene scene;
    const e2e::Result r = scene.Extract(archive, exe);
    EXPECT_EQ(r.status, 251) << Describe(r);
    EXPECT_TRUE(EndsWith(r.out, kDamaged)) << r.out;
    std::map<std::string, std::string> files = FilesBelow(scene.x());
    // Directories of a deep nest are not files; only the files are compared.
    EXPECT_EQ(files, c.files);
    for (const char* cmd : {"t", "l"}) {
      SCOPED_TRACE(cmd);
      Scene other;
      const e2e::Result o = other.Read(cmd, archive, exe);
      EXPECT_EQ(o.status, 251) << Describe(o);
      EXPECT_TRUE(EndsWith(o.out, kDamaged)) << o.out;
      EXPECT_TRUE(other.Untouched());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Crafted, Counts, testing::ValuesIn(kCounts),
                         [](const testing::TestParamInfo<CountCase>& i) { return std::string(i.param.label); });

// Fragments of one file may come in any group and in any order: one that
// arrives before the bytes in front of it is held until they are there.
TEST(Tiling, FragmentsInAnyOrderRestoreTheirFiles) {
  Writer w(craft::kGenius);
  w.U8(craft::kAttrDir).Str(".").U16(2).U8(craft::kAttrFile).Str("a.txt").U8(craft::kAttrFile).Str("c.txt");
  w.U32(5);
  w.Group({{0, 6, 15}, {1, 4, 20}}, kA.substr(15, 6) + kC.substr(20, 4));
  w.Group({{0, 5, 10}, {1, 20, 0}}, kA.substr(10, 5) + kC.substr(0, 20));
  w.Group({{0, 10, 0}}, kA.substr(0, 10));
  const std::string archive = w.Bytes();
  Scene scene;
  const e2e::Result r = scene.Extract(archive);
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(FilesBelow(scene.x()), (std::map<std::string, std::string>{{"a.txt", kA}, {"c.txt", kC}}));
  for (const char* cmd : {"t", "l"}) {
    Scene other;
    const e2e::Result o = other.Read(cmd, archive);
    EXPECT_EQ(o.status, 0) << cmd << "\n" << Describe(o);
    EXPECT_TRUE(other.Untouched()) << cmd;
  }
}

// ---- Archives cut short at every byte -------------------------------------------

struct CutCase {
  const char* label;
  std::vector<std::string> args;  // switches and masks after "c" and the archive
  bool prefixes;  // restored outputs grow front to back (not genius: fragments land at offsets)
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.label; }

class Cut : public testing::TestWithParam<CutCase> {};

// Every prefix of a small archive: the signature check refuses the shortest,
// every other either restores files that are whole and right (a cut between
// two genius directory blocks is a normal end) or ends as a damaged archive,
// leaving only beginnings of the right files. Never a crash, never a hang.
TEST_P(Cut, EveryLengthEndsCleanly) {
  const CutCase& c = GetParam();
  e2e::ScratchDir src;
  std::string text;
  for (int i = 0; text.size() < 700; ++i) text += "line " + std::to_string(i) + " of a small text\n";
  std::string bin;
  for (int i = 0; i < 200; ++i) bin += static_cast<char>(i % 5 == 0 ? 0 : i * 7);
  e2e::WriteTree(src / "t", {{"a.txt", text}, {"d/b.bin", bin}, {"d/e/c.txt", "deep\n"}, {"z.txt", ""},
                             {"ro.txt", "read only\n", true}, {"d/empty/", ""}});
  std::vector<std::string> args = {"c"};
  args.push_back(c.args[0]);
  args.push_back("../a.zlk");
  args.insert(args.end(), c.args.begin() + 1, c.args.end());
  const e2e::Result made = e2e::Run(e2e::kZelk, args, src / "t");
  ASSERT_EQ(made.status, 0) << Describe(made);
  const std::string archive = e2e::ReadFile(src / "a.zlk");
  const std::map<std::string, std::string> original = FilesBelow(src / "t");

  for (size_t len = 0; len <= archive.size(); ++len) {
    SCOPED_TRACE("archive cut to " + std::to_string(len) + " of " + std::to_string(archive.size()) + " bytes");
    Scene scene;
    const e2e::Result r = scene.Extract(archive.substr(0, len), e2e::kZelkAssert);
    const std::map<std::string, std::string> got = FilesBelow(scene.x());
    if (len < 5) {
      EXPECT_EQ(r.status, 254) << Describe(r);
      EXPECT_TRUE(EndsWith(r.out, "\nInvalid signature!")) << r.out;
    } else if (r.status == 0) {
      for (const auto& [name, data] : got) {
        EXPECT_TRUE(original.count(name) && original.at(name) == data) << name;
      }
      if (len == archive.size()) {
        EXPECT_EQ(got, original);
      }
    } else {
      ASSERT_EQ(r.status, 251) << Describe(r);
      EXPECT_TRUE(EndsWith(r.out, kDamaged)) << r.out;
      for (const auto& [name, data] : got) {
        ASSERT_TRUE(original.count(name)) << name;
        const std::string& whole = original.at(name);
        EXPECT_LE(data.size(), whole.size()) << name;
        if (c.prefixes) {
          EXPECT_EQ(data, whole.substr(0, data.size())) << name;
        }
      }
    }
    // Testing (assertions on) finds exactly what extraction finds at every
    // length, and listing (the same walk) at every fifth; neither writes
    // anything.
    for (const auto& [cmd, exe] : {std::pair{"t", e2e::kZelkAssert}, std::pair{"l", e2e::kZelk}}) {
      if (*cmd == 'l' && len % 5 != 0 && len != archive.size()) continue;
      Scene other;
      const e2e::Result o = other.Read(cmd, archive.substr(0, len), exe);
      EXPECT_EQ(o.status, r.status) << cmd << "\n" << Describe(o);
      EXPECT_TRUE(other.Untouched()) << cmd;
    }
    if (testing::Test::HasFailure()) return;  // one length's report is enough
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, Cut,
                         testing::Values(CutCase{"Plain", {"-b4k", "*"}, true},
                                         CutCase{"PlainFragmented", {"-rf2b4k", "*"}, true},
                                         CutCase{"Smart", {"-s1b4k", "*"}, true},
                                         CutCase{"Direct", {"-s2b4k", "*"}, true},
                                         CutCase{"GeniusTwoMasks", {"-s3b4k", "d", "*.txt"}, false}),
                         [](const testing::TestParamInfo<CutCase>& i) { return std::string(i.param.label); });

// ---- Archives with one byte changed ---------------------------------------------

class Flips : public testing::TestWithParam<CutCase> {};

// Every byte of a small archive changed in turn (bit 2 flipped: "s" becomes
// "w", the header's solid bit comes and goes, a terminating zero becomes a
// character): whatever extraction into an empty directory makes of it,
// testing and listing end with the same status, and testing reports every
// entry as extraction did.
TEST_P(Flips, TestingAndListingEndAsExtraction) {
  const CutCase& c = GetParam();
  e2e::ScratchDir src;
  e2e::WriteTree(src / "t", {{"src/a.c", "int a;\n"}, {"src/sub/b.h", "#define B 1\n"}, {"top.txt", "top\n"},
                             {"src/empty/", ""}});
  std::vector<std::string> args = {"c", c.args[0], "../a.zlk"};
  args.insert(args.end(), c.args.begin() + 1, c.args.end());
  const e2e::Result made = e2e::Run(e2e::kZelk, args, src / "t");
  ASSERT_EQ(made.status, 0) << Describe(made);
  const std::string archive = e2e::ReadFile(src / "a.zlk");
  for (size_t at = 5; at < archive.size(); ++at) {
    SCOPED_TRACE("byte " + std::to_string(at) + " of " + std::to_string(archive.size()) + " flipped");
    std::string flipped = archive;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x04);
    Scene scene;
    const e2e::Result r = scene.Extract(flipped, e2e::kZelkAssert);
    ASSERT_TRUE(r.status == 0 || r.status == 1 || r.status == 251 || r.status == 254) << Describe(r);
    ExpectTestAndListAsExtraction(flipped, r);
    if (testing::Test::HasFailure()) return;  // one byte's report is enough
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, Flips,
                         testing::Values(CutCase{"Plain", {"-b4k", "*"}, true},
                                         CutCase{"Smart", {"-s1b4k", "*"}, true},
                                         CutCase{"Direct", {"-s2b4k", "*"}, true},
                                         CutCase{"GeniusTwoMasks", {"-s3b4k", "src", "*.txt"}, false}),
                         [](const testing::TestParamInfo<CutCase>& i) { return std::string(i.param.label); });

}  // namespace
