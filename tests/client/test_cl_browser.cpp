// The server browser: master replies (entry limits, cut entries, only from the master that
// was asked), LAN answers, pings that time out, the lists' services and the cache file.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client/cl_browser.h"
#include "client/session_fixture.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/lib/info.h"
#include "common/net/net.h"

namespace {

// Plays the master and the game servers by delivering datagrams under a chosen sender address,
// then reads the result back through the BRW_ calls. List 0 takes LAN answers, list 2 the master's
// reply and list 3 the favourites. The browser is reset on both sides of a test so that no entries
// carry over, and sv_master1 names the one address whose server lists are accepted.
class Browser : public cltest::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    CL_ResetBrowserForTests();
    Cvar_Get("sv_master1", "", 0);
    Cvar_SetForced("sv_master1", "127.0.0.1:27950");
  }
  void TearDown() override {
    CL_ResetBrowserForTests();
    SessionTest::TearDown();
  }
  // A master's reply: the header, then each address as "\" a.b.c.d and the port, and the
  // end marker.
  static std::vector<uint8_t> MasterReply(int count, bool endMarker = true) {
    // The last hex escape ends at the g, which is no hex digit, so the command can follow the four
    // 0xFF bytes in one literal.
    std::string text = "\xff\xff\xff\xffgetserversResponse";
    for (int i = 0; i < count; i++) {
      text += '\\';
      text += static_cast<char>(10);
      text += static_cast<char>(0);
      // The index fills the last two address bytes, so a long reply repeats no address: entry 299
      // becomes 10.0.1.43.
      text += static_cast<char>(i >> 8);
      text += static_cast<char>(i & 0xFF);
      // The port goes high byte first: 0x6D38 is 27960.
      text += static_cast<char>(0x6D);
      text += static_cast<char>(0x38);
    }
    if (endMarker) {
      text += "\\EOT";
    }
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  std::string Address(int list, int index) {
    char text[64];
    BRW_AddressText(list, index, text, sizeof(text));
    return text;
  }
};

TEST_F(Browser, MasterRepliesFillTheGlobalList) {
  const netaddress_t master = SessionTest::Address("127.0.0.1:27950");
  struct {
    int addresses;
    bool endMarker;
    // One reply yields at most 256 entries, and an address counts only when something follows it,
    // so three without the end marker leave two.
    int stored;
  } cases[] = {{3, true, 3}, {300, true, 256}, {3, false, 2}, {0, true, 0}};
  for (const auto& c : cases) {
    Cmd_ExecuteLine("globalservers 0 68 full empty");
    // -1 means the reply is still awaited, which keeps it apart from the 0 of an empty reply.
    EXPECT_EQ(BRW_ServerCount(2), -1);
    Deliver(MasterReply(c.addresses, c.endMarker), master);
    EXPECT_EQ(BRW_ServerCount(2), c.stored) << c.addresses;
  }
  Cmd_ExecuteLine("globalservers 0 68");
  Deliver(MasterReply(2), master);
  EXPECT_EQ(Address(2, 1), "10.0.0.1:27960");
  // Another host's list is not taken.
  Deliver(MasterReply(5), SessionTest::Address("127.0.0.9:27950"));
  EXPECT_EQ(BRW_ServerCount(2), 2);
}

