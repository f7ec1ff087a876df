// A module that oversteps its image, stacks or code is stopped with a drop error, never a
// crash (these run under AddressSanitizer).
#include "common/error.h"
#include "common/vm/vm.h"
#include "common/vm/vm_decode.h"
#include "common/vm/vm_local.h"
#include "common/vm/vm_fixture.h"

using yvm::Op;

namespace {

struct BreachCase {
  const char* name;
  std::function<void(yvm::Assembler&)> build;  // a whole module, entry first
  const char* message;
  const char* compiledMessage = nullptr;  // when compiled code words it differently
};

const BreachCase kBreaches[] = {
    {"IDIV by zero", [](yvm::Assembler& a) { a.Proc("vmMain", 0, 0).Lit(1).Lit(0).Emit(Op::IDiv).RetValue(); },
     "VM: division by zero"},
    {"UDIV by zero", [](yvm::Assembler& a) { a.Proc("vmMain", 0, 0).Lit(1).Lit(0).Emit(Op::UDiv).RetValue(); },
     "VM: division by zero"},
    {"IMOD by zero", [](yvm::Assembler& a) { a.Proc("vmMain", 0, 0).Lit(1).Lit(0).Emit(Op::IMod).RetValue(); },
     "VM: division by zero"},
    {"UMOD by zero", [](yvm::Assembler& a) { a.Proc("vmMain", 0, 0).Lit(1).Lit(0).Emit(Op::UMod).RetValue(); },
     "VM: division by zero"},
    {"GOTO past the last instruction",
     [](yvm::Assembler& a) { a.Proc("vmMain", 0, 0).Lit(5).Emit(Op::Goto).Ret(); },
     "VM program counter out of range in OP_GOTO"},
    {"GOTO to a negative instruction",
     [](yvm::Assembler& a) { a.Proc("vmMain", 0, 0).Lit(-5).Emit(Op::Goto).Ret(); },
     "VM program counter out of range in OP_GOTO"},
    {"CALL past the last instruction",
     [](yvm::Assembler& a) { a.Proc("vmMain", 0, 0).Lit(1000).Emit(Op::Call).RetValue(); },
     "VM program counter out of range in OP_CALL"},
    {"LEAVE into the middle of an instruction",
     [](yvm::Assembler& a) {
       // Overwrite the saved return address (at programStack + frame size) with byte 1,
       // which lies inside the first ENTER.
       a.Proc("vmMain", 0, 0).Call("f", 0).RetValue();
       a.Proc("f", 0, 0).Emit(Op::FrameAddr, 8).Lit(1).Emit(Op::Write32).Ret();
     },
     "VM program counter out of range in OP_LEAVE"},
    {"LEAVE past the code",
     [](yvm::Assembler& a) {
       a.Proc("vmMain", 0, 0).Call("f", 0).RetValue();
       a.Proc("f", 0, 0).Emit(Op::FrameAddr, 8).Lit(100000).Emit(Op::Write32).Ret();
     },
     "VM program counter out of range in OP_LEAVE"},
    {"runaway recursion",
     [](yvm::Assembler& a) { a.Proc("vmMain", 0, 0).Call("vmMain", 0).RetValue(); },
     "VM: program stack overflow in test"},
    {"ENTER below the stack",
     [](yvm::Assembler& a) { a.Emit(Op::Enter, 0x7FFFFFFF).Lit(0).Emit(Op::Leave, 0x7FFFFFFF); },
     "VM: program stack overflow in test"},
    {"ENTER above the call frame", [](yvm::Assembler& a) { a.Emit(Op::Enter, -64).Lit(0).Emit(Op::Leave, 0); },
     "VM: program stack out of range in OP_ENTER"},
    {"LEAVE above the call frame", [](yvm::Assembler& a) { a.Emit(Op::Enter, 8).Lit(0).Emit(Op::Leave, 64); },
     "VM: program stack out of range in OP_LEAVE"},
    {"two values left", [](yvm::Assembler& a) { a.Proc("vmMain", 0, 0).Lit(1).Lit(2).RetValue(); },
     "Interpreter error: opStack = 2", "opStack corrupted in compiled code"},
    {"no value left", [](yvm::Assembler& a) { a.Proc("vmMain", 0, 0).RetValue(); },
     "Interpreter error: opStack = 0", "opStack corrupted in compiled code"},
    {"running off the end of the code", [](yvm::Assembler& a) { a.Proc("vmMain", 0, 0).Lit(1); },
     "VM: test ran past the end of its code"},
};

void PrintTo(const BreachCase& c, std::ostream* out) { *out << c.name; }

class Breach : public vmtest::VmTest, public ::testing::WithParamInterface<std::tuple<BreachCase, int>> {};

}  // namespace

