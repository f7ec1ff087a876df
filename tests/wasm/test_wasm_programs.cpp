// The C test programs run three ways: as native libraries, as interpreted bytecode and as
// compiled bytecode. Each program checks its own results against values worked out by hand,
// and the three transcripts of what it reported must be the same.
#include "wasm_host.h"

namespace {

class Programs : public wasmtest::ProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Programs, AgreeInEveryMode) {
  std::string reference;
  for (int mode : wasmtest::kModes) {
    SCOPED_TRACE(wasmtest::ModeName(mode));
    vm_t* vm = LoadProgram(GetParam(), mode);
    ASSERT_NE(vm, nullptr);
    wasmtest::Transcript transcript;
    EXPECT_EQ(Call(vm, 0, 0, &transcript), 0);
    EXPECT_EQ(transcript.failures, 0) << transcript.text;
    EXPECT_FALSE(transcript.text.empty());
    if (mode == VMMODE_NATIVE) {
      reference = transcript.text;
    } else {
      EXPECT_EQ(transcript.text, reference);
    }
    VM_Free(vm);
  }
}

INSTANTIATE_TEST_SUITE_P(Wasm, Programs, ::testing::Values("arith", "floats", "control", "structs", "strings", "pointers", "syscalls"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
