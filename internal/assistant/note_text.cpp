/*
 * Turns stored notes into text for a model and screens notes before they are sent there or
 * rewritten. formatNoteForModel cuts the text to the budget and hands web clips to
 * WrapClipForModel, which escapes and frames them. refuseNoteForAI and loadNoteForSafeRewrite
 * resolve the path first, then test the file, and report a refusal as an Error. No state is kept
 * between calls, and the text handed back is the caller's own copy.
 */
#include "internal/assistant/note_text.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/fs.h"
#include "base/text.h"
#include "internal/embeddings/indexing.h"
#include "internal/synchub/applehealth/legacy.h"
#include "internal/vault/guards.h"
#include "internal/vault/permissions.h"
#include "internal/vault/tags.h"

namespace zz::assistant {

namespace {

// A string is returned as it stands, since dump would put quotes around it, and null gives empty
// text rather than the word null. Other values become compact JSON, so the number 42 gives 42;
// invalid UTF-8 is replaced instead of making dump throw.
std::string valueText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string frontMatterText(const vault::FrontMatter& fm, std::string_view key) {
  auto it = fm.find(key);
  return it == fm.end() ? std::string() : valueText(it->second);
}

// A front-matter value as text, trimmed: empty for a missing key or null.
std::string clipFMString(const vault::FrontMatter& fm, std::string_view key) {
  return std::string(base::TrimSpace(frontMatterText(fm, key)));
}

std::string escapeAngles(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (char c : body) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// One line of attribute text: control and format characters gone (line
// breaks and tabs as spaces), trimmed, angle brackets escaped.
std::string sanitizeClipAttr(std::string_view s) {
  // Stripping comes before trimming because it turns tabs and line breaks into spaces, which the
  // trim can then remove at both ends.
  return escapeAngles(base::TrimSpace(base::stripControlChars(s)));
}

std::string_view trimLeadingBreaks(std::string_view s) {
  std::size_t i = s.find_first_not_of(" \t\r\n");
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

}  // namespace

bool isClipFrontMatter(const vault::FrontMatter& frontMatter) {
  for (std::string_view key : {"clip_kind", "source"}) {
    if (!clipFMString(frontMatter, key).empty()) return true;
  }
  return false;
}

std::string WrapClipForModel(const vault::FrontMatter& frontMatter, std::string_view body) {
  if (frontMatter.empty()) return std::string(body);
  const std::string source = clipFMString(frontMatter, "source");
  // This test must agree with isClipFrontMatter: formatNoteForModel reports a clip on that answer
  // and relies on the frame being added here.
  if (clipFMString(frontMatter, "clip_kind").empty() && source.empty()) return std::string(body);
  return fmt::format("<clip source={} title={}>\n{}\n</clip>", base::Quote(sanitizeClipAttr(source)),
                     base::Quote(sanitizeClipAttr(clipFMString(frontMatter, "title"))), escapeAngles(body));
}

std::string neutraliseElement(std::string_view text, std::string_view name) {
  // QuoteMeta makes the name match literally. No word boundary follows it, so with the name "clip"
  // the text "<clipboard" is rewritten too. The captured groups keep the slash and the letter
  // case: "</CLIP>" becomes "&lt;/CLIP>".
  const RE2 tag("(?i)<(/?)(" + RE2::QuoteMeta(std::string(name)) + ")");
  std::string out(text);
  RE2::GlobalReplace(&out, tag, "&lt;\\1\\2");
  return out;
}

bool HasHealthSensitivity(std::string_view text) { return synchub::applehealth::HasHealthSensitivity(text); }

NoteForModel formatNoteForModel(std::string_view content, long long budget) {
  if (content.empty()) return {};
  // A budget equal to the size still keeps the whole text. The marker comes on top of the budget,
  // so a cut result can be longer than `budget` bytes.
  auto cut = [budget](std::string_view s) {
    if (budget < 1 || static_cast<unsigned long long>(budget) >= s.size()) return std::string(s);
    return std::string(base::TruncateBytes(s, static_cast<std::size_t>(budget))) + std::string(kTruncationMarker);
  };
  if (trimLeadingBreaks(vault::stripByteOrderMark(content)).starts_with("---")) {
    vault::ParsedNote parsed = vault::ParseFrontMatter(content);
    // The cut comes before the framing, so the closing tag is never cut off and the growth from
    // escaping does not count against the budget.
    if (isClipFrontMatter(parsed.frontMatter)) return {WrapClipForModel(parsed.frontMatter, cut(parsed.body)), true};
  }
  return {cut(content), false};
}

Result<> refuseNoteForAI(const fs::path& vault, const std::string& path, const ExcludedFromAI& excluded) {
  // A cached Google document has no file of its own; its text was tested.
  if (path.starts_with("gdoc://")) return {};
  const fs::path note = TRY(vault::requireUserPath(vault, path));
  const std::string raw = TRY(base::readWholeFile(note, vault::kMaxNoteBytes));
  if (raw.starts_with(vault::kArmorHeader)) return Error(embeddings::ErrNoteEncrypted);
  const vault::ParsedNote parsed = vault::ParseFrontMatter(raw);
  // The raw text is tested as well as the parsed front matter, and either match is enough to
  // refuse.
  if (vault::frontMatterHealthSensitive(parsed.frontMatter) || HasHealthSensitivity(raw)) {
    return Error(embeddings::ErrNoteHealthSensitive);
  }
  // The test for an empty function comes first, because calling an empty std::function throws. The
  // callback gets the resolved path, not the one passed in.
  if (excluded && excluded(note.string(), parsed.frontMatter)) return Error(embeddings::ErrNoteExcludedFromAI);
  return {};
}

Result<NoteForRewrite> loadNoteForSafeRewrite(const fs::path& vault, const fs::path& path, const ReadNote& read) {
  base::Contained inside = vault.empty() ? base::Contained{} : vault::vaultRelPath(vault, path);
  if (!inside.ok) return Error("note left the vault boundary; refusing to write");
  // From here on the resolved path is used, for the checks and for the read.
  if (vault::pathInProtectedVaultDir(vault, inside.resolved)) return Error(vault::ErrProtectedVaultPath);
  NoteForRewrite n;
  n.path = inside.resolved;
  if (vault::hasEncryptedPrefix(n.path)) return Error(vault::ErrNoteEncrypted);
  n.text = TRY(read(n.path));
  // An opening fence that never closes: the whole note would read as body
  // and a rewrite would put a second front matter above it.
  if (base::TrimSpace(vault::stripByteOrderMark(n.text)).starts_with("---") && !vault::splitFrontMatter(n.text).found) {
    return Error("frontmatter fence is malformed; refusing to rewrite the note");
  }
  vault::ParsedNote parsed = vault::ParseFrontMatter(n.text);
  if (auto it = parsed.frontMatter.find("tags"); it != parsed.frontMatter.end()) {
    n.tags = vault::frontMatterTags(parsed.frontMatter);
    const Json& v = it->second;
    const bool empty =
        v.is_null() || (v.is_array() && v.empty()) || (v.is_string() && base::TrimSpace(v.get<std::string>()).empty());
    // For example, `tags: {a: b}` yields no tags yet is not empty. Going on would present the note
    // as untagged, and a rewrite could lose that value.
    if (n.tags.empty() && !empty) return Error("existing tags have an unrecognized shape; refusing to rewrite");
  }
  n.frontMatter = std::move(parsed.frontMatter);
  n.body = std::move(parsed.body);
  return n;
}

Result<NoteForRewrite> loadNoteForSafeRewrite(vault::FileService& files, const fs::path& path) {
  return loadNoteForSafeRewrite(files.VaultPath(), path, [&files](const fs::path& p) { return files.ReadFile(p); });
}

}  // namespace zz::assistant
