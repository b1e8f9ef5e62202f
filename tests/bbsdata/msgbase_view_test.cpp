// msgbase_view_test.cpp - message texts viewed in the base's read-ahead buffer, against the file's own bytes.
#include <gtest/gtest.h>

#include "bbs_fixture.h"
#include "common/msgbase.h"

namespace qln {
namespace {

using test::BbsTestDir;

// A walk of header and text over texts of every size up to 250 blocks, so
// that texts start, end and straddle the edges of the read-ahead buffer.
TEST(MessageBaseView, WalkSeesEveryTextAsStored) {
  BbsTestDir dir;
  std::string err;
  ASSERT_TRUE(MessageBase::Create(*dir.fs, "C:\\VIEW", &err)) << err;
  {
    MessageBase mb;
    ASSERT_TRUE(mb.Open(*dir.fs, "C:\\VIEW", &err)) << err;
    for (int i = 0; i < 120; ++i) {
      MessageHeader h = MessageHeader::Make(' ', 0, "12-22-26", "12:00", "ALL", "A", "S", false);
      std::string text(size_t(i * 7919 % 32000 + 1), char('a' + i % 26));
      text.back() = '\xE3';
      ASSERT_TRUE(mb.AppendMessage(&h, text, nullptr, &err)) << err;
    }
  }
  std::string raw = dir.Get("VIEW");
  MessageBase mb;
  ASSERT_TRUE(mb.Open(*dir.fs, "C:\\VIEW", &err));
  for (int32_t r = 1; r <= mb.LastRecord(); ++r) {
    SCOPED_TRACE(r);
    int32_t b = mb.ReadIndexEntry(r);
    MessageHeader h;
    ASSERT_TRUE(mb.ReadMessageHeader(b, &h));
    std::string want = raw.substr(size_t(b) * 128, size_t(h.BlockCount() - 1) * 128);
    ASSERT_EQ(mb.ViewMessageText(b, h.BlockCount()), want);
    ASSERT_EQ(mb.ReadMessageText(b, h.BlockCount()), want);
  }
}

TEST(MessageBaseView, CutAtTheFileEndAndEmptyWhereNoTextIs) {
  BbsTestDir dir;
  std::string err;
  ASSERT_TRUE(MessageBase::Create(*dir.fs, "C:\\VIEW", &err));
  MessageBase mb;
  ASSERT_TRUE(mb.Open(*dir.fs, "C:\\VIEW", &err));
  MessageHeader h = MessageHeader::Make(' ', 0, "12-22-26", "12:00", "ALL", "A", "S", false);
  ASSERT_TRUE(mb.AppendMessage(&h, std::string(300, 't'), nullptr, &err));  // blocks 2 to 5
  std::string raw = dir.Get("VIEW");
  ASSERT_EQ(raw.size(), 5u * 128);
  struct Case {
    int32_t block;
    int count;
    size_t size;
  };
  const Case cases[] = {
      {2, 4, 384},               // the whole text
      {2, 200, 384},             // a count past the end stops at the end
      {4, 3, 128},               // starting inside, cut at the end
      {5, 2, 0},                 // starting at the end
      {2, 1, 0},                 // a header without text
      {2, 0, 0},     {1, 4, 0},  // the base header is no message
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.block) + "/" + std::to_string(c.count));
    std::string_view v = mb.ViewMessageText(c.block, c.count);
    EXPECT_EQ(v, std::string_view(raw).substr(size_t(c.block) * 128, c.size));
    EXPECT_EQ(v.size(), c.size);
    EXPECT_EQ(v, mb.ReadMessageText(c.block, c.count));
  }
  mb.Close();
  EXPECT_EQ(mb.ViewMessageText(2, 4), "");
}

}  // namespace
}  // namespace qln
