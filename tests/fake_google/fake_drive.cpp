// The fake's Drive routes, with Drive's query language.

#include <algorithm>
#include <memory>

#include "base/text.h"
#include "base/timefmt.h"
#include "tests/fake_google/fake_impl.h"

namespace zz::fake_google {

namespace {

// Answers Drive v3 requests out of the JSON held in Impl's state: files, documents, shared drives
// and a change log. A search string goes through lex, then Parser, and comes out as one predicate
// that is run on stored files with their hidden keys still present; the hits are then stripped,
// sorted and paged. Creating, patching, copying or uploading a file merges the metadata first,
// then stamps the result with touchFile, then logs it with recordChange, so that the logged
// snapshot carries the new version. Change tokens are positions in that log, which ties the two
// change routes to the writes.
constexpr const char* kFolder = "application/vnd.google-apps.folder";
// Keys of a stored file that the API never shows.
#define ZZ_FAKE_FILE_KEYS \
  { "content", "contentBase64", "contentLength", "exports", "permissions", "comments", "convertedFrom" }

// ---- Drive's query language ----
//
// query  := or ; or := and ("or" and)* ; and := unary ("and" unary)*
// unary  := "not" unary | "(" query ")" | term
// term   := STRING "in" FIELD | FIELD "has" "{" "key" "=" STRING "and" "value" "=" STRING "}"
//         | FIELD OP VALUE
// STRING is single-quoted; inside it only \' and \\ are escapes.

struct Tok {
  // For kString the text is the unescaped value without its quotes. So the query word or and the
  // quoted 'or' have equal text and differ only in kind, which is why the parser tests both.
  enum Kind { kWord, kString, kOp, kPunct, kEnd } kind;
  std::string text;
};

// Scans left to right in one pass and stops at the first malformed character, so a caller gets
// either the full token list or an error.
Result<std::vector<Tok>> lex(std::string_view q) {
  std::vector<Tok> out;
  std::size_t i = 0;
  while (i < q.size()) {
    char ch = q[i];
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
      ++i;
    } else if (ch == '\'') {
      std::string s;
      ++i;
      bool closed = false;
      while (i < q.size()) {
        if (q[i] == '\\') {
          // The bounds test comes first, so a backslash that ends the query is an error and not a
          // read past the end. Input 'it\'s' yields it's, while \n inside a string is refused.
          if (i + 1 >= q.size() || (q[i + 1] != '\'' && q[i + 1] != '\\')) return Error("bad escape in a string");
          s.push_back(q[i + 1]);
          i += 2;
        } else if (q[i] == '\'') {
          closed = true;
          ++i;
          break;
        } else {
          s.push_back(q[i++]);
        }
      }
      // The loop also ends when the input runs out, and only the flag tells that case from a
      // proper closing quote.
      if (!closed) return Error("unterminated string");
      out.push_back({Tok::kString, s});
    } else if (ch == '(' || ch == ')' || ch == '{' || ch == '}') {
      out.push_back({Tok::kPunct, std::string(1, ch)});
      ++i;
    } else if (ch == '=' || ch == '!' || ch == '<' || ch == '>') {
      std::string op(1, ch);
      // Takes the longer operator when it can: <= becomes one token, not < followed by =. A lone !
      // has no meaning here and is refused below.
      if (i + 1 < q.size() && q[i + 1] == '=') op.push_back('=');
      if (op == "!") return Error("bad operator");
      out.push_back({Tok::kOp, op});
      i += op.size();
    } else if (std::isalpha(static_cast<unsigned char>(ch))) {
      // Dots belong to a word so that shortcutDetails.targetId arrives as a single field name. The
      // unsigned char casts matter because isalnum is undefined for negative char values, which
      // non-ASCII bytes can be.
      std::size_t j = i;
      while (j < q.size() && (std::isalnum(static_cast<unsigned char>(q[j])) || q[j] == '.' || q[j] == '_')) ++j;
      out.push_back({Tok::kWord, std::string(q.substr(i, j - i))});
      i = j;
    } else {
      return Error("unexpected character");
    }
  }
  // The end marker lets peek read toks[at] without a bounds test. The parser steps only over
  // tokens whose kind or text it has matched, and none of those matches fits kEnd, so the index
  // stays within the list.
  out.push_back({Tok::kEnd, ""});
  return out;
}

using Pred = std::function<bool(const Json& file)>;

// Recursive descent with one token of lookahead: query calls conj, conj calls unary, unary calls
// term or goes back to query for parentheses. Each level returns a closure, so nothing is
// evaluated during parsing and the result can be run on many files.
struct Parser {
  std::vector<Tok> toks;
  std::size_t at = 0;
  std::string content;  // unused
  // Supplies the text that fullText searches, so the parser itself need not know how a file stores
  // its content.
  std::function<std::string(const Json&)> contentOf;

