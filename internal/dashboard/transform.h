#pragma once
// Row transforms (filters, a grouping or an aggregate, sort keys and a
// limit, in that order, then the cap of 2000 rows per widget) and the value
// readers every source shares.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "internal/dashboard/parse.h"
#include "internal/dashboard/records.h"
#include "internal/dashboard/times.h"

namespace zz::dashboard {

inline constexpr std::size_t kMaxRows = 2000;

// The source's transforms over its rows. The input is not reordered; rows
// that pass the filters come out as they went in.
Result<Rows> Transform(const Source& source, const Rows& rows);

// A value's text: "" for null, the shortest plain digits of a float
// (1e21 gives 1000000000000000000000), a text itself, true/false, integers
// in decimal, a list as its elements' texts between brackets.
std::string scalarString(const Json& v);
// Numbers, and texts that read as a finite decimal number once trimmed.
std::optional<double> number(const Json& v);
// Texts of the forms YYYY-MM-DD, then "T" or a blank and HH:MM[:SS], with
// a zone (Z or ±hh:mm) only after T and seconds; no zone means UTC.
std::optional<ZonedTime> parseDate(const Json& v);
// 0 numbers, 1 dates, 2 other scalars, 3 the rest (absent, lists, others).
int valueRank(const Json& v);
// -1, 0 or +1, or nullopt when the two cannot be compared.
std::optional<int> compare(const Json& a, const Json& b);
bool containsValue(const Json& v, const Json& want);
bool matches(const Json& v, std::string_view op, const Json& want);

std::optional<std::string> groupKey(const Json& v, std::string_view by);
Rows group(const std::vector<const Row*>& rows, const GroupBy& g, std::string_view aggregate, std::string_view field);
Json aggregate(const std::vector<const Row*>& rows, std::string_view fn, std::string_view field);
Row sumColumns(const std::vector<const Row*>& rows, std::string_view field);

// One sort key's verdict for two values, with absent values last.
int sortCompare(const Json& x, const Json& y, std::string_view dir);
// The first sort key that tells the rows apart decides.
bool rowLess(const Row& a, const Row& b, const std::vector<Sort>& keys);

}  // namespace zz::dashboard
