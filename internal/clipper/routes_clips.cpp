// POST /v1/clips and GET /v1/clips/{id}.

#include <map>
#include <variant>

#include "base/digest.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "internal/clipper/folders.h"
#include "internal/clipper/markdown.h"
#include "internal/clipper/routes.h"
#include "internal/clipper/sanitize.h"
#include "internal/htmltree/serialize.h"
#include "internal/ingest/ingest.h"
#include "internal/jsonio/jsonio.h"

namespace zz::clipper {

namespace {

// Measured on the decoded JSON string, so escapes in the body do not count; exactly 5,242,880
// bytes still pass.
constexpr std::size_t kMaxHTMLBytes = std::size_t{5} << 20;
constexpr std::size_t kMaxImages = 40;
constexpr std::size_t kMaxImageBytes = std::size_t{8} << 20;
// This bounds decoding only. Ingestion can refuse a smaller PDF, which handleCreateClip also
// answers with 413.
constexpr std::size_t kMaxPDFBytes = std::size_t{16} << 20;
constexpr std::string_view kPDFMagic = "%PDF-";

struct ClipImagePayload {
  std::string CID, MIMEType, BytesBase64;
};

// One request body as read, before any trimming or decoding. The members ending in Base64 hold
// text, which decodeClipAttachments empties as it goes.
struct ClipRequest {
  std::string Kind, URL, CanonicalURL, Title, SiteName, Author, PublishedAt, HTML;
  std::vector<ClipImagePayload> Images;
  std::string ScreenshotBytesBase64, PdfBytesBase64, ZedizeduID;
  std::vector<std::string> Tags;
  std::string Remark;
};

// Every \u escape of half a surrogate pair that has no other half, as
// U+FFFD (same length, so in place). Browsers write a page's stray halves
// this way, and the parser refuses them.
void replaceLoneSurrogateEscapes(std::string& json) {
  auto hexAt = [&](std::size_t i) -> int {
    if (i + 6 > json.size() || json[i] != '\\' || (json[i + 1] != 'u' && json[i + 1] != 'U')) return -1;
    int v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const char c = json[k];
      const int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  for (std::size_t i = 0; i + 1 < json.size(); ++i) {
    if (json[i] != '\\') continue;
    const int v = hexAt(i);
    if (v < 0) {
      ++i;  // another escape: its second character is no escape of its own
      continue;
    }
    if (v >= 0xD800 && v <= 0xDBFF) {
      const int next = hexAt(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Eleven plus the loop's own step passes the twelve characters of both escapes.
        i += 11;
        continue;
      }
    }
    if (v >= 0xD800 && v <= 0xDFFF) json.replace(i + 2, 4, "fffd");
    i += 5;
  }
}

// The request's JSON, or the status refusing it.
std::variant<ClipRequest, int> readClipRequest(const LoopbackRequest& req) {
  jsonio::Parser parser;
  auto root = parser.Parse(req.body);
  std::string repaired;
  if (!root) {
    // A text refused for stray surrogate halves is read again with them
    // mended.
    repaired = req.body;
    replaceLoneSurrogateEscapes(repaired);
    if (repaired != req.body) root = parser.Parse(repaired);
  }
  if (!root) return 400;
  ClipRequest c;
  // Carries a status out of the lambda, which returns nothing: a failed Decode can only mean 400,
  // while too many images need their own code.
  int refused = 0;
  auto read = jsonio::Decode([&] {
    jsonio::Reader r(*root, "clip");
    r.Str("kind", c.Kind);
    r.Str("url", c.URL);
    r.Str("canonicalUrl", c.CanonicalURL);
    r.Str("title", c.Title);
    r.Str("siteName", c.SiteName);
    r.Str("author", c.Author);
    r.Str("publishedAt", c.PublishedAt);
    r.Str("html", c.HTML);
    if (auto images = r.Member("images")) {
      auto list = images->AsArray();
      if (!list) {
        refused = 400;
        return;
      }
      // Counted before any item is read: 40 images pass, 41 answer 413.
      if (list->size() > kMaxImages) {
        refused = 413;
        return;
      }
      for (jsonio::Value item : *list) {
        jsonio::Reader ir(item, "clip image");
        ClipImagePayload& img = c.Images.emplace_back();
        ir.Str("cid", img.CID);
        ir.Str("mimeType", img.MIMEType);
        ir.Str("bytesBase64", img.BytesBase64);
      }
    }
    r.Str("screenshotBytesBase64", c.ScreenshotBytesBase64);
    r.Str("pdfBytesBase64", c.PdfBytesBase64);
    r.Str("zedizeduId", c.ZedizeduID);
    r.StrList("tags", c.Tags);
    r.Str("remark", c.Remark);
  });
  if (!read) return 400;
  if (refused) return refused;
  if (c.HTML.size() > kMaxHTMLBytes) return 413;
  return c;
}

int payloadStatus(const Error& err) { return err.Is(ingest::ErrAttachmentTooLarge) ? 413 : 400; }

// The same attachments in two forms: list goes to ingestion, map gives the Markdown converter the
// path for each cid. An attachment without a cid is in list only.
struct DecodedAttachments {
  std::vector<ingest::Attachment> list;
  std::map<std::string, std::string, std::less<>> map;
  std::string screenshotRel, pdfRel;
};

std::variant<DecodedAttachments, int> decodeClipAttachments(ClipRequest& c) {
  DecodedAttachments out;
  auto add = [&](std::string cid, std::string mime, std::string ext, std::string bytes) -> const std::string* {
    ingest::Attachment& a = out.list.emplace_back(ingest::Attachment{std::move(cid), std::move(mime), std::move(ext),
                                                                      std::move(bytes)});
    if (a.CID.empty()) return nullptr;
    // With a repeated cid, list keeps both attachments and the later path replaces the earlier one
    // here. Map nodes do not move, so the returned pointer outlives later inserts.
    auto& rel = out.map[a.CID];
    rel = ingest::AttachmentRelPath(a.CID, a.MIMEType, a.Ext, a.Bytes);
    return &rel;
  };
  for (auto& img : c.Images) {
    auto bytes = decodeBase64Payload(img.BytesBase64, kMaxImageBytes);
    if (!bytes) return payloadStatus(bytes.error());
    img.BytesBase64 = {};  // each payload's text is let go once decoded
    add(std::string(base::TrimSpace(img.CID)), std::string(base::TrimSpace(img.MIMEType)), "", std::move(*bytes));
  }
  if (!base::TrimSpace(c.ScreenshotBytesBase64).empty()) {
    auto bytes = decodeBase64Payload(c.ScreenshotBytesBase64, kMaxImageBytes);
    if (!bytes) return payloadStatus(bytes.error());
    c.ScreenshotBytesBase64 = {};
    // add returns null only for an empty cid, so the result for this fixed one can be
    // dereferenced.
    out.screenshotRel = *add("screenshot", "image/png", ".png", std::move(*bytes));
  }
  if (!base::TrimSpace(c.PdfBytesBase64).empty()) {
    auto bytes = decodeBase64Payload(c.PdfBytesBase64, kMaxPDFBytes);
    if (!bytes) return payloadStatus(bytes.error());
    // Checked on the decoded bytes, and all five characters are needed: a payload of just "%PDF"
    // answers 400.
    if (!base::HasPrefix(*bytes, kPDFMagic)) return 400;
    c.PdfBytesBase64 = {};
    out.pdfRel = *add("pdf", "application/pdf", ".pdf", std::move(*bytes));
  }
  return out;
}

LoopbackReply savedReply(int status, const std::string& id) { return WriteJSON(status, {{"id", id}, {"status", "saved"}}); }

}  // namespace

Result<std::string> decodeBase64Payload(std::string_view text, std::size_t cap) {
  text = base::TrimSpace(text);
  constexpr std::string_view kMarker = ";base64,";
  // The scheme matches in any case but the marker only in lower case. "DATA:image/png;base64," is
  // cut off; with ";BASE64," the prefix stays and the decoder fails on it.
  if (const auto at = text.find(kMarker); at != std::string_view::npos && base::EqualFold(text.substr(0, 5), "data:")) {
    text.remove_prefix(at + kMarker.size());
  }
  // (cap + 2) / 3 * 4 is the padded Base64 length of cap bytes, and 64 characters are allowed on
  // top. For 8 MiB that is 11,184,812 + 64 = 11,184,876 characters.
  if (text.size() > (cap + 2) / 3 * 4 + 64) return ingest::ErrAttachmentTooLarge;
  auto bytes = TRY(base::Base64DecodeLenient(text));
  // The spare characters let a slightly longer payload through, so the decoded size is tested too.
  if (bytes.size() > cap) return ingest::ErrAttachmentTooLarge;
  return bytes;
}

bool encryptionAvailable(const RouteEnv& env, std::string_view vault) {
  // Without a VaultUnlocked callback the vault counts as unlocked.
  const bool unlocked = !env.cfg.VaultUnlocked || env.cfg.VaultUnlocked();
  if (env.cfg.WriteEncryptedNote && unlocked) return true;
  std::error_code ec;
  return fs::exists(fs::path(std::string(vault)) / ".keys" / "public.key", ec);
}

int ingestErrorStatus(const Error& err) {
  if (err.Is(ingest::ErrAttachmentTooLarge)) return 413;
  if (err.Is(ingest::ErrPathOutsideVault)) return 403;
  if (err.Is(ingest::ErrEncryptedFolderNeedsKey)) return 423;
  return 500;
}

// The refusals run from cheap to costly: vault, body, folder, key, and only then payload decoding
// and ingestion. The vault path is read once, so the steps work on the same vault even if another
// is opened meanwhile.
LoopbackReply handleCreateClip(RouteEnv& env, const LoopbackRequest& req) {
  const std::string vault = env.vaultPath();
  if (vault.empty()) return Status(423);
  auto read = readClipRequest(req);
  if (auto* status = std::get_if<int>(&read)) return Status(*status);
  ClipRequest& c = std::get<ClipRequest>(read);

  auto target = ResolveZedizeduSelection(vault, c.ZedizeduID);
  if (!target) return Status(403);
  const bool encrypted = ingest::FolderIsEncrypted(target->path);
  if (encrypted && !encryptionAvailable(env, vault)) return Status(423);
  auto decoded = decodeClipAttachments(c);
  if (auto* status = std::get_if<int>(&decoded)) return Status(*status);
  DecodedAttachments& att = std::get<DecodedAttachments>(decoded);

  std::string kind = base::AsciiLower(base::TrimSpace(c.Kind));
  if (kind.empty()) kind = "article";
  // Parsed once: the sanitized nodes give both the stored key's text and the
  // Markdown.
  const auto nodes = parseAndSanitizeNodes(c.HTML, false);
  const std::string sanitized = htmltree::SerializeHTML(nodes);
  // The canonical address wins and the page's own is the fallback. The choice feeds the ledger key
  // and the Markdown, while item.URL keeps the text as sent.
  std::string pageURL(base::TrimSpace(c.CanonicalURL));
  if (pageURL.empty()) pageURL = std::string(base::TrimSpace(c.URL));

  ClipMarkdownInput in;
  in.Attachments = att.map;
  in.Remark = c.Remark;
  in.Kind = kind;
  in.Title = c.Title;
  in.URL = pageURL;
  in.ScreenshotRel = att.screenshotRel;
  in.PDFRel = att.pdfRel;

  // A page whose HTML sanitizes to nothing is keyed by its other parts, or every such clip of one
  // address would get the same key. Title "T" with no attachments gives "article:T::".
  const std::string firstPart =
      !sanitized.empty() ? sanitized : kind + ":" + c.Title + ":" + att.screenshotRel + ":" + att.pdfRel;
  const SysTime now = env.cfg.NowFunc ? env.cfg.NowFunc() : std::chrono::system_clock::now();

  ingest::ClipItem item;
  item.Source = "web-clipper";
  item.Title = c.Title;
  item.CanonicalURL = pageURL;
  item.URL = c.URL;
  item.SiteName = c.SiteName;
  item.Author = c.Author;
  item.PublishedAt = c.PublishedAt;
  item.Kind = kind;
  item.ClippedAt = base::FormatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(now));
  item.DedupKey = ingest::LedgerKey(firstPart, pageURL);
  item.Markdown = ConvertSanitizedClipToMarkdown(nodes, in);
  item.DestFolder = target->rel;
  item.Tags = std::move(c.Tags);
  item.Remark = c.Remark;
  item.Attachments = std::move(att.list);
  item.Encrypted = encrypted;