TEST_P(Breach, IsDropError) {
  const BreachCase& c = std::get<0>(GetParam());
  mode_ = std::get<1>(GetParam());
  const char* expected = mode_ >= VMMODE_COMPILED && c.compiledMessage ? c.compiledMessage : c.message;
  yvm::Assembler a;
  a.Stack(1024);
  c.build(a);
  vm_t* vm = Load(a);
  ASSERT_NE(vm, nullptr);
  std::string message;
  EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 0); }, &message), ERRC_DROP) << c.name;
  EXPECT_EQ(message, expected) << c.name;
  // The unwind leaves the module idle and usable.
  EXPECT_EQ(vm->callDepth, 0);
  EXPECT_EQ(vm->programStack, vm->imageSize);
}

INSTANTIATE_TEST_SUITE_P(Vm, Breach, ::testing::Combine(::testing::ValuesIn(kBreaches), ::testing::ValuesIn(vmtest::kEngines)),
                         [](const auto& info) {
                           return vmtest::CaseName(std::get<0>(info.param).name) + "_" +
                                  vmtest::EngineName(std::get<1>(info.param));
                         });

using VmSafety = vmtest::EngineTest;
INSTANTIATE_ENGINES(VmSafety);

// Program-stack accesses that would reach past the image (ARGUMENT offsets, the system-call
// argument area above the outermost frame) stay inside it.
TEST_P(VmSafety, StackAccessesNearTheImageTopStayInside) {
  yvm::Assembler a;
  a.Emit(Op::Enter, 8);
  a.Lit(1).Emit(Op::Argument, 255);
  a.Lit(2).Emit(Op::Argument, 253);
  a.Syscall(0, 0);
  a.Emit(Op::Leave, 8);
  vm_t* vm = Load(a);
  ASSERT_EQ(vm->imageSize, 4);
  // 4 bytes hold no call frame at all.
  std::string message;
  EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 0); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "VM: program stack overflow in test");

  yvm::Assembler b;
  b.Stack(60);
  b.Emit(Op::Enter, 8);
  b.Lit(1).Emit(Op::Argument, 255);
  b.Syscall(0, 0);
  b.Emit(Op::Leave, 8);
  vmtest::SetHost([](const intptr_t*) { return intptr_t{9}; });
  vm = Load(b, "top");
  EXPECT_EQ(vm->imageSize, 64);
  EXPECT_EQ(VM_Call(vm, 0), 9);
}

// An unaligned program stack (from an odd ENTER) does not move accesses out of the image.
TEST_P(VmSafety, UnalignedProgramStack) {
  yvm::Assembler a = vmtest::EntryModule(0, 0);
  a.Call("odd", 0).RetValue();
  a.Proc("odd", 3, 8).Lit(5).Emit(Op::Argument, 9).Syscall(1, 0).RetValue();
  vmtest::SetHost([](const intptr_t* args) { return args[0]; });
  EXPECT_EQ(Run(a), 1);
}