  const Tok& peek() const { return toks[at]; }
  // Moves on only when it matches, so callers can try one keyword after another at the same
  // position.
  bool word(const char* w) {
    if (peek().kind == Tok::kWord && peek().text == w) {
      ++at;
      return true;
    }
    return false;
  }
  bool punct(const char* p) {
    if (peek().kind == Tok::kPunct && peek().text == p) {
      ++at;
      return true;
    }
    return false;
  }
  Result<std::string> string() {
    if (peek().kind != Tok::kString) return Error("a string was expected");
    return toks[at++].text;
  }

  // Handles the loosest operator. Since both sides come from conj, a or b and c groups as a or (b
  // and c).
  Result<Pred> query() {
    Pred left = TRY(conj());
    while (word("or")) {
      Pred right = TRY(conj());
      // Both sides are captured by value because left is overwritten by the very closure being
      // built; a reference would make it call itself without end.
      left = [l = left, r = right](const Json& f) { return l(f) || r(f); };
    }
    return left;
  }
  Result<Pred> conj() {
    Pred left = TRY(unary());
    while (word("and")) {
      Pred right = TRY(unary());
      left = [l = left, r = right](const Json& f) { return l(f) && r(f); };
    }
    return left;
  }
  Result<Pred> unary() {
    if (word("not")) {
      // Recursing into unary and not query makes not bind tighter than and: not a and b means (not
      // a) and b. It also allows not not a.
      Pred p = TRY(unary());
      return Pred([p](const Json& f) { return !p(f); });
    }
    if (punct("(")) {
      Pred p = TRY(query());
      if (!punct(")")) return Error("a closing parenthesis was expected");
      return p;
    }
    return term();
  }

