/*
 * Builds a throwaway vault on disk and sends requests through the handler that withVaultImages
 * returns, checking the status, the file and the content type of the answers. The table mixes
 * servable images with paths that leave the vault, enter a protected folder or name something that
 * is no image file. The later checks reuse that handler and vault, changing the request's header
 * or method from one to the next.
 */
#include "internal/app/vault/vault_images.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temp_dir.h"

namespace zz::app {
namespace {

// An ofstream doesn't create folders, so they are made first. The temporary stream closes at the
// end of its statement, which puts the text on disk before put returns.
void put(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << s;
}

TEST(VaultImages, OnlyImagesInsideTheVaultAreServed) {
  base::testing::TempDir tmp("vault-images");
  const fs::path vault = tmp.path() / "vault";
  put(vault / "Attachments/photo one.jpg", "jpeg");
  put(vault / "Notes/pic.PNG", "png");
  put(vault / "Notes/note.md", "text");
  put(vault / ".keys/x.png", "key");
  put(vault / ".zedizedu/templates/t.png", "template");
  put(tmp.path() / "outside.png", "outside");
  // Its name passes the extension check, so the regular-file check is what has to turn it away.
  fs::create_directories(vault / "dir.png");
  // The two links differ in where they lead: link.png resolves outside the vault and gets 404,
  // while inside-link.png resolves to Notes/pic.PNG and is served.
  ASSERT_EQ(::symlink((tmp.path() / "outside.png").c_str(), (vault / "Notes/link.png").c_str()), 0);
  ASSERT_EQ(::symlink((vault / "Notes/pic.PNG").c_str(), (vault / "inside-link.png").c_str()), 0);

  struct Case {
    std::string path;
    int status;
    std::string type;  // the file served, for 200
    std::string file;
  };
  const std::vector<Case> cases = {
      {"/vault-file/Attachments/photo%20one.jpg", 200, "image/jpeg", "Attachments/photo one.jpg"},
      {"/vault-file/Notes/pic.PNG", 200, "image/png", "Notes/pic.PNG"},
      {"/vault-file/inside-link.png", 200, "image/png", "Notes/pic.PNG"},
      {"/vault-file/.zedizedu/templates/t.png", 200, "image/png", ".zedizedu/templates/t.png"},
      {"/vault-file/Notes/../Attachments/photo%20one.jpg", 200, "image/jpeg", "Attachments/photo one.jpg"},
      {"/vault-file/Notes/note.md", 404, "", ""},
      {"/vault-file/.keys/x.png", 404, "", ""},
      {"/vault-file/Notes/link.png", 404, "", ""},
      {"/vault-file/../outside.png", 404, "", ""},
      {"/vault-file/%2E%2E/outside.png", 404, "", ""},
      {"/vault-file/" + (tmp.path() / "outside.png").string(), 404, "", ""},
      {"/vault-file/dir.png", 404, "", ""},
      {"/vault-file/missing.png", 404, "", ""},
      {"/vault-file/bad%zz.png", 404, "", ""},
      {"/vault-file/nul%00.png", 404, "", ""},
      {"/vault-file/", 404, "", ""},
  };
  // The vault is asked for at each request, hence a callback. The "ui" body marks an answer that
  // came from `next`.
  auto handler = withVaultImages([&] { return vault; },
                                 [](const platform::AssetRequest&) {
                                   platform::AssetResponse r;
                                   r.text = "ui";
                                   return r;
                                 });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    platform::AssetRequest req;
    req.path = c.path;
    auto r = handler(req);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 200) {
      EXPECT_TRUE(r.file.empty());
      continue;
    }
    EXPECT_EQ(r.contentType, c.type);
    // The served path has its links resolved, so the expected one must be resolved too:
    // inside-link.png answers with Notes/pic.PNG.
    EXPECT_EQ(fs::path(r.file), fs::canonical(vault / c.file));
    EXPECT_EQ(r.headers.Get("X-Content-Type-Options"), "nosniff");
  }

  // A frame or a document never gets a vault file; an image load does.
  platform::AssetRequest req;
  req.path = "/vault-file/Notes/pic.PNG";
  req.headers.Set("Sec-Fetch-Dest", "image");
  EXPECT_EQ(handler(req).status, 200);
  for (const char* dest : {"iframe", "document", "script"}) {
    req.headers.Set("Sec-Fetch-Dest", dest);
    EXPECT_EQ(handler(req).status, 404) << dest;
  }
  req.headers = {};
  // The method is checked before the headers and the path, so POST gets 405 even for a file that
  // GET would serve.
  req.method = "POST";
  EXPECT_EQ(handler(req).status, 405);
  // No vault open; other paths go to the UI.
  EXPECT_EQ(serveVaultImage({}, platform::AssetRequest{"GET", "/vault-file/Notes/pic.PNG", {}}).status, 404);
  EXPECT_EQ(handler(platform::AssetRequest{"GET", "/index.html", {}}).Body(), "ui");
}

}  // namespace
}  // namespace zz::app
