/*
 * Undoes one layer of UTF-8 read as Windows-1252 or Latin-1, and picks out paragraphs whose title
 * or heading style looks accidental. RepairMojibake works on UTF-8 text and repairAt on code
 * points. Both turn characters back into bytes with byteOf, size the sequence with leadLength and
 * let decodeBytes accept or refuse it; a refused sequence is left alone. enlargedParagraphs is
 * independent of that: it measures later paragraphs against the style of the first, using
 * readsAsBody to tell sentences from headings.
 */
#include "internal/googledocs/repair.h"

#include <cstring>
#include <optional>

#include "base/text.h"

namespace zz::googledocs {

namespace {

// cp1252Bytes: the characters Windows-1252 puts at bytes 0x80-0x9F (all but
// 0x81, 0x8D, 0x8F, 0x90 and 0x9D), each mapped back to its byte; a switch,
// so the lookup costs no search.
// The byte a character stands for, or -1.
int byteOf(std::int32_t r) {
  // Latin-1 characters are their own bytes. This also covers the five bytes Windows-1252 leaves
  // undefined, which arrive as C1 controls: U+0081 gives 0x81.
  if (r >= 0x80 && r <= 0xFF) return r;
  // 0x152 and 0x2122 are the lowest and highest characters in the table, so ASCII and the -1 of an
  // invalid decode leave here.
  if (r < 0x152 || r > 0x2122) return -1;
  switch (r) {
#define ZZ_CP1252(rune, byte) \
  case rune: return byte;
    ZZ_CP1252(0x20AC, 0x80)
    ZZ_CP1252(0x201A, 0x82)
    ZZ_CP1252(0x0192, 0x83) ZZ_CP1252(0x201E, 0x84) ZZ_CP1252(0x2026, 0x85) ZZ_CP1252(0x2020, 0x86)
        ZZ_CP1252(0x2021, 0x87) ZZ_CP1252(0x02C6, 0x88) ZZ_CP1252(0x2030, 0x89) ZZ_CP1252(0x0160, 0x8A)
            ZZ_CP1252(0x2039, 0x8B) ZZ_CP1252(0x0152, 0x8C) ZZ_CP1252(0x017D, 0x8E) ZZ_CP1252(0x2018, 0x91)
                ZZ_CP1252(0x2019, 0x92) ZZ_CP1252(0x201C, 0x93) ZZ_CP1252(0x201D, 0x94) ZZ_CP1252(0x2022, 0x95)
                    ZZ_CP1252(0x2013, 0x96) ZZ_CP1252(0x2014, 0x97) ZZ_CP1252(0x02DC, 0x98) ZZ_CP1252(0x2122, 0x99)
                        ZZ_CP1252(0x0161, 0x9A) ZZ_CP1252(0x203A, 0x9B) ZZ_CP1252(0x0153, 0x9C) ZZ_CP1252(0x017E, 0x9E)
                            ZZ_CP1252(0x0178, 0x9F)
#undef ZZ_CP1252
                                default : return -1;
  }
}

// 0xC0 and 0xC1 could start only overlong forms, and 0xF5 and up only values above U+10FFFF, so
// they get 0 like continuation bytes.
int leadLength(int b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// The character that n bytes (a lead from leadLength and continuation
// bytes) encode, unless the form is overlong, a surrogate, above U+10FFFF or
// U+FFFD.
std::optional<std::int32_t> decodeBytes(const unsigned char* b, int n) {
  // Callers have already checked that b[1] onward lie in 0x80-0xBF, so only the second byte needs
  // a further range test. E2 80 99 gives 0x2000 | 0 | 0x19 = U+2019.
  std::int32_t r;
  if (n == 2) {
    r = ((b[0] & 0x1F) << 6) | (b[1] & 0x3F);
  } else if (n == 3) {
    if ((b[0] == 0xE0 && b[1] < 0xA0) || (b[0] == 0xED && b[1] > 0x9F)) return std::nullopt;
    r = ((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F);
  } else {
    if ((b[0] == 0xF0 && b[1] < 0x90) || (b[0] == 0xF4 && b[1] > 0x8F)) return std::nullopt;
    r = ((b[0] & 0x07) << 18) | ((b[1] & 0x3F) << 12) | ((b[2] & 0x3F) << 6) | (b[3] & 0x3F);
  }
  if (r == 0xFFFD) return std::nullopt;
  return r;
}

// One character of UTF-8 at s[i]: its value (-1 when invalid) and length.
std::int32_t runeAt(std::string_view s, std::size_t i, std::size_t& len) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < s.size()) {
    auto b1 = static_cast<unsigned char>(s[i + 1]);
    if ((b1 & 0xC0) == 0x80) {
      len = 2;
      return ((b0 & 0x1F) << 6) | (b1 & 0x3F);
    }
  }
  return base::DecodeRune(s, i, len);
}

void appendRune(std::string& out, std::int32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

constexpr std::string_view kBOM = "\xEF\xBB\xBF";
constexpr std::string_view kLatinAWithCircumflex = "\xC3\xA2";  // U+00E2
constexpr std::string_view kDoubleHorizontal = "\xE2\x95\x90";  // U+2550
constexpr std::string_view kLightHorizontal = "\xE2\x94\x80";   // U+2500

void dropLeadingBOMs(std::string& s) {
  // n advances only after a full match, so it never passes the end of the string, where compare
  // would throw.
  std::size_t n = 0;
  while (s.compare(n, kBOM.size(), kBOM) == 0) n += kBOM.size();
  if (n) s.erase(0, n);
}

// True when a character from U+00C2 to U+00F4 occurs: the only ones that
// can stand for the lead byte of a multi-byte sequence.
bool hasCandidate(std::string_view s) {
  // Scans raw bytes: U+00C2 to U+00F4 are encoded as 0xC3 followed by 0x82-0xB4.
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const void* hit = std::memchr(p, 0xC3, static_cast<std::size_t>(end - p));
    if (!hit) return false;
    p = static_cast<const char*>(hit) + 1;
    if (p < end) {
      auto b = static_cast<unsigned char>(*p);
      if (b >= 0x82 && b <= 0xB4) return true;
    }
  }
  return false;
}

// U+2550 has no Windows-1252 byte, so byteOf cannot take it back and this sequence needs its own
// pass. One U+2550 after the U+00E2 becomes one U+2500, two become two.
std::string applyBoxDrawingRepairs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // The order of the tests matters: i + 2 is known to be within s only once the first two bytes
    // have matched, and compare throws on a start past the end.
    if (s.compare(i, 2, kLatinAWithCircumflex) == 0 && s.compare(i + 2, 3, kDoubleHorizontal) == 0) {
      if (s.compare(i + 5, 3, kDoubleHorizontal) == 0) {
        out.append(kLightHorizontal).append(kLightHorizontal);
        i += 8;
      } else {
        out.append(kLightHorizontal);
        i += 5;
      }
      continue;
    }
    out.push_back(s[i++]);
  }
  return out;
}

}  // namespace

