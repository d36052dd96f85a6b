/*
 * Splits text into lower-cased words and builds marked excerpts from the same split. Each code
 * point is reduced to a word-break class; analyzeStandard extends a word while neighbouring
 * classes join, then hands it to emit, which drops stop words and overlong words before calling
 * the callback. Pieces of dotted and katakana words take the same way through emit. queryWords and
 * highlightFragment both run on analyzeStandard, so a change to the classes or joining rules
 * alters which terms are indexed, searched and marked. Offsets given to callbacks are bytes of the
 * text passed in, not of the lower-cased term.
 */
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

// Built at compile time, so an ASCII byte is classed by one array read. A character not set here,
// such as '-' or '/', stays kOther and ends a word.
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

// The order of the tests matters: the listed code points and the ideograph and katakana ranges
// must come before the general category. That category would make ideographs plain letters, and so
// join them into one word, and would make U+2019 a separator, which splits a word at a curly
// apostrophe. Callers filter out the negative values of a failed decode.
Wb classify(std::int32_t r) {
  if (r >= 0 && r < 128) return kAscii[static_cast<std::size_t>(r)];
  // clang-format off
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
  // clang-format on
  if ((r >= 0x3040 && r <= 0x309F) || (r >= 0x3400 && r <= 0x4DBF) || (r >= 0x4E00 && r <= 0x9FFF) ||
      (r >= 0xF900 && r <= 0xFAFF) || (r >= 0x20000 && r <= 0x3134F)) {
    return Wb::kIdeo;
  }
  if ((r >= 0x30A0 && r <= 0x30FF) || (r >= 0x31F0 && r <= 0x31FF) || (r >= 0xFF66 && r <= 0xFF9F)) {
    return Wb::kKatakana;
  }
  // clang-format off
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
  // clang-format on
}

bool wordy(Wb c) { return c == Wb::kLetter || c == Wb::kNumeric || c == Wb::kKatakana || c == Wb::kExtendNumLet; }

// Letters and digits join in either order, so v1 is one word. Katakana joins only katakana or a
// connector: "abcテキ" gives abc and テキ. The connector tests come first so that '_' can link
// katakana as well.
bool joins(Wb a, Wb b) {
  if (a == Wb::kExtendNumLet) return wordy(b);
  if (b == Wb::kExtendNumLet) return wordy(a);
  if (a == Wb::kKatakana || b == Wb::kKatakana) return a == b;
  return (a == Wb::kLetter || a == Wb::kNumeric) && (b == Wb::kLetter || b == Wb::kNumeric);
}

// Hands out one word with b and e as offsets into text. The term is a view of buf, which the next
// emit overwrites, so a callback that keeps it must copy it.
void emit(std::string_view text, std::size_t b, std::size_t e, bool asciiOnly, std::string& buf, const WordFn& fn) {
  std::string_view word = text.substr(b, e - b);
  if (asciiOnly) {
    buf.assign(word);
    for (char& c : buf) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    buf = base::ToLower(word);
  }
  // Both tests need the lower-cased form: case mapping can change the byte length, and the stop
  // list is in lower case. A word of 240 bytes still passes, one of 241 does not.
  if (buf.size() > kMaxWordBytes || isStopWord(buf)) return;
  fn(buf, b, e);
}