// A callee may jump back into its caller instead of returning, as often as it likes: compiled
// code, whose calls are host calls, must not run out of host stack.
TEST_P(VmSafety, CallsThatNeverReturn) {
  yvm::Assembler a = vmtest::EntryModule(4, 0);
  a.Local(0).Lit(0).Emit(Op::Write32);
  a.Label("loop").Local(0).Emit(Op::Read32).Lit(1200000).Emit(Op::IfGeS, "done");
  a.Local(0).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
  a.LitAddr("away").Emit(Op::Call);
  a.Label("done").Local(0).Emit(Op::Read32).RetValue();
  a.Label("away").LitAddr("loop").Emit(Op::Goto);
  EXPECT_EQ(Run(a), 1200000);  // (more return addresses than 8 MB of host stack hold)
}

TEST_P(VmSafety, RunLimitStopsEndlessLoops) {
  yvm::Assembler a = vmtest::EntryModule();
  a.Label("again").LitAddr("again").Emit(Op::Goto);
  vm_t* vm = Load(a);
  ASSERT_NE(vm, nullptr);
  VM_SetRunLimit(vm, 1000);
  std::string message;
  EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 0); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "VM: test reached its run limit");
}

// Only transfers back count: forward branches as many as there are, a loop's back edges and
// the returns to a caller before the callee up to the limit. A computed jump that may not
// land is that error, also when the limit runs out with it.
TEST_P(VmSafety, RunLimitCountsTransfersBack) {
  struct LimitCase {
    const char* name;
    std::function<void(yvm::Assembler&)> body;  // vmMain's body, the loop count in argument 1
    uint64_t limit;
    int32_t argument;
    const char* error;  // null for a result
  };
  auto loop = [](yvm::Assembler& a, bool call) {
    a.Local(0).Lit(0).Emit(Op::Write32);
    a.Label("top").Local(0).Emit(Op::Read32).Arg(1).Emit(Op::IfGeS, "done");
    if (call) a.Call("later", 0).Emit(Op::Drop);
    a.Local(0).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    a.LitAddr("top").Emit(Op::Goto);
    a.Label("done").Local(0).Emit(Op::Read32).RetValue();
    a.Proc("later", 0, 0).Lit(1).RetValue();
  };
  // Counts the word n down from argument 1 to 0, one recursive call each, and returns 1.
  auto countdown = [](yvm::Assembler& a) {
    a.LitAddr("n").Arg(1).Emit(Op::Write32).Call("down", 0).RetValue();
    a.Proc("down", 0, 0).LitAddr("n").Emit(Op::Read32).Lit(0).Emit(Op::IfGtS, "deeper").Lit(1).RetValue();
    a.Label("deeper").LitAddr("n").LitAddr("n").Emit(Op::Read32).Lit(1).Emit(Op::ISub).Emit(Op::Write32);
    a.Call("down", 0).RetValue();
    a.In(yvm::Section::Data).Label("n").Word(0);
  };
  const LimitCase cases[] = {
      {"3000 forward branches",
       [](yvm::Assembler& a) {
         for (int i = 0; i < 3000; i++) a.Lit(i).Lit(i).Emit(Op::IfEq, "f" + std::to_string(i)).Label("f" + std::to_string(i));
         a.Lit(7).RetValue();
       },
       100, 0, nullptr},
      {"99 back edges", [&](yvm::Assembler& a) { loop(a, false); }, 100, 99, nullptr},
      {"100 back edges", [&](yvm::Assembler& a) { loop(a, false); }, 100, 100, "VM: test reached its run limit"},
      {"49 back edges and returns", [&](yvm::Assembler& a) { loop(a, true); }, 100, 49, nullptr},
      {"50 back edges and returns", [&](yvm::Assembler& a) { loop(a, true); }, 100, 50, "VM: test reached its run limit"},
      {"the last transfer to a place no jump may land",
       [](yvm::Assembler& a) { a.Lit(1).Lit(2).Emit(Op::IAdd).Arg(1).Emit(Op::Goto); }, 1, 2,
       "VM: test jumped to instruction 2, which is not a jump target"},
      {"the limit running out on a return", [&](yvm::Assembler& a) { loop(a, true); }, 1, 1,
       "VM: test reached its run limit"},
      {"the last transfer a return to a place no return may land",
       [](yvm::Assembler& a) {
         a.Call("forge", 0).RetValue();
         a.Proc("forge", 0, 0).Emit(Op::FrameAddr, 8).Lit(1).Emit(Op::Write32).Ret();  // byte 1: inside an ENTER
       },
       1, 0, "VM program counter out of range in OP_LEAVE"},
      // 10 calls back to the procedure's start, then 9 returns to the returning LEAVE itself
      // (the call right before it) and one to vmMain: 20 transfers back.
      {"20 calls and returns back", [&](yvm::Assembler& a) { countdown(a); }, 21, 10, nullptr},
      {"21 calls and returns back", [&](yvm::Assembler& a) { countdown(a); }, 20, 10, "VM: test reached its run limit"},
  };
  for (const LimitCase& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(4, 0);
    c.body(a);
    vm_t* vm = Load(a);
    ASSERT_NE(vm, nullptr) << c.name;
    VM_SetRunLimit(vm, c.limit);
    std::string message;
    intptr_t result = 0;
    const int level = ErrorOf([&] { result = VM_Call(vm, 0, c.argument); }, &message);
    if (c.error) {
      EXPECT_EQ(message, c.error) << c.name;
    } else {
      EXPECT_EQ(level, -1) << c.name << ": " << message;
      EXPECT_NE(result, 0) << c.name;
    }
    VM_Free(vm);
  }
}

