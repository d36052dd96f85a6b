#pragma once
// iCalendar objects (RFC 5545) as a tree of components and properties that
// keeps what it does not understand: every property and component comes
// back out exactly as it was read (its original lines, folding included)
// unless the program changed it. Values are read and written through
// libical's value parsers; only ical.cpp sees libical.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zz::icloud::ical {

struct Param {
  std::string name;  // upper case
  std::vector<std::string> values;  // unquoted
};

struct Property {
  std::string name;  // upper case
  std::vector<Param> params;
  std::string value;  // the value as written (escapes kept)
  // The property's original lines (CRLF-terminated) where writing it from
  // its parts would not give them back; emptied by every change, so the
  // property is then written from its parts.
  std::string raw;

  // The first value of the named parameter; empty when absent.
  std::string param(std::string_view name) const;
  bool hasParam(std::string_view name) const;
  // The first of the value's comma-separated texts with the TEXT escapes
  // undone.
  std::string text() const;
};

struct Component {
  std::string name;  // upper case
  std::vector<Property> props;
  std::vector<Component> children;
  std::string beginRaw, endRaw;  // the BEGIN and END lines as read

  const Property* prop(std::string_view name) const;
  Property* prop(std::string_view name);
  // The text of the first property of that name; empty when absent.
  std::string text(std::string_view name) const;
  // Replaces the first property of that name (parameters dropped), or adds
  // it at the end.
  void set(std::string_view name, std::string value, std::vector<Param> params = {});
  // As set, with the value escaped as TEXT.
  void setText(std::string_view name, std::string_view text);
  void remove(std::string_view name);
};

// The VCALENDAR of an object's text. Fails on a line without a value, an
// unbalanced BEGIN/END, a first component that is not VCALENDAR, or
// nesting deeper than 32.
Result<Component> Parse(std::string_view text);
// The object's text with CRLF line ends, lines folded at 75 octets.
std::string Encode(const Component& c);

// TEXT escaping of RFC 5545 (backslash, ";", "," and newlines).
std::string EscapeText(std::string_view text);

// A DATE or DATE-TIME value's fields. A DATE has no time; utc is a
// DATE-TIME ending in "Z".
struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool isDate = false;
  bool utc = false;
};
// Nothing when the text is no DATE ("20240501") or DATE-TIME
// ("20240501T090000" or with "Z").
std::optional<DateTime> ParseDateTime(std::string_view text);
// A DURATION value ("PT1H", "-P1D"); nothing when unreadable.
std::optional<std::chrono::seconds> ParseDuration(std::string_view text);

}  // namespace zz::icloud::ical
