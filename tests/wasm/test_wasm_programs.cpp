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

INSTANTIATE_TEST_SUITE_P(Wasm, Programs, ::testing::Values("arith", "floats", "control", "structs", "strings", "pointers", "syscalls", "calls", "inlining"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

namespace {

class Behaviour : public wasmtest::ProgramTest {};

TEST_F(Behaviour, RecursionStopsAtItsStackNotInTheMemory) {
  for (int mode : wasmtest::kModes) {
    SCOPED_TRACE(wasmtest::ModeName(mode));
    vm_t* vm = LoadProgram("control", mode);
    ASSERT_NE(vm, nullptr);
    wasmtest::Transcript transcript;
    EXPECT_EQ(Call(vm, 1, 2000, &transcript), 796);
    if (mode != VMMODE_NATIVE) {
      // Far deeper than the stack reserve: a drop error, and the module's memory is intact.
      EXPECT_EQ(Call(vm, 2, 1, &transcript), 1);
      const std::string message = DropError(vm, 1, 10000000);
      EXPECT_NE(message.find("program stack overflow"), std::string::npos) << message;
      EXPECT_EQ(Call(vm, 2, 0, &transcript), 1);
      EXPECT_EQ(Call(vm, 0, 0, &transcript), 0);
      EXPECT_EQ(transcript.failures, 0) << transcript.text;
    }
    VM_Free(vm);
  }
}

TEST_F(Behaviour, BadFunctionPointersStopTheModule) {
  for (int mode : {VMMODE_INTERPRETED, VMMODE_COMPILED}) {
    vm_t* vm = LoadProgram("pointers", mode);
    ASSERT_NE(vm, nullptr);
    for (intptr_t pointer : {intptr_t{0}, intptr_t{100000}, intptr_t{-1}}) {
      SCOPED_TRACE(pointer);
      const std::string message = DropError(vm, 1, pointer);
      EXPECT_NE(message.find("program counter out of range"), std::string::npos) << message;
    }
    VM_Free(vm);
  }
}

TEST_F(Behaviour, HostErrorsUnwindAndTheModuleGoesOn) {
  for (int mode : wasmtest::kModes) {
    SCOPED_TRACE(wasmtest::ModeName(mode));
    vm_t* vm = LoadProgram("syscalls", mode);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(DropError(vm, 2, 0), "stopped by the host");
    wasmtest::Transcript transcript;
    EXPECT_EQ(Call(vm, 0, 0, &transcript), 0);
    EXPECT_EQ(transcript.failures, 0) << transcript.text;
    // Every argument of VM_Call that bytecode receives arrives.
    intptr_t result = 0;
    EXPECT_EQ(ErrorOf([&] { result = VM_Call(vm, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9); }), -1);
    EXPECT_EQ(result, 1 + 20 + 300 + 900000);
    VM_Free(vm);
  }
}

}  // namespace