// A return goes where its frame's return address says, whichever call the host stack last
// saw: deeper recursion than the host stack keeps, a return to another call's return point, a
// return past a frame that never returns itself, a call as the last instruction.
TEST_P(VmSafety, ReturnsFollowTheirFrames) {
  struct ReturnCase {
    const char* name;
    std::function<void(yvm::Assembler&)> body;  // vmMain's body and the procedures after it
    intptr_t result;
    const char* error = nullptr;
  };
  const ReturnCase cases[] = {
      {"recursion 6000 deep",
       [](yvm::Assembler& a) {
         a.Arg(1).Call("sum", 1).RetValue();
         a.Proc("sum", 0, 4).Arg(0).Lit(0).Emit(Op::IfEq, "zero");
         a.Arg(0).Lit(1).Emit(Op::ISub).Call("sum", 1).Arg(0).Emit(Op::IAdd).RetValue();
         a.Label("zero").Lit(0).RetValue();
         a.In(yvm::Section::Bss).Stack(6000 * 24);
       },
       6000 * 6001 / 2},
      {"a return to an earlier call's return point",
       [](yvm::Assembler& a) {
         // "mark" returns 10 once, then "again" returns 20 to the same place
         a.Call("mark", 0).Emit(Op::Argument, 8).Emit(Op::FrameAddr, 8).Emit(Op::Read32).Lit(20).Emit(Op::IfEq, "done");
         a.Call("again", 0).Emit(Op::Drop).Lit(-1).RetValue();
         a.Label("done").Emit(Op::FrameAddr, 8).Emit(Op::Read32).Lit(7).Emit(Op::IAdd).RetValue();
         a.Proc("mark", 0, 0).LitAddr("where").Emit(Op::FrameAddr, 8).Emit(Op::Read32).Emit(Op::Write32).Lit(10).RetValue();
         a.Proc("again", 0, 0).Emit(Op::FrameAddr, 8).LitAddr("where").Emit(Op::Read32).Emit(Op::Write32).Lit(20).RetValue();
         a.In(yvm::Section::Data).Label("where").Word(0);
       },
       27},
      {"a return past a frame that never returns",
       [](yvm::Assembler& a) {
         a.Call("outer", 0).Lit(1).Emit(Op::IAdd).RetValue();
         a.Proc("outer", 0, 0).Call("inner", 0).Lit(100).RetValue();
         a.Proc("inner", 0, 0).Lit(5).Emit(Op::Leave, 16);  // both frames at once: back in vmMain
       },
       6},
      {"a call as the last instruction",
       [](yvm::Assembler& a) {
         a.Call("tail", 0).RetValue();
         a.Proc("proc", 0, 0).Lit(3).RetValue();
         a.Proc("tail", 0, 0).Call("proc", 0);  // its return point lies past the code
       },
       0, "VM program counter out of range in OP_LEAVE"},
  };
  for (const ReturnCase& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(0, 4);
    c.body(a);
    vm_t* vm = Load(a);
    ASSERT_NE(vm, nullptr) << c.name;
    std::string message;
    intptr_t result = 0;
    const int level = ErrorOf([&] { result = VM_Call(vm, 0, 6000); }, &message);
    if (c.error) {
      EXPECT_EQ(message, c.error) << c.name;
    } else {
      EXPECT_EQ(level, -1) << c.name << ": " << message;
      EXPECT_EQ(result, c.result) << c.name;
    }
    EXPECT_EQ(vm->programStack, vm->imageSize) << c.name;
    VM_Free(vm);
  }
}

