/*
 * Keeps secrets as Secret Service items found by their service and account attributes. Each
 * operation obtains the service, searches for matching items and then reads, replaces or deletes
 * them; no state is kept in the store object itself. Several items may match one pair, so writing
 * and deleting deal with the whole list and check it for locked items before changing anything.
 * Small owner types release the GLib objects on every return path, and failures are mapped to the
 * store's sentinels.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <fmt/format.h>

namespace zz::platform {

namespace {

// Items of any schema carrying these two attributes match, so entries that
// another tool (secret-tool, say) stored under the same names are found.
const SecretSchema kSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

// Takes over a reference the caller already owns and adds none. Copying is disabled because two
// owners would unref the same object twice. p may be null, or be filled in later as connect does.
template <class T>
struct GObjectRef {
  T* p = nullptr;
  GObjectRef() = default;
  explicit GObjectRef(T* x) : p(x) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (p) g_object_unref(p);
  }
};

// GLib expects the error slot to be null when a call starts, so a call that may follow a failure
// needs a fresh owner.
struct GErrorOwner {
  GError* e = nullptr;
  ~GErrorOwner() {
    if (e) g_error_free(e);
  }
};

// Owns both the list nodes and one reference to each item; item pointers taken from it are valid
// only while it lives.
struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// The table has no destroy functions and borrows the strings' characters, so service and account
// must outlive it and stay unchanged.
struct Attributes {
  GHashTable* table;
  Attributes(const std::string& service, const std::string& account)
      : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() { g_hash_table_unref(table); }
};

// A failure of the Secret Service as one of the store's sentinels; the
// service's own text follows for the log (it never holds a secret).
Error serviceError(const GError* e, const char* what) {
  // The domain is tested along with the code, since GLib error codes are unique only within their
  // domain.
  if (e && e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) {
    return Error(ErrSecretStoreLocked);
  }
  return Error::Tagged(ErrSecretStoreUnavailable,
                       fmt::format("{} ({}: {})", ErrSecretStoreUnavailable.text, what, e ? e->message : "no answer"));
}

class SecretServiceStore final : public SecretStore {
 public:
  // An empty search means not found, while matches that are all locked mean a locked store. With
  // duplicates, the first unlocked item is the one read.
  Result<std::string> Read(const std::string& service, const std::string& account) override {
    GObjectRef<SecretService> svc;
    TRY(connect(svc));
    ItemList found;
    TRY(search(svc.p, service, account, found));
    if (!found.items) return Error(ErrSecretNotFound);
    SecretItem* item = firstUnlocked(found.items);
    if (!item) return Error(ErrSecretStoreLocked);
    GErrorOwner err;
    if (!secret_item_load_secret_sync(item, nullptr, &err.e)) return serviceError(err.e, "load secret");
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return Error(ErrSecretStoreLocked);
    gsize len = 0;
    const gchar* data = secret_value_get(value, &len);
    // The explicit length preserves NUL bytes inside the secret. The copy has to be made before
    // the unref, which may free data.
    std::string out(data ? data : "", data ? len : 0);
    secret_value_unref(value);
    return out;
  }

  Result<> Write(const std::string& service, const std::string& account, const std::string& secret) override {
    GObjectRef<SecretService> svc;
    TRY(connect(svc));
    ItemList found;
    TRY(search(svc.p, service, account, found));
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    struct ValueOwner {
      SecretValue* v;
      ~ValueOwner() { secret_value_unref(v); }
    } owner{value};
    GErrorOwner err;
    if (found.items) {
      // Replace in place, wherever the entry lives; drop duplicates.
      for (GList* l = found.items; l; l = l->next) {
        // Looks at every match before the first change, so a locked duplicate cannot leave the
        // entry half replaced.
        if (secret_item_get_locked(SECRET_ITEM(l->data))) return Error(ErrSecretStoreLocked);
      }
      // The new secret is stored before anything is deleted, so a failed delete cannot lose it.
      // With three matches, the first is rewritten and the other two are removed.
      auto* first = SECRET_ITEM(found.items->data);
      if (!secret_item_set_secret_sync(first, value, nullptr, &err.e)) return serviceError(err.e, "store secret");
      for (GList* l = found.items->next; l; l = l->next) {
        GErrorOwner e2;
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &e2.e))
          return serviceError(e2.e, "delete duplicate");
      }
      return {};
    }
    GObjectRef<SecretCollection> coll(
        secret_collection_for_alias_sync(svc.p, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err.e));
    if (err.e) return serviceError(err.e, "open the default keyring");
    // An unassigned default alias gives null without setting an error, so it needs a check
    // separate from the one above.
    if (!coll.p) {
      return Error::Tagged(ErrSecretStoreUnavailable,
                           fmt::format("{} (no default keyring)", ErrSecretStoreUnavailable.text));
    }
    // A locked collection would raise an unlock prompt; refuse instead.
    if (secret_collection_get_locked(coll.p)) return Error(ErrSecretStoreLocked);
    Attributes attrs(service, account);
    std::string label = service + " " + account;
    // The replace flag makes the service overwrite an item with the same attributes, which covers
    // one that appeared after the search.
    GObjectRef<SecretItem> item(secret_item_create_sync(coll.p, &kSchema, attrs.table, label.c_str(), value,
                                                        SECRET_ITEM_CREATE_REPLACE, nullptr, &err.e));
    if (!item.p) return serviceError(err.e, "store secret");
    return {};
  }

  Result<> Delete(const std::string& service, const std::string& account) override {
    GObjectRef<SecretService> svc;
    TRY(connect(svc));
    ItemList found;
    TRY(search(svc.p, service, account, found));
    if (!found.items) return Error(ErrSecretNotFound);
    // The first pass only checks locks and the second deletes, so a locked item stops the call
    // with nothing removed.
    for (GList* l = found.items; l; l = l->next) {
      if (secret_item_get_locked(SECRET_ITEM(l->data))) return Error(ErrSecretStoreLocked);
    }
    for (GList* l = found.items; l; l = l->next) {
      GErrorOwner err;
      if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &err.e)) return serviceError(err.e, "delete secret");
    }
    return {};
  }

 private:
  static Result<> connect(GObjectRef<SecretService>& out) {
    GErrorOwner err;
    out.p = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e);
    if (!out.p) return serviceError(err.e, "connect");
    return {};
  }

  // Asks for all matches but neither for unlocking nor for loading secrets, so locked items are
  // returned as such and Read must load the secret itself. An empty list without an error is a
  // success; callers decide what it means.
  static Result<> search(SecretService* svc, const std::string& service, const std::string& account, ItemList& out) {
    Attributes attrs(service, account);
    GErrorOwner err;
    out.items = secret_service_search_sync(svc, &kSchema, attrs.table, SECRET_SEARCH_ALL, nullptr, &err.e);
    if (err.e) {
      // A bus that went away leaves the shared connection dead; the next
      // call connects afresh.
      if (err.e->domain == G_DBUS_ERROR || err.e->domain == G_IO_ERROR) secret_service_disconnect();
      return serviceError(err.e, "search");
    }
    return {};
  }

  // Returns a pointer borrowed from the list. Null covers an empty list too, so Read tests for
  // that case first.
  static SecretItem* firstUnlocked(GList* items) {
    for (GList* l = items; l; l = l->next) {
      if (!secret_item_get_locked(SECRET_ITEM(l->data))) return SECRET_ITEM(l->data);
    }
    return nullptr;
  }
};

}  // namespace

std::shared_ptr<SecretStore> NewSecretServiceStore() { return std::make_shared<SecretServiceStore>(); }

}  // namespace zz::platform
