#pragma once
// Decoding the connectors' JSON replies with the strict reader: member
// names match exactly, a member of the wrong type fails the whole reply.
// Only .cpp files include this header.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/jsonio/jsonio.h"

namespace zz::synchub::connectors {

// Parses text and hands its root to decode, which reads it inside
// jsonio::Decode. Fails with the parser's words when the text is not JSON,
// or with the fault's text (it names the member).
Result<> DecodeJSON(std::string_view text, const std::function<void(const jsonio::Value&)>& decode);

// The elements of the list member `key` (absent or null: none); any other
// value is a fault.
std::vector<jsonio::Value> ListMember(jsonio::Reader& r, std::string_view key);

// The member `key` as a reader of the record `what`, or nothing when absent
// or null.
std::optional<jsonio::Reader> ObjectMember(jsonio::Reader& r, std::string_view key, const char* what);

}  // namespace zz::synchub::connectors