// A return that arrives at a loop's return point other than through its own call (past the
// frame of the call it was made in, by the return table) finds the loop's words as the image
// holds them, not as the callee's own loop left the registers.
TEST_P(VmSafety, ReturnsIntoALoopSeeItsWords) {
  yvm::Assembler a = vmtest::EntryModule(8, 4);
  a.Local(0).Lit(0).Emit(Op::Write32).Local(4).Lit(0).Emit(Op::Write32);
  a.Label("top").Local(0).Emit(Op::Read32).Lit(5).Emit(Op::IfGeS, "done");
  a.Call("outer", 0);  // comes back with 5, from "inner"
  a.Local(4).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Argument, 8);
  a.Local(4).Emit(Op::FrameAddr, 8).Emit(Op::Read32).Emit(Op::Write32);
  a.Local(0).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
  a.LitAddr("top").Emit(Op::Goto);
  a.Label("done").Local(4).Emit(Op::Read32).Lit(100).Emit(Op::IMul).Local(0).Emit(Op::Read32).Emit(Op::IAdd).RetValue();
  a.Proc("outer", 0, 0).Call("inner", 0).Lit(100).RetValue();
  // Counts its own two locals in a loop, then returns past "outer" with 5.
  a.Proc("inner", 8, 0).Local(0).Lit(0).Emit(Op::Write32).Local(4).Lit(0).Emit(Op::Write32);
  a.Label("again").Local(0).Emit(Op::Read32).Lit(10).Emit(Op::IfGeS, "back");
  a.Local(4).Local(4).Emit(Op::Read32).Lit(7).Emit(Op::IAdd).Emit(Op::Write32);
  a.Local(0).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
  a.LitAddr("again").Emit(Op::Goto);
  a.Label("back").Lit(5).Emit(Op::Leave, 16 + 8);
  EXPECT_EQ(Run(a), 25 * 100 + 5);
}

