#pragma once
// Runs a peer program (a Python script under /usr/bin/python3, or a Node
// script) that times its own work and prints "seconds=<value>" as its last
// line, so a benchmark can print the peer's figure beside ours from the same
// run.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zz::bench {

// A fresh temporary folder for one benchmark's files, removed at exit.
std::filesystem::path PeerDir(const std::string& name);

// Writes `script` into dir, runs it with args, and returns the seconds it
// reported; aborts the benchmark program when the peer fails.
double RunPythonPeer(const std::filesystem::path& dir, const std::string& script, const std::vector<std::string>& args);

// The wall time in ms of one run of a program (with `env` as its whole
// environment when given); -1, with its output on standard error, when it
// fails.
double ProgramMs(const std::string& program, std::vector<std::string> args,
                 std::optional<std::vector<std::string>> env = std::nullopt);

// Runs a Node script file with args the same way.
double RunNodePeer(const std::filesystem::path& script, const std::vector<std::string>& args);

}  // namespace zz::bench
