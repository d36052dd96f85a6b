#include "internal/ingest/format.h"

#include "base/text.h"

namespace zz::ingest {

std::string FormatRemark(std::string_view remark) {
  std::string unified;
  unified.reserve(remark.size());
  for (std::size_t i = 0; i < remark.size(); ++i) {
    if (remark[i] == '\r' && i + 1 < remark.size() && remark[i + 1] == '\n') continue;
    unified += remark[i];
  }
  const std::string_view text = base::TrimSpace(unified);
  if (text.empty()) return {};
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string line = base::stripControlChars(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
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

}  // namespace zz::ingest
