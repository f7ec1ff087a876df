// The ban list: reading "serverbans.dat" with every scan bounded by the buffer, the seven
// commands with their texts and their effect on the file, and matching held against
// Python's ipaddress on thousands of random addresses, prefixes and exceptions.
#include <cstdio>
#include <sstream>
#include <string>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/files/game_folder.h"
#include "numeric_address.h"
#include "sv_fixture.h"

using svtest::ServerTest;

namespace {

// Exercises the ban list through its console commands and through direct calls to the parser and
// the matcher. Each test starts with a game folder of its own and a flushed list. Commands change
// both the list and serverbans.dat, so the tests look at the printed text, the file and the match
// results. A test can also write the file itself and let rehashbans carry it into the list, which
// is how the large and the random lists get in.
netaddress_t Address(const char* text) {
  netaddress_t address = {};
  EXPECT_NE(NET_TextToAdr(text, &address, ADDR_ANYFAMILY), 0) << text;
  return address;
}

// The length test has to come first: for a shorter text the unsigned subtraction would wrap and
// compare would throw.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class Bans : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    Cvar_Get("net_enabled", "3", 0);  // addresses of both families
    folder_ = std::make_unique<test::GameFolder>();
    // flushbans works on serverbans.dat as well as on the list, so the folder must exist before it
    // runs.
    Run("flushbans");
  }
  void TearDown() override {
    folder_.reset();
    ServerTest::TearDown();
  }
  std::string Run(const std::string& line) {
    test::PrintCapture capture;
    Cmd_ExecuteLine(line.c_str());
    return capture.Text();
  }
  // The second argument picks the kind asked for: 0 asks for a ban, 1 for an exception.
  bool Banned(const char* text) { return SV_AddressMatchesBanList(Address(text), 0) == 1; }

  std::unique_ptr<test::GameFolder> folder_;
};

TEST_F(Bans, TheFileIsReadLineByLine) {
  const std::string text =
      "0 10.0.0.0 8\n"
      "1 10.1.2.3 32\n"
      "0 192.168.1.5 40\n"  // bits beyond the family: all of them
      "0 172.16.0.0 -1\n"
      "0 ::1 200\n"
      "0 999.1.1.1 8\n"     // does not parse: counted, matches nothing
      "x fe80::1 16\n"      // any first character but 0 is an exception
      "0 1.2.3.4 24";       // no newline: lost
  banentry_t entries[16];
  // The length goes in without a terminator. Eight lines are written but seven counted, since the
  // last one has no newline.
  const int count = SV_ParseBanText(text.data(), static_cast<int>(text.size()), entries, 16, svtest::NumericAddress);
  ASSERT_EQ(count, 7);
  EXPECT_EQ(entries[0].subnetBits, 8);
  EXPECT_EQ(entries[0].isException, 0);
  EXPECT_EQ(entries[1].isException, 1);
  // 40 and -1 both become 32, the full width of an IPv4 address; 200 on ::1 becomes 128 in the
  // same way.
  EXPECT_EQ(entries[2].subnetBits, 32);
  EXPECT_EQ(entries[3].subnetBits, 32);
  EXPECT_EQ(entries[4].subnetBits, 128);
  // An address that fails to parse still takes an entry, so the line after it lands at index 6.
  EXPECT_EQ(entries[5].address.addrType, ADDR_BAD);
  EXPECT_EQ(entries[6].isException, 1);
  EXPECT_EQ(entries[6].subnetBits, 16);

  // Short or broken lines end the reading; the scans never leave the buffer.
  const char* stops[] = {"0 ", "0 10.0.0.1", "0 10.0.0.1 ", "0 10.0.0.1 8", "01"};
  for (const char* stop : stops) {
    // strlen leaves out the terminator, so the parser has to stop by the given length and not by
    // finding a zero.
    EXPECT_EQ(SV_ParseBanText(stop, static_cast<int>(strlen(stop)), entries, 16, svtest::NumericAddress), 0) << stop;
  }
  // At most the given number of entries.
  EXPECT_EQ(SV_ParseBanText(text.data(), static_cast<int>(text.size()), entries, 2, svtest::NumericAddress), 2);
}

