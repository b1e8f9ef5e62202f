// command.cpp - CommandInterpreter: the built-in commands, redirection, batch
// files, and programs started directly with their DOS arguments mapped.
#include "platform/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dosfile.h"
#include "platform/dosfs.h"
#include "platform/owner.h"
#include "platform/workdir.h"

namespace qln {

namespace {

// Only a to z change, so accented and other high bytes pass through and the locale plays no part.
// The command tests below compare the result with upper-case literals.
std::string CmdUpper(std::string_view s) {
  std::string u(s);
  for (auto& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return u;
}

// Blanks separate words; a stray CR or LF from a file counts as one.
bool CmdBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool CmdHasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// tail must be given in upper case, because only s is folded. The size test comes first so that
// the subtraction cannot wrap below zero.
bool CmdEndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && CmdUpper(s.substr(s.size() - tail.size())) == tail;
}

// True when a word names a directory: a drive, a backslash or a slash in it.
bool CmdHasDirectory(std::string_view s) {
  return DosFs::IsDosName(s) || s.find_first_of("\\/") != std::string_view::npos;
}

// True for a full path: "X:\\...", "\\..." or "/...", never one that the current
// directory completes ("X:NAME", "DIR\\NAME", "./name").
bool CmdFullPath(std::string_view s) {
  if (DosFs::IsDosName(s)) return s.size() > 2 && (s[2] == '\\' || s[2] == '/');
  return !s.empty() && (s[0] == '\\' || s[0] == '/');
}

// Writes a line ending in CR LF to a stream; nothing when it is -1.
void CmdSay(int fd, std::string_view text) {
  if (fd < 0) return;
  std::string line = std::string(text) + "\r\n";
  size_t done = 0;
  while (done < line.size()) {
    // write may take only part of the line, so done marks where the next attempt resumes. An
    // interrupted call is retried; on any other failure the rest is dropped without a report.
    ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

// The text after the first n words (quote-aware), leading blanks removed.
std::string_view CmdRestAfter(std::string_view text, int n) {
  // Word boundaries follow the same quote rule as SplitWords, but the quotes stay in the result so
  // that it can be parsed again: /C echo "a b" with n = 1 gives echo "a b". The view points into
  // the caller's text and must not outlive it.
  size_t i = 0;
  for (int w = 0; w < n; ++w) {
    while (i < text.size() && CmdBlank(text[i])) ++i;
    bool quoted = false;
    while (i < text.size() && (quoted || !CmdBlank(text[i]))) {
      if (text[i] == '"') quoted = !quoted;
      ++i;
    }
  }
  while (i < text.size() && CmdBlank(text[i])) ++i;
  return text.substr(i);
}

// The command interpreter's own names: COMMAND, COMMAND.COM and the COMSPEC program.
bool CmdIsComSpec(const std::string& word) {
  // COMSPEC is compared with the whole word, path included. Otherwise only the part after the last
  // slash, backslash or colon counts, so C:\DOS\COMMAND.COM matches as COMMAND.COM.
  std::string u = CmdUpper(word);
  const char* env = std::getenv("COMSPEC");
  if (env && *env && u == CmdUpper(env)) return true;
  size_t cut = u.find_last_of("\\/:");
  std::string base = cut == std::string::npos ? u : u.substr(cut + 1);
  return base == "COMMAND" || base == "COMMAND.COM";
}

// Copies one file byte for byte through a temporary name in the target's
// directory (made with mode, less the umask), then renames it over the
// target. The modification time goes along.
bool CmdCopyFile(const std::string& from, const std::string& to, unsigned mode, std::string* error) {
  DosFile in;
  if (!in.OpenHost(from, DosOpenMode::Read)) {
    *error = from + ": " + in.Error();
    return false;
  }
  static unsigned counter = 0;
  std::string temp = to + ".qln" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  int out = OpenCreatingOwned(temp, O_WRONLY | O_EXCL | O_CLOEXEC, mode, nullptr);
  if (out < 0) {
    *error = to + ": " + std::strerror(errno);
    return false;
  }
  char buf[65536];
  bool ok = true;
  while (ok) {
    int64_t n = in.Read(buf, sizeof buf);
    if (n < 0) {
      *error = from + ": " + in.Error();
      ok = false;
    }
    if (n <= 0) break;
    for (int64_t done = 0; ok && done < n;) {
      ssize_t w = write(out, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        *error = to + ": " + (w < 0 ? std::strerror(errno) : "nothing written");
        ok = false;
      } else {
        done += w;
      }
    }
  }
  struct stat st;
  if (ok && fstat(in.Fd(), &st) == 0) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
  }
  if (close(out) != 0 && ok) {
    *error = to + ": " + std::strerror(errno);
    ok = false;
  }
  if (ok && rename(temp.c_str(), to.c_str()) != 0) {
    *error = to + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace

// Quotes group blanks and are then dropped, so "a b"c becomes the single word a bc and "" gives an
// empty word. An unclosed quote runs to the end of the line.
std::vector<std::string> CommandInterpreter::SplitWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && CmdBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string w;
    bool quoted = false;
    while (i < line.size() && (quoted || !CmdBlank(line[i]))) {
      if (line[i] == '"')
        quoted = !quoted;
      else
        w += line[i];
      ++i;
    }
    words.push_back(std::move(w));
  }
  return words;
}

// Removes each redirection and hands the remaining text, quotes included, to RunWords. With
// several redirections the last one decides the output. Syntax and file creation errors go to the
// caller's error stream and return 1 before any command runs.
int CommandInterpreter::Run(std::string_view line, const ChildStdio& io) {
  // Take the redirections out of the line, outside quotes.
  std::string text;
  ChildStdio use = io;
  // Declared outside the loop because use.out borrows its descriptor, which has to stay open until
  // RunWords returns.
  DosFile target;
  bool quoted = false;
  for (size_t i = 0; i < line.size();) {
    char c = line[i];
    if (c == '"') quoted = !quoted;
    if (c != '>' || quoted) {
      text += c;
      ++i;
      continue;
    }
    // For echo hi >> log.txt the scan skips two characters and the blanks, takes log.txt as the
    // name and leaves only echo hi as text.
    bool append = i + 1 < line.size() && line[i + 1] == '>';
    i += append ? 2 : 1;
    while (i < line.size() && CmdBlank(line[i])) ++i;
    size_t j = i;
    while (j < line.size() && !CmdBlank(line[j])) ++j;
    std::string name(line.substr(i, j - i));
    i = j;
    std::string u = CmdUpper(name);
    if (u == "NUL" || u == "NUL:") {
      // With -1 as the stream, CmdSay writes nothing.
      use.out = -1;
    } else if (name.empty()) {
      lastError_ = "Missing file name after >";
      CmdSay(io.err, "The syntax of the command is incorrect");
      return 1;
    } else if (target.Open(fs_, name, append ? DosOpenMode::Append : DosOpenMode::Create)) {
      use.out = target.Fd();
    } else {
      lastError_ = target.Error();
      CmdSay(io.err, "File creation error - " + name);
      return 1;
    }
  }
  return RunWords(text, use);
}

// Tries a drive change, then the built-in commands, then a batch file, then a program, so a
// built-in name hides a batch file of the same name. An empty line counts as success.
int CommandInterpreter::RunWords(std::string_view line, const ChildStdio& io) {
  size_t start = 0;
  while (start < line.size() && (CmdBlank(line[start]) || line[start] == '@')) ++start;
  std::string_view text = line.substr(start);
  std::vector<std::string> words = SplitWords(text);
  if (words.empty()) return 0;
  const std::string& first = words[0];
  std::string cmd = CmdUpper(first);
  std::vector<std::string> args(words.begin() + 1, words.end());

  if (cmd.size() == 2 && cmd[1] == ':' && DosFs::IsDosName(cmd)) {
    if (fs_.ChangeDrive(cmd[0])) return 0;
    lastError_ = fs_.LastError();
    CmdSay(io.out, "Invalid drive");
    return 1;
  }
  if (cmd == "CD" || cmd == "CHDIR") return ChangeDirCommand(args.empty() ? "" : args[0], io);
  // Accepts the directory glued to the command: CD\GAMES passes \GAMES on, and CD.. passes two
  // dots. The tail comes from first, not cmd, to keep the case as typed.
  if (cmd.size() > 2 && cmd.compare(0, 2, "CD") == 0 && (cmd[2] == '\\' || cmd[2] == '.' || cmd[2] == '/'))
    return ChangeDirCommand(first.substr(2), io);
  if (cmd == "COPY") return Copy(args, io);
  // The rest goes through Run again and not straight to a program, so built-ins and batch files
  // work after /C. Redirections were already removed by the outer Run and reach this one through
  // io.
  if (cmd == "/C") return Run(CmdRestAfter(text, 1), io);
  if (CmdIsComSpec(first) && !args.empty() && CmdUpper(args[0]) == "/C") return Run(CmdRestAfter(text, 2), io);
  if (cmd == "REM" || cmd == "EXIT") return 0;
  if (cmd == "ECHO" || cmd == "ECHO.") {
    // Taken from the text instead of the words, so inner spacing and quotes are printed as typed.
    std::string rest(CmdRestAfter(text, 1));
    std::string u = CmdUpper(rest);
    // ECHO ON and ECHO OFF are accepted without effect and a bare ECHO prints nothing, while ECHO.
    // alone prints an empty line.
    if (u != "OFF" && u != "ON" && (!rest.empty() || cmd == "ECHO.")) CmdSay(io.out, rest);
    return 0;
  }
  if (cmd == "DEL" || cmd == "ERASE") {
    if (args.empty()) {
      CmdSay(io.out, "Required parameter missing");
      return 1;
    }
    if (fs_.DeleteMatching(args[0]) > 0) return 0;
    lastError_ = "File not found: " + args[0];
    CmdSay(io.out, "File not found");
    return 1;
  }
  std::string batch = BatchName(first);
  if (!batch.empty()) return RunBatch(batch, io);
  return StartProgram(first, args, io);
}

int CommandInterpreter::ChangeDirCommand(const std::string& arg, const ChildStdio& io) {
  if (arg.empty()) {
    CmdSay(io.out, fs_.CurrentDosPath());
    return 0;
  }
  // A bare drive such as d: only reports that drive's current directory and does not switch to it.
  // The letter is folded first, so d gives index 3 in the table of roots.
  if (arg.size() == 2 && DosFs::IsDosName(arg)) {
    char d = CmdUpper(arg)[0];
    if (!fs_.Map().roots[d - 'A'].empty()) {
      CmdSay(io.out, std::string(1, d) + ":" + fs_.CurrentDir(d));
      return 0;
    }
    lastError_ = std::string("Drive ") + d + ": is not mapped (set QUILON_DRIVES)";
    CmdSay(io.out, "Invalid drive");
    return 1;
  }
  if (fs_.ChangeDir(arg)) return 0;
  lastError_ = fs_.LastError();
  CmdSay(io.out, "Invalid directory");
  return 1;
}

int CommandInterpreter::Copy(const std::vector<std::string>& words, const ChildStdio& io) {
  std::vector<std::string> args;
  for (const auto& w : words)
    if (!(w.size() == 2 && w[0] == '/') && !(w.size() == 3 && w[0] == '/' && w[1] == '-')) args.push_back(w);
  auto fail = [&](const std::string& message, const std::string& why) {
    lastError_ = why.empty() ? message : why;
    CmdSay(io.out, message);
    CmdSay(io.out, "        0 file(s) copied");
    return 1;
  };
  if (args.empty()) return fail("Required parameter missing", "");
  std::string src = args[0];
  std::string dst = args.size() > 1 ? args[1] : ".";
  if (CmdHasWildcard(dst)) return fail("Wildcards in the target are not supported - " + dst, "");

  // The sources: a pattern, a directory (all its files) or one file.
  std::vector<std::string> sources, names;
  // Each name is resolved once: the source, and the target directory whose
  // entries then need one lookup each.
  bool listNames = CmdHasWildcard(DosSplitName(src).second);
  DosResolved r;
  struct stat st;
  bool srcStat = false;
  if (!listNames) {
    r = fs_.Resolve(src);
    srcStat = r.ok && stat(r.hostPath.c_str(), &st) == 0;
    if (srcStat && S_ISDIR(st.st_mode)) {
      src += "\\*.*";
      listNames = true;
    }
  }
  if (listNames) {
    for (const auto& e : fs_.Find(src)) {
      sources.push_back(e.hostPath);
      names.push_back(e.name);
    }
  } else {
    if (srcStat && S_ISREG(st.st_mode)) {
      sources.push_back(r.hostPath);
      names.push_back(DosSplitName(r.hostPath).second);
    } else if (!r.ok) {
      return fail("File not found - " + args[0], r.error);
    }
  }
  if (sources.empty()) return fail("File not found - " + args[0], "");

  const DosResolved dr = fs_.Resolve(dst);
  const bool intoDir = dr.ok && stat(dr.hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!intoDir && sources.size() > 1) return fail("Cannot copy several files into one file - " + dst, "");
  int copied = 0;
  std::string firstError;
  for (size_t k = 0; k < sources.size(); ++k) {
    DosResolved t = intoDir ? fs_.ResolveIn(dr.hostPath, names[k]) : dr;
    if (!t.ok && intoDir) t = fs_.Resolve(dst + "\\" + names[k]);
    std::string error;
    struct stat a, b;
    if (!t.ok) {
      error = t.error;
    } else if (stat(sources[k].c_str(), &a) == 0 && stat(t.hostPath.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
               a.st_ino == b.st_ino) {
      error = "File cannot be copied onto itself";
    } else if (CmdCopyFile(sources[k], t.hostPath, fs_.CreateModeFor(t.hostPath), &error)) {
      if (listNames) CmdSay(io.out, names[k]);
      ++copied;
      continue;
    }
    CmdSay(io.out, error);
    if (firstError.empty()) firstError = error;
  }
  char line[64];
  std::snprintf(line, sizeof line, "%9d file(s) copied", copied);
  CmdSay(io.out, line);
  if (!firstError.empty()) {
    lastError_ = firstError;
    return 1;
  }
  return 0;
}

void CommandInterpreter::ProgramSources(std::string batchHome, std::vector<std::string> refused) {
  batchHome_ = std::move(batchHome);
  refused_.clear();
  for (const std::string& dir : refused)
    if (!dir.empty()) refused_.push_back(WorkRealPath(dir));
}

// True (LastError set) when a program or batch file found at hostPath lies in
// a refused directory: the directory it was found in or, for a link, the file
// it leads to.
bool CommandInterpreter::RefusedSource(const std::string& hostPath, const std::string& word) const {
  const size_t slash = hostPath.rfind('/');
  const std::string dir = WorkRealPath(slash == std::string::npos || slash == 0 ? "/" : hostPath.substr(0, slash));
  const std::string file = WorkRealPath(hostPath);
  for (const std::string& r : refused_) {
    if (WorkPathHolds(r, dir) || WorkPathHolds(r, file)) {
      lastError_ = word + ": programs are not run from " + r + ", which holds what callers send";
      return true;
    }
  }
  return false;
}

// The DOS name of the batch file a word stands for: a name without a
// directory in the batch home, a full path as it is; empty when the word
// cannot name one (a relative path, no batch home).
std::string CommandInterpreter::BatchLocation(const std::string& word) const {
  if (!CmdHasDirectory(word)) {
    if (batchHome_.empty()) return {};
    const char last = batchHome_.back();
    return batchHome_ + (last == '\\' || last == '/' ? "" : "\\") + word;
  }
  return CmdFullPath(word) ? word : std::string();
}

std::string CommandInterpreter::BatchName(const std::string& word) const {
  if (CmdHasWildcard(word) || word.empty()) return {};
  std::string name = word;
  if (!CmdEndsWith(name, ".BAT")) {
    if (DosSplitName(name).second.find('.') != std::string::npos) return {};
    name += ".BAT";
  }
  name = BatchLocation(name);
  if (name.empty()) return {};
  DosResolved r = fs_.Resolve(name);
  struct stat st;
  if (r.ok && stat(r.hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !RefusedSource(r.hostPath, word))
    return name;
  return {};
}

int CommandInterpreter::RunBatch(std::string_view batchName, const ChildStdio& io) {
  std::string name = BatchLocation(std::string(batchName));
  if (!name.empty() && !fs_.Exists(name) && DosSplitName(name).second.find('.') == std::string::npos) name += ".BAT";
  bool refused = false;
  if (!name.empty()) {
    const DosResolved where = fs_.Resolve(name);
    refused = where.ok && RefusedSource(where.hostPath, name);
  }
  std::string text;
  if (name.empty() || refused || !DosFile::ReadWhole(fs_, name, &text)) {
    if (!refused) lastError_ = "Batch file missing: " + (name.empty() ? std::string(batchName) : name);
    CmdSay(io.out, "Batch file missing");
    return 1;
  }
  if (batchDepth_ >= 8) {
    lastError_ = "Batch files nested too deeply: " + name;
    return 1;
  }
  size_t eof = text.find('\x1a');
  if (eof != std::string::npos) text.resize(eof);
  ++batchDepth_;
  int status = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    std::string lineText = text.substr(i, j - i);
    i = j + 1;
    while (!lineText.empty() && (lineText.back() == '\r' || CmdBlank(lineText.back()))) lineText.pop_back();
    size_t k = 0;
    while (k < lineText.size() && (CmdBlank(lineText[k]) || lineText[k] == '@')) ++k;
    if (k == lineText.size() || lineText[k] == ':') continue;
    status = Run(lineText, io);
  }
  --batchDepth_;
  return status;
}

int CommandInterpreter::RunProgram(std::string_view program, std::string_view argText, const ChildStdio& io) {
  std::string prog(program);
  std::vector<std::string> words = SplitWords(argText);
  // Only this form reaches the built-ins and has its redirections taken out. For a program started
  // directly, a > in the arguments is an ordinary character.
  if ((prog.empty() || CmdIsComSpec(prog)) && !words.empty() && CmdUpper(words[0]) == "/C")
    return Run(CmdRestAfter(argText, 1), io);
  std::string batch = BatchName(prog);
  if (!batch.empty()) return RunBatch(batch, io);
  return StartProgram(prog, words, io);
}

std::string CommandInterpreter::ProgramPath(const std::string& word) const {
  if (word.empty()) return {};
  std::string path;
  if (CmdHasDirectory(word)) {
    if (!CmdFullPath(word)) {
      lastError_ = word + ": a program is named by its full path or found on PATH";
      return {};
    }
    DosResolved r = fs_.Resolve(word);
    if (!r.ok) {
      lastError_ = r.error;
      return {};
    }
    path = r.hostPath;
    if (access(path.c_str(), X_OK) != 0 && (CmdEndsWith(path, ".EXE") || CmdEndsWith(path, ".COM"))) {
      DosResolved bare = fs_.Resolve(word.substr(0, word.size() - 4));
      if (bare.ok && access(bare.hostPath.c_str(), X_OK) == 0) path = bare.hostPath;
    }
  } else {
    path = FindProgram(word);
    if (path.empty() && (CmdEndsWith(word, ".EXE") || CmdEndsWith(word, ".COM")))
      path = FindProgram(word.substr(0, word.size() - 4));
  }
  return path.empty() || RefusedSource(path, word) ? std::string() : path;
}

std::string CommandInterpreter::WhereIs(const std::string& word) const {
  lastError_.clear();
  if (const std::string batch = BatchName(word); !batch.empty()) return fs_.Resolve(batch).hostPath;
  if (!lastError_.empty()) return {};  // a batch file of a refused directory
  const std::string path = ProgramPath(word);
  if (path.empty()) {
    if (lastError_.empty()) lastError_ = word + " is not on PATH";
    return {};
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) {
    lastError_ = path + " is not a program this user may run";
    return {};
  }
  return path;
}

int CommandInterpreter::StartProgram(const std::string& program, const std::vector<std::string>& args,
                                     const ChildStdio& io) {
  lastError_.clear();
  std::string path = ProgramPath(program);
  if (path.empty()) {
    if (lastError_.empty()) lastError_ = "Bad command or file name: " + program;
    CmdSay(io.err, "Bad command or file name");
    return -1;
  }
  ProcessSpec child;
  child.program = path;
  for (const auto& a : args) {
    std::vector<std::string> mapped = MapArgument(a);
    if (mapped.empty()) {
      CmdSay(io.err, lastError_);
      return 1;
    }
    child.args.insert(child.args.end(), mapped.begin(), mapped.end());
  }
  child.cwd = fs_.CurrentHostDir();
  child.stdio = io;
  child.confine = confine_;
  child.umask = umask_;
  std::string error;
  int status = runner_.Run(child, &error);
  if (status < 0) {
    lastError_ = error;
    CmdSay(io.err, "Bad command or file name");
  }
  return status;
}

std::vector<std::string> CommandInterpreter::MapArgument(const std::string& word) const {
  // Words with a drive, a backslash or a wildcard are treated as file names. A leading dash keeps
  // a word such as -x* an option; other words pass through unchanged.
  bool fileName = DosFs::IsDosName(word) || word.find('\\') != std::string::npos ||
                  (CmdHasWildcard(word) && !word.empty() && word[0] != '-');
  if (!fileName) return {word};
  auto [dir, file] = DosSplitName(word);
  if (CmdHasWildcard(file)) {
    std::vector<std::string> out;
    for (const auto& e : fs_.Find(word)) out.push_back(e.hostPath);
    // A matching pattern is expanded here because the program is started directly, with no shell
    // to do it.
    if (!out.empty()) return out;
    DosResolved d = fs_.Resolve(dir.empty() ? "." : dir);
    if (!d.ok) {
      lastError_ = d.error;
      return {};
    }
    // Without a match the program still gets the pattern, behind the host directory. The test for
    // the root avoids a doubled slash.
    return {d.hostPath + (d.hostPath == "/" ? "" : "/") + file};
  }
  DosResolved r = fs_.Resolve(word);
  if (!r.ok) {
    lastError_ = r.error;
    return {};
  }
  return {r.hostPath};
}

}  // namespace qln