// The same where the loops store through computed addresses: a callee's loop, whose words lie
// above the caller's lowest, does not make the caller's store to that word look like a miss.
// The caller adds 10 to x through a pointer each pass, then x to s; the callee's loop counts
// in the word above x (its argument, or past "outer" the word "outer" would have).
TEST_P(VmSafety, ReturnsIntoALoopSeeStoresThroughPointers) {
  for (const bool past : {false, true}) {
    yvm::Assembler a = vmtest::EntryModule(8, 8);
    a.Emit(Op::FrameAddr, 8).Lit(0).Emit(Op::Write32).Local(0).Lit(0).Emit(Op::Write32).Local(4).Lit(0).Emit(Op::Write32);
    a.Label("top").Local(0).Emit(Op::Read32).Lit(5).Emit(Op::IfGeS, "done");
    a.Call(past ? "outer" : "inner", 0).Emit(Op::Drop);
    a.Emit(Op::FrameAddr, 8).LitAddr("zero").Emit(Op::Read32).Emit(Op::IAdd);
    a.Emit(Op::FrameAddr, 8).Emit(Op::Read32).Lit(10).Emit(Op::IAdd).Emit(Op::Write32);
    for (int k = 0; k < 4; k++) {  // (so that x and s stay in registers despite the call)
      a.Local(4).Local(4).Emit(Op::Read32).Emit(Op::FrameAddr, 8).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Write32);
    }
    a.Local(0).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    a.LitAddr("top").Emit(Op::Goto);
    a.Label("done").Local(4).Emit(Op::Read32).Lit(100).Emit(Op::IMul).Emit(Op::FrameAddr, 8).Emit(Op::Read32).Emit(Op::IAdd);
    a.RetValue();
    a.Proc("outer", 0, 0).Call("inner", 0).Lit(100).RetValue();
    const int32_t count = past ? 28 : 20;  // the word above the caller's x
    a.Proc("inner", 0, 0).Emit(Op::FrameAddr, count).Lit(0).Emit(Op::Write32);
    a.Label("again").Emit(Op::FrameAddr, count).Emit(Op::Read32).Lit(3).Emit(Op::IfGeS, "back");
    a.LitAddr("junk").LitAddr("zero").Emit(Op::Read32).Emit(Op::IAdd).Lit(1).Emit(Op::Write32);
    for (int k = 0; k < 3; k++) {  // (reads of the count, each after an entry point, so that it stays in a register)
      const std::string next = "read" + std::to_string(k);
      a.Lit(0).Lit(0).Emit(Op::IfEq, next).Label(next).Emit(Op::FrameAddr, count).Emit(Op::Read32).Emit(Op::Drop);
    }
    a.Emit(Op::FrameAddr, count).Emit(Op::FrameAddr, count).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    a.LitAddr("again").Emit(Op::Goto);
    a.Label("back").Lit(0).Emit(Op::Leave, past ? 16 : 8);
    a.In(yvm::Section::Data).Label("zero").Word(0).Label("junk").Word(0);
    vm_t* vm = Load(a, past ? "past" : "own");
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(VM_Call(vm, 0), 4 * 150 * 100 + 50) << vm->moduleName;
    VM_Free(vm);
  }
}