TEST_F(Bans, ExceptionsOutrankBansAndBitsNameThePrefix) {
  EXPECT_EQ(Run("banaddr 10.0.0.0/8"), "Added ban: 10.0.0.0/8\n");
  EXPECT_EQ(Run("exceptaddr 10.1.2.3"), "Added ban exception: 10.1.2.3/32\n");
  EXPECT_TRUE(Banned("10.9.9.9"));
  EXPECT_FALSE(Banned("10.1.2.3"));
  EXPECT_FALSE(Banned("11.0.0.1"));
  EXPECT_EQ(SV_AddressMatchesBanList(Address("10.1.2.3"), 1), 1);
  // Ports are never compared; only internet addresses match.
  EXPECT_TRUE(Banned("10.9.9.9:27960"));
  netaddress_t loopback = {};
  loopback.addrType = ADDR_LOOPBACK;
  EXPECT_EQ(SV_AddressMatchesBanList(loopback, 0), 0);

  EXPECT_EQ(Run("banaddr 192.168.1.5/40"), "Added ban: 192.168.1.5/32\n");
  EXPECT_EQ(Run("banaddr 172.16.0.1/-1"), "Added ban: 172.16.0.1/32\n");
  EXPECT_EQ(Run("banaddr fe80::1/10"), "Added ban: fe80::1/10\n");
  // fe80 and febf share their first ten bits, 1111111010; fec0 begins 1111111011 and differs in
  // the tenth.
  EXPECT_TRUE(Banned("febf::99"));
  EXPECT_FALSE(Banned("fec0::1"));
  EXPECT_FALSE(Banned("172.16.0.2"));
  // With 0 bits nothing is compared, so this entry covers IPv4 as a whole. It must come after the
  // checks that expect an IPv4 address to be free.
  EXPECT_EQ(Run("banaddr 1.2.3.4/0"), "Added ban: 1.2.3.4/0\n");
  EXPECT_TRUE(Banned("200.1.1.1"));
  EXPECT_FALSE(Banned("::2"));  // 0 bits covers its own family only
}

TEST_F(Bans, CommandsPrintTheirTextsAndKeepTheFile) {
  EXPECT_EQ(Run("banaddr"), "Usage: banaddr (ip[/subnet] | clientnum [subnet])\n");
  EXPECT_EQ(Run("exceptaddr a b c"), "Usage: exceptaddr (ip[/subnet] | clientnum [subnet])\n");
  // Only the end is compared, which leaves room for whatever the address lookup prints ahead of
  // the error.
  EXPECT_TRUE(EndsWith(Run("banaddr 10.0.0.300"), "Error: Invalid address 10.0.0.300\n"));
  // A bare number is taken as a client slot, and slots need a running server.
  EXPECT_EQ(Run("banaddr 3"), "Server is not running.\n");
  EXPECT_EQ(Run("bandel"), "Usage: bandel <num>\n");

  Run("banaddr 10.0.0.0/8");
  Run("exceptaddr 10.1.2.3");
  Run("banaddr 192.168.0.0/16");
  Run("exceptaddr 192.168.7.7");
  // A file line holds the exception flag, the address and the prefix bits, in the order of entry.
  // listbans instead groups by kind and numbers each kind from 1.
  EXPECT_EQ(folder_->Read("serverbans.dat"), "0 10.0.0.0 8\n1 10.1.2.3 32\n0 192.168.0.0 16\n1 192.168.7.7 32\n");
  EXPECT_EQ(Run("listbans"),
            "Ban #1: 10.0.0.0/8\nBan #2: 192.168.0.0/16\nExcept #1: 10.1.2.3/32\nExcept #2: 192.168.7.7/32\n");

  // Deleting numbers the entries of one kind; the file is written again in list order.
  EXPECT_EQ(Run("exceptdel 1"), "");
  EXPECT_EQ(folder_->Read("serverbans.dat"), "0 10.0.0.0 8\n0 192.168.0.0 16\n1 192.168.7.7 32\n");
  EXPECT_EQ(Run("bandel 0"), "Error: No such entry #0\n");
  EXPECT_EQ(Run("bandel 3"), "Error: No such entry #3\n");  // within the list's size, but no third ban
  EXPECT_EQ(Run("bandel 4"), "");                           // beyond the list: nothing at all
  EXPECT_EQ(Run("bandel -1"), "");
  EXPECT_EQ(Run("bandel 2"), "");
  EXPECT_EQ(Run("listbans"), "Ban #1: 10.0.0.0/8\nExcept #1: 192.168.7.7/32\n");

  // The file read back gives the same list.
  Run("rehashbans");
  EXPECT_EQ(Run("listbans"), "Ban #1: 10.0.0.0/8\nExcept #1: 192.168.7.7/32\n");
  EXPECT_EQ(Run("flushbans"), "");
  EXPECT_EQ(folder_->Read("serverbans.dat"), "");
  EXPECT_EQ(Run("listbans"), "");
}