bool asciiBytes(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Runs of parts beyond this many parts are not indexed, only the parts.
constexpr std::size_t kMaxSpannedParts = 8;

// The runs of neighbouring parts of the word [b, e) between its periods and
// colons ("www.example.com": www, www.example, example, example.com, com),
// the whole word left out; nothing for a word without them.
void emitParts(std::string_view text, std::size_t b, std::size_t e, std::string& buf, const WordFn& fn) {
  std::string_view word = text.substr(b, e - b);
  if (word.find_first_of(".:") == std::string_view::npos) return;
  struct Span {
    std::size_t b, e;
  };
  std::vector<Span> parts;
  std::size_t from = 0;
  // The loop runs one step past the last byte, so that the end of the word closes the final part
  // as a separator would.
  for (std::size_t i = 0; i <= word.size(); ++i) {
    if (i < word.size() && word[i] != '.' && word[i] != ':') continue;
    // An empty part, or one of connectors alone ("_"), is no word.
    std::string_view part = word.substr(from, i - from);
    if (part.find_first_not_of('_') != std::string_view::npos) parts.push_back({b + from, b + i});
    from = i + 1;
  }
  // The number of runs grows with the square of the parts: 3 parts give 6 runs, 8 give 36, the
  // whole word included. From 9 parts on, span 1 hands out the single parts only.
  const std::size_t span = parts.size() <= kMaxSpannedParts ? parts.size() : 1;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    for (std::size_t j = i; j < parts.size() && j < i + span; ++j) {
      // analyzeStandard has already emitted the whole word.
      if (parts[i].b == b && parts[j].e == e) continue;
      // ASCII is tested afresh for each run, since a word with one accented part can still have
      // plain parts.
      emit(text, parts[i].b, parts[j].e, asciiBytes(text.substr(parts[i].b, parts[j].e - parts[i].b)), buf, fn);
    }
  }
}

// Every pair of neighbouring characters of the katakana run [b, e) (a mark
// stays with the character before it); nothing for a run of two or fewer.
void emitKatakanaPairs(std::string_view text, std::size_t b, std::size_t e, std::string& buf, const WordFn& fn) {
  // Byte offsets at which the characters start. A mark adds no entry, so it falls inside the span
  // of the character before it.
  std::vector<std::size_t> starts;
  for (std::size_t i = b; i < e;) {
    std::size_t len = 1;
    std::int32_t r = base::DecodeRune(text, i, len);
    if (r < 0 || classify(r) != Wb::kExtend) starts.push_back(i);
    i += len;
  }
  // The only pair of a two-character run is the run itself, which has already been emitted.
  if (starts.size() < 3) return;
  // The end serves as one more start, closing the last pair. For リンク the offsets are 0, 3, 6 and
  // 9, which gives the spans 0 to 6 and 3 to 9: リン and ンク.
  starts.push_back(e);
  for (std::size_t i = 0; i + 2 < starts.size(); ++i) emit(text, starts[i], starts[i + 2], false, buf, fn);
}

// The word is a run of katakana (with its marks) and nothing else.
bool katakanaWord(std::string_view w) {
  if (w.empty()) return false;
  for (std::size_t i = 0; i < w.size();) {
    std::size_t len = 1;
    std::int32_t r = base::DecodeRune(w, i, len);
    if (r < 0) return false;
    Wb c = classify(r);
    // A mark counts only after a first katakana character, so text that starts with a mark is
    // refused.
    if (c != Wb::kKatakana && (c != Wb::kExtend || i == 0)) return false;
    i += len;
  }
  return true;
}

}  // namespace

bool isKatakanaWord(std::string_view w) { return katakanaWord(w); }

// The word must already be lower-cased. Only the list for its byte length is searched, so an entry
// added to a list of another length would never match.
bool isStopWord(std::string_view w) {
  // Lucene's English stop list, by length.
  static constexpr std::string_view k1[] = {"a"};
  static constexpr std::string_view k2[] = {"an", "as", "at", "be", "by", "if", "in",
                                            "is", "it", "no", "of", "on", "or", "to"};
  static constexpr std::string_view k3[] = {"and", "are", "but", "for", "not", "the", "was"};
  static constexpr std::string_view k4[] = {"into", "such", "that", "then", "they", "this", "will", "with"};
  static constexpr std::string_view k5[] = {"their", "there", "these"};
  auto in = [&](const auto& list) {
    for (std::string_view s : list) {
      if (s == w) return true;
    }
    return false;
  };
  switch (w.size()) {
    case 1: return in(k1);
    case 2: return in(k2);
    case 3: return in(k3);
    case 4: return in(k4);
    case 5: return in(k5);
    default: return false;
  }
}

