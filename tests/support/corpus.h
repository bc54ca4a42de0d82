// A small corpus of files of common kinds, made from the seeded generator:
// the same bytes on every machine, so a clone alone round-trips real-looking
// data (prose, markup, source code, logs, binary records, compressed-looking
// bytes, documents that mix both, runs and periods) where no corpus of real
// files is at hand. About 1.3 MB in all.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rng.h"

namespace testsupport {

namespace corpus_detail {

// Words of English prose, the common ones first: drawn with a skew toward
// the front, as word frequencies run in real text.
inline const std::vector<std::string>& Vocabulary() {
  static const std::vector<std::string> kWords = {
      "the", "of", "and", "to", "a", "in", "that", "it", "was", "he", "for", "as", "with", "his", "on", "be",
      "at", "by", "had", "not", "but", "from", "they", "she", "which", "you", "or", "were", "her", "all",
      "this", "one", "there", "would", "their", "we", "him", "been", "has", "when", "who", "will", "more",
      "no", "if", "out", "so", "said", "what", "up", "its", "about", "into", "than", "them", "can", "only",
      "other", "new", "some", "could", "time", "these", "two", "may", "then", "first", "any", "like", "now",
      "very", "little", "great", "house", "queen", "river", "garden", "letter", "morning", "evening",
      "remember", "certainly", "question", "answer", "curious", "together", "afterwards", "perhaps",
      "window", "journey", "country", "silence", "voice", "table", "door", "hand", "eyes", "moment",
  };
  return kWords;
}

inline const std::string& Word(Rng& g) {
  const auto& w = Vocabulary();
  // The smaller of two draws: the front of the list comes up most often.
  const uint32_t a = g.Below(static_cast<uint32_t>(w.size())), b = g.Below(static_cast<uint32_t>(w.size()));
  return w[a < b ? a : b];
}

// Sentences in paragraphs, lines wrapped near 72 columns.
inline std::string Prose(size_t n, uint64_t seed) {
  Rng g(seed);
  std::string s, line;
  bool capital = true;
  while (s.size() < n) {
    std::string w = Word(g);
    if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    capital = false;
    const uint32_t p = g.Below(40);
    if (p == 0) {
      w += ".";
      capital = true;
    } else if (p < 3) {
      w += ",";
    } else if (p == 3) {
      w += "?";
      capital = true;
    }
    if (line.size() + w.size() + 1 > 72) {
      s += line + "\n";
      line.clear();
      if (capital && g.Below(6) == 0) s += "\n";
    }
    line += line.empty() ? w : " " + w;
  }
  s += line;
  s.resize(n);
  return s;
}

// Nested markup with attributes and text, as a generated web page.
inline std::string Markup(size_t n, uint64_t seed) {
  Rng g(seed);
  static const char* const kTags[] = {"div", "p", "span", "a", "li", "td"};
  static const char* const kClasses[] = {"item", "title", "nav-link", "content", "footer", "row odd", "row even"};
  std::string s = "<!DOCTYPE html>\n<html>\n<head><title>Index</title></head>\n<body>\n";
  while (s.size() < n) {
    const char* tag = kTags[g.Below(6)];
    s += std::string(2 * (1 + g.Below(4)), ' ') + "<" + tag + " class=\"" + kClasses[g.Below(7)] + "\"";
    if (tag[0] == 'a') s += " href=\"/page/" + std::to_string(g.Below(500)) + ".html\"";
    s += ">" + Word(g) + " " + Word(g) + " " + Word(g) + "</" + tag + ">\n";
  }
  s.resize(n);
  return s;
}

// Functions of a C-like language: keywords, identifiers, indentation.
inline std::string Source(size_t n, uint64_t seed) {
  Rng g(seed);
  static const char* const kTypes[] = {"int", "size_t", "uint32_t", "const char*", "double"};
  static const char* const kNames[] = {"count", "buffer", "length", "index", "state", "node", "limit", "offset"};
  std::string s = "#include <stdint.h>\n#include <string.h>\n\n";
  for (int f = 0; s.size() < n; ++f) {
    s += std::string("static ") + kTypes[g.Below(5)] + " update_" + kNames[g.Below(8)] + "_" + std::to_string(f) +
         "(" + kTypes[g.Below(5)] + " " + kNames[g.Below(8)] + ") {\n";
    for (uint32_t k = 2 + g.Below(8); k > 0; --k) {
      const char* a = kNames[g.Below(8)];
      const char* b = kNames[g.Below(8)];
      switch (g.Below(4)) {
        case 0:
          s += std::string("  if (") + a + " < " + b + ") {\n    " + a + " += " + std::to_string(g.Below(64)) +
               ";\n  }\n";
          break;
        case 1:
          s += std::string("  for (int i = 0; i < ") + a + "; ++i) " + b + "[i] = 0;\n";
          break;
        case 2:
          s += std::string("  ") + a + " = " + b + " * " + std::to_string(g.Below(1000)) + ";\n";
          break;
        default:
          s += std::string("  /* ") + Word(g) + " " + Word(g) + " */\n";
      }
    }
    s += "  return 0;\n}\n\n";
  }
  s.resize(n);
  return s;
}

// Lines of a service's log: a rising clock, levels, counters.
inline std::string Log(size_t n, uint64_t seed) {
  Rng g(seed);
  static const char* const kLevels[] = {"INFO ", "INFO ", "INFO ", "DEBUG", "WARN "};
  static const char* const kEvents[] = {"request served", "cache miss", "connection opened", "retry scheduled"};
  std::string s;
  uint64_t ms = 1700000000000ull;
  while (s.size() < n) {
    ms += g.Below(2000);
    s += std::to_string(ms) + " " + kLevels[g.Below(5)] + " worker-" + std::to_string(g.Below(8)) + " " +
         kEvents[g.Below(4)] + " id=" + std::to_string(g.Below(100000)) + " took=" + std::to_string(g.Below(900)) +
         "ms\n";
  }
  s.resize(n);
  return s;
}

// Fixed-size little-endian records whose fields change slowly: zero bytes
// near the start, as tables and object files hold them.
inline std::string Records(size_t n, uint64_t seed) {
  Rng g(seed);
  std::string s;
  uint32_t key = 1000, value = 0;
  while (s.size() < n) {
    key += 1 + g.Below(3);
    value += g.Below(256);
    const uint8_t rec[16] = {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key >> 16),
                             0, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24),
                             static_cast<uint8_t>(g.Below(4)), 0, 0, 0, 0x7F, 0x45, 0x4C, static_cast<uint8_t>(g.Below(2))};
    s.append(reinterpret_cast<const char*>(rec), sizeof rec);
  }
  s.resize(n);
  return s;
}

