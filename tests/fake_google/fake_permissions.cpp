// The fake's routes that change an existing Drive permission. Listing,
// creating and deleting permissions sit with the other file routes.

#include "tests/fake_google/fake_impl.h"

namespace zz::fake_google {

void Impl::addPermissionRoutes() {
  add("PATCH", "/drive/v3/files/{}/permissions/{}", [this](Call& c) {
    Json* f = findBy(arrayAt(state, "files"), "id", c.args[0]);
    if (!f) return c.Fail(404, "File not found: " + c.args[0] + ".", "notFound");
    Json* p = findBy(arrayAt(*f, "permissions"), "id", c.args[1]);
    if (!p) return c.Fail(404, "Permission not found: " + c.args[1] + ".", "notFound");
    if (!c.body || !c.body->is_object()) return c.Fail(400, "A permission resource is required.", "required");
    // Only the role changes; the holder of a grant is fixed.
    if (auto role = c.body->find("role"); role != c.body->end() && role->is_string()) (*p)["role"] = *role;
    Json shown = *p;
    touchFile(*this, *f);
    c.Reply(200, shown);
  });
}

}  // namespace zz::fake_google
