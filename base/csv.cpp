/*
 * Cuts a text into records, one for each call of Next(), which resumes at pos_ and leaves it just
 * past the record's line end. Blank lines are passed over first; then a loop collects one field
 * per turn, quoted or plain, until a line end closes the record. line_ counts the line breaks
 * consumed, those inside quotes too, so that errors can name their place. On an error pos_ stays
 * at the failing byte and the fields gathered so far are dropped.
 */
#include "base/csv.h"

#include <fmt/format.h>

namespace zz::base {

namespace {

constexpr const char* kBareQuote = "bare \" in non-quoted-field";
constexpr const char* kQuote = "extraneous or missing \" in quoted-field";

}  // namespace

Result<std::optional<std::vector<std::string>>> CSVReader::Next() {
  // Empty lines between records are skipped.
  while (pos_ < text_.size()) {
    if (text_[pos_] == '\n') {
      ++pos_;
      ++line_;
    } else if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
      pos_ += 2;
      ++line_;
    } else {
      break;
    }
  }
  if (pos_ >= text_.size()) return std::optional<std::vector<std::string>>();

  const int startLine = line_;
  std::size_t lineStart = pos_;  // for the column of an error
  auto fail = [&](std::size_t at, const char* what) -> Error {
    // After a quoted line break lineStart is the start of the new line: with lines"x on that line,
    // the stray x is six bytes on, which gives column 7.
    const auto column = static_cast<long>(at - lineStart + 1);
    if (startLine != line_)
      return Errorf("record on line {}; parse error on line {}, column {}: {}", startLine, line_, column, what);
    return Errorf("parse error on line {}, column {}: {}", line_, column, what);
  };
  // Past the end of a line: a line feed, a carriage return and line feed,
  // or the end of the text.
  auto atLineEnd = [&](std::size_t i) {
    return i >= text_.size() || text_[i] == '\n' || (text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n');
  };
  // Call it just where atLineEnd(i) holds: a carriage return is taken to have its line feed behind
  // it. The end of the text adds no line.
  auto passLineEnd = [&](std::size_t i) {
    if (i >= text_.size()) return i;
    ++line_;
    return text_[i] == '\r' ? i + 2 : i + 1;
  };

  std::vector<std::string> record;
  std::size_t i = pos_;
  // A separator starts another turn even when nothing follows it, so "a," yields two fields, the
  // second one empty.
  while (true) {
    std::string field;
    if (i < text_.size() && text_[i] == '"') {
      ++i;
      while (true) {
        if (i >= text_.size()) {
          pos_ = i;
          return fail(i, kQuote);
        }
        const char c = text_[i];
        if (c == '"') {
          if (i + 1 < text_.size() && text_[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;  // the closing quote
          break;
        }
        if (c == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n') {
          field += '\n';
          i += 2;
          ++line_;
          lineStart = i;
          continue;
        }
        if (c == '\n') {
          ++line_;
          lineStart = i + 1;
        }
        field += c;
        ++i;
      }
      record.push_back(std::move(field));
      if (i < text_.size() && text_[i] == sep_) {
        ++i;
        continue;
      }
      if (atLineEnd(i)) {
        pos_ = passLineEnd(i);
        return std::optional<std::vector<std::string>>(std::move(record));
      }
      pos_ = i;
      return fail(i, kQuote);
    }
    const std::size_t start = i;
    while (i < text_.size() && text_[i] != sep_ && !atLineEnd(i)) {
      if (text_[i] == '"') {
        pos_ = i;
        return fail(i, kBareQuote);
      }
      ++i;
    }
    record.emplace_back(text_.substr(start, i - start));
    if (i < text_.size() && text_[i] == sep_) {
      ++i;
      continue;
    }
    pos_ = passLineEnd(i);
    return std::optional<std::vector<std::string>>(std::move(record));
  }
}

}  // namespace zz::base
