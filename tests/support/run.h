// run.h - running the real programs and the terminal scripts from a test.
//
// A script under tests/ (python3 with pyte, on tests/support/qlnterm.py)
// ends with 0 when every step passed, 1 when one failed, 77 when a program
// it needs is missing. A test checks its programs with MissingPrograms before
// it starts and then requires status 0. Those missing programs, a small
// file system that cannot be mounted (SmallDisk in smalldisk.h: a tmpfs needs
// root), root itself for the tests of another user's files, and a kernel
// without Landlock for the confinement trials are the only reasons a test
// may skip; it skips with the reason, never passes quietly.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace qln::test {

struct RunResult {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out;  // standard output and error together
};

// A word for a command line run by the shell.
inline std::string ShellQuote(const std::string& s) {
  std::string q(1, '\'');
  for (char c : s) {
    if (c == '\'')
      q.append("'\\''");
    else
      q.push_back(c);
  }
  q.push_back('\'');
  return q;
}

// Runs a shell command line to its end; its output and exit status.
inline RunResult RunCommand(const std::string& command) {
  RunResult r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Runs argv (each word quoted), with an optional environment prefix such as "SHELL=/bin/sh".
inline RunResult RunArgs(const std::vector<std::string>& argv, const std::string& envPrefix = "") {
  std::string cmd = envPrefix;
  for (const std::string& word : argv) {
    if (!cmd.empty()) cmd += ' ';
    cmd += ShellQuote(word);
  }
  return RunCommand(cmd);
}

// Runs a script of tests/ (a path under tests/, e.g. "e2e/remote_session.py") with python3.
inline RunResult RunPython(const std::string& script, std::vector<std::string> args,
                           const std::string& envPrefix = "") {
  args.insert(args.begin(), {"/usr/bin/python3", std::string(QLN_SOURCE_DIR) + "/tests/" + script});
  return RunArgs(args, envPrefix);
}

// The programs of the list that are not on PATH, and pyte when the terminal
// scripts need it; empty when everything is there.
inline std::string MissingPrograms(std::initializer_list<const char*> programs, bool pyte = true) {
  std::string missing;
  for (const char* p : programs)
    if (std::system(("command -v " + ShellQuote(p) + " >/dev/null 2>&1").c_str()) != 0) missing += std::string(" ") + p;
  if (pyte && std::system("/usr/bin/python3 -c 'import pyte' >/dev/null 2>&1") != 0) missing += " python3-pyte";
  return missing.empty() ? missing : "not installed:" + missing;
}

}  // namespace qln::test
