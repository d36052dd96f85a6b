#include "internal/googledocs/repair.h"

#include <cstring>
#include <optional>

#include "base/text.h"

namespace zz::googledocs {

namespace {

// The characters Windows-1252 puts at bytes 0x80-0x9F (all but 0x81, 0x8D,
// 0x8F, 0x90 and 0x9D), each with its byte.
struct Cp1252 {
  std::int32_t rune;
  unsigned char byte;
};
constexpr Cp1252 cp1252Bytes[] = {
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
    {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
    {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
    {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
    {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
};
static_assert(std::size(cp1252Bytes) == 27);

// The byte a character stands for, or -1.
int byteOf(std::int32_t r) {
  if (r >= 0x80 && r <= 0xFF) return r;
  if (r < 0x152 || r > 0x2122) return -1;
  for (const auto& e : cp1252Bytes) {
    if (e.rune == r) return e.byte;
  }
  return -1;
}

int leadLength(int b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// The repair of bytes standing for one UTF-8 sequence.
std::optional<std::int32_t> decodeBytes(const unsigned char* bytes, int n) {
  std::string_view s(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
  std::size_t len = 0;
  std::int32_t r = base::DecodeRune(s, 0, len);
  if (r < 0 || r == 0xFFFD || len != static_cast<std::size_t>(n)) return std::nullopt;
  return r;
}

constexpr std::string_view kBOM = "\xEF\xBB\xBF";
constexpr std::string_view kLatinAWithCircumflex = "\xC3\xA2";  // U+00E2
constexpr std::string_view kDoubleHorizontal = "\xE2\x95\x90";  // U+2550
constexpr std::string_view kLightHorizontal = "\xE2\x94\x80";   // U+2500

void dropLeadingBOMs(std::string& s) {
  std::size_t n = 0;
  while (s.compare(n, kBOM.size(), kBOM) == 0) n += kBOM.size();
  if (n) s.erase(0, n);
}

// True when a character from U+00C2 to U+00F4 occurs: the only ones that
// can stand for the lead byte of a multi-byte sequence.
bool hasCandidate(std::string_view s) {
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

std::string applyBoxDrawingRepairs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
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

std::string RepairMojibake(std::string text) {
  dropLeadingBOMs(text);
  if (!hasCandidate(text)) return text;
  std::string s = applyBoxDrawingRepairs(text);
  std::string out;
  out.reserve(s.size());
  // Characters ahead of the position, decoded once: at most four are needed.
  for (std::size_t i = 0; i < s.size();) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    std::int32_t runes[4];
    std::size_t lens[4];
    std::size_t at = i;
    int have = 0;
    for (; have < 4 && at < s.size(); ++have) {
      runes[have] = base::DecodeRune(s, at, lens[have]);
      at += lens[have];
    }
    bool repaired = false;
    int lead = byteOf(runes[0]);
    int n = lead < 0 ? 0 : leadLength(lead);
    if (n > 0 && n <= have) {
      unsigned char bytes[4] = {static_cast<unsigned char>(lead)};
      bool cont = true;
      for (int k = 1; k < n && cont; ++k) {
        int b = byteOf(runes[k]);
        cont = b >= 0x80 && b <= 0xBF;
        bytes[k] = static_cast<unsigned char>(b);
      }
      if (cont) {
        if (auto r = decodeBytes(bytes, n)) {
          base::AppendRune(out, *r);
          for (int k = 0; k < n; ++k) i += lens[k];
          repaired = true;
        }
      }
    }
    if (!repaired) {
      out.append(s, i, lens[0]);
      i += lens[0];
    }
  }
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
  std::string t = paragraphText(p);
  if (t.empty() || base::RuneCount(t) >= 81) return true;
  return std::string_view(".:;!?").find(t.back()) != std::string_view::npos;
}

namespace {

// 0 for titles, 1-6 for headings, -1 for every other style.
int styleRank(const std::string& s) {
  if (s == "TITLE" || s == "SUBTITLE") return 0;
  if (s.size() == 9 && base::HasPrefix(s, "HEADING_") && s[8] >= '1' && s[8] <= '6') return s[8] - '0';
  return -1;
}

}  // namespace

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
  if (a == 0) {
    for (std::size_t i = 1; i < paras.size(); ++i) {
      if (paras[i]->Style == S && paras[i]->Locked.empty()) out.push_back(paras[i]);
    }
    return out;
  }
  int r = a, bodyLike = 0;
  for (std::size_t i = 1; i < paras.size(); ++i) {
    const Paragraph& p = *paras[i];
    if (p.Style != S) {
      r = styleRank(p.Style);
      continue;
    }
    bool body = readsAsBody(p);
    if (body) ++bodyLike;
    if (!p.Locked.empty() || (!body && a >= r)) {
      r = a;  // a true heading
    } else {
      out.push_back(&p);
      r = -1;
    }
  }
  if (bodyLike < 2) return {};
  return out;
}

}  // namespace zz::googledocs
