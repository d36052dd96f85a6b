/*
 * Runs a code snippet in a named language and returns what it prints. RunCode resolves the
 * language, looks up its tool, asks confirm_ for approval, then writes the source to a folder of
 * its own and starts the tool through processes_. C, C++, Rust and Java are compiled first, and
 * compiler and program share one time limit. Tool lookup and the child's environment use the same
 * PATH, which runCodePATH works out once per CodeRunner. Compiler errors come back as normal text
 * results, while setup problems come back as an Error.
 */
#include "internal/runcode/run_code.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "base/userdirs.h"
#include "internal/applog/applog.h"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace zz::runcode {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSupported =
    "python, go, bash, sh, javascript, node, typescript, rust, c, cpp, java, ruby, php, perl, r";
// These two texts spell out the limits, so they have to change together with kOutputCap and
// timeLimit.
constexpr const char* kTruncatedLine = "\n\n\xE2\x9A\xA0 Output truncated (256 KiB limit)";
constexpr const char* kTimedOutLine = "\n\n\xE2\x9A\xA0 Execution timed out (30s limit)";

// Accepts a regular file with at least one execute bit. stat follows symbolic links, so a linked
// tool counts, while a folder of the same name does not.
bool isExecutableFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Removes a run's private folder on every way out.
struct PrivateDir {
  fs::path path;
  ~PrivateDir() {
    std::error_code ec;
    // path stays empty until mkdtemp succeeds, so an earlier return removes nothing. The
    // error_code overload is used because an exception leaving a destructor would end the program.
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

const std::map<std::string, languageInfo>& runCodeLanguages() {
  // An entry holds the command, the source extension, the arguments put before the source file,
  // and the aliases. Keys and aliases must be lower case, as resolveLanguage lowers the name
  // before comparing.
  static const std::map<std::string, languageInfo> table = {
      {"python", {"python3", ".py", {}, {"py"}}},
      {"go", {"go", ".go", {"run"}, {}}},
      {"bash", {"bash", ".sh", {}, {"sh"}}},
      {"sh", {"sh", ".sh", {}, {"bash"}}},
      {"javascript", {"node", ".js", {}, {"js", "node"}}},
      {"node", {"node", ".js", {}, {"js", "javascript"}}},
      {"typescript", {"npx", ".ts", {"tsx"}, {"ts"}}},
      {"rust", {"rustc", ".rs", {}, {"rs"}}},
      {"c", {"gcc", ".c", {}, {}}},
      {"cpp", {"g++", ".cpp", {}, {"c++", "cxx"}}},
      {"java", {"java", ".java", {}, {}}},
      {"ruby", {"ruby", ".rb", {}, {"rb"}}},
      {"php", {"php", ".php", {}, {}}},
      {"perl", {"perl", ".pl", {}, {"pl"}}},
      {"r", {"Rscript", ".R", {}, {"r"}}},
  };
  return table;
}

std::optional<std::string> resolveLanguage(const std::string& name) {
  std::string n = base::ToLower(name);
  const auto& t = runCodeLanguages();
  // Keys win over aliases, so "sh" stays "sh" though bash lists it too. Among aliases the first
  // entry in key order wins: "js" belongs to javascript and node and gives "javascript".
  if (t.count(n)) return n;
  for (const auto& [canon, info] : t) {
    for (const auto& a : info.Aliases) {
      if (a == n) return canon;
    }
  }
  return std::nullopt;
}

// Joins the lists in order and keeps the first place of a repeated folder: "/a:b" and "/a:/c" give
// "/a:/c". An empty list adds nothing.
std::string mergePATH(const std::vector<std::string>& lists) {
  std::vector<std::string> seen;
  for (const auto& list : lists) {
    std::string_view rest = list;
    while (true) {
      auto c = rest.find(':');
      std::string dir(rest.substr(0, c));
      // Only absolute folders: a relative entry would run whatever sits in
      // the current folder under a tool's name.
      if (!dir.empty() && dir[0] == '/' && std::find(seen.begin(), seen.end(), dir) == seen.end()) {
        seen.push_back(dir);
      }
      if (c == std::string_view::npos) break;
      rest.remove_prefix(c + 1);
    }
  }
  std::string out;
  for (const auto& d : seen) {
    if (!out.empty()) out += ":";
    out += d;
  }
  return out;
}

// Cuts out the text between the two markers, so whatever a shell's startup files print around it
// is ignored. A missing marker gives an empty string.
std::string extractMarkedPATH(const std::string& text) {
  constexpr std::string_view start = "__ZARIVA_PATH_START__", end = "__ZARIVA_PATH_END__";
  auto s = text.find(start);
  if (s == std::string::npos) return {};
  auto e = text.find(end, s + start.size());
  if (e == std::string::npos) return {};
  return text.substr(s + start.size(), e - s - start.size());
}

std::vector<std::string> wellKnownToolDirs() {
  std::vector<std::string> dirs = {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/local/go/bin"};
  if (auto home = base::HomeDir()) {
    dirs.push_back((*home / ".cargo" / "bin").string());
    dirs.push_back((*home / "go" / "bin").string());
    dirs.push_back((*home / ".local" / "bin").string());
  }
  return dirs;
}

CodeRunner::CodeRunner(ConfirmFunc confirm, std::shared_ptr<platform::ProcessRunner> processes)
    : confirm_(std::move(confirm)), processes_(std::move(processes)) {}

void CodeRunner::setPATHForTest(std::string path) {
  // Using up the once flag keeps runCodePATH from later replacing the path set here.
  std::call_once(pathOnce_, [] {});
  path_ = std::move(path);
}

const std::string& CodeRunner::runCodePATH() {
  // Worked out on first use and then kept, so a later change of PATH is not seen. The process's
  // own folders come first, then the login shell's, then the well-known ones.
  std::call_once(pathOnce_, [this] {
    const char* own = std::getenv("PATH");
    std::string login;
    const char* shellEnv = std::getenv("SHELL");
    std::string shell = (shellEnv && *shellEnv) ? shellEnv : "/bin/zsh";
    if (fs::exists(shell)) {
      platform::ProcessSpec spec;
      spec.program = shell;
      // An interactive login shell reads the user's startup files, where tools often add their
      // folders. The braces keep the name PATH apart from the underscores of the end marker.
      spec.args = {"-ilc", "printf '%s' \"__ZARIVA_PATH_START__${PATH}__ZARIVA_PATH_END__\""};
      std::vector<std::string> env;
      for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
      env.emplace_back("DISABLE_AUTO_UPDATE=true");
      spec.env = env;
      spec.outputCap = 1 << 16;
      auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::seconds(4));
      // If the shell fails, login stays empty and mergePATH skips it.
      if (auto r = processes_->Run(ctx, spec)) login = extractMarkedPATH(r->output);
      cancel();
    }
    std::string known;
    for (const auto& d : wellKnownToolDirs()) known += (known.empty() ? "" : ":") + d;
    path_ = mergePATH({own ? own : "", login, known});
  });
  return path_;
}

Result<std::string> CodeRunner::lookToolPath(const std::string& tool) {
  std::string_view rest = runCodePATH();
  while (!rest.empty()) {
    auto c = rest.find(':');
    std::string cand = std::string(rest.substr(0, c)) + "/" + tool;
    // The first folder with a match wins, so the order mergePATH set decides between two installs
    // of a tool.
    if (isExecutableFile(cand)) return cand;
    if (c == std::string_view::npos) break;
    rest.remove_prefix(c + 1);
  }
  return Errorf("{} not found in PATH", Quote(tool));
}

std::vector<std::string> CodeRunner::childEnvironment() {
  // A run sees no private variable and only the runner's PATH.
  std::vector<std::string> env = platform::publicEnvironment();
  // The inherited PATH goes before the new one is added, so the child has a single entry and
  // searches the same folders as lookToolPath.
  std::erase_if(env, [](const std::string& kv) { return kv.starts_with("PATH="); });
  env.push_back("PATH=" + runCodePATH());
  return env;
}

CodeRunner::Collected CodeRunner::run(const Context& ctx, const std::string& program,
                                      const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.env = childEnvironment();
  spec.outputCap = kOutputCap;
  Collected c;
  auto r = processes_->Run(ctx, spec);
  if (!r) {
    c.startFailed = true;
    c.startError = r.error();
    return c;
  }
  c.output = r->output;
  if (r->truncated) c.output += kTruncatedLine;
  c.killed = r->killed;
  // A process that ran but was killed or gave a nonzero exit code counts as failed; one that did
  // not start is marked by startFailed instead and has no output.
  c.failed = r->killed || r->exitCode != 0;
  return c;
}

Result<std::string> CodeRunner::RunCode(const Context& window, const std::string& language, const std::string& code) {
  auto canon = resolveLanguage(language);
  if (!canon) {
    return Errorf("code execution is not supported for language {}.\n\nSupported languages: {}", Quote(language),
                  kSupported);
  }
  const auto& info = runCodeLanguages().at(*canon);
  // Looked up before the confirmation, so nobody is asked to approve a run whose tool is missing.
  auto tool = lookToolPath(info.Command);
  if (!tool) {
    if (info.Command == "npx") {
      return Error(
          "typescript execution requires tsx.\n\nInstall it with: npm install -g tsx\n\nOr use Node.js directly "
          "with JavaScript (.js) code blocks");
    }
    return Errorf("could not find required tool {}.\n\nTo run {} code, install {} first", Quote(info.Command), *canon,
                  info.Command);
  }
  std::string payload;
  try {
    payload = DumpJson(Json{{"language", *canon}, {"code", code}});
  } catch (const std::exception& e) {
    return Errorf("failed to prepare run-code confirmation payload: {}", e.what());
  }
  // The source has not been written to disk yet, so an error or a refusal needs no cleanup.
  bool approved = TRY(confirm_(window, "RunCode", payload));
  if (!approved) return Error("code execution was not approved");

  // A private folder of this run holds the source and what it compiles to,
  // so no other local user can swap the program between compile and run.
  PrivateDir dir;
  {
    auto cache = base::AppCacheDir();
    if (!cache) return cache.error().Wrap("failed to create temp file");
    fs::path runs = *cache / "run";
    if (auto ok = base::EnsurePrivateDir(runs); !ok) return ok.error().Wrap("failed to create temp file");
    // mkdtemp replaces the X's in place, so it needs a writable string, and it creates the folder
    // with mode 0700. Setting dir.path afterwards hands the folder to PrivateDir for removal.
    std::string tmpl = (runs / "zariva-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return Errorf("failed to create temp file: {}", std::strerror(errno));
    dir.path = tmpl;
  }
  fs::path src = dir.path / ("zariva-code" + info.Extension);
  {
    std::ofstream out(src, std::ios::binary);
    // For Java this file stays empty; the source goes to Main.java below.
    if (*canon != "java") out << code;
    // Closing flushes the buffer, so the check after it also catches a write that fails late, for
    // example on a full disk.
    out.close();
    if (!out) return Errorf("failed to write code to temp file: {}", std::strerror(errno));
    fs::permissions(src, fs::perms::owner_read | fs::perms::owner_write);
  }

  // Compiler and program both run under this ctx, so time spent compiling is taken from the run.
  auto [ctx, cancel] = Context::WithTimeout(window, timeLimit);
  auto finish = [&](Collected c) -> Result<std::string> {
    if (c.startFailed) {
      return c.startError.Wrap(fmt::format("could not start {}", info.Command));
    }
    std::string out = c.output;
    if (c.killed) {
      auto e = ctx.Err();
      // The timeout line is added only when the deadline ended the run and window is not done
      // itself.
      if (e && e->Is(ErrDeadlineExceeded) && !window.Done()) out += kTimedOutLine;
    }
    return out;
  };
  // Gives the text to show when compiling fails, or nothing on success. RunCode returns that text
  // as a normal result, not as an Error.
  auto compile = [&](const std::string& prog, const std::vector<std::string>& args) -> std::optional<std::string> {
    auto c = run(ctx, prog, args);
    if (c.startFailed) return "Compilation error:\n" + c.startError.Message();
    if (c.failed) return "Compilation error:\n" + c.output;
    return std::nullopt;
  };

  if (*canon == "c" || *canon == "cpp" || *canon == "rust") {
    fs::path out = src;
    // += extends the file name instead of adding a path level, giving for example
    // zariva-code.rs.out.
    out += ".out";
    std::vector<std::string> args;
    if (*canon == "c") args = {"-x", "c", src.string(), "-o", out.string()};
    else args = {src.string(), "-o", out.string()};
    if (auto err = compile(*tool, args)) return *err;
    std::error_code ec;
    fs::permissions(out, fs::perms::owner_all, ec);
    if (ec)
      applog::Warn("RunCode: couldn't restrict compiled output permissions", "path", out.string(), "err", ec.message());
    return finish(run(ctx, out.string(), {}));
  }
  if (*canon == "java") {
    fs::path classes = dir.path / "zariva-code";
    std::error_code ec;
    fs::create_directories(classes, ec);
    if (ec) return Errorf("failed to create temp directory for Java compilation: {}", ec.message());
    fs::permissions(classes, fs::perms::owner_all, ec);
    if (ec) return Errorf("failed to secure temp directory for Java compilation: {}", ec.message());
    std::string body = code;
    if (body.find("public class") == std::string::npos && body.find("class ") == std::string::npos) {
      // A snippet without a class becomes the body of main, so a lone System.out.println(1); can
      // run.
      body = "public class Main {\n    public static void main(String[] args) {\n" + code + "\n    }\n}";
    }
    // javac wants a public class in a file of the same name, and the run below starts Main.
    // Without -d it puts the class files beside the source, which is why -cp names this folder.
    fs::path mainJava = classes / "Main.java";
    {
      std::ofstream out(mainJava, std::ios::binary);
      out << body;
      out.close();
      if (!out) return Errorf("failed to write Java source file: {}", std::strerror(errno));
      fs::permissions(mainJava, fs::perms::owner_read | fs::perms::owner_write, ec);
    }
    auto javac = lookToolPath("javac");
    if (!javac) return Error("java compiler (javac) not found.\n\nInstall JDK to run Java code");
    if (auto err = compile(*javac, {mainJava.string()})) return *err;
    return finish(run(ctx, *tool, {"-cp", classes.string(), "Main"}));
  }
  // The source path follows the fixed arguments, as in "go run" or "npx tsx" and then the file.
  // Languages without fixed arguments get the path alone.
  std::vector<std::string> args = info.Args;
  args.push_back(src.string());
  return finish(run(ctx, *tool, args));
}

}  // namespace zz::runcode
