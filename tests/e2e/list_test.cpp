// Listing (l) and testing (t) of whole archives of every body form: the
// listing names exactly what extraction restores, with the sizes, kinds and
// read-only bits it restores, and a total line that adds them up; testing
// decodes everything, ends with status 0 and writes nothing. The damaged
// and hostile cases are in hostile_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::ScratchDir;

// One entry as the listing shows it or as the restored tree holds it:
// "file r 1234" / "dir  -", keyed by its path ('/' between components,
// directories with a trailing '/').
using Entries = std::map<std::string, std::string>;

std::string FileEntry(bool readOnly, uintmax_t size) {
  return std::string("file ") + (readOnly ? 'r' : '-') + " " + std::to_string(size);
}

// What extraction left below root. Directories are compared by presence:
// their read-only bit is not restored.
Entries Restored(const fs::path& root) {
  Entries e;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_directory()) {
      e[rel + "/"] = "dir";
    } else {
      const bool ro = (fs::status(it->path()).permissions() & fs::perms::owner_write) == fs::perms::none;
      e[rel] = FileEntry(ro, it->file_size());
    }
  }
  return e;
}

struct Listing {
  Entries entries;
  std::string total;  // the total line
  int lines = 0;      // entry lines, to catch one listed twice
};

// The lines of a listing: "kind ro        size  path", then one line per
// entry, then the total line.
Listing Parse(const std::string& out) {
  Listing l;
  std::istringstream in(out);
  std::string line;
  bool head = false;
  while (std::getline(in, line)) {
    if (line == "kind ro        size  path") {
      head = true;
    } else if (head && line.size() > 21 && (line.starts_with("file ") || line.starts_with("dir  "))) {
      const std::string path = line.substr(21);
      if (line[0] == 'f') {
        l.entries[path] = FileEntry(line[5] == 'r', std::stoull(line.substr(7, 12)));
      } else {
        l.entries[path] = "dir";
      }
      ++l.lines;
    } else if (head && line.find(" files, ") != std::string::npos) {
      l.total = line;
    }
  }
  return l;
}

std::string Total(const Entries& e) {
  uintmax_t files = 0, dirs = 0, bytes = 0;
  for (const auto& [path, what] : e) {
    if (what == "dir") {
      ++dirs;
    } else {
      ++files;
      bytes += std::stoull(what.substr(7));
    }
  }
  return std::to_string(files) + " files, " + std::to_string(dirs) + " directories, " + std::to_string(bytes) +
         " bytes";
}

class Golden : public testing::TestWithParam<const char*> {};