  // The first token decides the form: a string can only begin 'value' in collection, while a word
  // begins a has clause or a comparison. Field names, operators and value types are checked here,
  // so a bad query fails before a file is looked at.
  Result<Pred> term() {
    if (peek().kind == Tok::kString) {
      std::string value = TRY(string());
      if (!word("in")) return Error("\"in\" was expected");
      if (peek().kind != Tok::kWord) return Error("a field was expected");
      std::string field = toks[at++].text;
      if (field == "parents") {
        return Pred([value](const Json& f) {
          for (const auto& p : f.value("parents", Json::array())) {
            if (p == value) return true;
          }
          return false;
        });
      }
      if (field == "owners" || field == "writers" || field == "readers") {
        return Pred([value, field](const Json& f) {
          // 'me': a file the user made through the API (no owners kept) or
          // one whose owner is marked "me".
          if (value == "me" && !f.contains("owners")) return true;
          // An owner also counts as a writer and a reader, hence this loop runs for all three
          // collections and only the permissions below depend on the field.
          for (const auto& o : f.value("owners", Json::array())) {
            if (o.value("emailAddress", "") == value || (value == "me" && o.value("me", false))) return true;
          }
          if (field == "owners") return false;
          for (const auto& p : f.value("permissions", Json::array())) {
            std::string role = p.value("role", "");
            // For readers, any role will do, since a writer can read too. For writers, a
            // permission with role reader or commenter does not count.
            bool fits = field == "readers" || role == "writer" || role == "owner" || role == "organizer";
            if (fits && p.value("emailAddress", "") == value) return true;
          }
          return false;
        });
      }
      return Error("unknown collection " + field);
    }
    if (peek().kind != Tok::kWord) return Error("a field was expected");
    std::string field = toks[at++].text;
    if (field == "properties" || field == "appProperties") {
      // Each call consumes its token, and || stops at the first mismatch, so the clause has to
      // appear in exactly this order. The index may be left midway on failure, which does no harm
      // because the error ends the parse.
      if (!word("has") || !punct("{") || !word("key") || toks[at].text != "=") return Error("bad has clause");
      ++at;
      std::string key = TRY(string());
      if (!word("and") || !word("value") || toks[at].text != "=") return Error("bad has clause");
      ++at;
      std::string value = TRY(string());
      if (!punct("}")) return Error("bad has clause");
      return Pred([field, key, value](const Json& f) {
        auto props = f.value(field, Json::object());
        // A file without the key does not match. The comparison is between JSON values, so a
        // stored number 1 is not equal to the queried string '1'.
        return props.is_object() && props.contains(key) && props[key] == value;
      });
    }
    std::string op;
    if (word("contains")) {
      op = "contains";
    } else if (peek().kind == Tok::kOp) {
      op = toks[at++].text;
    } else {
      return Error("an operator was expected");
    }
    // The value: a string, or true/false for the boolean fields.
    Json value;
    if (peek().kind == Tok::kString) {
      value = toks[at++].text;
    } else if (word("true")) {
      value = true;
    } else if (word("false")) {
      value = false;
    } else {
      return Error("a value was expected");
    }
    if (field == "trashed" || field == "starred" || field == "sharedWithMe") {
      if (!value.is_boolean() || (op != "=" && op != "!=")) return Error("bad boolean term");
      bool want = value.get<bool>(), eq = op == "=";
      // Comparing with eq folds = and != into one expression. A missing field counts as false: for
      // trashed != true the inner test gives false, eq is false, and the file matches.
      return Pred([field, want, eq](const Json& f) { return (f.value(field, false) == want) == eq; });
    }
    if (!value.is_string()) return Error("a string was expected");
    std::string v = value.get<std::string>();
    if (field == "name" || field == "mimeType") {
      if (op == "contains" && field == "name") {
        // Both sides are lowered, so 'port' finds Report.pdf. The query side is lowered once here
        // rather than for each file.
        std::string lv = base::ToLower(v);
        return Pred([lv](const Json& f) { return base::ToLower(f.value("name", "")).find(lv) != std::string::npos; });
      }
      if (op != "=" && op != "!=") return Error("bad operator for " + field);
      bool eq = op == "=";
      // A missing field reads as an empty string, so a file without a mimeType matches mimeType !=
      // 'text/plain'.
      return Pred([field, v, eq](const Json& f) { return (f.value(field, "") == v) == eq; });
    }
    if (field == "fullText") {
      if (op != "contains") return Error("fullText takes contains");
      std::string lv = base::ToLower(v);
      // The local copy is needed because naming the member inside the lambda would capture this,
      // and the Parser is a local of parseQuery that is gone by the time the predicate runs.
      auto contentOf = this->contentOf;
      return Pred([lv, contentOf](const Json& f) {
        return base::ToLower(f.value("name", "")).find(lv) != std::string::npos ||
               base::ToLower(contentOf(f)).find(lv) != std::string::npos;
      });
    }
    if (field == "modifiedTime" || field == "createdTime" || field == "viewedByMeTime") {
      // Times are compared as instants and not as text, so 2024-01-01T01:00:00+01:00 equals
      // 2024-01-01T00:00:00Z.
      auto t = ParseRFC3339(v);
      if (!t) return Error("bad time");
      SysTime when = *t;
      if (op == "contains") return Error("bad operator for " + field);
      return Pred([field, when, op](const Json& f) {
        auto ft = ParseRFC3339(f.value(field, ""));
        // A file whose time is missing or unreadable matches no comparison, not even !=. Put
        // behind not, the same term therefore does match it.
        if (!ft) return false;
        if (op == "=") return *ft == when;
        if (op == "!=") return *ft != when;
        if (op == "<") return *ft < when;
        if (op == "<=") return *ft <= when;
        if (op == ">") return *ft > when;
        return *ft >= when;
      });
    }
    if (field == "shortcutDetails.targetId") {
      if (op != "=") return Error("bad operator");
      return Pred([v](const Json& f) { return f.value("shortcutDetails", Json::object()).value("targetId", "") == v; });
    }
    return Error("unknown field " + field);
  }
};

// An empty query, or one of blanks alone, accepts every file. Tokens left after a complete
// expression are an error, so name = 'a' 'b' is refused instead of being cut short.
Result<Pred> parseQuery(std::string_view q, std::function<std::string(const Json&)> contentOf) {
  Parser p{TRY(lex(q)), 0, "", std::move(contentOf)};
  if (p.peek().kind == Tok::kEnd) return Pred([](const Json&) { return true; });
  Pred pred = TRY(p.query());
  if (p.peek().kind != Tok::kEnd) return Error("trailing input");
  return pred;
}

// Returns an empty string when the content is absent or not a string. Content held as
// contentBase64 is not decoded here, so fullText matches such files by name only.
std::string fileContent(const Json& f) {
  if (f.contains("content") && f["content"].is_string()) return f["content"].get<std::string>();
  return "";
}

// Parses orderBy into keys first, then compares by them in turn: "folder,name desc" gives folder
// ascending, then name descending. The stable sort keeps the stored order for files that tie on
// every key.
void sortFiles(std::vector<Json>& files, const std::string& orderBy) {
  std::vector<std::pair<std::string, bool>> keys;
  std::size_t i = 0;
  while (i < orderBy.size()) {
    auto j = orderBy.find(',', i);
    if (j == std::string::npos) j = orderBy.size();
    std::string k(base::TrimSpace(orderBy.substr(i, j - i)));
    i = j + 1;
    bool desc = base::HasSuffix(k, " desc");
    if (desc) k = std::string(base::TrimSpace(k.substr(0, k.size() - 5)));
    keys.emplace_back(k, desc);
  }
  std::stable_sort(files.begin(), files.end(), [&](const Json& a, const Json& b) {
    for (const auto& [k, desc] : keys) {
      std::string x, y;
      if (k == "folder") {
        // Maps folders to "0" and the rest to "1", so ascending order puts folders first and desc
        // puts them last.
        x = a.value("mimeType", "") == kFolder ? "0" : "1";
        y = b.value("mimeType", "") == kFolder ? "0" : "1";
      } else if (k == "name" || k == "name_natural") {
        x = base::ToLower(a.value("name", ""));
        y = base::ToLower(b.value("name", ""));
      } else {
        x = a.value(k, "");
        y = b.value(k, "");
      }
      // The first key that differs decides. Equal values must fall through to the next key, and
      // full ties must give false, because std::stable_sort requires a strict ordering.
      if (x != y) return desc ? x > y : x < y;
    }
    return false;
  });
}

// Appends to out and drops empty items: "a,,b" gives a and b. Items are not trimmed.
void splitCsv(const std::string& s, std::vector<std::string>& out) {
  std::size_t i = 0;
  while (i <= s.size() && !s.empty()) {
    auto j = s.find(',', i);
    if (j == std::string::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
}

}  // namespace

// Call it on a file after its other fields are set and before it is stored or logged. createdTime
// is written only when absent, so it survives later edits, while the modified time and head
// revision change on each call.
void touchFile(Impl& m, Json& file) {
  std::string now = m.stamp();
  if (!file.contains("createdTime")) file["createdTime"] = now;
  file["modifiedTime"] = now;
  file["headRevisionId"] = m.nextId("head-");
  // The version is kept as a decimal string, so it is parsed, raised and written back: "7" becomes
  // "8", and a file without one starts at "1".
  file["version"] = std::to_string(file.contains("version") ? std::stoll(file["version"].get<std::string>()) + 1 : 1);
  if (!file.contains("kind")) file["kind"] = "drive#file";
}

// Logs a snapshot rather than a reference, so later edits to the file leave earlier entries as
// they were. A removal carries only the file's id and no file body.
void recordChange(Impl& m, const Json& changed, bool removed) {
  Json file = changed;  // may live in the state that grows below
  Json& changes = arrayAt(m.state, "changes");
  Json ch = {{"kind", "drive#change"},
             {"changeType", "file"},
             {"fileId", file.value("id", "")},
             {"removed", removed},
             {"time", m.stamp()}};
  if (!removed) ch["file"] = without(file, ZZ_FAKE_FILE_KEYS);
  changes.push_back(ch);
}

// The handlers capture this, so the Impl must outlive the routes. The helper lambdas are locals
// and are therefore copied into each handler instead of being captured by reference.
void Impl::addDriveRoutes() {
  // A null result means the 404 has already been sent and the handler must just return. Otherwise
  // the pointer leads into the files array, and adding or erasing a file can invalidate it.
  auto fileOf = [this](Call& c, const std::string& id) -> Json* {
    Json* f = findBy(arrayAt(state, "files"), "id", id);
    if (!f) c.Fail(404, "File not found: " + id + ".", "notFound");
    return f;
  };
  auto show = [](const Json& f) { return without(f, ZZ_FAKE_FILE_KEYS); };
  // Writes of metadata: a merge in which null removes a key, plus the
  // parent changes of the query.
  auto applyMetadata = [](Call& c, Json& f, const Json& meta) {
    // Ids, stamps and content are taken out of the request first, so a client cannot set them
    // through metadata.
    mergePatch(f,
               without(meta, {"id", "kind", "modifiedTime", "headRevisionId", "version", "content", "contentBase64"}));
    std::vector<std::string> add, remove;
    splitCsv(c.Param("addParents"), add);
    splitCsv(c.Param("removeParents"), remove);
    Json& parents = arrayAt(f, "parents");
    // Removals run before additions, so a parent named in both lists ends up present. Erasing
    // continues through the whole array, which clears duplicates too, and an added parent that is
    // already there is not repeated.
    for (const auto& r : remove) {
      for (auto it = parents.begin(); it != parents.end();) it = *it == r ? parents.erase(it) : it + 1;
    }
    for (const auto& a : add) {
      if (std::find(parents.begin(), parents.end(), a) == parents.end()) parents.push_back(a);
    }
  };

  add("GET", "/drive/v3/files", [this, show](Call& c) {
    auto pred = parseQuery(c.Param("q"), fileContent);
    if (!pred) {
      return c.Reply(400, {{"error",
                            {{"code", 400},
                             {"message", "Invalid Value"},
                             {"errors", Json::array({{{"domain", "global"},
                                                      {"reason", "invalid"},
                                                      {"message", "Invalid Value"},
                                                      {"locationType", "parameter"},
                                                      {"location", "q"}}})}}}});
    }
    std::vector<Json> hits;
    std::string driveId = c.Param("driveId");
    for (const auto& f : arrayAt(state, "files")) {
      // With a driveId, only that drive's files are listed. Without one, files in shared drives
      // are left out unless includeItemsFromAllDrives is exactly "true".
      if (!driveId.empty() && f.value("driveId", "") != driveId) continue;
      if (driveId.empty() && !f.value("driveId", "").empty() && c.Param("includeItemsFromAllDrives") != "true")
        continue;
      // The predicate sees the full stored file because fullText needs the content and writers and
      // readers need the permissions. Only the copy in hits has them stripped.
      if ((*pred)(f)) hits.push_back(show(f));
    }
    if (c.HasParam("orderBy")) sortFiles(hits, c.Param("orderBy"));
    page(c, Json(hits), "files", 100, {{"kind", "drive#fileList"}, {"incompleteSearch", false}});
  });

  add("GET", "/drive/v3/files/{}", [fileOf, show](Call& c) {
    Json* f = fileOf(c, c.args[0]);
    if (!f) return;
    if (c.Param("alt") == "media") {
      // Docs, Sheets and the other Google types have no bytes of their own, so they are refused
      // before any stored content is considered.
      if (base::HasPrefix(f->value("mimeType", ""), "application/vnd.google-apps.")) {
        return c.Fail(403, "Only files with binary content can be downloaded. Use Export with Docs Editors files.",
                      "fileNotDownloadable");
      }
      c.res.status = 200;
      if (auto n = f->find("contentLength"); n != f->end() && n->is_number_integer() && *n >= 0) {
        // Made up as it is sent, so a test can download far more than the
        // fake ever holds.
        const std::size_t total = n->get<std::size_t>();
        c.res.set_content_provider(total, f->value("mimeType", "application/octet-stream"),
                                   [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     // Sends at most 64 KiB for each call; httplib calls again
                                     // with a later offset until the total is reached.
                                     std::string chunk(std::min<std::size_t>(length, 64 << 10), '\0');
                                     for (std::size_t i = 0; i < chunk.size(); ++i) {
                                       // The letter depends on the absolute offset and not on the
                                       // place in the chunk, so the body is the same however it is
                                       // split. Byte 27 is 'b', as 27 % 26 is 1.
                                       chunk[i] = static_cast<char>('a' + (offset + i) % 26);
                                     }
                                     return sink.write(chunk.data(), chunk.size());
                                   });
        return;
      }
      if (!f->contains("contentBase64")) {
        // Straight from the state: large files are copied once, into the answer.
        const std::string type = f->value("mimeType", "application/octet-stream");
        auto it = f->find("content");
        if (it != f->end() && it->is_string()) {
          c.res.set_content(it->get_ref<const std::string&>(), type);
        } else {
          c.res.set_content("", type);
        }
        return;
      }
      std::string bytes;
      {
        // Each character adds six bits, and a byte is taken off the top once eight are held. For
        // "TWFu", T is 19 and W is 22, so val is 1238 with 12 bits; shifting right by 4 gives 77,
        // the letter M. Padding and line breaks are skipped, and old high bits that overflow val
        // are no longer needed.
        std::string b64 = (*f)["contentBase64"].get<std::string>();
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        unsigned val = 0;
        int bits = 0;
        for (char ch : b64) {
          auto p = alphabet.find(ch);
          if (p == std::string::npos) continue;
          val = (val << 6) | static_cast<unsigned>(p);
          bits += 6;
          if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((val >> bits) & 0xFF));
          }
        }
      }
      c.res.set_content(bytes, f->value("mimeType", "application/octet-stream"));
      return;
    }
    c.Reply(200, show(*f));
  });