Repaired repairAt(const std::u32string& c, std::size_t i) {
  if (i >= c.size()) return {};
  int lead = byteOf(static_cast<std::int32_t>(c[i]));
  int n = lead < 0 ? 0 : leadLength(lead);
  // i is below c.size() here, so the subtraction cannot wrap around.
  if (n == 0 || c.size() - i < static_cast<std::size_t>(n)) return {};
  unsigned char bytes[4] = {static_cast<unsigned char>(lead)};
  for (int k = 1; k < n; ++k) {
    int b = byteOf(static_cast<std::int32_t>(c[i + k]));
    if (b < 0x80 || b > 0xBF) return {};
    bytes[k] = static_cast<unsigned char>(b);
  }
  auto r = decodeBytes(bytes, n);
  if (!r) return {};
  return {*r, static_cast<std::size_t>(n), true};
}

// The candidate check comes before any copying, so text that needs no repair is moved straight
// back out. The output is not scanned again, so text mis-decoded twice loses one layer per call.
std::string RepairMojibake(std::string text) {
  dropLeadingBOMs(text);
  if (!hasCandidate(text)) return text;
  std::string boxed;
  std::string_view s = text;
  // Runs before the main loop, which would copy these characters unchanged. s views either text or
  // boxed, and both live until the return.
  if (text.find("\xC3\xA2\xE2\x95\x90") != std::string::npos) {
    boxed = applyBoxDrawingRepairs(text);
    s = boxed;
  }
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // Plain ASCII goes over in one piece.
    std::size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    out.append(s, i, j - i);
    i = j;
    if (i >= s.size()) break;
    std::size_t len0 = 0;
    std::int32_t r0 = runeAt(s, i, len0);
    int lead = byteOf(r0);
    int n = lead < 0 ? 0 : leadLength(lead);
    bool repaired = false;
    if (n > 0) {
      // Collects the original bytes while at tracks the source position, as each character may
      // take one to four bytes. For the apostrophe, at moves 2 + 3 + 3 = 8 bytes and three bytes
      // are collected.
      unsigned char bytes[4] = {static_cast<unsigned char>(lead)};
      std::size_t at = i + len0;
      bool cont = true;
      for (int k = 1; k < n && cont; ++k) {
        if (at >= s.size()) {
          cont = false;
          break;
        }
        std::size_t len = 0;
        int b = byteOf(runeAt(s, at, len));
        cont = b >= 0x80 && b <= 0xBF;
        // b may be -1 here, but then cont is false and the array is not used.
        bytes[k] = static_cast<unsigned char>(b);
        at += len;
      }
      if (cont) {
        if (auto r = decodeBytes(bytes, n)) {
          appendRune(out, *r);
          i = at;
          repaired = true;
        }
      }
    }
    if (!repaired) {
      // Only the first character is copied, not the whole failed sequence, so the next one still
      // gets its turn as a lead.
      out.append(s, i, len0);
      i += len0;
    }
  }
  // A mis-decoded byte-order mark becomes a real one only through the loop above, so the start has
  // to be checked again.
  dropLeadingBOMs(out);
  return out;
}

