// qwke_session_test.cpp - a QWKE caller with a real offline reader (qwke_caller.py):
// MultiMail opens the door's packet as QWKE, the subscriptions it changes come
// back in TODOOR.EXT and shape the next packet, and a long subject travels whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "common/msgbase.h"
#include "common/text.h"
#include "door/door.h"
#include "platform/dosfs.h"
#include "support/run.h"
#include "tools/gen/gen.h"

namespace qln {
namespace {

TEST(QwkeSession, MultiMailKeepsTheSubscriptionsAndTheLongSubject) {
  if (std::string m = test::MissingPrograms({"sz", "rz", "zip", "mm"}); !m.empty()) GTEST_SKIP() << m;
  std::string tmpl = (std::filesystem::temp_directory_path() / "qln-qwke-XXXXXX").string();
  const std::string root = mkdtemp(tmpl.data());
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{root};
  GenOptions o;
  o.dir = root + "/bbs";
  o.conferences = 10;
  o.messages = 5;
  o.dataDir = std::string(QLN_SOURCE_DIR) + "/data";
  const GenResult gen = GenerateBbs(o);
  ASSERT_TRUE(gen.ok) << gen.error;
  const std::string callerDir = root + "/caller";
  std::filesystem::create_directories(callerDir);
  const std::string subject = "A subject of sixty characters, which no QWK header can hold!";
  ASSERT_EQ(subject.size(), 60u);

  // A From line naming somebody else: the door drops it, so no QWKE reader
  // shows that sender (MultiMail would).
  const std::string spoof = "Sam Sysop";
  const test::RunResult r = test::RunPython(
      "e2e/qwke_caller.py",
      {std::string(QLN_BINARY_DIR) + "/door/quilon", gen.homeHost, gen.drives, callerDir, subject, spoof});
  ASSERT_EQ(r.status, 0) << r.out;
  std::set<int> first, second;
  int dropped = -1, added = -1;
  std::string type, shown, sender;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string tag = line.substr(0, tab), value = line.substr(tab + 1);
    if (tag == "TYPE") type = value;
    if (tag == "SUB1") first.insert(std::stoi(value));
    if (tag == "SUB2") second.insert(std::stoi(value));
    if (tag == "DROP") dropped = std::stoi(value);
    if (tag == "ADD") added = std::stoi(value);
    if (tag == "SUBJ") shown = value;
    if (tag == "FROM") sender = value;
  }
  EXPECT_EQ(type.rfind("QWKE", 0), 0u) << r.out;
  EXPECT_TRUE(first.count(0)) << r.out;
  EXPECT_TRUE(first.count(dropped));
  EXPECT_FALSE(first.count(added));
  std::set<int> want = first;
  want.erase(dropped);
  want.insert(added);
  EXPECT_EQ(second, want) << r.out;
  EXPECT_EQ(shown, subject) << r.out;
  EXPECT_EQ(sender, "JOHN DOE") << r.out;

  // The base holds the header's 25 characters, the whole subject at the top
  // of the text, the reader's text under it, and no From line.
  std::string error;
  DosFs fs(DriveMap::Parse(gen.drives.c_str(), gen.cHost, &error), gen.cHost);
  MessageBase mb;
  ASSERT_TRUE(mb.Open(fs, gen.conferences[0].messageFile, &error)) << error;
  const int32_t block = mb.FindMessage(mb.Header().HighMessageNumber);
  MessageHeader h;
  ASSERT_TRUE(mb.ReadMessageHeader(block, &h));
  EXPECT_EQ(h.Subject(), subject.substr(0, 25));
  EXPECT_EQ(h.From(), PadRight("JOHN DOE", 25));
  const std::string text = mb.ReadMessageText(block, h.BlockCount());
  EXPECT_EQ(text.rfind("Subject: " + subject + "\xE3\xE3", 0), 0u) << text;
  EXPECT_NE(text.find("\xE3Reply with a long subject\xE3"), std::string::npos) << text;
  EXPECT_EQ(text.find(spoof), std::string::npos) << text;
}

}  // namespace
}  // namespace qln