  ingest::IngestHooks hooks{env.cfg.WriteEncryptedNote, env.cfg.ReadNote};
  auto result = ingest::Ingest(vault, &hooks, item);
  if (!result) return Status(ingestErrorStatus(result.error()));
  {
    // The lock covers the insert alone, so OnNoteClipped below runs without it and cannot hold up
    // lookups.
    std::unique_lock lock(env.clipsMu);
    env.savedIDs.insert(result->ID);
  }
  // Called for a repeated clip as well as a new one. Without AutoSummaryEnabled the flag is false.
  if (env.cfg.OnNoteClipped) {
    const bool autoSummary = env.cfg.AutoSummaryEnabled && env.cfg.AutoSummaryEnabled();
    env.cfg.OnNoteClipped(*result, autoSummary);
  }
  return savedReply(201, result->ID);
}

// Ids saved in this run are answered from memory, even with no vault open; others need the ledger.
// A ledger hit is not added to savedIDs, so a later lookup asks the ledger again.
LoopbackReply handleGetClip(RouteEnv& env, const LoopbackRequest& req) {
  constexpr std::string_view kPrefix = "/v1/clips/";
  std::string_view rest = req.path;
  if (!base::HasPrefix(rest, kPrefix)) return Status(404);
  rest.remove_prefix(kPrefix.size());
  const std::string id = base::AsciiLower(base::TrimSpace(rest));
  if (id.empty()) return Status(404);
  {
    std::shared_lock lock(env.clipsMu);
    if (env.savedIDs.count(id)) return savedReply(200, id);
  }
  const std::string vault = env.vaultPath();
  if (vault.empty() || !ingest::LookupClip(vault, id)) return Status(404);
  return savedReply(200, id);
}

// The handlers share one RouteEnv. Each closure holds the shared_ptr, so the environment lives
// until the last handler is gone.
RouteHandlers MakeRouteHandlers(const ServerConfig& cfg) {
  auto env = std::make_shared<RouteEnv>(cfg);
  env->cfg.Routes = {};  // the environment never calls back into the table
  auto read = [env](LoopbackReply (*f)(const RouteEnv&, const LoopbackRequest&)) -> AuthedHandler {
    return [env, f](const LoopbackRequest& req, const PairedToken&) { return f(*env, req); };
  };
  // A second adapter is needed because a pointer to a function taking RouteEnv& does not convert
  // to one taking const RouteEnv&. handleGetClip uses it too, since locking clipsMu needs a
  // non-const environment.
  auto write = [env](LoopbackReply (*f)(RouteEnv&, const LoopbackRequest&)) -> AuthedHandler {
    return [env, f](const LoopbackRequest& req, const PairedToken&) { return f(*env, req); };
  };
  RouteHandlers h;
  h.listZedizedus = read(handleListZedizedus);
  h.suggestZedizedus = read(handleSuggestZedizedus);
  h.listTags = read(handleListTags);
  h.searchNotes = read(handleSearchNotes);
  h.openNote = read(handleOpenNote);
  h.createClip = write(handleCreateClip);
  h.getClip = write(handleGetClip);
  return h;
}

}  // namespace zz::clipper
