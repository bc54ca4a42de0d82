// The container's own rules: paths, names from archives, the list's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "clip/clip.h"
#include "format/scratch.h"

namespace {

// Testing and listing keep the solid list in memory, and past its cap in a
// temporary file: what is read back after the rewind is what was written,
// on both sides of the move, by the same calls the list's reader makes.
TEST(MemoryScratch, ReadsBackWhatWasWrittenBelowAndPastTheCap) {
  for (const size_t size : {size_t{0}, size_t{1000}, (size_t{64} << 20) + 12345}) {
    SCOPED_TRACE(size);
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + (i >> 13));
    ScratchFile s;
    FILE* f = s.OpenInMemory();
    ASSERT_NE(f, nullptr);
    // Written a byte at a time at first, as decoding does, then in pieces.
    const size_t bytewise = std::min<size_t>(size, 4096);
    for (size_t i = 0; i < bytewise; ++i) ASSERT_NE(putc(static_cast<unsigned char>(data[i]), f), EOF);
    ASSERT_EQ(std::fwrite(data.data() + bytewise, 1, size - bytewise, f), size - bytewise);
    s.Rewind();
    std::string back(size + 1, '\0');
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), f), size);
    back.resize(size);
    EXPECT_TRUE(back == data);
    EXPECT_TRUE(std::feof(f));
  }
}

TEST(UpPath, DropsTheLastComponentButNeverTheExtractionDirectory) {
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {".\\a\\b", ".\\a\\"}, {".\\a\\b\\", ".\\a\\"}, {".\\a\\", ".\\"}, {".\\", ".\\"}, {".\\x", ".\\"},
  };
  for (const Case& c : cases) {
    Clip clip;
    std::strcpy(clip.path, c.before);
    clip.UpPath();
    EXPECT_STREQ(clip.path, c.after) << c.before;
  }
}

TEST(SafeNames, RefusesEveryNameThatCouldLeaveTheDirectory) {
  for (const char* bad : {"", ".", "..", "a\\b", "a/b", "/etc", "\\x", "C:", "c:x", "..\\x"}) {
    EXPECT_FALSE(SafeComponent(bad)) << bad;
  }
  for (const char* good : {"a", "...", "..a", "a..", ".hidden", "1:2", "name with space"}) {
    EXPECT_TRUE(SafeComponent(good)) << good;
  }
  for (const char* bad : {"", "\\a", "a\\..\\b", "a\\\\b", "a\\", "..", "a/b", "x\\C:y"}) {
    EXPECT_FALSE(SafeRelativePath(bad)) << bad;
  }
  for (const char* good : {"a", "a\\b\\c.txt", "...\\b"}) EXPECT_TRUE(SafeRelativePath(good)) << good;
}

std::vector<std::string> SortedNames(std::vector<std::string> names) {
  std::vector<NameEntry> rows;
  for (std::string& n : names) rows.push_back({n.data(), n.data()});
  SortRows(rows.data(), static_cast<int32_t>(rows.size()));
  std::vector<std::string> out;
  for (const NameEntry& r : rows) out.emplace_back(r.base);
  return out;
}

TEST(ByExtension, SameExtensionsEndUpAdjacent) {
  const auto sorted = SortedNames({"a.txt", "b.c", "c.txt"});
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0], "b.c");
  EXPECT_EQ(sorted[1].substr(1), ".txt");
  EXPECT_EQ(sorted[2].substr(1), ".txt");
}

TEST(ByExtension, MixedNamesSortSafelyAndKeepEveryRow) {
  // Names with and without a dot make the comparison non-transitive; the
  // sort must still end with exactly the rows it was given.
  std::mt19937 rng(5);
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) {
    std::string n(1 + rng() % 6, 'a');
    for (char& c : n) c = static_cast<char>("ab.cz\xe9"[rng() % 6]);
    names.push_back(n);
  }
  std::vector<std::string> sorted = SortedNames(names);
  std::sort(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, names);
}

}  // namespace