void analyzeStandard(std::string_view text, const WordFn& fn, Pieces pieces) {
  const std::size_t n = text.size();
  struct Cur {
    Wb cls;
    std::size_t end;
  };
  // Needs i below n. Bytes that do not decode are classed kOther and so end a word.
  auto at = [&](std::size_t i) -> Cur {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return {kAscii[c], i + 1};
    std::size_t len = 1;
    std::int32_t r = base::DecodeRune(text, i, len);
    return {r < 0 ? Wb::kOther : classify(r), i + len};
  };
  // The position after any marks and format characters at i.
  auto skipExtend = [&](std::size_t i) {
    // No ASCII character is classed kExtend, so the first ASCII byte ends the loop without being
    // classified.
    while (i < n && static_cast<unsigned char>(text[i]) >= 0x80) {
      Cur c = at(i);
      if (c.cls != Wb::kExtend) break;
      i = c.end;
    }
    return i;
  };

  std::string buf;
  std::size_t i = 0;
  while (i < n) {
    Cur r = at(i);
    // Ideographs and hiragana never join a neighbour; each is emitted at once with the marks that
    // follow it.
    if (r.cls == Wb::kIdeo) {
      std::size_t j = skipExtend(r.end);
      emit(text, i, j, false, buf, fn);
      i = j;
      continue;
    }
    // Skips separators, and also marks and joining punctuation that have no word before them.
    if (!wordy(r.cls)) {
      i = r.end;
      continue;
    }
    const std::size_t start = i;
    // A run of connectors alone, such as "__", has no core and is not emitted. hasLetter later
    // keeps plain numbers such as 3.14 from being split into parts.
    bool hasCore = r.cls != Wb::kExtendNumLet;
    bool hasLetter = r.cls == Wb::kLetter;
    bool katakana = r.cls == Wb::kKatakana;
    bool asciiOnly = r.end == i + 1;
    Wb last = r.cls;
    std::size_t end = r.end;
    while (true) {
      // Marks become part of the word but leave last unchanged, so the characters on both sides of
      // a mark join as if it were not there.
      std::size_t k = skipExtend(end);
      if (k > end) {
        asciiOnly = false;
        end = k;
      }
      if (k >= n) break;
      Cur nx = at(k);
      if (wordy(nx.cls) && joins(last, nx.cls)) {
        last = nx.cls;
        hasCore = hasCore || nx.cls != Wb::kExtendNumLet;
        hasLetter = hasLetter || nx.cls == Wb::kLetter;
        katakana = katakana && nx.cls == Wb::kKatakana;
        asciiOnly = asciiOnly && nx.end == k + 1;
        end = nx.end;
        continue;
      }
      bool midLetter = nx.cls == Wb::kMidLetter || nx.cls == Wb::kMidNumLet;
      bool midNum = nx.cls == Wb::kMidNum || nx.cls == Wb::kMidNumLet;
      // Joining punctuation counts only between two characters of the same class, which takes a
      // look past it. In "3.14" a digit follows the period and the word goes on; in "end. Next" a
      // space follows, and the word ends before the period. last needs no update, as the character
      // after has the same class.
      if ((last == Wb::kLetter && midLetter) || (last == Wb::kNumeric && midNum)) {
        std::size_t after = skipExtend(nx.end);
        if (after < n) {
          Cur af = at(after);
          if (af.cls == last) {
            asciiOnly = asciiOnly && nx.end == k + 1 && after == nx.end && af.end == after + 1;
            end = af.end;
            continue;
          }
        }
      }
      break;
    }
    // The word goes out before its pieces, the order the callbacks are promised. A katakana run
    // linked to anything else, even '_', gets no pairs.
    if (hasCore) {
      emit(text, start, end, asciiOnly, buf, fn);
      if (pieces.parts && hasLetter) emitParts(text, start, end, buf, fn);
      if (pieces.katakanaPairs && katakana) emitKatakanaPairs(text, start, end, buf, fn);
    }
    // end is always past start here, so the scan moves on even when nothing was emitted.
    i = end;
  }
}

