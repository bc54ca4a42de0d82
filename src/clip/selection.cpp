// Matching stored paths against the masks of x, l and t.
#include "clip/selection.h"

#include "sys/sys.h"

namespace {

// The components of a path or mask; empty and "." components say nothing.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\\' || s[i] == '/') {
      if (!cur.empty() && cur != ".") parts.push_back(cur);
      cur.clear();
    } else {
      cur += s[i];
    }
  }
  return parts;
}

}  // namespace

void Selection::Add(const std::string& mask) { masks_.push_back(Mask{mask, Split(mask), false}); }

Selection::Verdict Selection::Judge(const std::string& rel, bool dir) {
  if (masks_.empty()) return Verdict::kIn;
  const std::vector<std::string> parts = Split(rel);
  Verdict v = Verdict::kOut;
  for (Mask& m : masks_) {
    const size_t k = m.parts.size();
    // The directory part is literal, as the walk of c lists it.
    size_t same = 0;
    while (same < k && same < parts.size() && same + 1 < k && m.parts[same] == parts[same]) ++same;
    if (k <= parts.size() && same + 1 >= k && (k == 0 || sys::MatchesMask(m.parts[k - 1], parts[k - 1]))) {
      m.matched = true;
      v = Verdict::kIn;
    } else if (dir && parts.size() < k && same == parts.size() && v == Verdict::kOut) {
      v = Verdict::kOnTheWay;
    }
  }
  return v;
}

std::vector<std::string> Selection::Unmatched() const {
  std::vector<std::string> out;
  for (const Mask& m : masks_) {
    if (!m.matched) out.push_back(m.given);
  }
  return out;
}
