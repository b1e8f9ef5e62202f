// command.h - the built-in command interpreter.
//
// Runs the command lines the system builds and the lines of batch files, as
// DOS's COMMAND.COM would: a drive change ("C:"), CD, COPY (DOS wildcards, a
// directory or file target), ">NUL" / "> NUL", "/C <batch or command>" and any
// other line as a program: its first word is looked up on PATH, arguments that
// are DOS names are mapped to host paths (wildcards expanded), and it runs
// directly, never through a shell.
//
// Lines:
//   "X:"                    makes drive X current ("Invalid drive", 1).
//   "CD" / "CHDIR" [dir]    no argument (or just "X:") shows the directory; "CD\X" works too.
//   "COPY src [dst] [/B..]" src may hold wildcards or name a directory (all its
//                           files); dst is a directory, a file name (one source
//                           only) or missing (the current directory). Bytes and
//                           the modification time are copied; each file is
//                           written under a temporary name and renamed, so a
//                           failed copy leaves the old target intact. A file is
//                           never copied onto itself. Ends with "N file(s) copied".
//   "DEL" / "ERASE" pattern  deletes the matching files.
//   "ECHO", "REM", "EXIT"  harmless ("ECHO text" shows the text).
//   "/C rest"               runs rest; so does "COMMAND /C rest", "COMMAND.COM /C
//                           rest" and the COMSPEC program followed by "/C".
//   "NAME[.BAT] ..."        a batch file (with or without the extension) runs
//                           with RunBatch; its arguments are not substituted.
//                           A name without a directory is looked for in the
//                           batch home only (ProgramSources), never in the
//                           current directory; with a directory it must be a
//                           full path.
//   anything else           a program (below).
// ">NUL", "> NUL", ">nul" anywhere in a line discard the standard output;
// "> file" and ">> file" send it to a file (created, or appended to).
//
// Programs: the first word is a full DOS path (mapped to its host path), a
// full host path, or a name looked up on PATH (any case; a ".EXE"/".COM"
// extension that the host program lacks is dropped; PATH's relative entries are
// skipped). A relative path ("BIN\\X", "C:X", "./x") would name a program in
// the current directory, which holds what a caller sent: it is refused, and so
// is a program or batch file inside a directory given to ProgramSources as
// refused, however it is named. "Bad command or file name" goes to the error
// stream and the status is -1 when nothing can be started. Each argument that is a DOS
// name ("X:..."), contains a backslash, or holds a wildcard (and does not start
// with '-') is a file name: it becomes its host path; with a wildcard in its last
// part it expands to the matching files, sorted. A pattern that matches nothing
// is passed as its host path with the pattern left in (the program then reports
// the missing file). Other words are passed unchanged.
#pragma once

#include <optional>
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
  // Lines may end in CR LF or LF; a Ctrl-Z ends the file; "@" prefixes, labels,
  // "ECHO OFF", "REM" and empty lines are harmless.
  int RunBatch(std::string_view batchName, const ChildStdio& io);
  // The door's "swapped out" path: runs program (mapped as the first word of a
  // line) with the argument text (its words mapped as arguments) and no
  // built-in commands, except that the command interpreter itself (COMSPEC,
  // COMMAND, or an empty program) with "/C ..." runs the rest here, and a batch
  // file runs with RunBatch. -1 when the program cannot be started.
  int RunProgram(std::string_view program, std::string_view argText, const ChildStdio& io);

  // Splits a command line into words (blanks separate; double quotes group).
  static std::vector<std::string> SplitWords(std::string_view line);
  // Maps a program argument: a DOS name becomes a host path; a DOS name with
  // wildcards in its last part expands to the matching files (sorted). Empty
  // when the name cannot be mapped (an unmapped drive; LastError says why).
  std::vector<std::string> MapArgument(const std::string& word) const;

  // Where the first word of a line would run from, as Run takes it: the host
  // path of the batch file or of the program; empty (LastError says why)
  // when it would not run.
  std::string WhereIs(const std::string& word) const;

  const std::string& LastError() const { return lastError_; }

  // Every program started from here on is confined so (ProcessSpec::confine).
  void Confine(const Confinement& c) { confine_ = c; }
  // Every program started from here on gets this umask (ProcessSpec::umask).
  void ChildUmask(int mask) { umask_ = mask; }
  // Where programs may come from: batchHome (a DOS directory; empty: none) is
  // where a batch file named without a directory is looked for, and nothing
  // is taken from inside the host directories refused (the work directory).
  void ProgramSources(std::string batchHome, std::vector<std::string> refused);

 private:
  int RunWords(std::string_view text, const ChildStdio& io);
  int Copy(const std::vector<std::string>& args, const ChildStdio& io);
  int ChangeDirCommand(const std::string& arg, const ChildStdio& io);
  int StartProgram(const std::string& program, const std::vector<std::string>& args, const ChildStdio& io);
  std::string ProgramPath(const std::string& word) const;
  std::string BatchName(const std::string& word) const;
  std::string BatchLocation(const std::string& word) const;
  bool RefusedSource(const std::string& hostPath, const std::string& word) const;

  DosFs& fs_;
  ProcessRunner& runner_;
  mutable std::string lastError_;
  int batchDepth_ = 0;
  std::optional<Confinement> confine_;
  int umask_ = -1;
  std::string batchHome_;
  std::vector<std::string> refused_;  // real host paths
};

}  // namespace qln