// Works in two passes: the first gathers the distinct whole words, the second analyses each
// gathered term again for its katakana pairs.
std::vector<QueryWord> queryWords(std::string_view text, std::size_t maxBytes, std::size_t maxTerms) {
  std::string_view capped = text;
  if (capped.size() > maxBytes) {
    // With a limit of 9, "alpha ééé omega" would be cut in the middle of the second é, so the cut
    // moves back to 8 and leaves "alpha é".
    std::size_t cut = maxBytes;
    // Never cut inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(capped[cut]) & 0xC0) == 0x80) --cut;
    capped = capped.substr(0, cut);
  }
  std::vector<QueryWord> out;
  std::unordered_set<std::string> seen;
  analyzeStandard(capped, [&](std::string_view term, std::size_t, std::size_t) {
    // Reaching maxTerms does not stop the scan, it only ignores further words; maxBytes is what
    // bounds the work.
    if (out.size() >= maxTerms) return;
    std::string t(term);
    // insert copies t because it is passed as an lvalue, so moving it into out afterwards is
    // sound.
    if (seen.insert(t).second) out.push_back({std::move(t), {}});
  });
  // The pairs of a katakana word, as indexing hands them out after it; the
  // index holds every run of parts of a dotted word whole.
  for (QueryWord& w : out) {
    analyzeStandard(
        w.term,
        [&](std::string_view piece, std::size_t b, std::size_t e) {
          // Offsets are relative to the term here, so a span from 0 to its size is the word itself
          // and not a piece.
          if (b == 0 && e == w.term.size()) return;
          // A run that repeats a character yields the same pair more than once: ハハハ gives ハハ
          // twice, and it is kept once.
          if (std::find(w.pieces.begin(), w.pieces.end(), piece) == w.pieces.end()) w.pieces.emplace_back(piece);
        },
        Pieces{false, true});
  }
  return out;
}

std::string escapeHtml(std::string_view s) { return base::EscapeHTML(s); }

