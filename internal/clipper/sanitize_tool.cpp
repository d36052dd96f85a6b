// Sanitizes a batch of HTML texts for the cross-checks against other
// programs (sanitize_purify.test.mjs, markdown_peer.test.mjs). Reads a JSON
// array on stdin, each item a string, {"base64": ...} for bytes that are not
// UTF-8, or {"html": ..., "attachments": {content id: path}}, and writes the
// JSON array of the sanitized texts; with --markdown, of
// {"sanitized": ..., "markdown": ...}, the Markdown rendered from the
// sanitized nodes as an article clip.

#include <iostream>
#include <iterator>

#include "base/digest.h"
#include "base/json.h"
#include "internal/clipper/markdown.h"
#include "internal/clipper/sanitize.h"

int main(int argc, char** argv) {
  const bool markdown = argc > 1 && std::string_view(argv[1]) == "--markdown";
  const std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  zz::Json out = zz::Json::array();
  for (const auto& item : zz::Json::parse(in)) {
    std::string html;
    zz::clipper::ClipMarkdownInput input;
    input.Kind = "article";
    if (item.is_string()) {
      html = item.get<std::string>();
    } else if (item.contains("html")) {
      html = item.at("html").get<std::string>();
      if (item.contains("attachments")) {
        const auto attachments = item.at("attachments").get<std::map<std::string, std::string>>();
        input.Attachments.emplace(attachments.begin(), attachments.end());
      }
    } else if (auto bytes = zz::base::Base64Decode(item.at("base64").get<std::string>())) {
      html = std::move(*bytes);
    }
    if (!markdown) {
      out.push_back(zz::clipper::SanitizeHTML(html));
      continue;
    }
    out.push_back({{"sanitized", zz::clipper::SanitizeHTML(html)},
                   {"markdown", zz::clipper::ConvertSanitizedClipToMarkdown(
                                    zz::clipper::parseAndSanitizeNodes(html, false), input)}});
  }
  std::cout << out.dump(-1, ' ', false, zz::Json::error_handler_t::replace);
  return 0;
}