// A document as some formats make them: readable sections and
// compressed-looking streams in turn, so statistics change sharply.
inline std::string Document(size_t n, uint64_t seed) {
  std::string s = "%DOC-1.4\n";
  for (uint64_t k = 0; s.size() < n; ++k) {
    s += "obj " + std::to_string(k) + "\n" + Prose(1500 + (k * 37) % 3000, seed + k) + "\nstream\n";
    s += RandomString(2000 + (k * 53) % 6000, seed * 31 + k) + "\nendstream\n";
  }
  s.resize(n);
  return s;
}

}  // namespace corpus_detail

// The corpus: (file name, content) pairs, the same on every call.
inline std::vector<std::pair<std::string, std::string>> GeneratedCorpus() {
  using namespace corpus_detail;
  std::string photo = "\xFF\xD8\xFF\xE0" + std::string("\x00\x10JFIF\x00", 7) + RandomString(120000, 71);
  return {
      {"prose.txt", Prose(320000, 11)},
      {"page.html", Markup(160000, 12)},
      {"source.c", Source(120000, 13)},
      {"service.log", Log(110000, 14)},
      {"table.bin", Records(200000, 15)},
      {"photo.jpg", photo},
      {"report.doc", Document(180000, 16)},
      {"period.bin", Periodic(65536, 7, 17)},
      {"runs.bin", std::string(30000, 'a') + std::string(30000, '\0') + WordText(10000, 18)},
      {"one-byte", "x"},
      {"empty", ""},
  };
}

}  // namespace testsupport
