#pragma once
// Comma-separated values as RFC 4180 writes them, read strictly: fields
// may be quoted (a doubled quote stands for one and line breaks may stand
// inside), a quote inside an unquoted field or text after a closing quote
// is an error, records may differ in length, empty lines are skipped, a
// carriage return before a line feed is dropped, and blanks stay part of
// their field.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zz::base {

class CSVReader {
 public:
  explicit CSVReader(std::string_view text, char separator = ',') : text_(text), sep_(separator) {}

  // The next record, or none at the end. An error names the line and the
  // column (1-based, in bytes) where the reading failed; "record on line
  // %d; " leads it when the record started on an earlier line. Reading
  // ends at an error.
  Result<std::optional<std::vector<std::string>>> Next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;  // the line at pos_
  char sep_;
};

}  // namespace zz::base
