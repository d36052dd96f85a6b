#include "internal/search/analyzer.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <utf8proc.h>

#include "base/text.h"

namespace zz::search {
namespace {

// Word-break classes, reduced to what word segmentation needs.
enum class Wb : std::uint8_t {
  kOther,
  kLetter,
  kNumeric,
  kKatakana,
  kIdeo,          // an ideograph or hiragana: a word by itself
  kExtendNumLet,  // connector punctuation such as '_'
  kExtend,        // marks and format characters: stay with what precedes
  kMidLetter,     // joins letters
  kMidNum,        // joins digits
  kMidNumLet,     // joins letters or digits
};

constexpr std::array<Wb, 128> makeAsciiTable() {
  std::array<Wb, 128> t{};
  for (auto& c : t) c = Wb::kOther;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = Wb::kLetter;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = Wb::kLetter;
  for (int c = '0'; c <= '9'; ++c) t[c] = Wb::kNumeric;
  t['_'] = Wb::kExtendNumLet;
  t[':'] = Wb::kMidLetter;
  t['.'] = Wb::kMidNumLet;
  t['\''] = Wb::kMidNumLet;
  t[','] = Wb::kMidNum;
  t[';'] = Wb::kMidNum;
  return t;
}
constexpr std::array<Wb, 128> kAscii = makeAsciiTable();

Wb classify(std::int32_t r) {
  if (r >= 0 && r < 128) return kAscii[static_cast<std::size_t>(r)];
  switch (r) {
    case 0x00B7: case 0x0387: case 0x05F4: case 0x2027: case 0xFE13: case 0xFE55: case 0xFF1A:
      return Wb::kMidLetter;
    case 0x2018: case 0x2019: case 0x2024: case 0xFE52: case 0xFF07: case 0xFF0E:
      return Wb::kMidNumLet;
    case 0x037E: case 0x0589: case 0x060C: case 0x060D: case 0x066C: case 0x07F8: case 0x2044:
    case 0xFE10: case 0xFE14: case 0xFE50: case 0xFE54: case 0xFF0C: case 0xFF1B:
      return Wb::kMidNum;
    default:
      break;
  }
  if ((r >= 0x3040 && r <= 0x309F) || (r >= 0x3400 && r <= 0x4DBF) || (r >= 0x4E00 && r <= 0x9FFF) ||
      (r >= 0xF900 && r <= 0xFAFF) || (r >= 0x20000 && r <= 0x3134F)) {
    return Wb::kIdeo;
  }
  if ((r >= 0x30A0 && r <= 0x30FF) || (r >= 0x31F0 && r <= 0x31FF) || (r >= 0xFF66 && r <= 0xFF9F)) {
    return Wb::kKatakana;
  }
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_NL:
      return Wb::kLetter;
    case UTF8PROC_CATEGORY_ND:
      return Wb::kNumeric;
    case UTF8PROC_CATEGORY_PC:
      return Wb::kExtendNumLet;
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
      return Wb::kExtend;
    default:
      return Wb::kOther;
  }
}

struct Rune {
  Wb cls;
  std::uint32_t begin;
  std::uint32_t end;
};

bool wordy(Wb c) {
  return c == Wb::kLetter || c == Wb::kNumeric || c == Wb::kKatakana || c == Wb::kExtendNumLet;
}

bool joins(Wb a, Wb b) {
  if (a == Wb::kExtendNumLet) return wordy(b);
  if (b == Wb::kExtendNumLet) return wordy(a);
  if (a == Wb::kKatakana || b == Wb::kKatakana) return a == b;
  return (a == Wb::kLetter || a == Wb::kNumeric) && (b == Wb::kLetter || b == Wb::kNumeric);
}

// The next rune at or after i that is not an Extend, or runes.size().
std::size_t skipExtend(const std::vector<Rune>& runes, std::size_t i) {
  while (i < runes.size() && runes[i].cls == Wb::kExtend) ++i;
  return i;
}

void emit(std::string_view text, std::size_t b, std::size_t e, bool asciiOnly, std::string& buf,
          const WordFn& fn) {
  std::string_view word = text.substr(b, e - b);
  if (asciiOnly) {
    buf.assign(word);
    for (char& c : buf) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    buf = base::ToLower(word);
  }
  if (buf.size() > kMaxWordBytes || isStopWord(buf)) return;
  fn(buf, b, e);
}

}  // namespace

bool isStopWord(std::string_view w) {
  static const std::unordered_set<std::string_view> kStop = {
      "a",    "an",   "and",   "are",  "as",    "at",   "be",   "but",  "by",
      "for",  "if",   "in",    "into", "is",    "it",   "no",   "not",  "of",
      "on",   "or",   "such",  "that", "the",   "their", "then", "there", "these",
      "they", "this", "to",    "was",  "will",  "with"};
  return w.size() <= 5 && kStop.count(w) > 0;
}

