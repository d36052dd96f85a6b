/*
 * Turns the JSON reply of an embedding service into float vectors, for one input or a batch. Both
 * entry points hand the body to a shared helper that parses it and runs a decoder on the document.
 * The decoders look for an error reported by the server before they read vectors, and the `local`
 * flag picks which of two reply layouts is expected. Malformed content is reported through
 * jsonio::Fail with the path of the offending item.
 */
#include "internal/llm/embed_reply.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "internal/jsonio/jsonio.h"

namespace zz::llm {

namespace {

using jsonio::Reader;
using jsonio::Value;

// The numbers of the vector at `where`; null is no vector.
std::vector<float> numbers(Value v, const std::string& where) {
  std::vector<float> out;
  if (v.IsNull()) return out;
  auto a = v.AsArray();
  // Fail must not return, since `a` is dereferenced right after.
  if (!a) jsonio::Fail(where, "expected a list");
  out.reserve(a->size());
  std::size_t i = 0;
  for (Value x : *a) {
    auto d = x.Number();
    if (!d) jsonio::Fail(jsonio::ItemPath(where, i), "expected a number");
    float f = static_cast<float>(*d);
    // Checked after narrowing: 1e39 is a finite double but does not fit a float.
    if (!std::isfinite(f)) jsonio::Fail(jsonio::ItemPath(where, i), "a number out of range");
    out.push_back(f);
    ++i;
  }
  return out;
}

std::vector<float> vectorAt(Reader& r, const char* key) {
  auto v = r.Member(key);
  return v ? numbers(*v, jsonio::MemberPath(r.Where(), key)) : std::vector<float>{};
}

// The server's own refusal, if the reply is one.
std::optional<Error> refusal(bool local, Reader& top) {
  // The local layout has a plain string here, and an empty one counts as no error. In the other
  // layout an `error` object alone is a refusal, even without a message.
  if (local) {
    std::string text;
    top.Str("error", text);
    if (!text.empty()) return Error("embedding model error: " + text);
    return std::nullopt;
  }
  auto err = top.Obj("error");
  if (!err) return std::nullopt;
  std::string text;
  err->Str("message", text);
  return Error("embedding provider error: " + text);
}

Result<std::vector<float>> decode(bool local, Value doc) {
  Reader top(doc, "", true);
  if (auto e = refusal(local, top)) return *e;
  if (local) return vectorAt(top, "embedding");
  std::vector<float> first;
  bool isFirst = true;
  top.Each("data", [&](Value entry, const std::string& at) {
    Reader r(entry, at, true);
    std::vector<float> v = vectorAt(r, "embedding");
    // A flag, not first.empty(), marks the first entry, so an empty first vector is not replaced
    // by a later one. Later entries are still decoded, so a bad number in them still fails.
    if (isFirst) first = std::move(v);
    isFirst = false;
  });
  return first;
}

Result<std::vector<std::vector<float>>> decodeBatch(bool local, Value doc) {
  Reader top(doc, "");
  if (auto e = refusal(local, top)) return *e;
  std::vector<std::vector<float>> out;
  if (local) {
    top.Each("embeddings", [&](Value v, const std::string& at) { out.push_back(numbers(v, at)); });
    return out;
  }
  std::vector<long long> order;
  top.Each("data", [&](Value entry, const std::string& at) {
    Reader r(entry, at);
    out.push_back(vectorAt(r, "embedding"));
    // Stays -1 if the entry gives no index, which rules out reordering below.
    long long i = -1;
    r.Int64("index", i);
    order.push_back(i);
  });
  // Entries may come in any order; each names its input.
  const auto n = static_cast<long long>(out.size());
  // With indexes 2, 0, 1 the first entry moves to slot 2. One index outside 0..n-1 keeps arrival
  // order for the whole batch. In-range indexes without duplicates fill every slot.
  if (std::all_of(order.begin(), order.end(), [&](long long i) { return i >= 0 && i < n; })) {
    std::vector<std::vector<float>> placed(out.size());
    std::vector<bool> seen(out.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
      const auto at = static_cast<std::size_t>(order[k]);
      if (seen[at]) jsonio::Fail("data", "two entries have the same index");
      seen[at] = true;
      placed[at] = std::move(out[k]);
    }
    return placed;
  }
  return out;
}

// One parser per thread keeps its buffers from reply to reply; a pass
// embeds chunk after chunk on one task.
template <class F>
auto parsed(std::string_view body, F&& decodeDoc) -> decltype(decodeDoc(std::declval<Value>())) {
  // Each decodeDoc type instantiates its own parser, so single and batch replies don't share one.
  thread_local jsonio::Parser parser;
  auto doc = parser.Parse(body);
  if (!doc) return doc.error().Wrap("failed to parse response");
  return jsonio::Decode("failed to parse response", [&] { return decodeDoc(*doc); });
}

}  // namespace

Result<std::vector<std::vector<float>>> decodeEmbeddingBatchReply(bool local, std::string_view body) {
  return parsed(body, [&](Value doc) { return decodeBatch(local, doc); });
}

Result<std::vector<float>> decodeEmbeddingReply(bool local, std::string_view body) {
  auto v = TRY(parsed(body, [&](Value doc) { return decode(local, doc); }));
  // A missing or null vector arrives here as empty. The batch form has no such check and passes
  // empty vectors on.
  if (v.empty()) return Error(local ? "embedding model returned no vector" : "embedding provider returned no vector");
  return v;
}

}  // namespace zz::llm