TEST_P(Golden, ListingNamesWhatExtractionRestoresAndTestingWritesNothing) {
  const fs::path archive = fs::path(ZELK_TEST_DATA_DIR) / GetParam();
  ASSERT_TRUE(fs::exists(archive)) << archive;
  ScratchDir box;
  fs::copy_file(archive, box / "a.zlk");
  for (const char* dir : {"x", "l", "t"}) fs::create_directory(box / dir);

  const e2e::Result x = e2e::Run(e2e::kZelk, {"x", "../a.zlk"}, box / "x");
  ASSERT_EQ(x.status, 0) << x.out;
  e2e::RemoveScratchFiles(box / "x");
  const Entries restored = Restored(box / "x");
  ASSERT_FALSE(restored.empty());

  for (const std::string& exe : {e2e::kZelk, e2e::kZelkAssert}) {
    SCOPED_TRACE(exe);
    const e2e::Result l = e2e::Run(exe, {"l", "../a.zlk"}, box / "l");
    EXPECT_EQ(l.status, 0) << l.out;
    const Listing listing = Parse(l.out);
    EXPECT_EQ(listing.entries, restored) << l.out;
    EXPECT_EQ(listing.lines, static_cast<int>(restored.size())) << l.out;
    EXPECT_EQ(listing.total, Total(restored)) << l.out;
    // Nothing but the listing: no status line, no percentages, no phase
    // letters of the transform.
    EXPECT_EQ(l.out.find('\r'), std::string::npos) << l.out;
    EXPECT_EQ(l.out.find('\b'), std::string::npos) << l.out;
    EXPECT_TRUE(fs::is_empty(box / "l"));

    const e2e::Result t = e2e::Run(exe, {"t", "../a.zlk"}, box / "t");
    EXPECT_EQ(t.status, 0) << t.out;
    EXPECT_TRUE(t.out.ends_with("ms\n")) << t.out;
    EXPECT_TRUE(fs::is_empty(box / "t"));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBodyForm, Golden,
                         testing::Values("plain.zlk", "plain-frag.zlk", "smart.zlk", "direct.zlk", "genius.zlk"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           std::string n = i.param;
                           n = n.substr(0, n.find('.'));
                           for (char& c : n) {
                             if (c == '-') c = '_';
                           }
                           return n;
                         });

// Names are listed as they are restored: a control byte is shown escaped,
// never sent to the terminal.
TEST(Listing, EscapesControlBytesOfNames) {
  SKIP_POSIX_FIXTURE_UNDER_WINDOWS("names with control bytes, which no Windows directory holds");
  ScratchDir box;
  e2e::WriteTree(box / "src", {{"bell\x07.txt", "ring\n"}, {"dir/esc\x1b[2J", "clear\n"}});
  ASSERT_EQ(e2e::Run(e2e::kZelk, {"c", "../a.zlk", "*"}, box / "src").status, 0);
  fs::create_directory(box / "l");
  const e2e::Result l = e2e::Run(e2e::kZelk, {"l", "../a.zlk"}, box / "l");
  EXPECT_EQ(l.status, 0) << l.out;
  EXPECT_NE(l.out.find("  bell\\x07.txt\n"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("  dir/esc\\x1B[2J\n"), std::string::npos) << l.out;
  EXPECT_EQ(l.out.find('\x07'), std::string::npos);
  EXPECT_EQ(l.out.find('\x1b'), std::string::npos);
  EXPECT_NE(l.out.find("\n2 files, 1 directories, 11 bytes\n"), std::string::npos) << l.out;
}

// Bytes 0x80-0x9F are C1 controls on an 8-bit terminal (0x9B opens a
// control sequence) unless they belong to a UTF-8 sequence: packing,
// extracting and listing show them escaped, and UTF-8 names as they are.
TEST(Console, EscapesC1BytesOfNamesInEveryCommand) {
  SKIP_POSIX_FIXTURE_UNDER_WINDOWS("names that are not UTF-8, which wine gives a Windows program otherwise");
  const std::string csi = "csi\x9b" "31m.txt", utf8 = "\xE2\x82\xAC\xC3\xA9t\xC3\xA9.txt";
  for (const char* sw : {"-b64k", "-s1b64k", "-s3b64k"}) {
    SCOPED_TRACE(sw);
    ScratchDir box;
    e2e::WriteTree(box / "src", {{csi, "red\n"}, {"d/" + utf8, "summer\n"}});
    const e2e::Result c = e2e::Run(e2e::kZelk, {"c", sw, "../a.zlk", "*"}, box / "src");
    for (const char* dir : {"x", "l"}) fs::create_directory(box / dir);
    const e2e::Result x = e2e::Run(e2e::kZelk, {"x", "../a.zlk"}, box / "x");
    const e2e::Result l = e2e::Run(e2e::kZelk, {"l", "../a.zlk"}, box / "l");
    for (const e2e::Result* r : {&c, &x, &l}) {
      EXPECT_EQ(r->status, 0) << r->out;
      EXPECT_NE(r->out.find(r == &l ? "csi\\x9B31m.txt" : "csi\\x9b31m.txt"), std::string::npos) << r->out;
      EXPECT_NE(r->out.find(utf8), std::string::npos) << r->out;
      EXPECT_EQ(r->out.find('\x9b'), std::string::npos) << r->out;
    }
    EXPECT_EQ(e2e::CompareTrees(box / "src", box / "x"), "");
  }
}

}  // namespace