  add("GET", "/drive/v3/files/{}/export", [this, fileOf](Call& c) {
    Json* f = fileOf(c, c.args[0]);
    if (!f) return;
    std::string mime = c.Param("mimeType");
    if (mime.empty()) return c.Fail(400, "Required parameter: mimeType", "required");
    // This is a copy, so the entries added below last for this request only and a Doc's text is
    // computed afresh each time. The order gives precedence to a seeded export, then the Doc's
    // text, then the uploaded bytes.
    Json exports = f->value("exports", Json::object());
    // A Doc the fake holds exports its text unless the seed gave one.
    Json* doc = findBy(arrayAt(state, "documents"), "documentId", c.args[0]);
    if (doc && mime == "text/plain" && !exports.contains(mime)) exports[mime] = docsPlainText(*doc);
    // A file converted from an upload exports those bytes in their own type.
    if (!exports.contains(mime) && f->value("convertedFrom", "") == mime) exports[mime] = f->value("content", "");
    if (!exports.contains(mime)) {
      return c.Fail(400, "The requested conversion is not supported.", "badRequest");
    }
    c.res.status = 200;
    c.res.set_content(exports[mime].get<std::string>(), mime);
  });

  add("POST", "/drive/v3/files", [this, show, applyMetadata](Call& c) {
    // A missing or non-object body counts as empty metadata, so a bare POST still creates a file
    // with default name and type.
    Json meta = c.body && c.body->is_object() ? *c.body : Json::object();
    Json f = {{"kind", "drive#file"}, {"id", nextId("file-")}};
    applyMetadata(c, f, meta);
    if (!f.contains("name")) f["name"] = "Untitled";
    if (!f.contains("mimeType")) f["mimeType"] = "application/octet-stream";
    if (!f.contains("parents")) f["parents"] = Json::array({"root"});
    touchFile(*this, f);
    arrayAt(state, "files").push_back(f);
    recordChange(*this, f, false);
    c.Reply(200, show(f));
  });

