#pragma once
// Checks shared by the dashboard edit tests.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "base/text.h"

namespace zz::dashboard::testing {

// A YAML region before and after an edit, and the keys (dotted paths) the
// edit set there.
struct yamlPair {
  std::string name, before, after;
  std::vector<std::string> changed;
};

// Debian's PyYAML reads every region as the same values after the edit as
// before, but for the keys the edit set: one run of /usr/bin/python3 for all.
inline void checkWithPyYAML(const std::vector<yamlPair>& pairs) {
  if (pairs.empty()) return;
  base::testing::TempDir dir("zz-edit-pyyaml");
  Json cases = Json::array();
  for (const yamlPair& p : pairs) {
    cases.push_back({{"name", p.name}, {"before", p.before}, {"after", p.after}, {"changed", p.changed}});
  }
  const auto file = dir / "cases.json";
  std::ofstream(file) << DumpJson(cases);
  const std::string script = R"(
import json, sys, yaml
def drop(v, path):
    keys = path.split(".")
    for k in keys[:-1]:
        if not isinstance(v, dict) or k not in v: return
        v = v[k]
    if isinstance(v, dict): v.pop(keys[-1], None)
bad = 0
for c in json.load(open(sys.argv[1])):
    a, b = yaml.safe_load(c["before"]), yaml.safe_load(c["after"])
    for p in c["changed"]:
        drop(a, p); drop(b, p)
    if a != b:
        bad += 1
        print("DIFF", c["name"], repr(c["before"]), repr(c["after"]), a, b)
print("OK" if bad == 0 else "FAILED")
)";
  std::ofstream(dir / "check.py") << script;
  const std::string cmd = "/usr/bin/python3 " + (dir / "check.py").string() + " " + file.string() + " 2>&1";
  std::string output;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) output.append(buf, n);
    pclose(p);
  }
  EXPECT_TRUE(base::HasSuffix(output, "OK\n")) << output.substr(0, 20000);
}

}  // namespace zz::dashboard::testing
