// A stand-in for whisper.cpp's whisper-server in tests: the same ten
// arguments, status 200 at the request path once ready, and a JSON
// transcript at the inference path that tells what it received.
//
// STUB_WHISPER_MODE picks a misbehaviour: "exit" (writes four log lines and
// exits at once), "unhealthy" (answers 503 at the request path), "silent"
// (listens nowhere), "biglog" (writes a 20,000-byte log, then exits).

#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/parent_watch.h"

int main(int argc, char** argv) {
  const char* expect[] = {"--host",           "127.0.0.1",
                          "--port",           nullptr,
                          "--model",          nullptr,
                          "--request-path",   nullptr,
                          "--inference-path", "/v1/audio/transcriptions"};
  if (argc != 11) {
    std::fprintf(stderr, "stub whisper-server: want 10 arguments, got %d\n", argc - 1);
    return 2;
  }
  for (int i = 0; i < 10; ++i) {
    if (expect[i] && std::strcmp(argv[i + 1], expect[i]) != 0) {
      std::fprintf(stderr, "stub whisper-server: argument %d is %s, want %s\n", i + 1, argv[i + 1], expect[i]);
      return 2;
    }
  }
  // A server whose host went (killed, or never stopping it) ends with it.
  zz::testing::StopWithParent(SIGTERM);
  const int port = std::atoi(argv[4]);
  const std::string model = argv[6];
  const std::string requestPath = argv[8];
  if (requestPath.size() < 2 || requestPath[0] != '/') return 2;
  const char* m = std::getenv("STUB_WHISPER_MODE");
  const std::string mode = m ? m : "";
  std::printf("whisper_init_from_file: loading model from '%s'\n", model.c_str());
  std::fflush(stdout);

  if (mode == "exit") {
    std::fprintf(stderr, "line one\nline two\n\n   line three   \nerror: failed to load the model\n");
    return 3;
  }
  if (mode == "biglog") {
    std::string filler(99, 'f');
    for (int i = 0; i < 199; ++i) std::fprintf(stderr, "%s\n", filler.c_str());  // 19,900 bytes with the others
    std::fprintf(stderr, "%s\n", std::string(300, 'L').c_str());
    return 3;
  }
  if (mode == "silent") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  httplib::Server srv;
  srv.Get(requestPath + "/", [&](const httplib::Request&, httplib::Response& res) {
    if (mode == "unhealthy") {
      res.status = 503;
      res.set_content("loading", "text/plain");
      return;
    }
    res.set_content("ok", "text/plain");
  });
  srv.Post(requestPath + "/v1/audio/transcriptions", [&](const httplib::Request& req, httplib::Response& res) {
    std::string summary = "no file";
    if (req.has_file("file")) {
      auto file = req.get_file_value("file");
      auto modelField = req.has_file("model") ? req.get_file_value("model").content : std::string("none");
      auto auth = req.has_header("Authorization") ? req.get_header_value("Authorization") : std::string("none");
      bool wav = file.content.rfind("RIFF", 0) == 0 && file.content.compare(8, 4, "WAVE") == 0;
      summary = "model=" + modelField + " file=" + file.filename + " type=" + file.content_type + " auth=" + auth +
                " wav=" + (wav ? "yes" : "no");
    }
    std::string escaped;
    for (char c : summary) {
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    res.set_content("{\"text\":\"" + escaped + "\"}", "application/json");
  });
  std::fprintf(stderr, "whisper server listening at http://127.0.0.1:%d%s\n", port, requestPath.c_str());
  std::fflush(stderr);
  if (!srv.listen("127.0.0.1", port)) {
    std::fprintf(stderr, "stub whisper-server: cannot listen on port %d\n", port);
    return 4;
  }
  return 0;
}
