// command.h - the built-in command interpreter.
//
// Runs the command lines the system builds and the lines of batch files, as
// DOS's COMMAND.COM would: a drive change ("C:"), CD, COPY (DOS wildcards, a
// directory or file target), ">NUL" / "> NUL", "/C <batch or command>" and any
// other line as a program: its first word is looked up on PATH, arguments that
// are DOS names are mapped to host paths (wildcards expanded), and it runs
// directly, never through a shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace qln {

class DosFs;

class CommandInterpreter {
 public:
  CommandInterpreter(DosFs& fs, ProcessRunner& runner) : fs_(fs), runner_(runner) {}

  // Runs one command line; returns its exit status (0 for built-ins that
  // succeeded, 1 when they failed, -1 when a program could not be started).
  // Messages of built-ins go to io.out unless redirected to NUL.
  int Run(std::string_view line, const ChildStdio& io);
  // Runs the lines of a batch file one after another; the status of the last.
  int RunBatch(std::string_view batchName, const ChildStdio& io);

  // Splits a command line into words (blanks separate; double quotes group).
  static std::vector<std::string> SplitWords(std::string_view line);
  // Maps a program argument: a DOS name becomes a host path; a DOS name with
  // wildcards in its last part expands to the matching files (sorted).
  std::vector<std::string> MapArgument(const std::string& word) const;

  const std::string& LastError() const { return lastError_; }

 private:
  DosFs& fs_;
  ProcessRunner& runner_;
  std::string lastError_;
};

}  // namespace qln
