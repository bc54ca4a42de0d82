// The entries chosen on the command line of x, l and t.
#pragma once
#include <string>
#include <vector>

// Masks in the syntax of c (a literal directory part, wildcards in the last
// component only), matched against an entry's stored path below the
// extraction directory. A mask chooses the entries whose path it matches
// and everything below a directory it matches; the directories above a
// chosen entry are on its way. No mask at all chooses everything.
class Selection {
 public:
  enum class Verdict {
    kOut,       // not chosen: decoded and dropped without a word
    kOnTheWay,  // a directory above what a mask may still match
    kIn,        // chosen
  };

  // Adds a mask as given on the command line: '/' and '\' separate
  // components; empty and "." components are dropped, so "." and "./"
  // choose everything.
  void Add(const std::string& mask);
  bool Empty() const { return masks_.empty(); }
  // rel: components separated by backslashes (a trailing one is ignored).
  // Every mask that chooses rel is noted as matched.
  Verdict Judge(const std::string& rel, bool dir);
  // The masks, as given, that chose nothing so far.
  std::vector<std::string> Unmatched() const;

 private:
  struct Mask {
    std::string given;
    std::vector<std::string> parts;
    bool matched = false;
  };
  std::vector<Mask> masks_;
};