TEST_F(Bans, TheListHoldsAtMost1024Entries) {
  std::string text;
  for (int i = 0; i < 1030; i++) text += "0 10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + " 32\n";
  folder_->Write("serverbans.dat", text);
  Run("rehashbans");
  EXPECT_EQ(Run("banaddr 11.0.0.1"), "Error: Maximum number of bans/exceptions exceeded.\n");
  EXPECT_TRUE(Banned("10.0.3.255"));
  EXPECT_FALSE(Banned("10.0.4.0"));  // the 1025th line was not taken
}

TEST_F(Bans, ClientsAreBannedBySlotWhenTheirAddressIsAnInternetOne) {
  StartClients(3);
  // Slot numbers are accepted only while this is set; it is put back at the end so that later
  // tests see a stopped server.
  Cvar_SetForced("sv_running", "1");
  svs.clients[0].state = CS_ACTIVE;
  svs.clients[0].channel.remote.addrType = ADDR_LOOPBACK;
  svs.clients[1].state = CS_ACTIVE;
  svs.clients[1].channel.remote = Address("203.0.113.9:5000");
  EXPECT_EQ(Run("banaddr 0"), "Error: Can ban players connected via the internet only.\n");
  // The slot lookup prints its own reason first and the ban command adds the second line. Slot 2
  // exists but is free, slot 7 is out of range.
  EXPECT_EQ(Run("banaddr 2"), "Client 2 is not active\nError: Playernum 2 does not exist.\n");
  EXPECT_EQ(Run("banaddr 7"), "Bad client slot: 7\nError: Playernum 7 does not exist.\n");
  // The prefix comes as a separate argument here, and the port 5000 is left out of the entry.
  EXPECT_EQ(Run("banaddr 1 24"), "Added ban: 203.0.113.9/24\n");
  EXPECT_TRUE(Banned("203.0.113.200"));
  Cvar_SetForced("sv_running", "0");
}

TEST_F(Bans, MatchingAgreesWithPythonsIpaddress) {
  int queries = 0, banned = 0;
  for (int seed = 1; seed <= 12; seed++) {
    const std::string command = "python3 " TAZU_SOURCE_DIR "/tests/server/ban_oracle.py " + std::to_string(seed) +
                                " 80 400";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, n);
    // The exit status is checked before the output is used, so a failing script cannot pass as a
    // short list of queries.
    ASSERT_EQ(pclose(pipe), 0);

    std::istringstream lines(output);
    std::string kind, file;
    std::vector<std::pair<std::string, int>> checks;
    // Words are separated by white space; the first of each line tells a list entry from a query
    // with its expected 0 or 1.
    while (lines >> kind) {
      if (kind == "entry") {
        std::string exception, address, bits;
        lines >> exception >> address >> bits;
        file += exception + " " + address + " " + bits + "\n";
      } else {
        std::string address;
        int expected;
        lines >> address >> expected;
        checks.emplace_back(address, expected);
      }
    }
    // The entries travel through the file, so parsing is tested together with matching, and each
    // seed's list replaces the one before.
    folder_->Write("serverbans.dat", file);
    Run("rehashbans");
    for (const auto& [address, expected] : checks) {
      // The first disagreement ends the test, and the message names the seed that reproduces it.
      ASSERT_EQ(SV_AddressMatchesBanList(Address(address.c_str()), 0), expected) << "seed " << seed << ": " << address;
      queries++;
      banned += expected;
    }
  }
  // 12 seeds with 400 queries each.
  EXPECT_EQ(queries, 4800);
  // Both answers must turn up often, or a matcher that always gave the same one could nearly
  // agree.
  EXPECT_GT(banned, 400);
  EXPECT_LT(banned, 4400);
}

}  // namespace
