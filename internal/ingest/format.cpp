/*
 * Turns raw pieces of a clip into the text stored for it: the quoted remark, the ledger key and
 * the attachment path. The functions are pure and share no state. FormatRemark splits at line
 * feeds, so it runs crlfToLF first; AttachmentRelPath joins a content hash with whatever
 * normalizeAttachmentExt picks.
 */
#include "internal/ingest/format.h"

#include "base/digest.h"
#include "base/text.h"

namespace zz::ingest {

std::string crlfToLF(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Skips the CR alone and lets the next turn copy the LF, so "\r\r\n" becomes "\r\n".
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

std::string FormatRemark(std::string_view remark) {
  const std::string unified = crlfToLF(remark);
  const std::string_view text = base::TrimSpace(unified);
  if (text.empty()) return {};
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    // Split before cleaning: stripControlChars turns line breaks into spaces and would run the
    // lines together.
    const std::string line =
        base::stripControlChars(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (start > 0) out += '\n';
    if (base::TrimSpace(line).empty()) {
      out += '>';
    } else {
      out += "> ";
      out += line;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string LedgerKey(std::string_view firstPart, std::string_view address) {
  std::string in;
  // The line feed keeps the parts apart: "ab" with "c" and "a" with "bc" give different hashes.
  in.reserve(firstPart.size() + address.size() + 1);
  in += firstPart;
  in += '\n';
  in += base::TrimSpace(address);
  return base::Sha256Hex(in);
}

std::string normalizeAttachmentExt(std::string_view ext, std::string_view mimeType) {
  std::string e = base::AsciiLower(base::TrimSpace(ext));
  if (!e.empty() && e.front() != '.') e.insert(e.begin(), '.');
  for (std::string_view known : {".gif", ".jpg", ".png", ".jpeg", ".webp"}) {
    if (e == known) return e;
  }
  const std::string mime = base::AsciiLower(base::TrimSpace(mimeType.substr(0, mimeType.find(';'))));
  if (mime == "image/gif") return ".gif";
  if (mime == "image/jpg" || mime == "image/jpeg") return ".jpg";
  if (mime == "image/png") return ".png";
  if (mime == "image/webp") return ".webp";
  // Slashes drop out here, so the extension adds no path segment: "p/df" became ".p/df" above and
  // leaves as ".pdf".
  std::string kept;
  for (char c : e) {
    if (c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) kept += c;
  }
  // An overlong extension is replaced, not cut.
  if (kept.size() >= 2 && kept.size() <= 10) return kept;
  return ".bin";
}

std::string AttachmentRelPath(std::string_view /*cid*/, std::string_view mimeType, std::string_view ext,
                              std::string_view bytes) {
  return "attachments/" + base::Sha256Hex(bytes).substr(0, 16) + normalizeAttachmentExt(ext, mimeType);
}

}  // namespace zz::ingest
