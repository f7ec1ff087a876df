// Downloads over the game channel, block by block: the file takes its name only when the
// bytes received are the bytes announced and it opens as a pak; repeated blocks are dropped
// unacknowledged; a whole file that is no pak and a bad block length are drop errors.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "client/session_fixture.h"
#include "common/cvar.h"

namespace {

// A small pak: one stored member "a" holding "x" (written by python3's zipfile).
const char SMALL_PAK_BYTES[] =
    "\x50\x4b\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x21\x00\x83\x16\xdc\x8c\x01\x00\x00\x00\x01\x00"
    "\x00\x00\x01\x00\x00\x00\x61\x78\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x00\x00\x00\x00\x21\x00"
    "\x83\x16\xdc\x8c\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x80\x01\x00\x00\x00\x00\x61\x50\x4b\x05\x06\x00\x00\x00\x00\x01\x00\x01\x00\x2f\x00\x00\x00\x20"
    "\x00\x00\x00\x00\x00";
const std::string SMALL_PAK(SMALL_PAK_BYTES, sizeof(SMALL_PAK_BYTES) - 1);

class Downloads : public cltest::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    JoinLoopback();
    // As the list's walk starts one: when it ends, the files are reloaded and the server
    // asked for the game state again.
    CL_BeginDownload("kvdemo/got.pk3", "kvdemo/got.pk3");
    clconn.restartFilesystem = 1;
  }
  // One svc_download record: block 0 carries the announced size first.
  void Block(int number, const std::string& bytes, int announced = 0) {
    cltest::ServerMessage message(clconn.reliableSequence);
    message.Byte(6).Int16(number);
    if (number == 0) {
      message.Int32(announced);
    }
    message.Int16(static_cast<int>(bytes.size()));
    for (char c : bytes) {
      message.Byte(static_cast<uint8_t>(c));
    }
    SendFromServer(message);
  }
  bool Exists(const std::string& name) {
    struct stat info {};
    return stat((home_.Path() + "/" + name).c_str(), &info) == 0;
  }
  // Every "nextdl" the client queued so far (fewer than 64 commands in these tests).
  std::vector<std::string> Acknowledged() {
    std::vector<std::string> acks;
    for (int i = 1; i <= clconn.reliableSequence; i++) {
      const std::string text = clconn.reliableCommands[i & 63];
      if (text.rfind("nextdl", 0) == 0) {
        acks.push_back(text);
      }
    }
    return acks;
  }
};

TEST_F(Downloads, TheFileTakesItsNameOnlyWhenWhole) {
  const std::string head = SMALL_PAK.substr(0, 40);
  const int size = static_cast<int>(SMALL_PAK.size());
  Block(0, head, size);
  Block(0, head, size);  // a repeat: dropped, not acknowledged again
  Block(1, SMALL_PAK.substr(40));
  EXPECT_EQ(Acknowledged(), (std::vector<std::string>{"nextdl 0", "nextdl 1"}));
  Block(2, "");
  EXPECT_TRUE(Exists("kvdemo/got.pk3"));
  EXPECT_FALSE(Exists("kvdemo/got.pk3.tmp"));
  EXPECT_STREQ(clconn.reliableCommands[clconn.reliableSequence & 63], "donedl");
  std::ifstream in(home_.Path() + "/kvdemo/got.pk3", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), SMALL_PAK);
}

TEST_F(Downloads, AWholeFileThatIsNoPakIsDeletedAndEndsTheVisit) {
  Block(0, "abcd", 7);
  Block(1, "efg");
  std::string message;
  EXPECT_EQ(ErrorOf([&] { Block(2, ""); }, &message), ERRC_DROP);
  EXPECT_EQ(message,
            "Download of kvdemo/got.pk3 failed: the server's file is not a readable pak; it is deleted and not "
            "fetched again");
  EXPECT_FALSE(Exists("kvdemo/got.pk3"));
  EXPECT_FALSE(Exists("kvdemo/got.pk3.tmp"));
  EXPECT_EQ(cls.state, CLST_DISCONNECTED);
}

TEST_F(Downloads, AShortFileIsDeleted) {
  Block(0, "abcd", 9);
  Block(1, "");
  EXPECT_FALSE(Exists("kvdemo/got.pk3"));
  EXPECT_FALSE(Exists("kvdemo/got.pk3.tmp"));
  EXPECT_STREQ(Cvar_ReadString("cl_downloadName"), "");
}

TEST_F(Downloads, BadBlocksAreDropErrors) {
  std::string message;
  cltest::ServerMessage block(clconn.reliableSequence);
  block.Byte(6).Int16(0).Int32(20000).Int16(16385).Byte(8);
  EXPECT_EQ(ErrorOf([&] { CL_ParseServerMessage(block.ForParsing()); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "CL_ParseDownload: Invalid size 16385 for download chunk.");
}

}  // namespace