  add("PATCH", "/drive/v3/files/{}", [this, fileOf, show, applyMetadata](Call& c) {
    Json* f = fileOf(c, c.args[0]);
    if (!f) return;
    applyMetadata(c, *f, c.body && c.body->is_object() ? *c.body : Json::object());
    touchFile(*this, *f);
    recordChange(*this, *f, false);
    c.Reply(200, show(*f));
  });

  add("DELETE", "/drive/v3/files/{}", [this, fileOf](Call& c) {
    Json* f = fileOf(c, c.args[0]);
    if (!f) return;
    // Copied before the erase, because f points into the array being changed and the change entry
    // still needs the id.
    Json gone = *f;
    eraseBy(state["files"], "id", c.args[0]);
    recordChange(*this, gone, true);
    c.NoContent();
  });

  add("POST", "/drive/v3/files/{}/copy", [this, fileOf, show, applyMetadata](Call& c) {
    Json* f = fileOf(c, c.args[0]);
    if (!f) return;
    // Works on a separate value, since adding to files could move the original. Dropping
    // createdTime and version makes touchFile start them anew; the content keys stay, so the copy
    // can be downloaded.
    Json copy = without(*f, {"permissions", "comments", "headRevisionId", "version", "createdTime"});
    copy["id"] = nextId("file-");
    copy["name"] = "Copy of " + f->value("name", "");
    // Merged after the default name is set, so a name in the request replaces "Copy of ...".
    applyMetadata(c, copy, c.body && c.body->is_object() ? *c.body : Json::object());
    touchFile(*this, copy);
    arrayAt(state, "files").push_back(copy);
    recordChange(*this, copy, false);
    c.Reply(200, show(copy));
  });