void analyzeStandard(std::string_view text, const WordFn& fn) {
  std::vector<Rune> runes;
  runes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      runes.push_back({kAscii[c], static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1)});
      ++i;
      continue;
    }
    std::size_t len = 1;
    std::int32_t r = base::DecodeRune(text, i, len);
    runes.push_back({r < 0 ? Wb::kOther : classify(r), static_cast<std::uint32_t>(i),
                     static_cast<std::uint32_t>(i + len)});
    i += len;
  }

  std::string buf;
  std::size_t i = 0;
  while (i < runes.size()) {
    Wb c = runes[i].cls;
    if (c == Wb::kIdeo) {
      std::size_t j = skipExtend(runes, i + 1);
      emit(text, runes[i].begin, runes[j - 1].end, false, buf, fn);
      i = j;
      continue;
    }
    if (!wordy(c)) {
      ++i;
      continue;
    }
    std::size_t start = i;
    bool hasCore = c != Wb::kExtendNumLet;
    bool asciiOnly = runes[i].end - runes[i].begin == 1;
    Wb last = c;
    std::size_t endIdx = i;  // last rune of the word
    std::size_t j = i + 1;
    while (true) {
      std::size_t k = skipExtend(runes, j);
      if (k > j) {
        asciiOnly = false;
        endIdx = k - 1;
      }
      if (k >= runes.size()) break;
      Wb n = runes[k].cls;
      if (wordy(n) && joins(last, n)) {
        last = n;
        hasCore = hasCore || n != Wb::kExtendNumLet;
        asciiOnly = asciiOnly && runes[k].end - runes[k].begin == 1;
        endIdx = k;
        j = k + 1;
        continue;
      }
      bool midLetter = n == Wb::kMidLetter || n == Wb::kMidNumLet;
      bool midNum = n == Wb::kMidNum || n == Wb::kMidNumLet;
      if ((last == Wb::kLetter && midLetter) || (last == Wb::kNumeric && midNum)) {
        std::size_t after = skipExtend(runes, k + 1);
        if (after < runes.size() && runes[after].cls == last) {
          asciiOnly = asciiOnly && runes[k].end - runes[k].begin == 1 && after == k + 1;
          endIdx = after;
          j = after + 1;
          continue;
        }
      }
      break;
    }
    if (hasCore) emit(text, runes[start].begin, runes[endIdx].end, asciiOnly, buf, fn);
    i = endIdx + 1;
  }
}

std::vector<std::string> queryTerms(std::string_view text, std::size_t maxBytes, std::size_t maxTerms) {
  std::string_view capped = text;
  if (capped.size() > maxBytes) {
    std::size_t cut = maxBytes;
    // Never cut inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(capped[cut]) & 0xC0) == 0x80) --cut;
    capped = capped.substr(0, cut);
  }
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  analyzeStandard(capped, [&](std::string_view term, std::size_t, std::size_t) {
    if (out.size() >= maxTerms) return;
    std::string t(term);
    if (seen.insert(t).second) out.push_back(std::move(t));
  });
  return out;
}

std::string escapeHtml(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string highlightFragment(std::string_view text, const std::unordered_set<std::string>& terms,
                              std::size_t window) {
  struct Match {
    std::size_t b, e;    // bytes
    std::size_t rb, re;  // code points
  };
  std::vector<Match> matches;
  std::size_t bytePos = 0, runePos = 0;
  auto runesUpTo = [&](std::size_t b) {
    runePos += base::RuneCount(text.substr(bytePos, b - bytePos));
    bytePos = b;
    return runePos;
  };
  analyzeStandard(text, [&](std::string_view term, std::size_t b, std::size_t e) {
    if (terms.count(std::string(term)) == 0) return;
    std::size_t rb = runesUpTo(b);
    std::size_t re = runesUpTo(e);
    matches.push_back({b, e, rb, re});
  });
  if (matches.empty()) return {};
  std::size_t totalRunes = runesUpTo(text.size());

  // The run of matches that fits the window and holds the most of them.
  std::size_t bestI = 0, bestJ = 0, bestCount = 0;
  for (std::size_t i = 0, j = 0; i < matches.size(); ++i) {
    if (j < i) j = i;
    while (j + 1 < matches.size() && matches[j + 1].re - matches[i].rb <= window) ++j;
    if (j - i + 1 > bestCount) {
      bestCount = j - i + 1;
      bestI = i;
      bestJ = j;
    }
  }
  std::size_t spanB = matches[bestI].rb;
  std::size_t spanE = std::min(matches[bestJ].re, spanB + window);
  std::size_t slack = window - (spanE - spanB);
  std::size_t ws = spanB > slack / 2 ? spanB - slack / 2 : 0;
  std::size_t we = std::min(totalRunes, ws + window);
  if (we - ws < window) ws = we > window ? we - window : 0;

  // Code point offsets of the window as byte offsets.
  auto byteAt = [&](std::size_t rune) {
    std::size_t b = 0;
    for (std::size_t n = 0; n < rune && b < text.size(); ++n) {
      std::size_t len = 1;
      if (static_cast<unsigned char>(text[b]) >= 0x80) base::DecodeRune(text, b, len);
      b += len;
    }
    return b;
  };
  std::size_t wb = byteAt(ws);
  std::size_t webytes = wb;
  {
    std::string_view rest = text.substr(wb);
    std::size_t b = 0;
    for (std::size_t n = 0; n < we - ws && b < rest.size(); ++n) {
      std::size_t len = 1;
      if (static_cast<unsigned char>(rest[b]) >= 0x80) base::DecodeRune(rest, b, len);
      b += len;
    }
    webytes = wb + b;
  }

  std::string out;
  if (ws > 0) out += "…";
  std::size_t cur = wb;
  for (const Match& m : matches) {
    if (m.e <= wb || m.b >= webytes) continue;
    std::size_t mb = std::max(m.b, wb), me = std::min(m.e, webytes);
    out += escapeHtml(text.substr(cur, mb - cur));
    out += "<mark>";
    out += escapeHtml(text.substr(mb, me - mb));
    out += "</mark>";
    cur = me;
  }
  out += escapeHtml(text.substr(cur, webytes - cur));
  if (we < totalRunes) out += "…";
  return out;
}

}  // namespace zz::search
