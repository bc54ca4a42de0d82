// Extraction, listing and testing of chosen entries: the names after the
// archive choose what x restores, l lists and t tests, in every body form.
// A mask matches the stored path as c's masks match the tree; a matched
// directory brings everything below it, the directories on the way to a
// chosen entry are made, and a mask that matches nothing is named.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "rng.h"

namespace {

namespace fs = std::filesystem;
using e2e::ScratchDir;
using e2e::TreeEntry;

const std::vector<TreeEntry> kTree = {
    {"a.txt", testsupport::WordText(3000, 1)},
    {"e", ""},
    {"ro.txt", testsupport::WordText(900, 2), true},
    {"sub/b.bin", testsupport::RandomString(70000, 3)},
    {"sub/deeper/c.txt", testsupport::WordText(100, 4)},
    {"sub/deeper/d.bin", testsupport::RandomString(300, 5)},
    {"sub/empty/", ""},
    {"x.txt/inner", testsupport::WordText(50, 6)},
};

// Every entry below root: directories with a trailing '/', files with their
// bytes and read-only bit.
std::map<std::string, std::string> Below(const fs::path& root) {
  std::map<std::string, std::string> m;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_directory()) {
      m[rel + "/"] = "";
    } else {
      const bool ro = (fs::status(it->path()).permissions() & fs::perms::owner_write) == fs::perms::none;
      m[rel] = (ro ? "r:" : "w:") + e2e::ReadFile(it->path());
    }
  }
  return m;
}

// The entries of the full tree whose paths are listed in want.
std::map<std::string, std::string> Only(const std::map<std::string, std::string>& all,
                                        const std::set<std::string>& want) {
  std::map<std::string, std::string> m;
  for (const auto& [k, v] : all) {
    if (want.count(k)) m[k] = v;
  }
  return m;
}

// The paths a listing names ("file"/"dir" lines), as Below keys them.
std::set<std::string> Listed(const std::string& out) {
  std::set<std::string> s;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 21 && (line.starts_with("file ") || line.starts_with("dir  "))) s.insert(line.substr(21));
  }
  return s;
}

struct Form {
  const char* name;
  const char* sw;
};
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

const Form kForms[] = {
    {"Plain", "-b64k"}, {"Fragmented", "-b64kf2"}, {"Smart", "-b64ks1"}, {"Direct", "-b64ks2"}, {"Genius", "-b64ks3"},
};

struct Choice {
  const char* label;
  std::vector<std::string> masks;
  std::set<std::string> want;      // what x restores
  std::vector<std::string> unmatched;  // named as "No match"
};

const Choice kChoices[] = {
    {"OneFile", {"a.txt"}, {"a.txt"}, {}},
    {"DeepFileMakesItsWay", {"sub/deeper/c.txt"}, {"sub/", "sub/deeper/", "sub/deeper/c.txt"}, {}},
    {"DirectoryBringsAllBelow",
     {"sub"},
     {"sub/", "sub/b.bin", "sub/deeper/", "sub/deeper/c.txt", "sub/deeper/d.bin", "sub/empty/"},
     {}},
    {"WildcardsInTheLastPart", {"sub\\*.bin", "*.txt"}, {"sub/", "sub/b.bin", "a.txt", "ro.txt", "x.txt/", "x.txt/inner"}, {}},
    {"WildcardsDeep", {"./sub/deeper/?.*"}, {"sub/", "sub/deeper/", "sub/deeper/c.txt", "sub/deeper/d.bin"}, {}},
    {"EmptyDirectory", {"sub/empty/"}, {"sub/", "sub/empty/"}, {}},
    {"NothingOnTheWayMatches", {"sub/deeper/none", "e"}, {"e"}, {"sub/deeper/none"}},
    {"DirectoryPartIsLiteral", {"s*/b.bin"}, {}, {"s*/b.bin"}},
    {"Everything", {"."}, {"a.txt", "e", "ro.txt", "sub/", "sub/b.bin", "sub/deeper/", "sub/deeper/c.txt",
                           "sub/deeper/d.bin", "sub/empty/", "x.txt/", "x.txt/inner"}, {}},
};
void PrintTo(const Choice& c, std::ostream* os) { *os << c.label; }