  // Uploads: multipart/related (metadata, then content) or the bare content.
  auto upload = [this, show, applyMetadata](Call& c, Json* existing) {
    std::string type = c.Param("uploadType");
    Json meta = Json::object();
    std::string content, contentType;
    if (type == "multipart") {
      auto parts = splitMultipart(c.req.get_header_value("Content-Type"), c.req.body);
      if (!base::HasPrefix(base::AsciiLower(c.req.get_header_value("Content-Type")), "multipart/related") || !parts ||
          parts->size() != 2) {
        return c.Fail(400, "Malformed multipart body.", "badContent");
      }
      auto m = ParseJson((*parts)[0].body);
      if (!m || !m->is_object()) return c.Fail(400, "Malformed metadata part.", "parseError");
      meta = *m;
      content = (*parts)[1].body;
      contentType = (*parts)[1].headers["content-type"];
    } else if (type == "media") {
      content = c.req.body;
      contentType = c.req.get_header_value("Content-Type");
    } else {
      return c.Fail(400, "Invalid uploadType " + type, "invalid");
    }
    Json fresh = {{"kind", "drive#file"}, {"id", nextId("file-")}};
    Json& f = existing ? *existing : fresh;
    applyMetadata(c, f, meta);
    if (!f.contains("name")) f["name"] = "Untitled";
    // A type from the metadata or the stored file wins, and the content's own type is only a
    // fallback. That is what lets the test below notice a difference and record a conversion.
    if (!f.contains("mimeType")) f["mimeType"] = contentType.empty() ? "application/octet-stream" : contentType;
    if (!f.contains("parents")) f["parents"] = Json::array({"root"});
    // Downloads prefer contentBase64 when it exists, so a leftover from the old content would hide
    // the text stored below.
    f.erase("contentBase64");
    // An upload typed apart from the file (OOXML into a Google file) is a
    // conversion.
    if (!contentType.empty() && f.value("mimeType", "") != contentType) {
      f["convertedFrom"] = contentType;
    } else {
      f.erase("convertedFrom");
    }
    f["content"] = content;
    // Drive sends 64-bit numbers as JSON strings, hence the text form.
    f["size"] = std::to_string(content.size());
    touchFile(*this, f);
    if (!existing) arrayAt(state, "files").push_back(f);
    recordChange(*this, f, false);
    c.Reply(200, show(f));
  };
  add("POST", "/upload/drive/v3/files", [upload](Call& c) { upload(c, nullptr); });
  add("PATCH", "/upload/drive/v3/files/{}", [upload, fileOf](Call& c) {
    if (Json* f = fileOf(c, c.args[0])) upload(c, f);
  });

