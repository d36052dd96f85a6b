// zz-window-probe: starts the program and watches its window on the X
// display, to time what a user sees of the start. It reads the screen, not
// the program, so it times the release build as it ships.
//
//   zz-window-probe [--search WORD [--then WORD]] [--idle SECONDS] [--timeout SECONDS] -- PROGRAM [ARGS...]
//
// Prints one JSON object: milliseconds from exec to the window mapped, to the
// first frame painted (the title bar's brand mark), to the file tree drawn
// (text in the tree's pane); with
// --search, from Ctrl+K to the search panel's field on screen, from exec and
// from the first key typed to the first search result on screen (its
// highlighted match), and the same for a second search (of the --then word); with
// --idle, the RSS, PSS and private memory (pages no other process shares) of
// the program and of each of its descendant processes that many seconds after
// exec. The program is ended with SIGTERM.
//
// Where it looks assumes the window's layout at 1280×800: the title bar's
// top 40 pixels, the file tree between x 250 and 470 (sidebar 240 px wide),
// the search panel's results right of the welcome tour's popover.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

double nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Rect {
  int x, y, w, h;
};

// The top-level window of process `pid`, once it is viewable.
Window findWindow(Display* d, pid_t pid) {
  Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
  if (pidAtom == None) return 0;
  Window root = DefaultRootWindow(d), parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* prop = nullptr;
    if (XGetWindowProperty(d, kids[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &prop) ==
            Success &&
        prop && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(prop)) == pid) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable && a.width >= 900) found = kids[i];
    }
    if (prop) XFree(prop);
  }
  if (kids) XFree(kids);
  return found;
}

// True when `hit` holds for a run of `run` neighbouring pixels of a row of
// `r`: a painted surface (a match's highlight below its word's baseline),
// not the anti-aliased edge of a glyph.
bool anyPixel(Display* d, Window w, Rect r, const std::function<bool(int, int, int)>& hit, int run = 1) {
  XImage* img = XGetImage(d, w, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
  if (!img) return false;
  bool out = false;
  for (int y = 0; y < r.h && !out; ++y) {
    int seen = 0;
    for (int x = 0; x < r.w && !out; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      seen = hit(static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff))
                 ? seen + 1
                 : 0;
      out = seen >= run;
    }
  }
  XDestroyImage(img);
  return out;
}

bool near(int v, int want) { return v >= want - 10 && v <= want + 10; }
bool darkText(int r, int g, int b) { return (r * 299 + g * 587 + b * 114) / 1000 < 110; }
// The brand mark in the title bar: the accent colour of the light or the dark
// theme. An unpainted window reads black, never this.
bool accent(int r, int g, int b) {
  return (near(r, 47) && near(g, 111) && near(b, 235)) || (near(r, 110) && near(g, 161) && near(b, 255));
}
// The accent, also under the welcome tour's dimming: the search field's focus ring.
bool focusRing(int r, int g, int b) {
  return accent(r, g, b) || (near(r, 36) && near(g, 85) && near(b, 180)) ||
         (near(r, 84) && near(g, 123) && near(b, 195));
}
// A search match: the selection colour over the panel's surface, light or
// dark theme, plain or under the welcome tour's dimming (a fresh home shows
// the tour over the window).
bool matchMark(int r, int g, int b) {
  for (double f : {1.0, 0.765}) {
    auto is = [&](int wr, int wg, int wb) {
      return near(r, static_cast<int>(wr * f)) && near(g, static_cast<int>(wg * f)) &&
             near(b, static_cast<int>(wb * f));
    };
    if (is(222, 232, 252) || is(53, 63, 85)) return true;
  }
  return false;
}

