// programs_test.cpp - the conventions every installed program keeps: --help
// (usage on stdout, status 0), --version, and status 2 with the usage on
// stderr for a wrong command line.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/fs_tempdir.h"
#include "support/run.h"
#include "tools/gen/gen.h"

namespace qln {
namespace {

// Runs a built program with the words given; keeps stdout or stderr.
// prefix goes before the program (a cd, an environment).
test::RunResult RunProgram(const std::string& program, const std::string& args, bool keepStderr,
                           const std::string& prefix = "") {
  return test::RunCommand("(" + prefix + test::ShellQuote(std::string(QLN_BINARY_DIR) + "/" + program) + " " + args +
                          (keepStderr ? " 2>&1 >/dev/null </dev/null)" : " 2>/dev/null </dev/null)"));
}

TEST(Programs, HelpVersionAndUsageErrors) {
  const char* programs[] = {"door/quilon", "editor/qlncfg", "crcmaint/qlncrc2", "tools/qlngen", "tools/qlnmsg"};
  struct Case {
    const char* args;
    int status;
    bool stderrText;
    const char* expect;  // in the kept stream; "%s" is the program's name
  };
  const Case cases[] = {
      {"--help", 0, false, "Usage: %s "},
      {"--version", 0, false, "%s (quilon) "},
      {"", 2, true, "Usage: %s "},
      {"--no-such-option", 2, true, "Usage: %s "},
  };
  for (const char* path : programs) {
    const std::string name = std::string(path).substr(std::string(path).find('/') + 1);
    for (const Case& c : cases) {
      test::RunResult o = RunProgram(path, c.args, c.stderrText);
      std::string expect = c.expect;
      expect.replace(expect.find("%s"), 2, name);
      EXPECT_EQ(o.status, c.status) << name << " " << c.args << "\n" << o.out;
      // qlncfg's empty command line shows its own usage screen on stdout.
      if (name == "qlncfg" && *c.args == '\0') continue;
      EXPECT_NE(o.out.find(expect), std::string::npos) << name << " " << c.args << "\n" << o.out;
    }
  }
}

// A name not found while QUILON_DRIVES is unset: the programs say where drive
// C: was, and say nothing of it when the map is set.
TEST(Programs, ANameNotFoundWithoutTheDriveMapSaysWhereDriveCIs) {
  test::FsTempDir dir;
  const struct {
    const char* program;
    const char* args;
  } cases[] = {{"crcmaint/qlncrc2", "'C:\\PCB\\NODE1'"},
               {"tools/qlnmsg", "'C:\\PCB\\MSGS\\CONF1'"},
               {"door/quilon", "QUILON.CFG"}};
  for (const auto& c : cases) {
    const std::string run = "cd " + test::ShellQuote(dir.path) + " && ";
    const std::string name = std::string(c.program).substr(std::string(c.program).find('/') + 1);
    test::RunResult unset = RunProgram(c.program, c.args, true, run + "env -u QUILON_DRIVES ");
    EXPECT_EQ(unset.status, 1) << unset.out;
    EXPECT_NE(
        unset.out.find(name + ": QUILON_DRIVES is not set, so drive C: is the current directory (" + dir.path + ")"),
        std::string::npos)
        << unset.out;
    test::RunResult set =
        RunProgram(c.program, c.args, true, run + "QUILON_DRIVES=C=" + test::ShellQuote(dir.path) + " ");
    EXPECT_EQ(set.status, 1) << set.out;
    EXPECT_EQ(set.out.find("QUILON_DRIVES is not set"), std::string::npos) << set.out;
  }
}

// A caller on the door's standard streams (telnet, SSH, a socket handed
// over) shares them with stderr: the sysop's start-up notes (here: the menus
// are missing) must not reach the caller; they go to the console and the
// error log, and to stderr only when the sysop sent it to a file.
TEST(Programs, StartUpNotesStayOffACallerOnStandardStreams) {
  if (std::string m = test::MissingPrograms({}); !m.empty()) GTEST_SKIP() << m;
  for (const std::string kind : {"pty", "socket", "socket:ERR"}) {
    test::FsTempDir dir;
    GenOptions o;
    o.dir = dir.path;
    o.conferences = 2;
    o.messages = 2;
    GenResult gen = GenerateBbs(o);  // no menu or help files in the door's home
    ASSERT_TRUE(gen.ok) << gen.error;
    const std::string errFile = dir.path + "/door.err";
    test::RunResult r = test::RunPython(
        "e2e/stdio_caller.py", {std::string(QLN_BINARY_DIR) + "/door/quilon", gen.homeHost, gen.drives,
                                kind == "socket:ERR" ? "socket:" + errFile : kind, "=Press (Enter)", "=!HANGUP"});
    EXPECT_EQ(r.status, 0) << kind << "\n" << r.out;
    const std::string note = "The door's file C:\\QUILON\\quilon.men (" + gen.homeHost + "/quilon.men) is missing";
    std::ifstream log(gen.cHost + "/PCB/NODE1/qlnerr.txt");
    const std::string errors((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(errors.find(" 53            16  at "), std::string::npos) << kind << "\n" << errors;
    EXPECT_NE(errors.find(note), std::string::npos) << kind << "\n" << errors;
    std::ifstream err(errFile);
    const std::string stderrText((std::istreambuf_iterator<char>(err)), {});
    EXPECT_EQ(stderrText.find("quilon: " + note) != std::string::npos, kind == "socket:ERR") << kind << "\n"
                                                                                             << stderrText;
  }
}

}  // namespace
}  // namespace qln
