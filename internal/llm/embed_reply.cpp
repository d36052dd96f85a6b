#include "internal/llm/embed_reply.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace zz::llm {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// A member of the wrong type: the reply is not understood at all.
Error shape(std::string_view problem) { return Error(std::string(problem)).Wrap("failed to parse response"); }

// A null member counts as absent.
const char* member(element o, const char* key, element& out) {
  if (o.type() != element_type::OBJECT) return nullptr;
  auto v = o[key];
  if (v.error() || v.value_unsafe().is_null()) return nullptr;
  out = v.value_unsafe();
  return key;
}

Result<std::vector<float>> numbers(element v) {
  std::vector<float> out;
  if (v.is_null()) return out;
  if (v.type() != element_type::ARRAY) return shape("embedding is not a list");
  simdjson::dom::array a = v.get_array().value_unsafe();
  out.reserve(a.size());
  for (element x : a) {
    double d = 0;
    if (x.get_double().get(d)) return shape("embedding holds a value that is not a number");
    float f = static_cast<float>(d);
    if (!std::isfinite(f)) return shape("embedding holds a number out of range");
    out.push_back(f);
  }
  return out;
}

Result<std::vector<float>> decode(bool local, element doc) {
  if (doc.type() != element_type::OBJECT && !doc.is_null()) return shape("reply is not a JSON object");
  element err, emb, data;
  if (local) {
    if (member(doc, "error", err)) {
      std::string_view text;
      if (err.get_string().get(text)) return shape("error is not a text");
      if (!text.empty()) return Error("embedding model error: " + std::string(text));
    }
    std::vector<float> v;
    if (member(doc, "embedding", emb)) v = TRY(numbers(emb));
    return v;
  }
  if (member(doc, "error", err)) {
    if (err.type() != element_type::OBJECT) return shape("error is not an object");
    element msg;
    std::string_view text;
    if (member(err, "message", msg) && msg.get_string().get(text)) return shape("error message is not a text");
    return Error("embedding provider error: " + std::string(text));
  }
  std::vector<float> first;
  if (member(doc, "data", data)) {
    if (data.type() != element_type::ARRAY) return shape("data is not a list");
    bool isFirst = true;
    simdjson::dom::array entries = data.get_array().value_unsafe();
    for (element entry : entries) {
      if (!entry.is_null() && entry.type() != element_type::OBJECT) return shape("a data entry is not an object");
      std::vector<float> v;
      if (member(entry, "embedding", emb)) v = TRY(numbers(emb));
      if (isFirst) first = std::move(v);
      isFirst = false;
    }
  }
  return first;
}

Result<std::vector<std::vector<float>>> decodeBatch(bool local, element doc) {
  if (doc.type() != element_type::OBJECT) return shape("reply is not a JSON object");
  element err, list;
  std::vector<std::vector<float>> out;
  if (local) {
    if (member(doc, "error", err)) {
      std::string_view text;
      if (err.get_string().get(text)) return shape("error is not a text");
      if (!text.empty()) return Error("embedding model error: " + std::string(text));
    }
    if (!member(doc, "embeddings", list)) return out;
    if (list.type() != element_type::ARRAY) return shape("embeddings is not a list");
    simdjson::dom::array vectors = list.get_array().value_unsafe();
    for (element v : vectors) out.push_back(TRY(numbers(v)));
    return out;
  }
  if (member(doc, "error", err)) {
    if (err.type() != element_type::OBJECT) return shape("error is not an object");
    element msg;
    std::string_view text;
    if (member(err, "message", msg) && msg.get_string().get(text)) return shape("error message is not a text");
    return Error("embedding provider error: " + std::string(text));
  }
  if (!member(doc, "data", list)) return out;
  if (list.type() != element_type::ARRAY) return shape("data is not a list");
  std::vector<std::int64_t> order;
  simdjson::dom::array entries = list.get_array().value_unsafe();
  for (element entry : entries) {
    if (entry.type() != element_type::OBJECT) return shape("a data entry is not an object");
    element emb, index;
    out.push_back(member(entry, "embedding", emb) ? TRY(numbers(emb)) : std::vector<float>{});
    std::int64_t i = -1;
    if (member(entry, "index", index) && index.get_int64().get(i)) return shape("index is not an integer");
    order.push_back(i);
  }
  // Entries may come in any order; each names its input.
  const auto n = static_cast<std::int64_t>(out.size());
  if (std::all_of(order.begin(), order.end(), [&](std::int64_t i) { return i >= 0 && i < n; })) {
    std::vector<std::vector<float>> placed(out.size());
    std::vector<bool> seen(out.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
      const auto at = static_cast<std::size_t>(order[k]);
      if (seen[at]) return shape("two data entries have the same index");
      seen[at] = true;
      placed[at] = std::move(out[k]);
    }
    return placed;
  }
  return out;
}

}  // namespace

Result<std::vector<std::vector<float>>> decodeEmbeddingBatchReply(bool local, std::string_view body) {
  thread_local simdjson::dom::parser parser;
  element doc;
  if (auto code = parser.parse(body.data(), body.size()).get(doc)) {
    return Error(simdjson::error_message(code)).Wrap("failed to parse response");
  }
  return decodeBatch(local, doc);
}

Result<std::vector<float>> decodeEmbeddingReply(bool local, std::string_view body) {
  // One parser per thread keeps its buffers from reply to reply; a pass
  // embeds chunk after chunk on one task.
  thread_local simdjson::dom::parser parser;
  element doc;
  if (auto code = parser.parse(body.data(), body.size()).get(doc)) {
    return Error(simdjson::error_message(code)).Wrap("failed to parse response");
  }
  auto v = TRY(decode(local, doc));
  if (v.empty()) return Error(local ? "embedding model returned no vector" : "embedding provider returned no vector");
  return v;
}

}  // namespace zz::llm