// Polls `ready` every 2 ms until it holds or `deadline` passes.
std::optional<double> waitFor(const std::function<bool()>& ready, double deadline) {
  while (nowMs() < deadline) {
    if (ready()) return nowMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

void key(Display* d, KeySym sym, bool ctrl = false) {
  KeyCode c = XKeysymToKeycode(d, sym), control = XKeysymToKeycode(d, XK_Control_L);
  if (ctrl) XTestFakeKeyEvent(d, control, True, 0);
  XTestFakeKeyEvent(d, c, True, 0);
  XTestFakeKeyEvent(d, c, False, 0);
  if (ctrl) XTestFakeKeyEvent(d, control, False, 0);
  XFlush(d);
}

void typeWord(Display* d, const std::string& word) {
  for (char ch : word) key(d, static_cast<KeySym>(static_cast<unsigned char>(ch)));
}

// The process's descendants (children, their children, …).
std::vector<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* e = readdir(dir)) {
      pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
      if (p <= 0) continue;
      std::ifstream f("/proc/" + std::to_string(p) + "/stat");
      std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      children.emplace(ppid, p);
    }
    closedir(dir);
  }
  std::vector<pid_t> out, todo{root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    auto [b, e] = children.equal_range(p);
    for (auto it = b; it != e; ++it) {
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

std::string memoryOf(pid_t p) {
  std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
  std::string name;
  std::getline(comm, name);
  std::ifstream roll("/proc/" + std::to_string(p) + "/smaps_rollup");
  long rss = -1, pss = -1, priv = 0;
  for (std::string line; std::getline(roll, line);) {
    if (line.rfind("Rss:", 0) == 0) rss = std::atol(line.c_str() + 4);
    if (line.rfind("Pss:", 0) == 0) pss = std::atol(line.c_str() + 4);
    if (line.rfind("Private_", 0) == 0) priv += std::atol(line.c_str() + line.find(':') + 1);
  }
  char buf[320];
  std::snprintf(buf, sizeof buf, "{\"pid\":%d,\"name\":\"%s\",\"rss_mb\":%.1f,\"pss_mb\":%.1f,\"private_mb\":%.1f}", p,
                name.c_str(), static_cast<double>(rss) / 1024, static_cast<double>(pss) / 1024,
                static_cast<double>(priv) / 1024);
  return buf;
}

// Windows come and go while the probe looks (the program's own start-up
// windows, a frame being replaced): a request about one that is gone fails,
// and the probe simply looks again.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

int usage() {
  std::fprintf(stderr,
               "usage: zz-window-probe [--search WORD [--then WORD]] [--idle SECONDS] [--timeout SECONDS] -- PROGRAM "
               "[ARGS...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string search, then;
  double idle = 0, timeoutS = 60;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") break;
    if (i + 1 >= argc) return usage();
    if (a == "--search") {
      search = argv[++i];
    } else if (a == "--then") {
      then = argv[++i];
    } else if (a == "--idle") {
      idle = std::atof(argv[++i]);
    } else if (a == "--timeout") {
      timeoutS = std::atof(argv[++i]);
    } else {
      return usage();
    }
  }
  if (i + 1 >= argc) return usage();
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "zz-window-probe: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignoreXError);

  const double exec = nowMs();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[i + 1], argv + i + 1);
    std::perror("exec");
    _exit(127);
  }
  const double deadline = exec + timeoutS * 1000;
  std::map<std::string, double> t;
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "zz-window-probe: no %s within %.0f s\n", what, timeoutS);
    // What the screen showed instead, for whoever reads the failure.
    if (const char* shot = std::getenv("ZZ_PROBE_FAILURE_SHOT")) {
      std::string cmd = std::string("import -window root '") + shot + "' 2>/dev/null";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "zz-window-probe: no screenshot taken\n");
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return 1;
  };

  Window w = 0;
  if (!waitFor([&] { return (w = findWindow(d, pid)) != 0; }, deadline)) return fail("window");
  t["mapped_ms"] = nowMs() - exec;
  const Rect titleBar{0, 0, 1280, 40}, tree{250, 90, 220, 300}, searchField{380, 100, 440, 60},
      results{560, 190, 370, 420};
  if (!waitFor([&] { return anyPixel(d, w, titleBar, accent); }, deadline)) return fail("painted frame");
  t["painted_ms"] = nowMs() - exec;
  if (!waitFor([&] { return anyPixel(d, w, tree, darkText); }, deadline)) return fail("file tree");
  t["tree_ms"] = nowMs() - exec;

  if (!search.empty()) {
    XWarpPointer(d, None, w, 0, 0, 0, 0, 640, 60);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    // A fresh home opens with the welcome tour, which keeps the focus: the
    // user skips it first (Escape), and the window's dimming goes.
    const Rect content{1000, 600, 100, 50};
    auto dimmed = [&] {
      return anyPixel(
          d, w, content, [](int r, int g, int b) { return near(r, 190) && near(g, 189) && near(b, 189); }, 50);
    };
    if (waitFor(dimmed, nowMs() + 2000)) {
      key(d, XK_Escape);
      if (!waitFor([&] { return !dimmed(); }, nowMs() + 5000)) return fail("skipped welcome tour");
    }
    const std::string second = then.empty() ? search : then;
    for (int round = 0; round < 2; ++round) {
      const std::string n = round == 0 ? "first" : "second";
      // The panel opens; the user types once its field shows.
      const double asked = nowMs();
      key(d, XK_k, true);
      if (!waitFor([&] { return anyPixel(d, w, searchField, focusRing, 40); }, deadline)) return fail("search panel");
      t[n + "_search_panel_ms"] = nowMs() - asked;
      const double typed = nowMs();
      typeWord(d, round == 0 ? search : second);
      if (!waitFor([&] { return anyPixel(d, w, results, matchMark, 12); }, deadline)) return fail("search result");
      const double shown = nowMs();
      if (round == 0) t["search_result_ms"] = shown - exec;
      t[n + "_search_key_to_result_ms"] = shown - typed;
      key(d, XK_Escape);
      if (!waitFor([&] { return !anyPixel(d, w, searchField, focusRing, 40); }, nowMs() + 10000)) {
        return fail("closed search panel");
      }
    }
  }

  std::string memory;
  if (idle > 0) {
    const double at = exec + idle * 1000;
    while (nowMs() < at) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    memory = memoryOf(pid);
    for (pid_t p : descendants(pid)) memory += "," + memoryOf(p);
  }

  std::printf("{");
  bool first = true;
  for (const auto& [k, v] : t) {
    std::printf("%s\"%s\":%.0f", first ? "" : ",", k.c_str(), v);
    first = false;
  }
  if (!memory.empty()) std::printf(",\"processes\":[%s]", memory.c_str());
  std::printf("}\n");
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  XCloseDisplay(d);
  return 0;
}