// The operand-stack depth a return leaves is checked at the return point, whether the return
// finds its own call's address there or is forged to another call's: past the range the run
// stops there, with the callee's store in the image and nothing after the return point run. A
// return that ends the run, or names no return point, is that first.
TEST_P(VmSafety, ReturnPointsCheckTheDepth) {
  enum class Return { Own, Pointer, Forged, End, Garbage };
  struct DepthCase {
    const char* name;
    int before;  // values on the caller's operand stack at the call
    int pushed;  // values the callee returns, -1 for one taken from the caller's
    Return to;
    const char* message;  // null for a result
    const char* compiledMessage = nullptr;
  };
  const char* const outOfRange = "VM: operand stack out of range in test";
  const DepthCase cases[] = {
      {"one value onto 255", 255, 1, Return::Own, nullptr},
      {"one value onto 256", 256, 1, Return::Own, outOfRange},
      {"two values onto 254", 254, 2, Return::Own, nullptr},
      {"two values onto 255", 255, 2, Return::Own, outOfRange},
      {"none onto 256", 256, 0, Return::Own, nullptr},
      {"one value onto 255 from a call through a pointer", 255, 1, Return::Pointer, nullptr},
      {"one value onto 256 from a call through a pointer", 256, 1, Return::Pointer, outOfRange},
      {"one taken from one", 1, -1, Return::Own, nullptr},
      {"one taken from none", 0, -1, Return::Own, outOfRange},
      {"255 values at another call's return point", 0, 255, Return::Forged, nullptr},
      {"257 values at another call's return point", 0, 257, Return::Forged, outOfRange},
      {"257 values at the end of the run", 0, 257, Return::End, "Interpreter error: opStack = 257",
       "opStack corrupted in compiled code"},
      {"257 values returned inside an instruction", 0, 257, Return::Garbage, "VM program counter out of range in OP_LEAVE"},
  };
  for (const DepthCase& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(0, 4);
    // After the return: the store, then the caller's values dropped down to one.
    auto after = [&](int left) {
      a.LitAddr("after").Lit(1).Emit(Op::Write32);
      if (left == 0) a.Lit(3);
      for (int i = 1; i < left; i++) a.Emit(Op::Drop);
      a.RetValue();
    };
    auto callee = [&](const char* name) {
      a.Proc(name, 0, 0).LitAddr("inside").Lit(1).Emit(Op::Write32);
      if (c.to == Return::Forged) a.Emit(Op::FrameAddr, 8).LitAddr("where").Emit(Op::Read32).Emit(Op::Write32);
      if (c.to == Return::Garbage) a.Emit(Op::FrameAddr, 8).Lit(1).Emit(Op::Write32);  // inside the first ENTER
      for (int i = 0; i < c.pushed; i++) a.Lit(20);
      if (c.pushed < 0) a.Emit(Op::Drop);
      a.Label("leave").RetValue();
    };
    if (c.to == Return::Forged) {
      // "mark" returns 10 and keeps its return address; "again" returns there, its last value 20.
      a.Call("mark", 0).Emit(Op::Argument, 8).Emit(Op::FrameAddr, 8).Emit(Op::Read32).Lit(20).Emit(Op::IfEq, "done");
      a.Call("again", 0).Lit(-1).RetValue();
      a.Label("done");
      after(c.pushed - 1);
      a.Proc("mark", 0, 0).LitAddr("where").Emit(Op::FrameAddr, 8).Emit(Op::Read32).Emit(Op::Write32).Lit(10).RetValue();
      callee("again");
    } else if (c.to == Return::End) {
      a.LitAddr("inside").Lit(1).Emit(Op::Write32);
      for (int i = 0; i < c.pushed; i++) a.Lit(i);
      a.Label("leave").RetValue();
    } else {
      for (int i = 0; i < c.before; i++) a.Lit(i);
      if (c.to == Return::Pointer) {
        a.LitAddr("pointer").Emit(Op::Read32).Emit(Op::Call);
      } else {
        a.Call("callee", 0);
      }
      after(c.before + c.pushed);
      callee("callee");
    }
    a.In(yvm::Section::Data).Label("inside").Word(0).Label("after").Word(0).Label("where").Word(0);
    if (c.to == Return::Pointer) a.Label("pointer").WordLabel("callee");
    std::map<std::string, int32_t> labels = a.Build().labels;
    // (the LEAVE is no check point of its own, so that the return point makes the check)
    ASSERT_NE(labels["leave"] % VM_CHECK_INTERVAL, 0) << c.name;
    vm_t* vm = Load(a);
    ASSERT_NE(vm, nullptr) << c.name;
    std::string message;
    const int level = ErrorOf([&] { VM_Call(vm, 0); }, &message);
    const auto word = [&](const char* label) { return VM_ReadStackWord(vm, labels[label]); };
    EXPECT_EQ(word("inside"), 1) << c.name;
    if (c.message) {
      const bool compiled = GetParam() >= VMMODE_COMPILED && c.compiledMessage;
      EXPECT_EQ(message, compiled ? c.compiledMessage : c.message) << c.name;
      EXPECT_EQ(word("after"), 0) << c.name;
    } else {
      EXPECT_EQ(level, -1) << c.name << ": " << message;
      EXPECT_EQ(word("after"), 1) << c.name;
    }
    VM_Free(vm);
  }
}

