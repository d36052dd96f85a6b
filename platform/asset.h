#pragma once
// Requests and responses of the embedded UI's asset server, shared by the
// window's custom URI scheme and the test host's loopback server, and the
// handler that serves a read-only file tree from memory.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zz::platform {

// HTTP header fields; names compare without regard to ASCII case.
class AssetHeaders {
 public:
  std::optional<std::string_view> Get(std::string_view name) const;
  // Replaces every earlier value of the field.
  void Set(std::string_view name, std::string value);
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct AssetRequest {
  std::string method = "GET";
  std::string path;  // the URL path, percent-escapes left as sent, no query
  AssetHeaders headers;
};

struct AssetResponse {
  int status = 200;
  std::string contentType;
  AssetHeaders headers;
  // The body: a view of data that outlives the response (embedded files), or
  // text owned by the response when `data` is empty.
  std::string_view data;
  std::string text;
  // When not empty, the body is this file's content instead, read while it
  // is sent (a vault file the handler has checked), so a large file is
  // neither held in memory nor read on the thread that answers.
  std::string file;

  std::string_view Body() const { return data.data() ? data : std::string_view(text); }
};

using AssetHandler = std::function<AssetResponse(const AssetRequest&)>;

// The bytes of the file at a '/'-separated path relative to the tree's root
// ("index.html", "assets/app.js"), or nothing. The bytes must outlive every
// response served from them.
using FileLookup = std::function<std::optional<std::string_view>(std::string_view path)>;

// The standard plain-text error reply: the text and a line break, content
// type text/plain with charset utf-8, no sniffing.
AssetResponse ErrorResponse(int status, std::string_view text);

// The MIME type served for a file name, from its extension.
std::string MimeTypeFor(std::string_view path);

// Serves GET and HEAD from the tree: "/" and every path ending in "/" give
// that folder's index.html; unknown paths 404; other methods 405.
AssetHandler NewFileServer(FileLookup lookup);

}  // namespace zz::platform
