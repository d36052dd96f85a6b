#pragma once
// The field lists of the connector's records: their Json form and their
// strict reading from one list each. Only this package's .cpp files include
// it.

#include "internal/jsonio/fields.h"
#include "internal/synchub/connectors/saas/saas.h"

namespace zz::jsonio {
template <>
struct Fields<synchub::connectors::saas::Credentials> {
  static constexpr const char* name = "credentials";
  static constexpr auto list =
      std::make_tuple(Field("provider", &synchub::connectors::saas::Credentials::provider),
                      Field("accessToken", &synchub::connectors::saas::Credentials::accessToken),
                      FieldOmitEmpty("accountId", &synchub::connectors::saas::Credentials::accountId),
                      FieldOmitEmpty("accountName", &synchub::connectors::saas::Credentials::accountName),
                      FieldOmitEmpty("allowPost", &synchub::connectors::saas::Credentials::allowPost));
};
template <>
struct Fields<synchub::connectors::saas::ProviderStatus> {
  static constexpr const char* name = "status";
  static constexpr auto list =
      std::make_tuple(Field("provider", &synchub::connectors::saas::ProviderStatus::provider),
                      Field("connected", &synchub::connectors::saas::ProviderStatus::connected),
                      FieldOmitEmpty("accountId", &synchub::connectors::saas::ProviderStatus::accountId),
                      FieldOmitEmpty("accountName", &synchub::connectors::saas::ProviderStatus::accountName),
                      FieldOmitEmpty("allowPost", &synchub::connectors::saas::ProviderStatus::allowPost));
};
template <>
struct Fields<synchub::connectors::saas::Container> {
  static constexpr const char* name = "container";
  static constexpr auto list = std::make_tuple(Field("id", &synchub::connectors::saas::Container::id),
                                               Field("name", &synchub::connectors::saas::Container::name));
};
template <>
struct Fields<synchub::connectors::saas::FetchOptions> {
  static constexpr const char* name = "options";
  static constexpr auto list = std::make_tuple(
      FieldOmitEmpty("containerId", &synchub::connectors::saas::FetchOptions::containerId),
      FieldOmitEmpty("cursor", &synchub::connectors::saas::FetchOptions::cursor),
      FieldOmitEmpty("updatedSince", &synchub::connectors::saas::FetchOptions::updatedSince),
      FieldOmitEmpty("etag", &synchub::connectors::saas::FetchOptions::etag),
      FieldOmitEmpty("includeReviewRequests", &synchub::connectors::saas::FetchOptions::includeReviewRequests));
};
template <>
struct Fields<synchub::connectors::saas::WorkItem> {
  static constexpr const char* name = "item";
  static constexpr auto list =
      std::make_tuple(Field("id", &synchub::connectors::saas::WorkItem::id),
                      Field("provider", &synchub::connectors::saas::WorkItem::provider),
                      Field("title", &synchub::connectors::saas::WorkItem::title),
                      FieldOmitEmpty("body", &synchub::connectors::saas::WorkItem::body),
                      FieldOmitEmpty("status", &synchub::connectors::saas::WorkItem::status),
                      Field("completed", &synchub::connectors::saas::WorkItem::completed),
                      FieldOmitEmpty("url", &synchub::connectors::saas::WorkItem::url),
                      FieldOmitEmpty("updatedAt", &synchub::connectors::saas::WorkItem::updatedAt));
};
template <>
struct Fields<synchub::connectors::saas::FetchResult> {
  static constexpr const char* name = "result";
  static constexpr auto list =
      std::make_tuple(Field("items", &synchub::connectors::saas::FetchResult::items),
                      FieldOmitEmpty("nextCursor", &synchub::connectors::saas::FetchResult::nextCursor),
                      FieldOmitEmpty("etag", &synchub::connectors::saas::FetchResult::etag),
                      FieldOmitEmpty("notModified", &synchub::connectors::saas::FetchResult::notModified));
};
}  // namespace zz::jsonio
