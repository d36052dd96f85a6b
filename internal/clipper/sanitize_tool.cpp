// Sanitizes a batch of HTML texts for the cross-check against another
// sanitizer (testdata/purify_check.mjs). Reads a JSON array of texts on
// stdin, each a string or {"base64": ...} for bytes that are not UTF-8, and
// writes the JSON array of the sanitized texts.

#include <iostream>
#include <iterator>

#include "base/digest.h"
#include "base/json.h"
#include "internal/clipper/sanitize.h"

int main() {
  const std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  zz::Json out = zz::Json::array();
  for (const auto& item : zz::Json::parse(in)) {
    std::string html;
    if (item.is_string()) {
      html = item.get<std::string>();
    } else if (auto bytes = zz::base::Base64Decode(item.at("base64").get<std::string>())) {
      html = std::move(*bytes);
    }
    out.push_back(zz::clipper::SanitizeHTML(html));
  }
  std::cout << out.dump(-1, ' ', false, zz::Json::error_handler_t::replace);
  return 0;
}
