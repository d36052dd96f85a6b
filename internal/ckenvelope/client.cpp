/*
 * Turns record operations into POSTs through the shared sign-in port and the answers back into
 * records or errors. Every request goes through post, which fails on transport errors and on any
 * status outside 200 to 299; the lookup, modify and query routines then decode the body it
 * returns. A 2xx answer can still carry a failure inside a record, so the single-record calls
 * check the server's error code before they hand the record out.
 */
#include "internal/ckenvelope/client.h"

#include "base/text.h"
#include "internal/icloud/webdav.h"

namespace zz::ckenvelope {

Result<std::string> RecordClient::post(const Context& ctx, const std::string& path,
                                       const std::optional<Json>& payload) const {
  // Stays empty without a payload, so the port is told "no body" rather than given an empty text.
  std::optional<std::string> body;
  if (payload) body = DumpJson(*payload);
  auto resp = auth_->Do(ctx, "POST", path, body);
  if (!resp) return resp.error().Wrap(prefix_);
  if (resp->status < 200 || resp->status > 299) {
    return Errorf("{} API returned HTTP {}: {}", prefix_, resp->status, icloud::bodyExcerpt(resp->body));
  }
  return std::move(resp->body);
}

Result<Record> RecordClient::lookupOne(const Context& ctx, const std::string& recordName) const {
  const std::string answer =
      TRY(post(ctx, "/records/lookup", Json{{"records", Json::array({Json{{"recordName", recordName}}})}}));
  auto records = RecordsFromAnswer(answer);
  if (!records) return records.error().Wrap("failed to decode response");
  if (records->empty()) return Errorf("{}: record {} not found", prefix_, base::Quote(recordName));
  Record& r = records->front();
  // An empty code means success. r refers into the local list, so its contents can be moved out.
  if (r.ServerErrorCode.empty()) return std::move(r);
  // Given its own sentinel so callers can tell an expired sign-in from other failures without
  // reading the message.
  if (r.ServerErrorCode == "AUTHENTICATION_REQUIRED") {
    return Error(ErrReauthRequired).Wrap(prefix_ + ": " + r.Reason);
  }
  return Errorf("{}: {}: {}", prefix_, r.ServerErrorCode, r.Reason);
}

Result<Record> RecordClient::modifyOne(const Context& ctx, const std::string& operationType,
                                       const Record& record) const {
  const std::string answer = TRY(post(
      ctx, "/records/modify", Json{{"operations", Json::array({Json{{"operationType", operationType}, {"record", record}}})}}));
  auto records = RecordsFromAnswer(answer);
  if (!records) return records.error().Wrap("failed to decode response");
  if (records->empty()) return Errorf("{}: modify returned no records", prefix_);
  Record& r = records->front();
  if (r.ServerErrorCode.empty()) return std::move(r);
  if (r.ServerErrorCode == "AUTHENTICATION_REQUIRED") {
    return Error(ErrReauthRequired).Wrap(prefix_ + ": " + r.Reason);
  }
  // Compared without regard to case, unlike the code above; it tells the caller that the record
  // has changed.
  if (base::EqualFold(r.ServerErrorCode, "CONFLICT")) return Error(ErrRecordChanged).Wrap(prefix_ + ": " + r.Reason);
  return Errorf("{}: {}: {}", prefix_, r.ServerErrorCode, r.Reason);
}

Result<> RecordClient::query(const Context& ctx, const std::string& recordType, const std::string& parent,
                             const std::function<void(Record&&)>& onRecord) const {
  Json q{{"recordType", recordType}};
  if (!parent.empty()) {
    q["filterBy"] = Json::array({Json{{"fieldName", "parent"},
                                      {"comparator", "EQUALS"},
                                      {"fieldValue", {{"value", Reference{parent}}, {"type", "REFERENCE"}}}}});
  }
  std::string marker;
  for (int page = 0; page < kMaxPages; ++page) {
    Json payload{{"query", q}};
    // The first request has no marker yet; later ones send back the one from the page before.
    if (page > 0) payload["continuationMarker"] = marker;
    // Each page is decoded as it arrives and its text let go.
    const std::string answer = TRY(post(ctx, "/records/query", payload));
    // RecordsFromAnswer writes the marker only when the answer has one. Without this reset the
    // last page would leave the old marker in place, and the loop would go on to the page limit.
    marker.clear();
    auto records = RecordsFromAnswer(answer, &marker);
    if (!records) return records.error().Wrap("failed to decode response");
    // Records are handed over before the next page is asked for, so when a later page fails,
    // onRecord has already seen the earlier ones.
    for (auto& r : *records) onRecord(std::move(r));
    if (marker.empty()) return {};
  }
  return Errorf("{}: exceeded {} pages while listing, giving up", prefix_, kMaxPages);
}

}  // namespace zz::ckenvelope
