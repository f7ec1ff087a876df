// The script precompiler calls of both modules: answered with 0 while no bot library is
// bound, forwarded to the bound library's record otherwise, with the token and file name
// copied into the module's memory.
#include <cstring>
#include <string>

#include "botlib/botlib.h"
#include "client/trap_harness.h"
#include "shared/cgame_api.h"
#include "shared/ui_api.h"

namespace {

// Five small functions take the library's place and note what they were given in these two
// variables, so the test can tell that a call from a module arrived with its arguments intact.
// SetUp puts them into the library record, and Bound is the accessor through which the engine
// finds that record. The test loads the cgame and then the ui, calls first without an accessor and
// then with one, and reads the answers out of module memory.
std::string lastText;
int lastHandle;

int AddDefine(const char* text) {
  lastText = text;
  return 1;
}
int Open(const char* file) {
  lastText = file;
  // A handle other than 1, so that it can't be mistaken for the success value the other functions
  // return.
  return 7;
}
int Close(int handle) {
  lastHandle = handle;
  return 1;
}
int ReadToken(int handle, precomp_hosttoken_t* token) {
  lastHandle = handle;
  token->type = TOKEN_NAME;
  token->intValue = 42;
  strcpy(token->text, "origin");
  return 1;
}
int FileAndLine(int handle, char* file, int* line) {
  lastHandle = handle;
  memset(file, 'n', PRECOMP_HANDLE_FILENAME - 1);  // the longest name the library writes
  // The terminator takes the last byte of the buffer, so a copy that stops short would show in the
  // comparison of the name.
  file[PRECOMP_HANDLE_FILENAME - 1] = '\0';
  *line = 12;
  return 1;
}

// Being a global it starts zeroed, so entries that SetUp doesn't fill stay null.
botlib_api_t library;
const botlib_api_t* Bound() { return &library; }

class PrecompilerCalls : public cltest::HostTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    library.Precomp_AddGlobalDefine = AddDefine;
    library.Precomp_OpenSourceHandle = Open;
    library.Precomp_CloseSourceHandle = Close;
    library.Precomp_ReadHandleToken = ReadToken;
    library.Precomp_HandleFileAndLine = FileAndLine;
  }
  void TearDown() override {
    // The accessor outlives the fixture, so it is cleared here to keep later tests from reaching
    // this library.
    CL_SetBotLibraryAccess(nullptr);
    HostTest::TearDown();
  }
};

TEST_P(PrecompilerCalls, ReachTheBoundLibraryFromEitherModule) {
  struct Host {
    const char* name;
    systrapfn_t trap;
    int first;  // number of the define call; the other four follow
  };
  for (const Host& host : {Host{"cgame", CL_ServeCGameTrap, CGTRAP_PRECOMP_ADD_DEFINE},
                           Host{"ui", CL_UISystemCall, UITRAP_PRECOMP_ADD_DEFINE}}) {
    SCOPED_TRACE(host.name);
    ASSERT_NE(module_.Load(host.name, host.trap, GetParam(), base_.Path()), nullptr);
    cltest::TrapHarness& m = module_;
    const intptr_t token = m.Alloc(sizeof(precomp_hosttoken_t));
    const intptr_t name = m.Alloc(PRECOMP_HANDLE_FILENAME);
    const intptr_t line = m.Alloc(4);

    CL_SetBotLibraryAccess(nullptr);
    EXPECT_EQ(m.Call(host.first, {m.Text("MAX 4")}), 0);
    EXPECT_EQ(m.Call(host.first + 1, {m.Text("scripts/a.txt")}), 0);
    // Counted from the define call, 1 opens a source, 2 closes it, 3 reads a token and 4 asks for
    // file and line.
    EXPECT_EQ(m.Call(host.first + 3, {1, token}), 0);

    CL_SetBotLibraryAccess(Bound);
    EXPECT_EQ(m.Call(host.first, {m.Text("MAX 4")}), 1);
    EXPECT_EQ(lastText, "MAX 4");
    EXPECT_EQ(m.Call(host.first + 1, {m.Text("scripts/a.txt")}), 7);
    EXPECT_EQ(lastText, "scripts/a.txt");
    EXPECT_EQ(m.Call(host.first + 3, {7, token}), 1);
    const auto* read = static_cast<const precomp_hosttoken_t*>(m.Host(token));
    EXPECT_EQ(read->type, TOKEN_NAME);
    EXPECT_EQ(read->intValue, 42);
    EXPECT_STREQ(read->text, "origin");
    EXPECT_EQ(m.Call(host.first + 4, {7, name, line}), 1);
    EXPECT_EQ(std::string(static_cast<const char*>(m.Host(name))), std::string(PRECOMP_HANDLE_FILENAME - 1, 'n'));
    EXPECT_EQ(*static_cast<const int32_t*>(m.Host(line)), 12);
    EXPECT_EQ(m.Call(host.first + 2, {7}), 1);
    EXPECT_EQ(lastHandle, 7);
    if (m.Bytecode()) {
      // The token record is checked whole before the library is asked.
      std::string message;
      // The record needs 1040 bytes, one more than the 1039 asked of NearEnd, so the smallest
      // possible overrun is what gets refused.
      EXPECT_EQ(ErrorOf([&] { m.Call(host.first + 3, {7, m.NearEnd(1039)}); }, &message), ERRC_DROP);
      EXPECT_NE(message.find("names 1040 bytes"), std::string::npos) << message;
    }
    // The same harness loads the next module in the following round, so this one has to go first.
    module_.Free();
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PrecompilerCalls, ::testing::ValuesIn(cltest::kModes),
                         [](const auto& info) { return std::string(cltest::ModeName(info.param)); });

}  // namespace
