#pragma once
// Percent-encoding of URL parts, byte for byte as Go's net/url does it, so
// that paths, queries and form bodies sent to web APIs read as their servers
// expect.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::base {

// One path segment: letters, digits, "-_.~" and "$&+:=@" stay; "/", ";", ",",
// "?", space (as %20) and every other byte are escaped.
std::string PathEscape(std::string_view s);
// The bytes a URL path stands for: every "%XY" decoded ("+" stays "+").
// Nothing when an escape is not two hexadecimal digits.
std::optional<std::string> PathUnescape(std::string_view s);
// A query key or value: only letters, digits and "-_.~" stay; space is "+".
std::string QueryEscape(std::string_view s);

// A whole path as a URL writes it: as PathEscape, but "/", ";" and ","
// stay.
std::string EscapeURLPath(std::string_view path);
// A fragment: every reserved character and "!()*" stay.
std::string EscapeURLFragment(std::string_view fragment);
// A host with its port: sub-delimiters, ":", brackets and "<>\"" stay; "%",
// "/", "?", "@", space and non-ASCII bytes are escaped.
std::string EscapeURLHost(std::string_view host);
// A user name or a password: "@", "/", "?" and ":" are escaped besides what
// a path escapes.
std::string EscapeURLUserinfo(std::string_view part);
// Whether text already in URL form may be written as it stands: only path
// (or fragment) characters, sub-delimiters, ":", "@", brackets and "%".
bool ValidEncodedURLPath(std::string_view s);
bool ValidEncodedURLFragment(std::string_view s);

// Form values: each key with its values in order. The map keeps the keys
// sorted, which is the order they are encoded in.
using FormValues = std::map<std::string, std::vector<std::string>>;
// "k=v&k2=v2" with keys in ascending byte order and each part QueryEscape'd.
std::string EncodeForm(const FormValues& values);

}  // namespace zz::base