  add("GET", "/drive/v3/files/{}/permissions", [fileOf](Call& c) {
    Json* f = fileOf(c, c.args[0]);
    if (f) page(c, arrayAt(*f, "permissions"), "permissions", 100, {{"kind", "drive#permissionList"}});
  });
  add("POST", "/drive/v3/files/{}/permissions", [this, fileOf](Call& c) {
    Json* f = fileOf(c, c.args[0]);
    if (!f) return;
    if (!c.body || !c.body->is_object() || !c.body->contains("type") || !c.body->contains("role")) {
      return c.Fail(400, "The permission type and role are required.", "required");
    }
    Json p = *c.body;
    p["kind"] = "drive#permission";
    // Link sharing gets one fixed id, so it can be deleted without reading the id from the answer
    // first; other permissions get fresh ids.
    p["id"] = p.value("type", "") == "anyone" ? "anyoneWithLink" : nextId("perm-");
    arrayAt(*f, "permissions").push_back(p);
    touchFile(*this, *f);
    c.Reply(200, p);
  });
  add("DELETE", "/drive/v3/files/{}/permissions/{}", [this, fileOf](Call& c) {
    Json* f = fileOf(c, c.args[0]);
    if (!f) return;
    if (!eraseBy(arrayAt(*f, "permissions"), "id", c.args[1]))
      return c.Fail(404, "Permission not found: " + c.args[1] + ".", "notFound");
    touchFile(*this, *f);
    c.NoContent();
  });

