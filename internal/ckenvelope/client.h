#pragma once
// What the documents and the folders services share: the one-operation port
// to CloudKit (the sign-in's Do), and the request routine, the single-record
// lookup and modify and the paged query over it. The two differ only in the
// prefix of their messages ("icloud docs", "icloud drive").

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/ckenvelope/record.h"
#include "platform/http_client.h"

namespace zz::ckenvelope {

// Sends method to path below the private database with the user's tokens;
// any HTTP status is an answer.
class CloudKitDoer {
 public:
  virtual ~CloudKitDoer() = default;
  virtual Result<platform::HttpResponse> Do(const Context& ctx, const std::string& method, const std::string& path,
                                            const std::optional<std::string>& body) = 0;
};

// A listing sends at most this many queries.
inline constexpr int kMaxPages = 200;

class RecordClient {
 public:
  RecordClient(std::shared_ptr<CloudKitDoer> auth, std::string prefix)
      : auth_(std::move(auth)), prefix_(std::move(prefix)) {}

  // POSTs payload (none: no body) to path; the body of a 2xx answer.
  // "<prefix>: %w" around Do's error, "<prefix> API returned HTTP %d: %s"
  // with at most 512 printable bytes of the body.
  Result<std::string> post(const Context& ctx, const std::string& path, const std::optional<Json>& payload) const;
  // The first record of a lookup of recordName: "<prefix>: record %q not
  // found", "<prefix>: %s: %w" around ErrReauthRequired, "<prefix>: %s: %s"
  // for any other code.
  Result<Record> lookupOne(const Context& ctx, const std::string& recordName) const;
  // The first record of a modify of one operation: as lookupOne, and a
  // CONFLICT (any case) is "<prefix>: %s: %w" around ErrRecordChanged.
  Result<Record> modifyOne(const Context& ctx, const std::string& operationType, const Record& record) const;
  // Every record of recordType (the children of parent when it is not
  // empty), page by page, each handed to onRecord as it is decoded; fails
  // with "<prefix>: exceeded 200 pages while listing, giving up" when the
  // 200th answer still has a marker.
  Result<> query(const Context& ctx, const std::string& recordType, const std::string& parent,
                 const std::function<void(Record&&)>& onRecord) const;

 private:
  std::shared_ptr<CloudKitDoer> auth_;
  std::string prefix_;
};

}  // namespace zz::ckenvelope
