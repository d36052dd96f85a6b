#pragma once
// The dashboard note: a Markdown note whose front matter has type
// "dashboard" and the board's settings, whose fenced `widget` blocks each
// declare one widget in YAML, and whose other non-blank lines are loose
// text. Parse fails only for a note that is not a dashboard; a bad setting,
// a bad block or a broken limit is reported inside the record, so every good
// widget still shows.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/dashboard/errors.h"

namespace zz::dashboard {

struct Filter {
  std::string Field;
  std::string Op;  // =, !=, <, <=, >, >= or contains
  Json Value;      // a scalar
};

struct Sort {
  std::string Field;
  std::string Dir;  // "desc" sorts descending; anything else ascending
};

struct GroupBy {
  std::string Field;
  std::string By;  // empty, or a date bucket: day, week, month
};

struct Transforms {
  std::vector<dashboard::Filter> Filter;
  std::optional<dashboard::GroupBy> GroupBy;
  std::string Aggregate;  // count, sum, avg, min, max, last; empty for none
  std::vector<dashboard::Sort> Sort;
  std::int64_t Limit = 0;  // 0: no limit
};

struct Source {
  std::string Kind, Query, Field;
  std::vector<std::string> Fields;
  std::string DateField, Range, Show, Metric, List, Calendar, SpreadsheetID, Sheet, URL, Path, Section, Due;
  std::vector<Json> Rows;  // mappings
  std::vector<std::string> Metrics;
  std::string Include;
  dashboard::Transforms Transforms;
};

struct Widget {
  std::string ID;
  std::string Type;
  std::string Title;
  int Span = 0;
  int Rows = 1;
  std::optional<dashboard::Source> Source;  // absent without a source or with an error
  Json Props = Json::object();              // the other keys of the block
  std::string Error;                        // why the widget cannot be shown

  // Byte offsets into the note.
  std::size_t Start = 0;      // the opening fence line
  std::size_t End = 0;        // past the closing fence line and its "\n"
  std::size_t bodyStart = 0;  // the line after the opening fence line
  std::size_t bodyEnd = 0;    // the closing fence line
  bool closed = false;

  bool Valid() const { return Error.empty(); }
};

struct Loose {
  int Line = 0;      // 1-based, front matter included
  std::string Text;  // trimmed, at most 80 bytes and "…"
  int Before = 0;    // widget blocks that end before this line
};

struct Dashboard {
  std::string Title;
  int Columns = 12;
  int RefreshSeconds = 0;
  std::string Scope;
  std::vector<std::string> AllowHosts;
  std::vector<Widget> Widgets;
  std::vector<std::string> Problems;  // of the settings, sorted
  std::vector<dashboard::Loose> Loose;

  // Applies the `dashboard` mapping of the front matter.
  void applySettings(const Json* settings);
  void applySetting(const std::string& key, const Json& value);
  void setColumns(const Json& v);
  void setRefresh(const Json& v);
  void setAllowHosts(const Json& v);

  // Refuses layout edits while the note has text outside widget blocks
  // (ErrLooseText, naming the first loose line).
  Result<> layoutLocked() const;
};

void to_json(Json& j, const Filter& f);
void to_json(Json& j, const Sort& s);
void to_json(Json& j, const GroupBy& g);
void to_json(Json& j, const Source& s);
void to_json(Json& j, const Widget& w);
void to_json(Json& j, const Loose& l);
void to_json(Json& j, const Dashboard& d);

Result<std::shared_ptr<Dashboard>> Parse(std::string_view note);

// ---- the pieces, shared with the in-place edits ----

struct FrontSplit {
  std::string_view front;  // between the opening and closing lines
  std::size_t bodyOffset = 0;
  bool found = false;
};
FrontSplit splitFront(std::string_view note);

struct FenceLine {
  char ch = 0;
  std::size_t run = 0;
  std::string_view info;  // untrimmed
  bool fence = false;
};
FenceLine parseFenceLine(std::string_view line);

struct Fence {
  std::size_t start = 0, end = 0, bodyStart = 0, bodyEnd = 0;
  bool closed = false;
  std::string_view body;
};
std::vector<Fence> findWidgetFences(std::string_view note, std::size_t bodyOffset);
std::vector<Loose> findLoose(std::string_view note, std::size_t bodyOffset, const std::vector<Fence>& fences);
Widget buildWidget(const Fence& f, std::size_t position, int columns);
Source decodeSource(const Json& source);

// The accepted hosts and the first refused entry (its trimmed, lower-cased
// text or printed value); an empty list when any entry is refused.
struct AllowHostsResult {
  std::vector<std::string> hosts;
  std::optional<std::string> refused;
};
AllowHostsResult parseAllowHosts(const Json& list);

}  // namespace zz::dashboard