  add("GET", "/drive/v3/files/{}/comments", [fileOf](Call& c) {
    Json* f = fileOf(c, c.args[0]);
    if (f) page(c, arrayAt(*f, "comments"), "comments", 20, {{"kind", "drive#commentList"}});
  });
  add("POST", "/drive/v3/files/{}/comments", [this, fileOf](Call& c) {
    Json* f = fileOf(c, c.args[0]);
    if (!f) return;
    if (!c.body || !c.body->is_object() || c.body->value("content", "").empty()) {
      return c.Fail(400, "The comment content is required.", "required");
    }
    std::string now = stamp();
    Json cm = {{"kind", "drive#comment"},
               {"id", nextId("comment-")},
               {"content", (*c.body)["content"]},
               {"createdTime", now},
               {"modifiedTime", now},
               {"resolved", false},
               {"author", {{"displayName", "Fake User"}, {"me", true}}},
               {"replies", Json::array()}};
    if (c.body->contains("anchor")) cm["anchor"] = (*c.body)["anchor"];
    arrayAt(*f, "comments").push_back(cm);
    c.Reply(200, cm);
  });
  // Looks up the file and then the comment, and either failure sends its own 404. As with fileOf,
  // null means the answer is already given.
  auto commentOf = [fileOf](Call& c) -> Json* {
    Json* f = fileOf(c, c.args[0]);
    if (!f) return nullptr;
    Json* cm = findBy(arrayAt(*f, "comments"), "id", c.args[1]);
    if (!cm) c.Fail(404, "Comment not found: " + c.args[1] + ".", "notFound");
    return cm;
  };
  add("GET", "/drive/v3/files/{}/comments/{}/replies", [commentOf](Call& c) {
    Json* cm = commentOf(c);
    if (cm) page(c, arrayAt(*cm, "replies"), "replies", 20, {{"kind", "drive#replyList"}});
  });
  add("POST", "/drive/v3/files/{}/comments/{}/replies", [this, commentOf](Call& c) {
    Json* cm = commentOf(c);
    if (!cm) return;
    if (!c.body || !c.body->is_object()) return c.Fail(400, "Invalid JSON payload received.", "parseError");
    std::string now = stamp();
    Json r = {
        {"kind", "drive#reply"}, {"id", nextId("reply-")}, {"content", c.body->value("content", "")},
        {"createdTime", now},    {"modifiedTime", now},    {"author", {{"displayName", "Fake User"}, {"me", true}}}};
    if (c.body->contains("action")) {
      r["action"] = (*c.body)["action"];
      // The action changes the parent comment as well as the reply. Other action values are stored
      // on the reply but leave resolved alone.
      if (r["action"] == "resolve") (*cm)["resolved"] = true;
      if (r["action"] == "reopen") (*cm)["resolved"] = false;
    }
    arrayAt(*cm, "replies").push_back(r);
    c.Reply(200, r);
  });

  add("GET", "/drive/v3/drives", [this](Call& c) {
    page(c, arrayAt(state, "drives"), "drives", 10, {{"kind", "drive#driveList"}});
  });
  add("GET", "/drive/v3/drives/{}", [this](Call& c) {
    Json* d = findBy(arrayAt(state, "drives"), "id", c.args[0]);
    if (!d) return c.Fail(404, "Shared drive not found: " + c.args[0], "notFound");
    c.Reply(200, *d);
  });

  add("GET", "/drive/v3/changes/startPageToken", [this](Call& c) {
    // The token is the 1-based position of the next change to come. With 3 changes logged it is
    // "4", which lists nothing until a fourth is added and then returns that one.
    c.Reply(200, {{"kind", "drive#startPageToken"},
                  {"startPageToken", std::to_string(arrayAt(state, "changes").size() + 1)}});
  });
  add("GET", "/drive/v3/changes", [this](Call& c) {
    const Json& all = arrayAt(state, "changes");
    std::string tok = c.Param("pageToken");
    char* end = nullptr;
    long from = std::strtol(tok.c_str(), &end, 10);
    // Testing *end refuses trailing characters such as "12x", and the lower bound keeps from - 1
    // from wrapping when it becomes unsigned.
    if (tok.empty() || *end || from < 1) return c.Fail(400, "Invalid page token " + tok, "invalid");
    std::size_t size = 100;
    if (c.HasParam("pageSize"))
      size = static_cast<std::size_t>(std::max(1L, std::strtol(c.Param("pageSize").c_str(), nullptr, 10)));
    Json list = Json::array();
    std::size_t i = static_cast<std::size_t>(from - 1);
    for (; i < all.size() && list.size() < size; ++i) list.push_back(all[i]);
    Json out = {{"kind", "drive#changeList"}, {"changes", list}};
    // Exactly one of the two tokens is sent. With 5 changes, pageToken 1 and pageSize 2, i stops
    // at 2 and nextPageToken is "3"; on the last page newStartPageToken is "6", the place to
    // resume polling.
    if (i < all.size()) {
      out["nextPageToken"] = std::to_string(i + 1);
    } else {
      out["newStartPageToken"] = std::to_string(all.size() + 1);
    }
    c.Reply(200, out);
  });
}

}  // namespace zz::fake_google
