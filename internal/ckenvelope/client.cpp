#include "internal/ckenvelope/client.h"

#include "base/text.h"
#include "internal/icloud/webdav.h"

namespace zz::ckenvelope {

Result<std::vector<Record>> recordsOf(const Json& answer) {
  std::vector<Record> out;
  if (!answer.is_object()) return out;
  auto it = answer.find("records");
  if (it == answer.end() || it->is_null()) return out;
  if (!it->is_array()) return Error("records is not an array");
  out.reserve(it->size());
  for (const auto& r : *it) out.push_back(TRY(RecordFromJson(r)));
  return out;
}

Result<> RecordClient::post(const Context& ctx, const std::string& path, const std::optional<Json>& payload,
                            Json* dest) const {
  std::optional<std::string> body;
  if (payload) body = DumpJson(*payload);
  auto resp = auth_->Do(ctx, "POST", path, body);
  if (!resp) return resp.error().Wrap(prefix_);
  if (resp->status < 200 || resp->status > 299) {
    return Errorf("{} API returned HTTP {}: {}", prefix_, resp->status, icloud::bodyExcerpt(resp->body));
  }
  if (dest) {
    auto parsed = ParseJson(resp->body);
    if (!parsed) return parsed.error().Wrap("failed to decode response");
    *dest = std::move(*parsed);
  }
  return {};
}

Result<Record> RecordClient::lookupOne(const Context& ctx, const std::string& recordName) const {
  Json answer;
  TRY(post(ctx, "/records/lookup", Json{{"records", Json::array({Json{{"recordName", recordName}}})}}, &answer));
  auto records = recordsOf(answer);
  if (!records) return records.error().Wrap("failed to decode response");
  if (records->empty()) return Errorf("{}: record {} not found", prefix_, base::Quote(recordName));
  Record& r = records->front();
  if (r.ServerErrorCode.empty()) return std::move(r);
  if (r.ServerErrorCode == "AUTHENTICATION_REQUIRED") {
    return Error(ErrReauthRequired).Wrap(prefix_ + ": " + r.Reason);
  }
  return Errorf("{}: {}: {}", prefix_, r.ServerErrorCode, r.Reason);
}

Result<Record> RecordClient::modifyOne(const Context& ctx, const std::string& operationType,
                                       const Record& record) const {
  Json answer;
  TRY(post(ctx, "/records/modify",
           Json{{"operations", Json::array({Json{{"operationType", operationType}, {"record", record}}})}}, &answer));
  auto records = recordsOf(answer);
  if (!records) return records.error().Wrap("failed to decode response");
  if (records->empty()) return Errorf("{}: modify returned no records", prefix_);
  Record& r = records->front();
  if (r.ServerErrorCode.empty()) return std::move(r);
  if (r.ServerErrorCode == "AUTHENTICATION_REQUIRED") {
    return Error(ErrReauthRequired).Wrap(prefix_ + ": " + r.Reason);
  }
  if (base::EqualFold(r.ServerErrorCode, "CONFLICT")) return Error(ErrRecordChanged).Wrap(prefix_ + ": " + r.Reason);
  return Errorf("{}: {}: {}", prefix_, r.ServerErrorCode, r.Reason);
}

Result<> RecordClient::query(const Context& ctx, const std::string& recordType, const std::string& parent,
                             const std::function<void(const Record&)>& onRecord) const {
  Json q{{"recordType", recordType}};
  if (!parent.empty()) {
    q["filterBy"] = Json::array({Json{{"fieldName", "parent"},
                                      {"comparator", "EQUALS"},
                                      {"fieldValue", {{"value", Reference{parent}}, {"type", "REFERENCE"}}}}});
  }
  std::string marker;
  for (int page = 0; page < kMaxPages; ++page) {
    Json payload{{"query", q}};
    if (page > 0) payload["continuationMarker"] = marker;
    Json answer;
    TRY(post(ctx, "/records/query", payload, &answer));
    auto records = recordsOf(answer);
    if (!records) return records.error().Wrap("failed to decode response");
    for (const auto& r : *records) onRecord(r);
    marker.clear();
    if (auto m = answer.find("continuationMarker"); m != answer.end() && m->is_string()) marker = m->get<std::string>();
    if (marker.empty()) return {};
  }
  return Errorf("{}: exceeded {} pages while listing, giving up", prefix_, kMaxPages);
}

}  // namespace zz::ckenvelope