class Chosen : public testing::TestWithParam<std::tuple<Form, Choice>> {};

TEST_P(Chosen, OnlyTheChosenAreRestoredListedAndTested) {
  const Form& form = std::get<0>(GetParam());
  const Choice& choice = std::get<1>(GetParam());
  ScratchDir box;
  e2e::WriteTree(box / "src", kTree);
  const e2e::Result made = e2e::Run(e2e::kZelk, {"c", form.sw, "../a.zlk", "*"}, box / "src");
  ASSERT_EQ(made.status, 0) << made.out;
  const auto all = Below(box / "src");

  std::vector<std::string> args = {"x", "../a.zlk"};
  args.insert(args.end(), choice.masks.begin(), choice.masks.end());
  std::string noMatch;
  for (const std::string& m : choice.unmatched) noMatch += "\nNo match: " + m;
  const int status = choice.unmatched.empty() ? 0 : 1;

  for (const std::string& exe : {e2e::kZelk, e2e::kZelkAssert}) {
    SCOPED_TRACE(exe);
    const fs::path out = box / ("out" + std::to_string(&exe == &e2e::kZelk));
    fs::create_directory(out);
    const e2e::Result x = e2e::Run(exe, args, out);
    EXPECT_EQ(x.status, status) << x.out;
    EXPECT_NE(x.out.find(noMatch + "\nTotal time: "), std::string::npos) << x.out;
    e2e::RemoveScratchFiles(out);
    EXPECT_EQ(Below(out), Only(all, choice.want));
    fs::remove_all(out);

    // Listing names what x restores; testing acts on the same entries and
    // writes nothing.
    for (const char* cmd : {"l", "t"}) {
      SCOPED_TRACE(cmd);
      fs::create_directory(out);
      args[0] = cmd;
      const e2e::Result r = e2e::Run(exe, args, out);
      args[0] = "x";
      EXPECT_EQ(r.status, status) << r.out;
      EXPECT_NE(r.out.find(noMatch + "\nTotal time: "), std::string::npos) << r.out;
      EXPECT_TRUE(fs::is_empty(out));
      fs::remove(out);
      if (*cmd == 'l') {
        EXPECT_EQ(Listed(r.out), choice.want) << r.out;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, Chosen, testing::Combine(testing::ValuesIn(kForms), testing::ValuesIn(kChoices)),
                         [](const testing::TestParamInfo<std::tuple<Form, Choice>>& i) {
                           return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).label;
                         });

// Without a solid mode every entry has a line of its own: a chosen run shows
// exactly the full run's lines of what it restores, the directories on the
// way included, in the same order.
TEST(ChosenConsole, TheFullRunsLinesOfWhatIsRestored) {
  ScratchDir box;
  e2e::WriteTree(box / "src", kTree);
  ASSERT_EQ(e2e::Run(e2e::kZelk, {"c", "-b64k", "../a.zlk", "*"}, box / "src").status, 0);
  fs::create_directory(box / "all");
  fs::create_directory(box / "some");
  const std::string full = e2e::MaskTimes(e2e::Run(e2e::kZelk, {"x", "../a.zlk"}, box / "all").out);
  const std::string some =
      e2e::MaskTimes(e2e::Run(e2e::kZelk, {"x", "../a.zlk", "sub/deeper/d.bin", "ro.txt"}, box / "some").out);
  const auto lines = [](const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  };
  const std::vector<std::string> want = {"     ro.txt |", "     sub |[dir] ", "     sub\\deeper |[dir] ",
                                         "     sub\\deeper\\d.bin |"};
  std::vector<std::string> got, all;
  for (const std::string& l : lines(some)) {
    if (l.starts_with("     ")) got.push_back(l);
  }
  for (const std::string& l : lines(full)) {
    if (l.starts_with("     ")) all.push_back(l);
  }
  ASSERT_EQ(got.size(), want.size()) << some;
  auto at = all.begin();
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i].starts_with(want[i])) << got[i];
    at = std::find(at, all.end(), got[i]);
    EXPECT_NE(at, all.end()) << "not a line of the full run, in its order: " << got[i];
  }
}

}  // namespace
