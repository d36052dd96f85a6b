/*
 * Helpers for tests that run outside programs on documents: Python and Node scripts, LibreOffice
 * conversion and PDF text extraction. Each one fills in a process spec and hands it to run, which
 * blocks until the program ends or its time limit passes, and turns the outcome into a result or
 * an error.
 */
#include "internal/interchange/ooxml/testing/peers.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "base/context.h"
#include "platform/process.h"

#ifndef ZZ_OOXML_PRODUCERS
#error "ZZ_OOXML_PRODUCERS must name the producers' folder"
#endif

namespace zz::interchange::ooxml::testing {

namespace fs = std::filesystem;

void WriteFile(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Binary mode keeps the bytes as they are; a file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {

Result<std::string> run(platform::ProcessSpec spec, std::chrono::seconds timeout) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), timeout);
  auto res = platform::NewProcessRunner()->Run(ctx, spec);
  cancel();
  if (!res) return res.error();
  // Tested before the exit code, so that a timeout is reported as one. Both errors carry the
  // program's output.
  if (res->killed) return Errorf("{} timed out: {}", spec.program, res->output);
  if (res->exitCode != 0) return Errorf("{} exited {}: {}", spec.program, res->exitCode, res->output);
  return res->output;
}

}  // namespace

Result<std::string> RunPython(const std::string& script, const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.program = "/usr/bin/python3";
  spec.args = {"-c", script};
  // What follows the script on the command line reaches it as sys.argv from index 1.
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  return run(spec, std::chrono::seconds(300));
}

Result<std::string> RunProducer(const std::string& script, const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.program = "node";
  spec.args = {"-e", script};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // Drops an inherited NODE_PATH (the name with its equals sign is 10 characters), so the entry
    // added below is the only one.
    if (std::string_view(*e).substr(0, 10) != "NODE_PATH=") env.emplace_back(*e);
  }
  env.push_back(std::string("NODE_PATH=") + ZZ_OOXML_PRODUCERS + "/node_modules");
  spec.env = env;
  return run(spec, std::chrono::seconds(300));
}

Result<> ConvertWithLibreOffice(const std::vector<fs::path>& files, const std::string& to, const fs::path& outDir) {
  // A profile of its own keeps this run apart from a LibreOffice already open under the user's
  // profile. It has to exist until run returns.
  ScratchDir profile("zz-ooxml-lo-profile");
  platform::ProcessSpec spec;
  spec.program = "soffice";
  spec.args = {
      "--headless", "--norestore",  "-env:UserInstallation=file://" + profile.path().string(), "--convert-to", to,
      "--outdir",   outDir.string()};
  for (const auto& f : files) spec.args.push_back(f.string());
  auto out = run(spec, std::chrono::seconds(600));
  if (!out) return out.error();
  return {};
}

Result<std::string> PdfText(const fs::path& pdf) {
  platform::ProcessSpec spec;
  spec.program = "pdftotext";
  // The dash sends the text to standard output instead of a file beside the PDF.
  spec.args = {pdf.string(), "-"};
  return run(spec, std::chrono::seconds(120));
}

}  // namespace zz::interchange::ooxml::testing