std::string paragraphText(const Paragraph& p) {
  std::string all;
  for (const auto& r : p.Runs) all += r.Text;
  return std::string(base::TrimSpace(all));
}

bool readsAsBody(const Paragraph& p) {
  if (!p.ListType.empty()) return true;
  // Trimming first keeps a closing line break from hiding the punctuation: "Why?\n" ends in "?".
  // The empty test must precede t.back().
  std::string t = paragraphText(p);
  if (t.empty() || base::RuneCount(t) >= 81) return true;
  return std::string_view(".:;!?").find(t.back()) != std::string_view::npos;
}

namespace {

// 0 for titles, 1-6 for headings, -1 for every other style.
int styleRank(const std::string& s) {
  if (s == "TITLE" || s == "SUBTITLE") return 0;
  // "HEADING_" has eight characters, so the level digit is at index 8.
  if (s.size() == 9 && base::HasPrefix(s, "HEADING_") && s[8] >= '1' && s[8] <= '6') return s[8] - '0';
  return -1;
}

}  // namespace

// The pointers returned point into blocks and hold only while it stays unchanged.
std::vector<const Paragraph*> enlargedParagraphs(const std::vector<Block>& blocks) {
  std::vector<const Paragraph*> paras;
  for (const auto& b : blocks) {
    if (b.Paragraph) paras.push_back(&*b.Paragraph);
  }
  if (paras.size() < 2) return {};
  const std::string& S = paras[0]->Style;
  int a = styleRank(S);
  if (a < 0) return {};
  std::vector<const Paragraph*> out;
  // Under a title or subtitle, a later paragraph counts only if it has exactly the same style and
  // is not locked.
  if (a == 0) {
    for (std::size_t i = 1; i < paras.size(); ++i) {
      if (paras[i]->Style == S && paras[i]->Locked.empty()) out.push_back(paras[i]);
    }
    return out;
  }
  // r is the rank of the paragraph before, as judged so far: -1 after ordinary text or a paragraph
  // already picked. bodyLike counts later same-style paragraphs that read as body, locked ones
  // included.
  int r = a, bodyLike = 0;
  for (std::size_t i = 1; i < paras.size(); ++i) {
    const Paragraph& p = *paras[i];
    if (p.Style != S) {
      r = styleRank(p.Style);
      continue;
    }
    bool body = readsAsBody(p);
    if (body) ++bodyLike;
    // Unlocked text that reads as body is picked wherever it stands. Other text is picked only
    // straight after a deeper heading: with a = 2 and r = 3, 2 >= 3 fails. After ordinary text r
    // is -1, so it stays a heading.
    if (!p.Locked.empty() || (!body && a >= r)) {
      r = a;  // a true heading
    } else {
      out.push_back(&p);
      r = -1;
    }
  }
  // One body-like heading may be a heading that happens to end in punctuation, so fewer than two
  // discards every pick.
  if (bodyLike < 2) return {};
  return out;
}

}  // namespace zz::googledocs
