/*
 * Ties JSON keys to the members of the saas records by specializing jsonio::Fields, which the
 * generic JSON code picks by type. FetchResult's items are written through WorkItem's list. The
 * keys of Credentials are also the format of the stored secret, which KeyringCredentialStore
 * writes and reads back, so renaming one affects entries already saved. Keys marked FieldOmitEmpty
 * can be missing from the output, and a reader has to take that as the empty value.
 */
#pragma once
// The field lists of the connector's records: their Json form and their
// strict reading from one list each. Only this package's .cpp files include
// it.

#include "internal/jsonio/fields.h"
#include "internal/synchub/connectors/saas/saas.h"

namespace zz::jsonio {
// The stored provider is not relied on: Save and Load both overwrite it with the provider they
// were asked for.
template <>
struct Fields<synchub::connectors::saas::Credentials> {
  using T = synchub::connectors::saas::Credentials;
  static constexpr const char* name = "credentials";
  static constexpr auto list =
      std::make_tuple(Field("provider", &T::provider), Field("accessToken", &T::accessToken),
                      FieldOmitEmpty("accountId", &T::accountId), FieldOmitEmpty("accountName", &T::accountName),
                      FieldOmitEmpty("allowPost", &T::allowPost));
};
// Has the fields of Credentials with "connected" in place of the access token, so the secret can't
// reach a status.
template <>
struct Fields<synchub::connectors::saas::ProviderStatus> {
  using T = synchub::connectors::saas::ProviderStatus;
  static constexpr const char* name = "status";
  static constexpr auto list = std::make_tuple(
      Field("provider", &T::provider), Field("connected", &T::connected), FieldOmitEmpty("accountId", &T::accountId),
      FieldOmitEmpty("accountName", &T::accountName), FieldOmitEmpty("allowPost", &T::allowPost));
};
template <>
struct Fields<synchub::connectors::saas::Container> {
  using T = synchub::connectors::saas::Container;
  static constexpr const char* name = "container";
  static constexpr auto list = std::make_tuple(Field("id", &T::id), Field("name", &T::name));
};
// With each field optional, a request without options needs no keys.
template <>
struct Fields<synchub::connectors::saas::FetchOptions> {
  using T = synchub::connectors::saas::FetchOptions;
  static constexpr const char* name = "options";
  static constexpr auto list =
      std::make_tuple(FieldOmitEmpty("containerId", &T::containerId), FieldOmitEmpty("cursor", &T::cursor),
                      FieldOmitEmpty("updatedSince", &T::updatedSince), FieldOmitEmpty("etag", &T::etag),
                      FieldOmitEmpty("includeReviewRequests", &T::includeReviewRequests));
};
// "completed" is written even when false, so a reader need not interpret "status", whose words
// differ between providers.
template <>
struct Fields<synchub::connectors::saas::WorkItem> {
  using T = synchub::connectors::saas::WorkItem;
  static constexpr const char* name = "item";
  static constexpr auto list = std::make_tuple(
      Field("id", &T::id), Field("provider", &T::provider), Field("title", &T::title), FieldOmitEmpty("body", &T::body),
      FieldOmitEmpty("status", &T::status), Field("completed", &T::completed), FieldOmitEmpty("url", &T::url),
      FieldOmitEmpty("updatedAt", &T::updatedAt));
};
template <>
struct Fields<synchub::connectors::saas::FetchResult> {
  using T = synchub::connectors::saas::FetchResult;
  static constexpr const char* name = "result";
  static constexpr auto list =
      std::make_tuple(Field("items", &T::items), FieldOmitEmpty("nextCursor", &T::nextCursor),
                      FieldOmitEmpty("etag", &T::etag), FieldOmitEmpty("notModified", &T::notModified));
};
}  // namespace zz::jsonio