TEST_F(Browser, AnswersToPingsAndLanScans) {
  const netaddress_t lan = SessionTest::Address("127.0.0.1:27961");
  DeliverText("infoResponse\n\\protocol\\67\\hostname\\old", lan);
  EXPECT_EQ(BRW_ServerCount(0), 0);
  DeliverText("infoResponse\n\\protocol\\68\\hostname\\new", lan);
  EXPECT_EQ(BRW_ServerCount(0), 1);
  DeliverText("infoResponse\n\\protocol\\68\\hostname\\new", lan);
  EXPECT_EQ(BRW_ServerCount(0), 1);
  // While the global list refreshes, LAN answers are not listed.
  Cmd_ExecuteLine("globalservers 0 68");
  DeliverText("infoResponse\n\\protocol\\68", SessionTest::Address("127.0.0.2:27960"));
  EXPECT_EQ(BRW_ServerCount(0), 1);

  // A ping without answer reads 0 until the limit, then the time waited; the answered one
  // fills the entry.
  EXPECT_EQ(BRW_AddServer(3, "fav", "127.0.0.3:27960"), 1);
  EXPECT_EQ(BRW_AddServer(3, "fav", "127.0.0.3:27960"), 0);
  Cvar_Get("cl_maxPing", "800", 0);
  // 50 does not take effect as given: 99 ms waited still reads 0 and 100 ms reads 100.
  Cvar_SetForced("cl_maxPing", "50");
  cls.realTime = 1000;
  Cmd_ExecuteLine("ping 127.0.0.3:27960");
  EXPECT_EQ(BRW_CountPings(), 1);
  char text[64];
  int ping = -1;
  cls.realTime = 1099;
  BRW_ReadPing(0, text, sizeof(text), &ping);
  EXPECT_EQ(ping, 0);
  cls.realTime = 1100;
  BRW_ReadPing(0, text, sizeof(text), &ping);
  EXPECT_EQ(ping, 100);
  EXPECT_STREQ(text, "127.0.0.3:27960");
  // Running over the limit shows only in the ping slot; the favourite's own entry stays at 0 until
  // an answer arrives.
  EXPECT_EQ(BRW_Ping(3, 0), 0);
  DeliverText("infoResponse\n\\protocol\\68\\hostname\\answered\\clients\\3", SessionTest::Address("127.0.0.3:27960"));
  BRW_ReadPing(0, text, sizeof(text), &ping);
  // An answered ping reads one more than the time elapsed, 1100 - 1000 + 1, as 0 already stands
  // for waiting.
  EXPECT_EQ(ping, 101);
  char info[1024];
  BRW_InfoText(3, 0, info, sizeof(info));
  EXPECT_STREQ(Info_ValueForKey(info, "hostname"), "answered");
  EXPECT_STREQ(Info_ValueForKey(info, "clients"), "3");
  EXPECT_STREQ(Info_ValueForKey(info, "ping"), "101");
  EXPECT_STREQ(Info_ValueForKey(info, "addr"), "127.0.0.3");
  EXPECT_EQ(BRW_Ping(3, 200), -1);
  EXPECT_EQ(BRW_Ping(7, 0), -1);
}

TEST_F(Browser, FavouritesHaveRoomForOneHundredTwentyEight) {
  for (int i = 0; i < 128; i++) {
    ASSERT_EQ(BRW_AddServer(3, "f", ("10.1.0." + std::to_string(i) + ":27960").c_str()), 1);
  }
  // The result is 1 for an added server, 0 for one already listed and -1 for a full list.
  EXPECT_EQ(BRW_AddServer(3, "f", "10.2.0.1:27960"), -1);
  BRW_RemoveServer(3, "10.1.0.0:27960");
  EXPECT_EQ(BRW_ServerCount(3), 127);
  // Removal closes the gap, so later entries move down one index.
  EXPECT_EQ(Address(3, 0), "10.1.0.1:27960");
}

TEST_F(Browser, TheCacheFileKeepsItsSizeAndRefusesBadCounts) {
  BRW_AddServer(3, "fav", "10.1.2.3:27960");
  Cmd_ExecuteLine("globalservers 0 68");
  Deliver(MasterReply(4), SessionTest::Address("127.0.0.1:27950"));
  BRW_SaveCache();
  const std::string path = home_.Path() + "/servercache.dat";
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The size is fixed, however few servers the lists hold.
  EXPECT_EQ(info.st_size, 675852);
  // Emptying the lists first proves that the counts below come from the file.
  CL_ResetBrowserForTests();
  BRW_LoadCache();
  EXPECT_EQ(BRW_ServerCount(2), 4);
  EXPECT_EQ(BRW_ServerCount(3), 1);
  EXPECT_EQ(Address(3, 0), "10.1.2.3:27960");

  std::vector<char> bytes(675852);
  std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  struct {
    int offset;
    int32_t value;
  } damage[] = {{8, 0}, {0, -1}, {0, 4097}, {4, 129}, {4, -5}};
  for (const auto& d : damage) {
    std::vector<char> copy = bytes;
    memcpy(copy.data() + d.offset, &d.value, 4);
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // BRW_LoadCache reads them.
    std::ofstream(path, std::ios::binary).write(copy.data(), static_cast<std::streamsize>(copy.size()));
    BRW_LoadCache();
    // One bad value empties both lists, including what the earlier load had put there.
    EXPECT_EQ(BRW_ServerCount(2), 0) << d.offset << " " << d.value;
    EXPECT_EQ(BRW_ServerCount(3), 0) << d.offset << " " << d.value;
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), 1000);  // cut short
  BRW_LoadCache();
  EXPECT_EQ(BRW_ServerCount(3), 0);
}

}  // namespace