// Collects matches as byte ranges, merges overlaps, converts them to code points to choose the
// window, then turns the window back into bytes to cut the text. The terms must be in the
// analyzer's lower-cased form, as they are compared with its output.
std::string highlightFragment(std::string_view text, const std::unordered_set<std::string>& terms, std::size_t window) {
  struct Match {
    std::size_t b, e;    // bytes
    std::size_t rb, re;  // code points
  };
  std::vector<Match> matches;
  std::size_t totalRunes = 0;
  unsigned char high = 0;
  // OR-ing the bytes leaves the top bit set if at least one byte is not ASCII. In pure ASCII text,
  // byte and code point offsets are the same, which spares the conversions below.
  for (char c : text) high |= static_cast<unsigned char>(c);
  const bool ascii = high < 0x80;
  if (ascii) {
    // Fast path: find each term in a lower-cased copy, then confirm that the
    // analyzer sees exactly that word there. Words never span white space,
    // so the check needs only the run of non-space bytes around the find.
    thread_local std::string lower;
    lower.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      auto c = static_cast<unsigned char>(text[i]);
      // The cast wraps bytes below 'A' to large values, so one comparison tests for A to Z. The
      // copy keeps its length, so positions found in it hold for text too.
      lower[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
    }
    auto isWs = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    for (const std::string& t : terms) {
      // find reports an empty string at every position, so an empty term would only cost time.
      if (t.empty()) continue;
      for (std::size_t p = lower.find(t); p != std::string::npos; p = lower.find(t, p + 1)) {
        std::size_t cb = p, ce = p + t.size();
        while (cb > 0 && !isWs(text[cb - 1])) --cb;
        while (ce < text.size() && !isWs(text[ce])) ++ce;
        bool exact = false;
        analyzeStandard(
            text.substr(cb, ce - cb),
            [&](std::string_view term, std::size_t b, std::size_t) {
              // Both the start and the term must agree. For needle, the find inside "needles"
              // fails because the analyzer reports needles there, while "needle.md" passes through
              // its part needle.
              if (cb + b == p && term == t) exact = true;
            },
            kHighlightPieces);
        if (exact) matches.push_back({p, p + t.size(), 0, 0});
      }
    }
  } else {
    // Katakana terms are also found inside longer katakana runs.
    std::vector<std::string_view> kana;
    for (const std::string& t : terms) {
      if (katakanaWord(t)) kana.push_back(t);
    }
    analyzeStandard(
        text,
        [&](std::string_view term, std::size_t b, std::size_t e) {
          if (terms.count(std::string(term))) {
            matches.push_back({b, e, 0, 0});
            return;
          }
          if (kana.empty() || !katakanaWord(term)) return;
          // The search runs over the original text, so that positions in it can be added to b.
          std::string_view run = text.substr(b, e - b);
          for (std::string_view k : kana) {
            for (std::size_t p = run.find(k); p != std::string_view::npos; p = run.find(k, p + 1)) {
              matches.push_back({b + p, b + p + k.size(), 0, 0});
            }
          }
        },
        kHighlightPieces);
  }
  // From here on at least one match exists, which the merging and the window choice rely on.
  if (matches.empty()) return {};
  // A word and its pieces can both match: overlapping matches become one.
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.b < b.b; });
  std::size_t kept = 0;
  for (std::size_t i = 1; i < matches.size(); ++i) {
    if (matches[i].b < matches[kept].e) {
      matches[kept].e = std::max(matches[kept].e, matches[i].e);
    } else {
      matches[++kept] = matches[i];
    }
  }
  matches.resize(kept + 1);
  if (ascii) {
    for (Match& m : matches) {
      m.rb = m.b;
      m.re = m.e;
    }
    totalRunes = text.size();
  } else {
    std::size_t bytePos = 0, runePos = 0;
    // Counts just the stretch since the previous call, so it must be called with rising offsets;
    // the sorted and merged matches ensure that.
    auto runesUpTo = [&](std::size_t b) {
      runePos += base::RuneCount(text.substr(bytePos, b - bytePos));
      bytePos = b;
      return runePos;
    };
    for (Match& m : matches) {
      m.rb = runesUpTo(m.b);
      m.re = runesUpTo(m.e);
    }
    totalRunes = runesUpTo(text.size());
  }

  // The run of matches that fits the window and holds the most of them.
  std::size_t bestI = 0, bestJ = 0, bestCount = 0;
  // Two indexes move forward only. With matches at 0-6, 150-156, 190-196 and 300-306 and a window
  // of 200, the first three fit together. The last three fit as well, but the strict comparison
  // keeps the earlier group.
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
  // A single match can be longer than the window; the limit keeps slack from wrapping below zero.
  std::size_t spanE = std::min(matches[bestJ].re, spanB + window);
  std::size_t slack = window - (spanE - spanB);
  // Half of the slack goes before the matches. A match at 550 to 556 with a window of 200 leaves
  // 194, so the window runs from 453 to 653; near the start it begins at 0 instead.
  std::size_t ws = spanB > slack / 2 ? spanB - slack / 2 : 0;
  std::size_t we = std::min(totalRunes, ws + window);
  // When the text ends too early, the window is moved back to stay full: with 560 code points in
  // all, that example becomes 360 to 560. A text shorter than the window is shown whole.
  if (we - ws < window) ws = we > window ? we - window : 0;

  // Code point offsets of the window as byte offsets.
  auto byteAt = [&](std::size_t rune) {
    if (ascii) return rune;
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
  if (ascii) {
    webytes = we;
  } else {
    // The end is found by walking on from wb, so the text before the window is not stepped through
    // again.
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
  // A match that crosses an edge of the window is clipped to it. Text between and inside matches
  // is escaped piece by piece, so that the mark tags themselves stay unescaped.
  for (const Match& m : matches) {
    if (m.e <= wb || m.b >= webytes) continue;
    std::size_t mb = std::max(m.b, wb), me = std::min(m.e, webytes);
    out += escapeHtml(text.substr(cur, mb - cur));
    out += "<mark>";
    out += escapeHtml(text.substr(mb, me - mb));
    out += "</mark>";
    cur = me;
  }
  // Adds what follows the last match; cur still equals wb if no match was written.
  out += escapeHtml(text.substr(cur, webytes - cur));
  if (we < totalRunes) out += "…";
  return out;
}

}  // namespace zz::search