// A system call whose number is a literal comes back by itself: a return forged to the place
// after it is refused. After a system call through a computed target it lands.
TEST_P(VmSafety, ForgedReturnsAfterSystemCalls) {
  for (const bool literal : {true, false}) {
    yvm::Assembler a = vmtest::EntryModule(0, 8);
    a.Arg(0).Lit(1).Emit(Op::IfEq, "forge");
    if (literal) {
      a.Syscall(3, 0);
    } else {
      a.Lit(-4).Lit(0).Emit(Op::IAdd).Emit(Op::Call);
    }
    a.Lit(40).Emit(Op::IAdd).RetValue();
    a.Label("forge").Arg(1).Call("forger", 1).RetValue();
    // Replaces its own return address with the one in argument 0 and returns there.
    a.Proc("forger", 0, 0).Emit(Op::FrameAddr, 8).Arg(0).Emit(Op::Write32).Arg(0).RetValue();
    vm_t* vm = Load(a);
    ASSERT_NE(vm, nullptr);
    int32_t returnAddress = 0;
    vmtest::SetHost([&](const intptr_t*) -> intptr_t {
      returnAddress = VM_ReadStackWord(vm, vm->programStack + 4);
      return 1;
    });
    EXPECT_EQ(VM_Call(vm, 0), 41);
    std::string message;
    intptr_t result = 0;
    const int level = ErrorOf([&] { result = VM_Call(vm, 1, returnAddress); }, &message);
    if (literal) {
      EXPECT_EQ(message, "VM program counter out of range in OP_LEAVE");
    } else {
      EXPECT_EQ(level, -1) << message;
      EXPECT_EQ(result, returnAddress + 40);
    }
    VM_Free(vm);
  }
}

// Host buffers are checked over their whole length against the image.
TEST_P(VmSafety, SystemCallBuffersAreRangeChecked) {
  yvm::Assembler a = vmtest::EntryModule();
  a.Arg(1).Arg(2).Syscall(7, 2).RetValue();
  a.In(yvm::Section::Bss).Space(65536 - 4096 - 4);
  vm_t* vm = Load(a);
  ASSERT_EQ(vm->imageSize, 65536);
  vmtest::SetHost([](const intptr_t* args) {
    auto* bytes = static_cast<uint8_t*>(VM_HostRange(args[1], args[2]));
    if (bytes) {
      memset(bytes, 'x', static_cast<size_t>(args[2]));
    }
    return intptr_t{1};
  });
  struct RangeCase {
    int32_t address, length;
    bool fits;
  };
  const RangeCase cases[] = {
      {65536 - 16, 16, true},   // up to the last byte
      {65536 - 16, 17, false},  // one past it
      {100, -1, false},         // negative length
      {65536 + 100, 64, true},  // masked start
      {-16, 16, true},          // -16 masks to 65520
      {8, 65536, false},
      {0, 1000000, true},       // address 0 is null: no buffer
  };
  for (const RangeCase& c : cases) {
    std::string message;
    const int level = ErrorOf([&] { VM_Call(vm, 0, c.address, c.length); }, &message);
    EXPECT_EQ(level, c.fits ? -1 : ERRC_DROP) << c.address << " " << c.length << " " << message;
    if (!c.fits) {
      EXPECT_NE(message.find("VM_CheckRange: test passed"), std::string::npos) << message;
    }
  }
}

TEST_P(VmSafety, SystemCallTextsMustEndInsideTheImage) {
  yvm::Assembler a = vmtest::EntryModule();
  a.Arg(1).Syscall(1, 1).RetValue();
  a.In(yvm::Section::Lit).Label("text").String("hello");
  vm_t* vm = Load(a);
  std::string seen;
  vmtest::SetHost([&](const intptr_t* args) {
    seen = VM_HostString(args[1]);
    return intptr_t{0};
  });
  VM_Call(vm, 0, 4);
  EXPECT_EQ(seen, "hello");
  // A text in the image's last bytes (here the call frame's) with no terminator after it.
  std::string message;
  vmtest::SetHost([&](const intptr_t*) {
    memset(vm->dataImage + vm->imageSize - 8, 'y', 8);
    VM_HostString(vm->imageSize - 8);
    return intptr_t{0};
  });
  EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 0, 4); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "VM_HostString: test passed a text that runs past its image");
}
