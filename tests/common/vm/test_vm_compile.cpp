// The bytecode compiler's own behaviour: its executable memory (written, then made
// read-execute, released with the module, refused), the code checked by an independent
// decoder, which instructions a jump may enter, and the limits only compiled code needs.
#include <sys/mman.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "common/cmd.h"
#include "common/error.h"
#include "common/memory/hunk.h"
#include "common/vm/vm.h"
#include "common/vm/vm_compile.h"
#include "common/vm/vm_decode.h"
#include "common/vm/vm_jit.h"
#include "common/vm/vm_local.h"
#include "common/vm/vm_disasm.h"
#include "common/vm/vm_fixture.h"
#include "common/vm/vm_program_gen.h"

using yvm::Op;

namespace {

// Executable memory through the real calls, counted, or refused at either step.
struct MemoryLog {
  int maps = 0;
  int unmaps = 0;
  size_t lastSize = 0;
  bool refuseMap = false;
  bool refuseProtect = false;
};
MemoryLog memoryLog;

void* CountingMap(size_t bytes) {
  if (memoryLog.refuseMap) {
    errno = ENOMEM;
    return nullptr;
  }
  memoryLog.maps++;
  memoryLog.lastSize = bytes;
  void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return region == MAP_FAILED ? nullptr : region;
}
bool CountingProtect(void* region, size_t bytes) {
  if (memoryLog.refuseProtect) {
    errno = EACCES;
    return false;
  }
  return mprotect(region, bytes, PROT_READ | PROT_EXEC) == 0;
}
void CountingUnmap(void* region, size_t bytes) {
  memoryLog.unmaps++;
  munmap(region, bytes);
}
const vmcodememory_t kCountingMemory = {CountingMap, CountingProtect, CountingUnmap};

// Fills a module's image of `size` bytes, whose frames start at its end, with a pattern no
// two nearby words share.
void FillWithPattern(vm_t* vm, int32_t size) {
  EXPECT_EQ(vm->addrMask + 1, size);
  EXPECT_EQ(vm->programStack, vm->imageSize);
  for (int32_t b = 0; b < size; b++) vm->dataImage[b] = static_cast<uint8_t>(b * 37 + 11 + (b >> 8));
}

class VmCompile : public vmtest::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    mode_ = VMMODE_COMPILED;
    memoryLog = MemoryLog{};
    VM_SetCodeMemory(&kCountingMemory);
  }
  void TearDown() override {
    VmTest::TearDown();
    VM_SetCodeMemory(nullptr);
  }

  // One call of a module in each engine ends the same way: the same error and text (but for the
  // module's name) or none, the same result and the same data image after it.
  struct Outcome {
    int level;
    std::string message;
    int32_t result;
    std::vector<uint8_t> image;
  };
  // What a case does to the loaded module before the call (fills its image, sets a run limit).
  using Prepare = std::function<void(vm_t*)>;
  Outcome CallIn(const yvm::Assembler& a, int mode, intptr_t a1, intptr_t a2, const Prepare& prepare = nullptr) {
    const char* name = mode == VMMODE_COMPILED ? "compiled" : "interpreted";
    vm_t* vm = Load(a, name, mode);
    Outcome o{-1, "", 0, {}};
    if (!vm) return o;
    EXPECT_EQ(vm->isCompiled != 0, mode == VMMODE_COMPILED);
    if (prepare) prepare(vm);
    o.level = ErrorOf([&] { o.result = static_cast<int32_t>(VM_Call(vm, 0, a1, a2)); }, &o.message);
    if (const size_t at = o.message.find(name); at != std::string::npos) o.message.replace(at, strlen(name), "%s");
    o.image.assign(vm->dataImage, vm->dataImage + vm->imageSize);
    VM_Free(vm);
    return o;
  }
  // The interpreter's outcome, which the compiled code's matches. (Where values are left on
  // the operand stack at the end of the call, the engines' texts differ.)
  Outcome ExpectSameInBoth(const yvm::Assembler& a, intptr_t a1, intptr_t a2, const std::string& where,
                           const Prepare& prepare = nullptr) {
    const Outcome x = CallIn(a, VMMODE_INTERPRETED, a1, a2, prepare);
    const Outcome y = CallIn(a, VMMODE_COMPILED, a1, a2, prepare);
    EXPECT_EQ(x.level, y.level) << where << ": " << x.message << " / " << y.message;
    if (x.message.find("opStack") == std::string::npos) {
      EXPECT_EQ(x.message, y.message) << where;
    }
    EXPECT_EQ(x.result, y.result) << where;
    EXPECT_TRUE(x.image == y.image) << where << ": memory differs";
    return x;
  }
};

const compiledheader_t* HeaderOf(const vm_t* vm) { return static_cast<const compiledheader_t*>(vm->code); }

const uint64_t* JumpTableOf(const vm_t* vm) {
  return reinterpret_cast<const uint64_t*>(static_cast<const uint8_t*>(vm->code) + HeaderOf(vm)->jumpTableOffset);
}

bool Enterable(const vm_t* vm, int32_t instruction) {
  return JumpTableOf(vm)[instruction] == reinterpret_cast<uint64_t>(static_cast<const uint8_t*>(vm->code) +
                                                                    vm->instrOffsets[instruction]);
}

// The permissions of the mapping that holds `address`, from /proc/self/maps ("r-xp").
std::string PermissionsAt(const void* address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const auto at = reinterpret_cast<uintptr_t>(address);
  while (std::getline(maps, line)) {
    uintptr_t start = 0, end = 0;
    char perms[8] = {};
    if (sscanf(line.c_str(), "%lx-%lx %7s", &start, &end, perms) == 3 && at >= start && at < end) {
      return perms;
    }
  }
  return "";
}

// The sample programs and a little of everything: the decoder's view of their code.
yvm::Assembler EverythingModule() {
  yvm::Assembler a = vmtest::EntryModule(16, 16);
  a.Arg(1).Lit(5).Emit(Op::IAdd).Lit(3).Emit(Op::IMul).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::Or).Emit(Op::IDiv);
  a.LitFloat(1.5f).Emit(Op::FMul).Emit(Op::FToI).Emit(Op::Extend8).Arg(2).Emit(Op::Shl).Emit(Op::Drop);
  a.Local(4).Local(4).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
  a.Arg(1).Lit(0).Emit(Op::IfEqF, "skip").Arg(1).Syscall(3, 1).Emit(Op::Drop);
  a.Label("skip").Lit(3000).Lit(3016).Emit(Op::BlockCopy, 8).Emit(Op::Breakpoint);
  a.LitAddr("table").Arg(2).Lit(1).Emit(Op::And).Lit(4).Emit(Op::IMul).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::Goto);
  a.Label("case0").Lit(10).Call("helper", 1).RetValue();
  a.Label("case1").Lit(11).RetValue();
  a.Proc("helper", 0, 0).Arg(0).Lit(7).Emit(Op::IMod).RetValue();
  a.In(yvm::Section::Data).Label("table").WordLabel("case0").WordLabel("case1");
  a.In(yvm::Section::Bss).Stack(1024);
  return a;
}

}  // namespace

TEST_F(VmCompile, CodeIsMadeExecutableOnlyAfterWritingAndReleasedWithTheModule) {
  test::PrintCapture capture;
  vm_t* vm = Load(EverythingModule());
  ASSERT_NE(vm, nullptr);
  ASSERT_TRUE(vm->isCompiled);
  EXPECT_NE(capture.Text().find("VM file test compiled to " + std::to_string(vm->codeLength) + " bytes of code\n"),
            std::string::npos);
  EXPECT_EQ(memoryLog.maps, 1);
  EXPECT_EQ(HeaderOf(vm)->regionSize, memoryLog.lastSize);
  EXPECT_EQ(PermissionsAt(vm->code), "r-xp");

  test::PrintCapture info;
  Cmd_ExecuteLine("vminfo");
  EXPECT_NE(info.Text().find("test : compiled on load\n    code length : "), std::string::npos) << info.Text();

  VM_Free(vm);
  EXPECT_EQ(memoryLog.unmaps, 1);
  Load(EverythingModule());
  VM_FreeAll();
  EXPECT_EQ(memoryLog.unmaps, 2);
}

// A region given back is used again by the next module compiled, which finds in it what it
// finds in fresh memory: only its own entry points and return points in the tables.
TEST_F(VmCompile, AReusedRegionHoldsOnlyTheNewModulesTables) {
  const auto tables = [](const vm_t* vm) {
    const auto* region = static_cast<const uint8_t*>(vm->code);
    const compiledheader_t* header = HeaderOf(vm);
    std::vector<int64_t> entries;
    for (int32_t i = 0; i < vm->instrCount; i++) {
      entries.push_back(static_cast<int64_t>(JumpTableOf(vm)[i] - reinterpret_cast<uint64_t>(region)));
    }
    for (int32_t at = 0; at < header->bytecodeLength; at++) {
      int32_t relative;
      memcpy(&relative, region + header->returnTableOffset + 4 * at, 4);
      entries.push_back(relative);
    }
    return entries;
  };
  yvm::Assembler small = vmtest::EntryModule();
  small.Arg(1).Lit(2).Emit(Op::IMul).RetValue();
  vm_t* fresh = Load(small, "small");
  const std::vector<int64_t> expected = tables(fresh);
  VM_Free(fresh);

  VM_SetCodeMemory(nullptr);  // the system's memory, whose regions are kept
  vm_t* big = Load(EverythingModule(), "big");
  const void* bigRegion = big->code;
  VM_Free(big);
  vm_t* reused = Load(small, "small");
  EXPECT_EQ(reused->code, bigRegion);
  EXPECT_EQ(tables(reused), expected);
  EXPECT_EQ(PermissionsAt(reused->code), "r-xp");
  EXPECT_EQ(VM_Call(reused, 0, 21), 42);
  VM_Free(reused);
}

// Without executable memory the module runs interpreted.
TEST_F(VmCompile, RefusedMemoryFallsBackToTheInterpreter) {
  struct RefusalCase {
    bool map, protect;
    const char* message;
  };
  const RefusalCase cases[] = {
      {true, false, "VM_CompileX86: VirtualAlloc failed (mmap: Cannot allocate memory), test runs interpreted\n"},
      {false, true, "VM_CompileX86: VirtualProtect failed (mprotect: Permission denied), test runs interpreted\n"},
  };
  for (const RefusalCase& c : cases) {
    memoryLog = MemoryLog{};
    memoryLog.refuseMap = c.map;
    memoryLog.refuseProtect = c.protect;
    test::PrintCapture capture;
    vm_t* vm = Load(EverythingModule());
    ASSERT_NE(vm, nullptr);
    EXPECT_FALSE(vm->isCompiled);
    EXPECT_NE(capture.Text().find(c.message), std::string::npos) << capture.Text();
    EXPECT_EQ(memoryLog.maps, memoryLog.unmaps);  // nothing left mapped
    EXPECT_EQ(VM_Call(vm, 0, 2, 1), 11);
    VM_Free(vm);
  }
}

// The error path frees a module inside its own system call: its code must stay mapped until
// the call has returned through it.
TEST_F(VmCompile, CodeOfAModuleFreedInItsSystemCallOutlivesTheCall) {
  yvm::Assembler a = vmtest::EntryModule();
  a.Arg(1).Syscall(1, 1).RetValue();
  vm_t* vm = Load(a);
  vmtest::SetHost([&](const intptr_t*) -> intptr_t {
    VM_BeginForcedUnload();
    VM_Free(vm);
    VM_EndForcedUnload();
    EXPECT_EQ(memoryLog.unmaps, 0);
    Com_RaiseError(ERRC_DROP, "gone");
  });
  EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 0, 1); }), ERRC_DROP);
  EXPECT_EQ(memoryLog.unmaps, 1);
}

// objdump decodes the whole code as instructions, without a byte it cannot read, and every
// bytecode instruction's code starts on an instruction boundary.
TEST_F(VmCompile, IndependentDecoderReadsTheCode) {
  if (!vmtest::HaveObjdump()) {
    GTEST_SKIP() << "objdump (binutils) is not installed";
  }
  std::vector<yvm::Assembler> modules = {EverythingModule(), vmtest::RandomProgram(7), vmtest::RandomProgram(8)};
  for (const char* sample : {"fib", "sieve", "floats", "tour"}) {
    std::ifstream in(std::string(TAZU_SOURCE_DIR "/tools/yvmasm/samples/") + sample + ".asm");
    std::stringstream text;
    text << in.rdbuf();
    yvm::Assembler a;
    std::string error;
    ASSERT_TRUE(yvm::AssembleText(text.str(), &a, &error)) << error;
    modules.push_back(a);
  }
  for (size_t m = 0; m < modules.size(); m++) {
    vm_t* vm = Load(modules[m]);
    ASSERT_TRUE(vm && vm->isCompiled);
    const compiledheader_t* header = HeaderOf(vm);
    const auto* region = static_cast<const uint8_t*>(vm->code);
    const int32_t start = header->stubsStart;
    const std::vector<vmtest::DecodedLine> lines =
        vmtest::Disassemble(region + start, static_cast<size_t>(header->codeEnd - start));
    ASSERT_FALSE(lines.empty());
    std::set<int32_t> boundaries;
    for (const vmtest::DecodedLine& line : lines) {
      EXPECT_EQ(line.text.find("(bad)"), std::string::npos) << "module " << m << " at " << line.offset;
      boundaries.insert(line.offset + start);
    }
    const vmtest::DecodedLine& last = lines.back();
    EXPECT_EQ(last.offset + last.length + start, header->codeEnd) << "module " << m;
    EXPECT_TRUE(boundaries.count(header->entryOffset)) << "module " << m;
    for (int32_t i = 0; i < vm->instrCount; i++) {
      EXPECT_TRUE(boundaries.count(vm->instrOffsets[i])) << "module " << m << " instruction " << i;
    }
    VM_Free(vm);
  }
}

// A literal becomes an immediate, a local counted up in place is one instruction, and a word
// read and a literal add up in one.
TEST_F(VmCompile, PeepholeFormsInTheDecodedCode) {
  if (!vmtest::HaveObjdump()) {
    GTEST_SKIP() << "objdump (binutils) is not installed";
  }
  yvm::Assembler a = vmtest::EntryModule(44, 0);
  a.Local(4).Local(4).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);    // instructions 1..6
  a.Local(0).Local(0).Emit(Op::Read32).Lit(9).Emit(Op::ISub).Emit(Op::Write32);    // 7..12
  a.Local(40).Local(40).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);  // 13..18
  a.Arg(1).Lit(5).Emit(Op::IAdd).RetValue();                                     // 19..23
  vm_t* vm = Load(a);
  ASSERT_TRUE(vm && vm->isCompiled);
  auto code = [&](int32_t from, int32_t to) {
    const auto* region = static_cast<const uint8_t*>(vm->code);
    std::string text;
    for (const auto& line : vmtest::Disassemble(region + vm->instrOffsets[from],
                                                static_cast<size_t>(vm->instrOffsets[to] - vm->instrOffsets[from]))) {
      text += line.text + "\n";
    }
    return text;
  };
  // Locals need no mask: within 44 bytes of programStack, which never rises above the run's
  // frame, they lie inside the image, and the image's second view takes the others to the
  // word the mask would name. Frame words are addressed in the view.
  ASSERT_EQ(vm->frameView, 8192 + 4096);
  EXPECT_EQ(code(1, 7), "inc DWORD PTR [r15+r12*1+0x300c]\n");
  EXPECT_EQ(code(7, 13), "sub DWORD PTR [r15+r12*1+0x3008],0x9\n");
  EXPECT_EQ(code(13, 19), "inc DWORD PTR [r15+r12*1+0x3030]\n");
  // The argument read stays in its register, and the sum goes straight into another.
  EXPECT_EQ(code(19, 23), "mov eax,DWORD PTR [r15+r12*1+0x3040]\nlea ecx,[rax+0x5]\n");
  EXPECT_EQ(VM_Call(vm, 0, 37), 42);
}

// Jumps may land on entry points only: the file's targets, branch targets, procedure starts,
// return points. A computed jump elsewhere is a drop error on both engines; a VER1 file has
// no list of computed targets, so every instruction is one.
TEST_F(VmCompile, WhichInstructionsAJumpMayEnter) {
  yvm::Assembler a = vmtest::EntryModule();
  a.Lit(100).Arg(1).Emit(Op::Goto);                            // 1..4: a computed jump
  a.Label("sum").Lit(1).Lit(2).Emit(Op::IAdd).Emit(Op::Drop);  // 5..8
  a.Label("after").Lit(3).Emit(Op::IAdd).RetValue();           // 9..11: a target right after a pop
  a.In(yvm::Section::Data).WordLabel("sum").WordLabel("after");
  vm_t* vm = Load(a);
  ASSERT_TRUE(vm && vm->isCompiled);
  const bool expected[] = {true, false, false, false, false, true, false, false, false, true};
  for (int32_t i = 0; i < 10; i++) {
    EXPECT_EQ(Enterable(vm, i), expected[i]) << "instruction " << i;
  }
  std::string message;
  for (const int mode : vmtest::kEngines) {
    vm_t* ver2 = mode == VMMODE_COMPILED ? vm : Load(a, "ver2interpreted", mode);
    ASSERT_NE(ver2, nullptr);
    EXPECT_EQ(VM_Call(ver2, 0, 5), 103);
    EXPECT_EQ(VM_Call(ver2, 0, 9), 103);
    EXPECT_EQ(ErrorOf([&] { VM_Call(ver2, 0, 7); }, &message), ERRC_DROP);
    EXPECT_EQ(message, std::string("VM: ") + ver2->moduleName + " jumped to instruction 7, which is not a jump target");
    if (ver2 != vm) VM_Free(ver2);
  }

  // The same module as VER1 runs the jump into the middle: the IADD there pops below the
  // bottom, which the check at the next instruction stops.
  a.Version(1);
  for (const int mode : vmtest::kEngines) {
    vm_t* ver1 = Load(a, mode == VMMODE_COMPILED ? "ver1compiled" : "ver1interpreted", mode);
    ASSERT_NE(ver1, nullptr);
    EXPECT_EQ(ErrorOf([&] { VM_Call(ver1, 0, 7); }, &message), ERRC_DROP);
    EXPECT_EQ(message, std::string("VM: operand stack out of range in ") + ver1->moduleName);
    EXPECT_EQ(VM_Call(ver1, 0, 9), 103);
    VM_Free(ver1);
  }
}

// Recursion through system calls nests host frames; it is stopped before the host stack ends.
TEST_F(VmCompile, RecursionThroughSystemCallsIsStopped) {
  yvm::Assembler a = vmtest::EntryModule(0, 4);
  a.Arg(1).Syscall(1, 1).RetValue();
  a.In(yvm::Section::Bss).Space((4 << 20) - 8192);  // a program stack deeper than the host's
  vm_t* vm = Load(a);
  ASSERT_TRUE(vm && vm->isCompiled);
  int depth = 0;
  vmtest::SetHost([&](const intptr_t* args) -> intptr_t {
    depth++;
    return VM_Call(vm, 0, args[1] + 1);
  });
  std::string message;
  EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 0, 0); }, &message), ERRC_DROP);
  // (Where the host stack has no limit, the program stack runs out first.)
  EXPECT_TRUE(message == "VM: test nests too deeply through system calls" ||
              message == "VM: program stack overflow in test")
      << message;
  EXPECT_GT(depth, 100);
  EXPECT_EQ(vm->callDepth, 0);
  EXPECT_EQ(vm->programStack, vm->imageSize);
}

// Compiled code keeps a loop's busiest locals in registers. A loop adds its counter i to a sum
// s eight times in each of its ten passes (so that both are worth keeping), and each case
// changes s (or i) in each pass in a way the register does not see: through a computed
// address, a part of the word, the host, a callee given its address, a block copy; also with
// the loop entered from outside. Both engines must see every change.
TEST_F(VmCompile, LoopLocalsInRegistersSeeEveryStore) {
  struct Case {
    const char* description;
    std::function<void(yvm::Assembler&)> change;  // at the start of each pass
    int32_t sum;
  };
  const Case cases[] = {
      {"nothing", [](yvm::Assembler&) {}, 360},
      {"the sum through a computed address",
       [](yvm::Assembler& a) { a.Local(4).LitAddr("zero").Emit(Op::Read32).Emit(Op::IAdd).Lit(100).Emit(Op::Write32); },
       172},
      {"the counter through a computed address",
       [](yvm::Assembler& a) {
         a.Local(0).LitAddr("zero").Emit(Op::Read32).Emit(Op::IAdd);
         a.Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
       },
       200},
      {"the sum's low byte", [](yvm::Assembler& a) { a.Local(4).Lit(7).Emit(Op::Write8); }, 79},
      {"the sum's upper half", [](yvm::Assembler& a) { a.Local(6).Lit(1).Emit(Op::Write16); }, 65536 + 360},
      {"the sum by the host", [](yvm::Assembler& a) { a.Local(4).Lit(50).Syscall(9, 2).Emit(Op::Drop); }, 122},
      {"the sum by the host, called through a computed target",
       [](yvm::Assembler& a) {
         a.Local(4).Lit(50).Emit(Op::Argument, 12).Emit(Op::Argument, 8);
         a.Lit(-10).Arg(0).Lit(0).Emit(Op::And).Emit(Op::IAdd).Emit(Op::Call).Emit(Op::Drop);
       },
       122},
      {"the sum by a callee", [](yvm::Assembler& a) { a.Local(4).Call("poke", 1).Emit(Op::Drop); }, 1072},
      {"the sum by a block copy",
       [](yvm::Assembler& a) { a.Local(4).LitAddr("twenty").Emit(Op::BlockCopy, 4); }, 92},
  };
  vmtest::SetHost([](const intptr_t* args) -> intptr_t {
    auto* word = static_cast<int32_t*>(VM_HostRange(args[1], 4));
    *word = static_cast<int32_t>(args[2]);
    return 0;
  });
  for (const Case& c : cases) {
    for (const bool fromOutside : {false, true}) {
      yvm::Assembler a = vmtest::EntryModule(8, 8);
      a.Local(0).Lit(0).Emit(Op::Write32).Local(4).Lit(0).Emit(Op::Write32);
      if (fromOutside) {
        a.LitAddr("body").Emit(Op::Goto);  // past the test, into the loop (i is 0)
      }
      a.Label("top").Local(0).Emit(Op::Read32).Lit(10).Emit(Op::IfGeS, "done");
      a.Label("body");
      c.change(a);
      for (int k = 0; k < 8; k++) {
        a.Local(4).Local(4).Emit(Op::Read32).Local(0).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Write32);
      }
      a.Local(0).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
      a.LitAddr("top").Emit(Op::Goto);
      a.Label("done").Local(4).Emit(Op::Read32).RetValue();
      a.Proc("poke", 0, 0).Arg(0).Lit(1000).Emit(Op::Write32).Lit(0).RetValue();
      a.In(yvm::Section::Data).Label("twenty").Word(20).Label("zero").Word(0);
      for (const int mode : vmtest::kEngines) {
        vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
        ASSERT_NE(vm, nullptr);
        VM_SetRunLimit(vm, 10000);  // (a stale counter would loop for ever)
        EXPECT_EQ(VM_Call(vm, 0), c.sum) << c.description << (fromOutside ? ", entered from outside" : "") << ", "
                                          << vmtest::EngineName(mode);
        VM_Free(vm);
      }
    }
  }
}

// A procedure's prologue that guards a stack of its own (ENTER 16, FRAME_ADDR 0, LITERAL bound,
// IF_GE_U past an ENTER that cannot succeed) recursing until the stack runs out: both engines
// stop at the same depth with the same error, where programStack meets the bound exactly,
// falls between two frames, or where the bound lies below the stack's bottom (so that the first
// ENTER stops it). A jump to the second ENTER (an entry point) is a stack overflow too, and a
// jump there or past it with too many values that error.
TEST_F(VmCompile, GuardedProloguesStopWhereTheInterpreterDoes) {
  struct Case {
    const char* name;
    int32_t bound;
    int jump;  // 0 recursion, 1 a jump to the second ENTER, 2 the same through the jump table
    int values = 0;  // on the operand stack at the jump
    const char* error = "program stack overflow";
  };
  const Case cases[] = {
      {"a bound a frame meets", 4096, 0},
      {"a bound between frames", 4096 + 8, 0},
      {"a bound below the stack's bottom", 0, 0},
      {"a jump to the second ENTER", 4096, 1},
      {"a computed jump to the second ENTER", 4096, 2},
      {"a jump to the second ENTER with 257 values", 4096, 1, 257, "operand stack out of range"},
      {"a jump past the second ENTER with 257 values", 4096, 3, 257, "operand stack out of range"},
  };
  for (const Case& c : cases) {
    yvm::Assembler a;
    a.Stack(65536);
    a.Proc("vmMain", 0, 8);
    for (int i = 0; i < c.values; i++) a.Lit(i);
    if (c.jump == 1) a.LitAddr("fail").Emit(Op::Goto);
    if (c.jump == 3) a.LitAddr("body").Emit(Op::Goto);
    if (c.jump == 2) a.LitAddr("where").Emit(Op::Read32).Emit(Op::Goto);
    a.Call("deep", 0).RetValue();
    a.Label("deep").Emit(Op::Enter, 16).Emit(Op::FrameAddr, 0).Lit(c.bound).Emit(Op::IfGeU, "body");
    a.Label("fail").Emit(Op::Enter, 0x7FFFFFFF).Label("body");
    a.LitAddr("count").LitAddr("count").Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    a.Call("deep", 0).Emit(Op::Leave, 16);
    a.In(yvm::Section::Data).Label("count").Word(0).Label("where").WordLabel("fail");
    for (int i = 0; i < 16; i++) a.Word(0);  // (so that the stack's bottom lies above the frame's size)
    std::map<std::string, int32_t> labels = a.Build().labels;
    std::string messages[2];
    int32_t counts[2] = {};
    for (int e = 0; e < 2; e++) {
      vm_t* vm = Load(a, "test", vmtest::kEngines[e]);
      ASSERT_NE(vm, nullptr);
      EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 0); }, &messages[e]), ERRC_DROP) << c.name;
      counts[e] = VM_ReadStackWord(vm, labels["count"]);
      VM_Free(vm);
    }
    EXPECT_EQ(messages[1], messages[0]) << c.name;
    EXPECT_EQ(counts[1], counts[0]) << c.name;
    EXPECT_TRUE(messages[0].find(c.error) != std::string::npos) << c.name << ": " << messages[0];
    EXPECT_EQ(counts[0] > 1000, c.jump == 0) << c.name;  // (deep enough to use up the host stack's share)
  }
}

// Stores through computed addresses in a loop whose locals stay in registers: below the lowest
// kept word they cannot touch one (compiled code tells by one comparison), from its first byte
// on they may. A loop adds its counter i to a sum s eight times in each of ten passes; s is the
// lowest local kept, or a word of the frame whose address wraps past the image's end to a data
// word. Each case stores through a computed address at the start of each pass; the result is s
// plus the data word "out".
TEST_F(VmCompile, LoopLocalsInRegistersSeeStoresThroughPointers) {
  struct Case {
    const char* description;
    std::function<void(yvm::Assembler&, const std::function<void(yvm::Assembler&)>&)> change;  // given s's address
    std::function<int32_t(int32_t s, int32_t i)> effect;  // on s
    bool setsOut;  // out = i
  };
  auto computed = [](yvm::Assembler& a, const std::function<void(yvm::Assembler&)>& address, int32_t delta) {
    address(a);
    a.LitAddr("zero").Emit(Op::Read32).Emit(Op::IAdd).Lit(delta).Emit(Op::IAdd);
  };
  const Case cases[] = {
      {"nothing", [](yvm::Assembler&, const auto&) {}, [](int32_t s, int32_t) { return s; }, false},
      {"s", [&](yvm::Assembler& a, const auto& s) { computed(a, s, 0); a.Lit(100).Emit(Op::Write32); },
       [](int32_t, int32_t) { return 100; }, false},
      {"s's first byte", [&](yvm::Assembler& a, const auto& s) { computed(a, s, 0); a.Lit(7).Emit(Op::Write8); },
       [](int32_t s, int32_t) { return static_cast<int32_t>((static_cast<uint32_t>(s) & ~0xffu) | 7u); }, false},
      {"s's last byte", [&](yvm::Assembler& a, const auto& s) { computed(a, s, 3); a.Lit(7).Emit(Op::Write8); },
       [](int32_t s, int32_t) { return static_cast<int32_t>((static_cast<uint32_t>(s) & 0xffffffu) | 0x7000000u); }, false},
      {"s's upper half", [&](yvm::Assembler& a, const auto& s) { computed(a, s, 2); a.Lit(1).Emit(Op::Write16); },
       [](int32_t s, int32_t) { return (s & 0xffff) | 0x10000; }, false},
      {"the byte below s", [&](yvm::Assembler& a, const auto& s) { computed(a, s, -1); a.Lit(7).Emit(Op::Write8); },
       [](int32_t s, int32_t) { return s; }, false},
      {"the half below s", [&](yvm::Assembler& a, const auto& s) { computed(a, s, -1); a.Lit(7).Emit(Op::Write16); },
       [](int32_t s, int32_t) { return s; }, false},
      {"the word below s, unaligned", [&](yvm::Assembler& a, const auto& s) { computed(a, s, -1); a.Lit(7).Emit(Op::Write32); },
       [](int32_t s, int32_t) { return s; }, false},
      {"a data word",
       [](yvm::Assembler& a, const auto&) {
         a.LitAddr("out").LitAddr("zero").Emit(Op::Read32).Emit(Op::IAdd).Local(4).Emit(Op::Read32).Emit(Op::Write32);
       },
       [](int32_t s, int32_t) { return s; }, true},
  };
  // s wrapped: the frame's words from 48 bytes past programStack's place at the entry lie past
  // the image's end, so this one is the data word "wrapped".
  constexpr int32_t kFrame = 8 + 8 + 8;  // vmMain's: 8 bytes of locals, 8 of arguments out
  const int32_t wrappedOffset = kFrame + VM_CALL_FRAME + 16;
  const std::function<void(yvm::Assembler&)> places[] = {
      [](yvm::Assembler& a) { a.Local(0); },
      [&](yvm::Assembler& a) { a.Emit(Op::FrameAddr, wrappedOffset); },
  };
  for (const Case& c : cases) {
    for (int place = 0; place < 2; place++) {
      const auto& s = places[place];
      yvm::Assembler a = vmtest::EntryModule(8, 8);
      s(a);
      a.Lit(0).Emit(Op::Write32).Local(4).Lit(0).Emit(Op::Write32);
      a.Label("top").Local(4).Emit(Op::Read32).Lit(10).Emit(Op::IfGeS, "done");
      c.change(a, s);
      for (int k = 0; k < 8; k++) {
        s(a);
        s(a);
        a.Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Write32);
      }
      a.Local(4).Local(4).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
      a.LitAddr("top").Emit(Op::Goto);
      a.Label("done");
      s(a);
      a.Emit(Op::Read32).LitAddr("out").Emit(Op::Read32).Emit(Op::IAdd).RetValue();
      a.In(yvm::Section::Data).Word(0).Word(0).Word(0).Word(0);
      a.Label("wrapped").Word(0).Label("zero").Word(0).Label("out").Word(0);
      int32_t expected = 0;
      for (int32_t i = 0; i < 10; i++) expected = static_cast<int32_t>(static_cast<uint32_t>(c.effect(expected, i)) + 8u * static_cast<uint32_t>(i));
      expected += c.setsOut ? 9 : 0;
      for (const int mode : vmtest::kEngines) {
        vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
        ASSERT_NE(vm, nullptr);
        ASSERT_EQ(vm->programStack, vm->imageSize);  // (so that the frame word wraps to "wrapped")
        EXPECT_EQ(VM_Call(vm, 0), expected) << c.description << (place ? ", s wrapped" : "") << ", "
                                            << vmtest::EngineName(mode);
        VM_Free(vm);
      }
    }
  }
}

// The bound a loop's stores through computed addresses compare with, where it lives in a
// register, survives calls into the engine (which may take that register: the host here
// overwrites them all): after a system call (by number, or through a computed target) or a
// block copy, a store through a pointer into the kept sum s is still seen. Each pass sets s to
// 100 that way, then adds i eight times.
TEST_F(VmCompile, StoresBoundSurvivesCallsIntoTheEngine) {
  struct Case {
    const char* description;
    std::function<void(yvm::Assembler&)> call;
  };
  const Case cases[] = {
      {"a system call", [](yvm::Assembler& a) { a.Lit(1).Lit(2).Syscall(9, 2).Emit(Op::Drop); }},
      {"a system call through a computed target",
       [](yvm::Assembler& a) {
         a.Lit(1).Emit(Op::Argument, 12).Lit(2).Emit(Op::Argument, 8);
         a.Lit(-10).Arg(0).Lit(0).Emit(Op::And).Emit(Op::IAdd).Emit(Op::Call).Emit(Op::Drop);
       }},
      {"a block copy", [](yvm::Assembler& a) { a.LitAddr("spare").LitAddr("zero").Emit(Op::BlockCopy, 4); }},
  };
  vmtest::SetHost([](const intptr_t* args) -> intptr_t {
    // (what compiled code keeps in the registers the host may use is gone)
    asm volatile("mov $-1, %%r8\n\tmov $-1, %%r9\n\tmov $-1, %%r10\n\tmov $-1, %%r11" ::: "r8", "r9", "r10", "r11");
    return args[1];
  });
  for (const Case& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(8, 8);
    a.Local(0).Lit(0).Emit(Op::Write32).Local(4).Lit(0).Emit(Op::Write32);
    a.Label("top").Local(0).Emit(Op::Read32).Lit(10).Emit(Op::IfGeS, "done");
    c.call(a);
    a.Local(4).LitAddr("zero").Emit(Op::Read32).Emit(Op::IAdd).Lit(100).Emit(Op::Write32);
    for (int k = 0; k < 8; k++) {
      a.Local(4).Local(4).Emit(Op::Read32).Local(0).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Write32);
    }
    a.Local(0).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    a.LitAddr("top").Emit(Op::Goto);
    a.Label("done").Local(4).Emit(Op::Read32).RetValue();
    a.In(yvm::Section::Data).Label("zero").Word(0).Label("spare").Word(0);
    for (const int mode : vmtest::kEngines) {
      vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
      ASSERT_NE(vm, nullptr);
      VM_SetRunLimit(vm, 10000);
      EXPECT_EQ(VM_Call(vm, 0), 100 + 8 * 9) << c.description << ", " << vmtest::EngineName(mode);
      VM_Free(vm);
    }
  }
  vmtest::SetHost(nullptr);
}

// A loop's kept word changed by another word in place (x += y, x -= y, x += x, x += z): the
// other word kept too or read from the image, with x's old value still on the stack (stored
// after the change), or y written through a computed address first. Ten passes, y = i each;
// hand-computed results, both engines.
TEST_F(VmCompile, KeptWordsChangedByOtherWords) {
  struct Case {
    const char* description;
    std::function<void(yvm::Assembler&)> step;
    int32_t x;  // x after the loop
    int32_t old;  // the word at 16: x before the last step, where the step keeps it
  };
  auto change = [](yvm::Assembler& a, int32_t by, Op op) {
    a.Local(4).Local(4).Emit(Op::Read32).Local(by).Emit(Op::Read32).Emit(op).Emit(Op::Write32);
  };
  const Case cases[] = {
      {"x += y", [&](yvm::Assembler& a) { change(a, 8, Op::IAdd); }, 1 + 45, 0},
      {"x -= y", [&](yvm::Assembler& a) { change(a, 8, Op::ISub); }, 1 - 45, 0},
      {"x += x", [&](yvm::Assembler& a) { change(a, 4, Op::IAdd); }, 1024, 0},
      {"x += z", [&](yvm::Assembler& a) { change(a, 12, Op::IAdd); }, 1 + 30, 0},
      {"x += y, y read from the image (z kept instead)",
       [&](yvm::Assembler& a) {
         a.Local(12).Emit(Op::Read32).Emit(Op::Drop);
         change(a, 8, Op::IAdd);
       },
       1 + 45, 0},
      {"x += y, the old x kept on the stack",
       [&](yvm::Assembler& a) {
         a.Local(4).Emit(Op::Read32);
         change(a, 8, Op::IAdd);
         a.Emit(Op::Argument, 32);  // (the word at 16)
       },
       1 + 45, 1 + 36},
      {"x += y after y changed through a computed address",
       [&](yvm::Assembler& a) {  // (argument 1 is -1: the address is y's own)
         a.Local(8).Arg(1).Emit(Op::And).Lit(100).Emit(Op::Write32);
         change(a, 8, Op::IAdd);
       },
       1 + 1000, 0},
  };
  for (const Case& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(20, 8);
    a.Local(0).Lit(0).Emit(Op::Write32).Local(4).Lit(1).Emit(Op::Write32).Local(12).Lit(3).Emit(Op::Write32);
    a.Local(16).Lit(0).Emit(Op::Write32);
    a.Label("top").Local(0).Emit(Op::Read32).Lit(10).Emit(Op::IfGeS, "done");
    a.Local(8).Local(0).Emit(Op::Read32).Emit(Op::Write32);
    for (int k = 0; k < 3; k++) {  // (y and i used often enough to be kept beside x)
      a.Local(8).Emit(Op::Read32).Local(0).Emit(Op::Read32).Emit(Op::IfNe, "never");
    }
    c.step(a);
    a.Local(0).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    a.LitAddr("top").Emit(Op::Goto);
    a.Label("done").Local(4).Emit(Op::Read32).Local(16).Emit(Op::Read32).Lit(16).Emit(Op::Shl).Emit(Op::Xor).RetValue();
    a.Label("never").Lit(-1).RetValue();
    for (const int mode : vmtest::kEngines) {
      vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
      ASSERT_NE(vm, nullptr);
      VM_SetRunLimit(vm, 10000);
      EXPECT_EQ(VM_Call(vm, 0, -1), c.x ^ (c.old << 16)) << c.description << ", " << vmtest::EngineName(mode);
      VM_Free(vm);
    }
  }
}

// A local stored and read straight back, then offset by a constant (the translator's
// `local.tee` of an address, then a field): the register stored keeps the word, so the next
// read of the local finds it there, unchanged by the offset. A store through a computed
// address in between must be seen, and the local beside it is a word of its own. With x the
// argument, the local s = 3x; the result is (s + or - 12) + 1000 * s read again + 10^6 * t.
TEST_F(VmCompile, LocalsReadBackAndOffsetStayInTheirRegisters) {
  struct Case {
    const char* description;
    bool write;  // stored with WRITE32 (else ARGUMENT)
    Op op;
    bool storeBetween;  // s = 77 through a computed address after the offset
  };
  const Case cases[] = {
      {"ARGUMENT, plus", false, Op::IAdd, false},
      {"ARGUMENT, minus", false, Op::ISub, false},
      {"WRITE32, plus", true, Op::IAdd, false},
      {"ARGUMENT, then a store through a computed address", false, Op::IAdd, true},
  };
  constexpr int32_t kS = 8 + 8;  // local 0's frame offset
  for (const Case& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(8, 8);
    a.Local(4).Lit(1000).Emit(Op::Write32);
    while (a.InstructionCount() % 32 != 29) a.Emit(Op::Nop);  // (no check point inside the pattern)
    if (c.write) a.Local(0);
    a.Arg(1).Lit(3).Emit(Op::IMul);
    c.write ? a.Emit(Op::Write32) : a.Emit(Op::Argument, kS);
    a.Local(0).Emit(Op::Read32).Lit(12).Emit(c.op);
    if (c.storeBetween) a.LitAddr("zero").Emit(Op::Read32).Local(0).Emit(Op::IAdd).Lit(77).Emit(Op::Write32);
    a.Local(0).Emit(Op::Read32).Lit(1000).Emit(Op::IMul).Emit(Op::IAdd);
    a.Local(4).Emit(Op::Read32).Lit(1000000).Emit(Op::IMul).Emit(Op::IAdd).RetValue();
    a.In(yvm::Section::Data).Label("zero").Word(0);
    const int32_t s = 3 * 5;
    const int32_t expected = (c.op == Op::IAdd ? s + 12 : s - 12) + 1000 * (c.storeBetween ? 77 : s) + 1000000 * 1000;
    for (const int mode : vmtest::kEngines) {
      vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
      ASSERT_NE(vm, nullptr);
      EXPECT_EQ(VM_Call(vm, 0, 5), expected) << c.description << ", " << vmtest::EngineName(mode);
      VM_Free(vm);
    }
  }
}

// A local stored and read straight back, then compared with a literal (the translator's
// `local.tee` of a value it tests): the register stored keeps the word on both ways on, so a
// read of the local there finds it, unless a store in between may have changed it. With x the
// argument, the local s = 3x and the local t = 1000; the fall-through gives s + 1000 * t and
// the branch s * 7 + 1000 * t, each s read again after the optional store s = 77 through a
// computed address.
TEST_F(VmCompile, LocalsReadBackAndComparedStayInTheirRegisters) {
  struct Case {
    const char* description;
    bool write;  // stored with WRITE32 (else ARGUMENT)
    Op op;
    int32_t literal, x;
    bool storeBetween;
  };
  const Case cases[] = {
      {"ARGUMENT, less than, falls through", false, Op::IfLtS, 10, 5, false},
      {"ARGUMENT, less than, branches", false, Op::IfLtS, 100, 5, false},
      {"WRITE32, equal, branches", true, Op::IfEq, 15, 5, false},
      {"WRITE32, unsigned greater, falls through", true, Op::IfGtU, -1, 5, false},
      {"ARGUMENT, not equal, falls through, then a store through a computed address", false, Op::IfNe, 15, 5, true},
      {"ARGUMENT, not equal, branches, then a store through a computed address", false, Op::IfNe, 16, 5, true},
      {"ARGUMENT, a float comparison, branches", false, Op::IfGtF, 0, 5, false},
  };
  constexpr int32_t kS = 8 + 8;  // local 0's frame offset
  for (const Case& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(8, 8);
    a.Local(4).Lit(1000).Emit(Op::Write32);
    while (a.InstructionCount() % 32 != 27) a.Emit(Op::Nop);  // (no check point inside the pattern)
    if (c.write) a.Local(0);
    a.Arg(1).Lit(3).Emit(Op::IMul);
    c.write ? a.Emit(Op::Write32) : a.Emit(Op::Argument, kS);
    a.Local(0).Emit(Op::Read32).Lit(c.literal).Emit(c.op, "taken");
    auto rest = [&](int32_t factor) {
      if (c.storeBetween) a.LitAddr("zero").Emit(Op::Read32).Local(0).Emit(Op::IAdd).Lit(77).Emit(Op::Write32);
      a.Local(0).Emit(Op::Read32).Lit(factor).Emit(Op::IMul);
      a.Local(4).Emit(Op::Read32).Lit(1000).Emit(Op::IMul).Emit(Op::IAdd).RetValue();
    };
    rest(1);
    a.Label("taken");
    rest(7);
    a.In(yvm::Section::Data).Label("zero").Word(0);
    const int32_t s = c.storeBetween ? 77 : 3 * c.x;
    const uint32_t stored = static_cast<uint32_t>(3 * c.x), literal = static_cast<uint32_t>(c.literal);
    bool taken = false;
    switch (c.op) {
      case Op::IfLtS: taken = 3 * c.x < c.literal; break;
      case Op::IfEq: taken = stored == literal; break;
      case Op::IfNe: taken = stored != literal; break;
      case Op::IfGtU: taken = stored > literal; break;
      default: taken = std::bit_cast<float>(stored) > std::bit_cast<float>(literal); break;
    }
    const int32_t expected = s * (taken ? 7 : 1) + 1000 * 1000;
    for (const int mode : vmtest::kEngines) {
      vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
      ASSERT_NE(vm, nullptr);
      EXPECT_EQ(VM_Call(vm, 0, c.x), expected) << c.description << ", " << vmtest::EngineName(mode);
      VM_Free(vm);
    }
  }
}

// An entry point the jumps to which hold a local in the same register: the code there reads
// the local from that register where every way in holds it, and from the frame where one does
// not (a jump that lost it, a computed jump, code before that changed it). The local s = 3x is
// stored and compared with 10, and the branch goes to `join` holding it; the way on from the
// branch gets there as each case says. `join` gives 5 s + t, with t = 1000.
TEST_F(VmCompile, EntryPointsKeepTheWordsEveryJumpThereHolds) {
  enum class Way { RunsOn, Jumps, ChangesItFirst, ChangesItAndJumps, JumpsThroughATable, CallsFirst, StoresItAnew };
  struct Case {
    const char* description;
    Way way;
    int32_t x;
  };
  const Case cases[] = {
      {"the branch taken", Way::RunsOn, 2},
      {"running on into it", Way::RunsOn, 5},
      {"a jump there", Way::Jumps, 5},
      {"running on into it after a store through a computed address", Way::ChangesItFirst, 5},
      {"the branch taken, a store through a computed address on the other way", Way::ChangesItFirst, 2},
      {"a jump there after a store through a computed address", Way::ChangesItAndJumps, 5},
      {"a computed jump there", Way::JumpsThroughATable, 5},
      {"running on into it after a call", Way::CallsFirst, 5},
      {"running on into it with the local stored again from another register", Way::StoresItAnew, 5},
  };
  constexpr int32_t kS = 8 + 8;  // local 0's frame offset
  for (const Case& c : cases) for (const int32_t place : {1, 13, 27}) {  // (against the check points)
    yvm::Assembler a = vmtest::EntryModule(8, 8);
    a.Local(4).Lit(1000).Emit(Op::Write32);
    while (a.InstructionCount() % 32 != place) a.Emit(Op::Nop);
    a.Arg(1).Lit(3).Emit(Op::IMul).Emit(Op::Argument, kS);
    a.Local(0).Emit(Op::Read32).Lit(10).Emit(Op::IfLtS, "join");
    switch (c.way) {
      case Way::RunsOn: break;
      case Way::Jumps: a.LitAddr("join").Emit(Op::Goto); break;
      case Way::ChangesItFirst:
        a.LitAddr("zero").Emit(Op::Read32).Local(0).Emit(Op::IAdd).Lit(77).Emit(Op::Write32);
        break;
      case Way::ChangesItAndJumps:  // (holding t)
        a.LitAddr("zero").Emit(Op::Read32).Local(0).Emit(Op::IAdd).Lit(77).Emit(Op::Write32);
        a.Local(4).Emit(Op::Read32).Emit(Op::Drop).LitAddr("join").Emit(Op::Goto);
        break;
      case Way::JumpsThroughATable: a.LitAddr("where").Emit(Op::Read32).Emit(Op::Goto); break;
      case Way::CallsFirst: a.Call("helper", 0).Emit(Op::Drop); break;
      case Way::StoresItAnew: a.Arg(1).Lit(4).Emit(Op::IMul).Emit(Op::Argument, kS); break;
    }
    a.Label("join").Local(0).Emit(Op::Read32).Lit(5).Emit(Op::IMul);
    a.Local(4).Emit(Op::Read32).Emit(Op::IAdd).RetValue();
    a.Proc("helper", 0, 0).Lit(1).RetValue();
    a.In(yvm::Section::Data).Label("zero").Word(0).Label("where").WordLabel("join");
    const bool taken = 3 * c.x < 10;
    int32_t s = 3 * c.x;
    if (!taken && (c.way == Way::ChangesItFirst || c.way == Way::ChangesItAndJumps)) s = 77;
    if (!taken && c.way == Way::StoresItAnew) s = 4 * c.x;
    for (const int mode : vmtest::kEngines) {
      vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
      ASSERT_NE(vm, nullptr);
      EXPECT_EQ(VM_Call(vm, 0, c.x), 5 * s + 1000) << c.description << ", at " << place << ", " << vmtest::EngineName(mode);
      VM_Free(vm);
    }
  }
}

// A loop head outside loops that keep words (a return inside keeps the loop from keeping
// any), which the code before runs on into holding the locals a = 3x and b = 5y it reads
// first: the body
// takes them from their registers, and each way back puts them there (from the register that
// holds the new value, or from the frame), counts against the run limit and checks the depth
// where it is not known. A pass adds a + b to acc and returns acc once it reaches 200; the ways
// back differ in what they do to a and b first. Under a pile of values or none, with run limits
// that stop the loop at its first jumps back or not at all; both engines: result, error, text
// and the whole image.
TEST_F(VmCompile, LoopHeadsTakeTheWordsTheCodeBeforeHolds) {
  enum class Back { Counts, CopiesThroughWrite, Swaps, Calls, StoresThrough, JumpsThroughATable, FromAnInnerLoop, Grows, Shrinks };
  struct Case {
    const char* description;
    Back back;
    bool jumpsIn;  // a branch ahead to the head holds the words, and the code on stores a anew
  };
  const Case cases[] = {
      {"a counted down", Back::Counts, false},
      {"a counted down, a branch ahead to the head", Back::Counts, true},
      {"a copied back from another local by WRITE32", Back::CopiesThroughWrite, false},
      {"a and b swapped, a plus one (each in the other's register)", Back::Swaps, false},
      {"a call before the jump back", Back::Calls, false},
      {"a store through a computed address before the jump back", Back::StoresThrough, false},
      {"a computed jump back", Back::JumpsThroughATable, false},
      {"a jump back from inside a loop that keeps a and calls", Back::FromAnInnerLoop, false},
      {"a value left on the stack each pass", Back::Grows, false},
      {"a value taken off the stack each pass", Back::Shrinks, false},
  };
  constexpr int32_t kA = 8 + 8, kB = kA + 4, kAcc = kA + 8, kT = kA + 12;  // locals 0, 4, 8, 12
  for (const Case& c : cases) for (const int pile : {0, 250}) {
    yvm::Assembler a = vmtest::EntryModule(16, 8);
    for (int k = 0; k < pile; k++) a.Lit(k);
    a.Arg(1).Lit(3).Emit(Op::IMul).Emit(Op::Argument, kA).Arg(2).Lit(5).Emit(Op::IMul).Emit(Op::Argument, kB);
    a.Lit(0).Emit(Op::Argument, kAcc);
    if (c.jumpsIn) {
      a.Arg(2).Lit(3).Emit(Op::IfEq, "head");
      a.Arg(1).Lit(2).Emit(Op::IMul).Emit(Op::Argument, kA);
    }
    a.Label("head").Local(0).Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::IAdd);
    a.Local(8).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Argument, kAcc);
    a.Local(8).Emit(Op::Read32).Lit(200).Emit(Op::IfLtS, "on").Local(8).Emit(Op::Read32).RetValue();
    a.Label("on");
    auto countDown = [&] { a.Local(0).Emit(Op::Read32).Lit(-1).Emit(Op::IAdd).Emit(Op::Argument, kA); };
    switch (c.back) {
      case Back::Counts: countDown(); break;
      case Back::CopiesThroughWrite:
        a.Local(0).Emit(Op::Read32).Lit(-1).Emit(Op::IAdd).Emit(Op::Argument, kT);
        a.Local(0).Local(12).Emit(Op::Read32).Emit(Op::Write32);
        break;
      case Back::Swaps:  // (the words read afresh past the nops, in the registers taken first)
        for (int k = 0; k < 8; k++) a.Emit(Op::Nop);
        a.Local(0).Emit(Op::Read32).Emit(Op::Argument, kT).Local(4).Emit(Op::Read32).Lit(1).Emit(Op::IAdd);
        a.Emit(Op::Argument, kA);
        a.Local(12).Emit(Op::Read32).Emit(Op::Argument, kB);
        break;
      case Back::Calls: countDown(); a.Call("helper", 0).Emit(Op::Drop); break;
      case Back::StoresThrough:
        countDown();
        a.LitAddr("zero").Emit(Op::Read32).LitAddr("sink").Emit(Op::IAdd).Lit(77).Emit(Op::Write32);
        break;
      case Back::JumpsThroughATable: countDown(); a.LitAddr("where").Emit(Op::Read32).Emit(Op::Goto); break;
      case Back::FromAnInnerLoop:  // (a counted down twice, t from 3 to 1; the call keeps the words in the image)
        a.Lit(3).Emit(Op::Argument, kT).Label("inner");
        a.Local(12).Emit(Op::Read32).Lit(-1).Emit(Op::IAdd).Emit(Op::Argument, kT);
        countDown();
        a.Call("helper", 0).Emit(Op::Drop);
        a.Local(12).Emit(Op::Read32).Lit(1).Emit(Op::IfEq, "head");
        a.Local(12).Emit(Op::Read32).Lit(0).Emit(Op::IfGtS, "inner");
        break;
      case Back::Grows: countDown(); a.Lit(7); break;
      case Back::Shrinks: countDown(); a.Emit(Op::Drop); break;
    }
    if (c.back == Back::Swaps) {
      a.LitAddr("head").Emit(Op::Goto);
    } else {
      a.Local(0).Emit(Op::Read32).Lit(-5).Emit(Op::IfGtS, "head");
      a.Local(8).Emit(Op::Read32).Lit(1000).Emit(Op::IAdd).RetValue();
    }
    a.Proc("helper", 0, 0).Lit(1).RetValue();
    a.In(yvm::Section::Data).Label("zero").Word(0).Label("sink").Word(0).Label("where").WordLabel("head");
    for (const auto& [x, y] : {std::pair{5, 3}, std::pair{1, 0}, std::pair{-3, 60}}) {
      for (const uint64_t limit : {1u, 2u, 5u, 1000u}) {
        const std::string where = std::string(c.description) + (pile ? ", under a pile" : "") + ", a " +
                                  std::to_string(x) + ", b " + std::to_string(y) + ", run limit " + std::to_string(limit);
        ExpectSameInBoth(a, x, y, where, [&](vm_t* vm) { VM_SetRunLimit(vm, limit); });
      }
    }
  }
}

// An entry point the jumps to which hold the locals s = 3x and t = x + 1000 in their registers,
// run on into by code that holds them in other registers: each goes to the jumps' register
// where nothing else needs that one, else the body reads it from the frame. `join` gives 5s + t;
// the branch to it is taken for s < 10 (x = 2), else the code runs on into it (x = 5) as each
// case says. Against the check points; both engines: result, error, text and the whole image.
TEST_F(VmCompile, EntryPointsTakeTheWordsTheCodeBeforeHoldsInOtherRegisters) {
  enum class Way { StoresSAnew, StoresBothAnew, Swaps, CopiesTToS, SharedThenStoresT, SharedThenReadsS, StoresThroughAPointer };
  struct Case {
    const char* description;
    Way way;
  };
  const Case cases[] = {
      {"s stored anew from another register", Way::StoresSAnew},
      {"s and t stored anew", Way::StoresBothAnew},
      {"s and t swapped (each in the other's register)", Way::Swaps},
      {"t copied to s", Way::CopiesTToS},
      {"s and t in one register at the branch, then t stored anew", Way::SharedThenStoresT},
      {"s and t in one register at the branch, then t stored anew and s read again", Way::SharedThenReadsS},
      {"s stored anew, then a store through a computed address", Way::StoresThroughAPointer},
  };
  constexpr int32_t kS = 8 + 8, kT = kS + 4, kU = kS + 8;  // locals 0, 4, 8
  for (const Case& c : cases) for (const int32_t place : {1, 13, 27}) {
    yvm::Assembler a = vmtest::EntryModule(16, 8);
    while (a.InstructionCount() % 32 != place) a.Emit(Op::Nop);
    a.Arg(1).Lit(3).Emit(Op::IMul).Emit(Op::Argument, kS);
    if (c.way == Way::SharedThenStoresT || c.way == Way::SharedThenReadsS) {
      a.Local(0).Emit(Op::Read32).Emit(Op::Argument, kT);
    } else {
      a.Arg(1).Lit(1000).Emit(Op::IAdd).Emit(Op::Argument, kT);
    }
    a.Local(0).Emit(Op::Read32).Lit(10).Emit(Op::IfLtS, "join");
    auto storeS = [&] { a.Arg(1).Lit(4).Emit(Op::IMul).Emit(Op::Argument, kS); };
    switch (c.way) {
      case Way::StoresSAnew: storeS(); break;
      case Way::StoresBothAnew: storeS(); a.Arg(1).Lit(7).Emit(Op::IAdd).Emit(Op::Argument, kT); break;
      case Way::Swaps:
        a.Local(0).Emit(Op::Read32).Emit(Op::Argument, kU).Local(4).Emit(Op::Read32).Emit(Op::Argument, kS);
        a.Local(8).Emit(Op::Read32).Emit(Op::Argument, kT);
        break;
      case Way::CopiesTToS: a.Local(4).Emit(Op::Read32).Emit(Op::Argument, kS); break;
      case Way::SharedThenStoresT: a.Arg(1).Lit(99).Emit(Op::IAdd).Emit(Op::Argument, kT); break;
      case Way::SharedThenReadsS:
        a.Arg(1).Lit(99).Emit(Op::IAdd).Emit(Op::Argument, kT);
        a.Local(0).Emit(Op::Read32).Lit(3).Emit(Op::IMul).Emit(Op::Argument, kU);
        break;
      case Way::StoresThroughAPointer:
        storeS();
        a.LitAddr("zero").Emit(Op::Read32).Local(4).Emit(Op::IAdd).Lit(77).Emit(Op::Write32);
        break;
    }
    a.Label("join").Local(0).Emit(Op::Read32).Lit(5).Emit(Op::IMul);
    a.Local(4).Emit(Op::Read32).Emit(Op::IAdd).RetValue();
    a.In(yvm::Section::Data).Label("zero").Word(0);
    for (const int32_t x : {2, 5}) {
      ExpectSameInBoth(a, x, 0, std::string(c.description) + ", at " + std::to_string(place) + ", x " + std::to_string(x));
    }
  }
}

// A loop's counter kept in a register and counted as the translator writes it (FRAME_ADDR i,
// READ32, LITERAL c, IADD or ISUB, ARGUMENT i): the register and the image both take the new
// value, and where `old` the value read before the count, still on the operand stack, keeps
// the old one. Each pass adds to s the old value (where `old`), the new one read from the
// frame and twice the new one read through a computed address; the result is s ^ i.
TEST_F(VmCompile, KeptCountersCountInPlace) {
  struct Case {
    const char* description;
    Op op;
    int32_t c, start;
    bool old;
  };
  const Case cases[] = {
      {"adding", Op::IAdd, 3, 0, false},
      {"subtracting", Op::ISub, 5, 100, false},
      {"adding a negative literal", Op::IAdd, -7, 70, false},
      {"past the highest integer", Op::IAdd, 0x10000000, 0x70000000, false},
      {"adding, the old value below", Op::IAdd, 3, 0, true},
      {"subtracting, the old value below", Op::ISub, 5, 100, true},
  };
  constexpr int32_t kS = 8 + 8, kI = kS + 4;  // the frame offsets of locals 0 and 4
  for (const Case& c : cases) {
    auto step = [&](uint32_t i) { return c.op == Op::IAdd ? i + static_cast<uint32_t>(c.c) : i - static_cast<uint32_t>(c.c); };
    uint32_t i = static_cast<uint32_t>(c.start), expected = 0;
    for (int pass = 0; pass < 10; pass++) {
      const uint32_t next = step(i);
      expected += (c.old ? i : 0) + 3 * next;
      i = next;
    }
    yvm::Assembler a = vmtest::EntryModule(8, 8);
    a.Local(0).Lit(0).Emit(Op::Write32).Local(4).Lit(c.start).Emit(Op::Write32);
    a.Label("top").LitAddr("passes").Emit(Op::Read32).Lit(10).Emit(Op::IfEq, "done");
    a.LitAddr("passes").LitAddr("passes").Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    if (c.old) a.Local(4).Emit(Op::Read32);
    while (a.InstructionCount() % 32 != 1) a.Emit(Op::Nop);  // (no check point inside the count)
    a.Local(4).Emit(Op::Read32).Lit(c.c).Emit(c.op).Emit(Op::Argument, kI);
    if (c.old) a.Local(0).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Argument, kS);
    a.Local(0).Local(0).Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Write32);
    a.Local(0).Local(0).Emit(Op::Read32).LitAddr("zero").Emit(Op::Read32).Local(4).Emit(Op::IAdd).Emit(Op::Read32);
    a.Lit(1).Emit(Op::Shl).Emit(Op::IAdd).Emit(Op::Write32);
    a.LitAddr("top").Emit(Op::Goto);
    a.Label("done").Local(0).Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::Xor).RetValue();  // s ^ i
    a.In(yvm::Section::Data).Label("zero").Word(0).Label("passes").Word(0);
    for (const int mode : vmtest::kEngines) {
      vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
      ASSERT_NE(vm, nullptr);
      EXPECT_EQ(VM_Call(vm, 0), static_cast<int32_t>(expected ^ i)) << c.description << ", " << vmtest::EngineName(mode);
      VM_Free(vm);
    }
  }
}

// Float locals a loop keeps in xmm registers, taken by the operations as their second operand
// (the order matters for FSUB and FDIV), read twice in a row, stored through ARGUMENT and
// WRITE32. Each pass: a = (a - f) / f, b = f * f - b, f += 0.5; the result is a + b.
TEST_F(VmCompile, FloatLocalsInRegistersAreOperands) {
  yvm::Assembler a = vmtest::EntryModule(16, 0);
  constexpr int kA = 0, kB = 4, kF = 8, kI = 12;
  const int32_t argumentA = 8 + kA;  // (no arguments out: locals start at 8)
  auto local = [&](int offset) { a.Local(offset).Emit(Op::Read32); };
  a.Local(kA).LitFloat(1000.0f).Emit(Op::Write32).Local(kB).LitFloat(0.25f).Emit(Op::Write32);
  a.Local(kF).LitFloat(3.0f).Emit(Op::Write32).Local(kI).Lit(0).Emit(Op::Write32);
  a.Label("top");
  local(kA);
  local(kF);
  a.Emit(Op::FSub);
  local(kF);
  a.Emit(Op::FDiv).Emit(Op::Argument, argumentA);
  a.Local(kB);
  local(kF);
  local(kF);
  a.Emit(Op::FMul);
  local(kB);
  a.Emit(Op::FSub).Emit(Op::Write32);
  a.Local(kF);
  local(kF);
  a.LitFloat(0.5f).Emit(Op::FAdd).Emit(Op::Write32);
  a.Local(kI).Local(kI).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
  local(kI);
  a.Lit(10).Emit(Op::IfLtS, "top");
  local(kA);
  local(kB);
  a.Emit(Op::FAdd).RetValue();
  volatile float fa = 1000.0f, fb = 0.25f, ff = 3.0f;  // (no contraction into fused operations)
  for (int i = 0; i < 10; i++) {
    fa = (fa - ff) / ff;
    fb = ff * ff - fb;
    ff = ff + 0.5f;
  }
  const float expected = fa + fb;
  for (const int mode : vmtest::kEngines) {
    vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(VM_Call(vm, 0)), std::bit_cast<uint32_t>(expected)) << vmtest::EngineName(mode);
    VM_Free(vm);
  }
}

// Float locals a loop keeps in xmm registers, written through an address (READ32 of the local,
// WRITE32): each pass f += 0.5, *p = f, a *= f, out = a (a literal address). p points to a data
// word d, to d's middle (the store clears the low address bits), to d past the image's end (the
// mask wraps it), or to a kept word: a, f itself, or the integer counter i (which then holds f's
// bits and ends the loop). The result is a + f + d + out, each engine against the same passes
// done here.
TEST_F(VmCompile, FloatLocalsInRegistersWrittenThroughAddresses) {
  enum Target { kData, kLocalA, kLocalF, kCounter };
  struct Case {
    const char* description;
    std::function<void(yvm::Assembler&)> pointer;
    Target target;
  };
  constexpr int kA = 0, kF = 4, kI = 8, kP = 12;
  const Case cases[] = {
      {"a data word", [](yvm::Assembler& a) { a.LitAddr("d"); }, kData},
      {"a data word's middle", [](yvm::Assembler& a) { a.LitAddr("d").Lit(2).Emit(Op::IAdd); }, kData},
      {"a data word past the image's end", [](yvm::Assembler& a) { a.LitAddr("d").Lit(0x40000000).Emit(Op::IAdd); }, kData},
      {"the kept word a", [](yvm::Assembler& a) { a.Local(kA); }, kLocalA},
      {"the kept word f itself", [](yvm::Assembler& a) { a.Local(kF); }, kLocalF},
      {"the kept counter", [](yvm::Assembler& a) { a.Local(kI); }, kCounter},
  };
  for (const Case& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(16, 0);
    auto local = [&](int offset) { a.Local(offset).Emit(Op::Read32); };
    a.Local(kA).LitFloat(0.25f).Emit(Op::Write32).Local(kF).LitFloat(1.0f).Emit(Op::Write32);
    a.Local(kI).Lit(0).Emit(Op::Write32).Local(kP);
    c.pointer(a);
    a.Emit(Op::Write32);
    a.Label("top");
    a.Local(kF);
    local(kF);
    a.LitFloat(0.5f).Emit(Op::FAdd).Emit(Op::Write32);
    local(kP);
    local(kF);
    a.Emit(Op::Write32);
    a.Local(kA);
    local(kA);
    local(kF);
    a.Emit(Op::FMul).Emit(Op::Write32);
    a.LitAddr("out");
    local(kA);
    a.Emit(Op::Write32);
    a.Local(kI).Local(kI).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    local(kI);
    a.Lit(10).Emit(Op::IfLtS, "top");
    local(kA);
    local(kF);
    a.Emit(Op::FAdd).LitAddr("d").Emit(Op::Read32).Emit(Op::FAdd).LitAddr("out").Emit(Op::Read32).Emit(Op::FAdd);
    a.RetValue();
    a.In(yvm::Section::Data).Word(0).Label("d").Word(0).Label("out").Word(0);
    volatile float fa = 0.25f, ff = 1.0f, fd = 0.0f, fout = 0.0f;  // (no contraction into fused operations)
    for (int32_t i = 0; i < 10; i++) {
      ff = ff + 0.5f;
      switch (c.target) {
        case kData: fd = ff; break;
        case kLocalA: fa = ff; break;
        case kLocalF: break;
        case kCounter: i = std::bit_cast<int32_t>(static_cast<float>(ff)); break;
      }
      fa = fa * ff;
      fout = fa;
    }
    const float expected = ((fa + ff) + fd) + fout;
    for (const int mode : vmtest::kEngines) {
      vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
      ASSERT_NE(vm, nullptr);
      EXPECT_EQ(static_cast<uint32_t>(VM_Call(vm, 0)), std::bit_cast<uint32_t>(expected))
          << c.description << ", " << vmtest::EngineName(mode);
      VM_Free(vm);
    }
  }
}

// A float read through a pointer local, then written back through it (*p = 1.5 + *p), then read
// twice (u = *p * *p): compiled code masks the pointer once for the read and the write after it
// and for the two reads. The pointer names a data word, the middle of one (the read takes the
// bytes there, the write the word below), or one past the image's end; between the read and the
// write p changes (in place or through a computed address) or another word is stored through an
// address, and the sum then adds *p read again. Straight code, and a loop over ten words whose
// pointer the loop keeps; the engines agree on the words.
TEST_F(VmCompile, PointersMaskedOnceForTheirReadsAndWrites) {
  constexpr int kP = 0, kQ = 4, kI = 8;
  const std::function<void(yvm::Assembler&)> pointers[] = {
      [](yvm::Assembler& a) { a.LitAddr("v"); },
      [](yvm::Assembler& a) { a.LitAddr("v").Lit(1).Emit(Op::IAdd); },
      [](yvm::Assembler& a) { a.LitAddr("v").Lit(2).Emit(Op::IAdd); },
      [](yvm::Assembler& a) { a.LitAddr("v").Lit(0x40000000).Emit(Op::IAdd); },
  };
  // (each but the first then adds *p, read through p as it is then, to the sum)
  auto addThroughP = [](yvm::Assembler& a) { a.Emit(Op::Nop).Local(kP).Emit(Op::Read32).Emit(Op::Read32).Emit(Op::FAdd); };
  const std::function<void(yvm::Assembler&)> betweens[] = {
      [](yvm::Assembler&) {},
      [&](yvm::Assembler& a) {
        a.Local(kP).LitAddr("w").Emit(Op::Write32);
        addThroughP(a);
      },
      [&](yvm::Assembler& a) {
        a.Local(kQ).Emit(Op::Read32).LitAddr("w").Emit(Op::Write32);
        addThroughP(a);
      },
      [&](yvm::Assembler& a) {
        a.LitAddr("w").LitFloat(7.0f).Emit(Op::Write32);
        addThroughP(a);
      },
  };
  auto body = [&](yvm::Assembler& a, const std::function<void(yvm::Assembler&)>& between) {
    auto pointer = [&] { a.Local(kP).Emit(Op::Read32); };
    a.Emit(Op::Nop);  // (so that p's reads find it remembered, not the register its store kept)
    pointer();
    a.LitFloat(1.5f);
    pointer();
    a.Emit(Op::Read32).Emit(Op::FAdd);
    between(a);
    a.Emit(Op::Write32).LitAddr("u");
    pointer();
    a.Emit(Op::Read32);
    pointer();
    a.Emit(Op::Read32).Emit(Op::FMul).Emit(Op::Write32);
  };
  auto run = [&](yvm::Assembler& a, const std::string& description) {
    // the words' bits, weighed
    a.LitAddr("t").Emit(Op::Read32);
    int weight = 3;
    for (const char* word : {"v", "w", "u", "x"}) {
      a.LitAddr(word).Emit(Op::Read32).Lit(weight).Emit(Op::IMul).Emit(Op::IAdd);
      weight += 2;
    }
    a.RetValue();
    a.In(yvm::Section::Data).Label("t").Word(std::bit_cast<int32_t>(1.0f)).Label("v").Word(std::bit_cast<int32_t>(2.0f));
    a.Label("w").Word(std::bit_cast<int32_t>(3.0f)).Label("u").Word(0).Label("zero").Word(0).Label("x");
    for (int k = 0; k < 10; k++) a.Word(std::bit_cast<int32_t>(0.25f * static_cast<float>(k)));
    int32_t results[2] = {};
    for (const int mode : vmtest::kEngines) {
      vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
      ASSERT_NE(vm, nullptr);
      results[mode == VMMODE_COMPILED] = VM_Call(vm, 0);
      VM_Free(vm);
    }
    EXPECT_EQ(results[1], results[0]) << description;
  };
  for (size_t pointer = 0; pointer < std::size(pointers); pointer++) {
    for (size_t between = 0; between < std::size(betweens); between++) {
      yvm::Assembler a = vmtest::EntryModule(16, 0);
      a.Local(kQ).Local(kP).Emit(Op::Write32).Local(kP);
      pointers[pointer](a);
      a.LitAddr("zero").Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Write32);  // (not a constant of the translation)
      body(a, betweens[between]);
      run(a, "straight, pointer " + std::to_string(pointer) + ", between " + std::to_string(between));
    }
    // p = x + 4 i (+ the pointer's offset from v) through ten passes
    yvm::Assembler a = vmtest::EntryModule(16, 0);
    a.Local(kQ).Local(kP).Emit(Op::Write32).Local(kI).Lit(0).Emit(Op::Write32);
    a.Label("top").Local(kP);
    pointers[pointer](a);
    a.LitAddr("v").Emit(Op::ISub).LitAddr("x").Emit(Op::IAdd).Local(kI).Emit(Op::Read32).Lit(2).Emit(Op::Shl);
    a.Emit(Op::IAdd).Emit(Op::Write32);
    body(a, betweens[0]);
    a.Local(kI).Local(kI).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    a.Local(kI).Emit(Op::Read32).Lit(10).Emit(Op::IfLtS, "top");
    run(a, "loop, pointer " + std::to_string(pointer));
  }
}

// Float locals a loop keeps, given results of operations on a literal (ARGUMENT right after the
// operation), in pass i: a = 0.5 * *p (the word read through p = &x[i]), s = s + a * a, then
// a = 2 - (a + 1) or a = 0 - *p, and s = s + a; the result s + a read after the loop, as the
// image holds them. Also with the depth checked at each ARGUMENT, and with a store through p
// at the end of each pass. Hand-computed results, both engines.
TEST_F(VmCompile, FloatLocalsInRegistersTakeResultsOnLiterals) {
  constexpr int kA = 0, kS = 4, kI = 8, kP = 12;
  for (const int variant : {0, 1, 2, 3, 4, 5, 6, 7}) {
    const bool lastFromMemory = variant & 1, checkAtStore = variant & 2, storesThrough = variant & 4;
    yvm::Assembler a = vmtest::EntryModule(16, 0);
    auto local = [&](int offset) { a.Local(offset).Emit(Op::Read32); };
    // NOPs so that the ARGUMENT `before` instructions on is a check point
    auto pad = [&](int before) {
      while (checkAtStore && (a.InstructionCount() + before) % 32 != 0) a.Emit(Op::Nop);
    };
    auto store = [&](int offset) { a.Emit(Op::Argument, 8 + offset); };
    a.Local(kA).LitFloat(0.25f).Emit(Op::Write32).Local(kS).LitFloat(0.0f).Emit(Op::Write32);
    a.Local(kI).Lit(0).Emit(Op::Write32);
    a.Label("top").Local(kP).LitAddr("x");
    local(kI);
    a.Lit(2).Emit(Op::Shl).Emit(Op::IAdd).Emit(Op::Write32);
    a.LitFloat(0.5f);
    local(kP);
    pad(2);
    a.Emit(Op::Read32).Emit(Op::FMul);
    store(kA);
    local(kS);
    local(kA);
    local(kA);
    a.Emit(Op::FMul).Emit(Op::FAdd);
    store(kS);
    if (lastFromMemory) {
      a.LitFloat(0.0f);
      local(kP);
      pad(2);
      a.Emit(Op::Read32).Emit(Op::FSub);
    } else {
      a.LitFloat(2.0f);
      local(kA);
      a.LitFloat(1.0f).Emit(Op::FAdd);
      pad(1);
      a.Emit(Op::FSub);
    }
    store(kA);
    local(kS);
    local(kA);
    a.Emit(Op::FAdd);
    store(kS);
    if (storesThrough) {
      local(kP);  // x[i] = s, read no more (the loop's kept words then go to the image at each store)
      local(kS);
      a.Emit(Op::Write32);
    }
    a.Local(kI).Local(kI).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    local(kI);
    a.Lit(10).Emit(Op::IfLtS, "top");
    local(kS);
    local(kA);
    a.Emit(Op::FAdd).RetValue();
    a.In(yvm::Section::Data).Label("x");
    for (int k = 0; k < 10; k++) a.Word(std::bit_cast<int32_t>(0.75f * static_cast<float>(k) - 2.0f));
    volatile float fa = 0.25f, fs = 0.0f;  // (no contraction into fused operations)
    for (int k = 0; k < 10; k++) {
      const float x = 0.75f * static_cast<float>(k) - 2.0f;
      fa = 0.5f * x;
      fs = fs + fa * fa;
      fa = lastFromMemory ? 0.0f - x : 2.0f - (fa + 1.0f);
      fs = fs + fa;
    }
    const float expected = fs + fa;
    for (const int mode : vmtest::kEngines) {
      vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
      ASSERT_NE(vm, nullptr);
      EXPECT_EQ(static_cast<uint32_t>(VM_Call(vm, 0)), std::bit_cast<uint32_t>(expected))
          << (lastFromMemory ? "a = 0 - *p" : "a = 2 - (a + 1)") << (checkAtStore ? ", checked at the stores" : "")
          << (storesThrough ? ", x[i] = s, " : ", ")
          << vmtest::EngineName(mode);
      VM_Free(vm);
    }
  }
}

// A float local a loop keeps whose next value starts from its own: compiled code computes it in
// the local's register where nothing else needs the old value, and copies it first where
// something does (the local read again, written through a pointer, reached by a jump, the
// local the second operand, the result stored elsewhere). Each chain runs ten passes over x[],
// with a store through a pointer in the loop or none (the loop's words then reach the image at
// its exits only), under a pile of values that makes one check point of the chain or none
// refuse the stack; both engines agree on the result, the error and the whole image.
TEST_F(VmCompile, FloatLocalsInRegistersComputeTheirNextValueInPlace) {
  constexpr int kA = 0, kS = 4, kI = 8, kP = 12, kQ = 16, kB = 20;
  auto local = [](yvm::Assembler& a, int offset) { a.Local(offset).Emit(Op::Read32); };
  auto store = [](yvm::Assembler& a, int offset) { a.Emit(Op::Argument, 8 + offset); };
  struct Case {
    const char* description;
    std::function<void(yvm::Assembler&)> chain;
  };
  const Case cases[] = {
      {"a = a * s", [&](yvm::Assembler& a) { local(a, kA); local(a, kS); a.Emit(Op::FMul); store(a, kA); }},
      {"a = a - 0.5", [&](yvm::Assembler& a) { local(a, kA); a.LitFloat(0.5f).Emit(Op::FSub); store(a, kA); }},
      {"a = a * s + x[i]",
       [&](yvm::Assembler& a) { local(a, kA); local(a, kS); a.Emit(Op::FMul); local(a, kP); a.Emit(Op::Read32).Emit(Op::FAdd); store(a, kA); }},
      {"a = a / (s - x[i])",
       [&](yvm::Assembler& a) { local(a, kA); local(a, kS); local(a, kP); a.Emit(Op::Read32).Emit(Op::FSub).Emit(Op::FDiv); store(a, kA); }},
      {"a = a", [&](yvm::Assembler& a) { local(a, kA); store(a, kA); }},
      {"a = s - a", [&](yvm::Assembler& a) { local(a, kS); local(a, kA); a.Emit(Op::FSub); store(a, kA); }},
      {"a = a * s + a",
       [&](yvm::Assembler& a) { local(a, kA); local(a, kS); a.Emit(Op::FMul); local(a, kA); a.Emit(Op::FAdd); store(a, kA); }},
      {"a = a + *q, q = &a", [&](yvm::Assembler& a) { local(a, kA); local(a, kQ); a.Emit(Op::Read32).Emit(Op::FAdd); store(a, kA); }},
      {"a = a * s + 1, *q = s between, q = &a",
       [&](yvm::Assembler& a) {
         local(a, kA);
         local(a, kS);
         a.Emit(Op::FMul);
         local(a, kQ);
         local(a, kS);
         a.Emit(Op::Write32).LitFloat(1.0f).Emit(Op::FAdd);
         store(a, kA);
       }},
      {"a = a + 1, or s + 1 from a jump between",
       [&](yvm::Assembler& a) {
         local(a, kI);
         a.Lit(4).Emit(Op::IfNe, "own");
         local(a, kS);
         a.LitAddr("joined").Emit(Op::Goto);
         a.Label("own");
         local(a, kA);
         a.Label("joined").LitFloat(1.0f).Emit(Op::FAdd);
         store(a, kA);
       }},
      {"b = a * s, a = b - 1",
       [&](yvm::Assembler& a) {
         local(a, kA);
         local(a, kS);
         a.Emit(Op::FMul);
         store(a, kB);
         local(a, kB);
         a.LitFloat(1.0f).Emit(Op::FSub);
         store(a, kA);
       }},
  };
  auto build = [&](const Case& c, bool storesThrough, int pile, int pad, int reads = 0) {
    yvm::Assembler a = vmtest::EntryModule(24, 0);
    for (int k = 0; k < pile; k++) a.Lit(k);
    a.Local(kA).LitFloat(0.75f).Emit(Op::Write32).Local(kS).LitFloat(1.25f).Emit(Op::Write32);
    a.Local(kI).Lit(0).Emit(Op::Write32).Local(kQ).Local(kA).Emit(Op::Write32);
    a.Label("top").Local(kP).LitAddr("x");
    local(a, kI);
    a.Lit(2).Emit(Op::Shl).Emit(Op::IAdd).Emit(Op::Write32);
    for (int k = 0; k < pad; k++) a.Emit(Op::Nop);
    a.Label("chain");
    c.chain(a);
    for (int r = 0; r < reads; r++) {  // x[i] read and dropped
      a.LitAddr("x");
      local(a, kI);
      a.Lit(2).Emit(Op::Shl).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::Drop);
    }
    local(a, kS);  // s = s + a, which reads a's register
    local(a, kA);
    a.Emit(Op::FAdd);
    store(a, kS);
    if (storesThrough) {
      local(a, kP);
      local(a, kA);
      a.Emit(Op::Write32);
    }
    a.Local(kI).Local(kI).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    local(a, kI);
    a.Lit(10).Emit(Op::IfLtS, "top");
    for (int k = 0; k < pile; k++) a.Emit(Op::Drop);
    local(a, kS);
    local(a, kA);
    a.Emit(Op::FAdd).RetValue();
    a.In(yvm::Section::Data).Label("x");
    for (int k = 0; k < 10; k++) a.Word(std::bit_cast<int32_t>(0.5f * static_cast<float>(k) - 1.75f));
    return a;
  };
  for (const Case& c : cases) {
    for (const bool storesThrough : {false, true}) {
      for (const int pile : {0, 254, 255}) {
        const int32_t chain0 = build(c, storesThrough, pile, 0).Build().labels.at("chain");
        for (int checkAt = 0; checkAt <= 12; checkAt += pile == 0 ? 13 : 1) {  // a check point checkAt on
          const int pad = ((-(chain0 + checkAt)) % 32 + 32) % 32;
          std::string messages[2];
          intptr_t results[2] = {};
          int levels[2] = {};
          std::vector<uint8_t> images[2];
          for (int e = 0; e < 2; e++) {
            const int mode = vmtest::kEngines[e];
            vm_t* vm = Load(build(c, storesThrough, pile, pad), "chain", mode);
            ASSERT_NE(vm, nullptr);
            levels[e] = ErrorOf([&] { results[e] = VM_Call(vm, 0); }, &messages[e]);
            images[e].assign(vm->dataImage, vm->dataImage + vm->addrMask + 1);
            VM_Free(vm);
          }
          const std::string where = std::string(c.description) + (storesThrough ? ", x[i] = a" : "") + ", " +
                                    std::to_string(pile) + " values, check at " + std::to_string(checkAt);
          EXPECT_EQ(levels[0], levels[1]) << where;
          EXPECT_EQ(results[0], results[1]) << where;
          EXPECT_EQ(messages[0], messages[1]) << where;
          EXPECT_TRUE(images[0] == images[1]) << where;
        }
      }
    }
  }
  // The form: a = a * s + x[i] takes no copy of a's register (movaps) in a loop that stores
  // through a pointer and writes its words through (two more reads through computed addresses
  // a pass make writing them back at the exits not pay).
  if (vmtest::HaveObjdump()) {
    vm_t* vm = Load(build(cases[2], true, 0, 0, 2));
    ASSERT_TRUE(vm && vm->isCompiled);
    const auto* region = static_cast<const uint8_t*>(vm->code);
    std::string text;
    for (const auto& line : vmtest::Disassemble(region + vm->instrOffsets[0], static_cast<size_t>(vm->codeLength))) {
      text += line.text + "\n";
    }
    EXPECT_EQ(text.find("movaps"), std::string::npos) << text;
    VM_Free(vm);
  }
}

// Pointer locals a loop makes from one base word plus constants (p = b + x, q = b + x + 8,
// r = b + x + 5), read and written through (r unaligned, where the store takes its word), also
// (the tail) where p takes r's value and after b changes: where the loop's head finds every
// access below the kept words and the base aligned, compiled code addresses them from the
// base's register, else it runs the pass in the ordinary form. Bases in the data, unaligned,
// reaching past the image's end, onto the frame's own words, wrapping past 2^32; with a store
// that changes the base between a local's making and its use (through a pointer to the base)
// or none, under a pile of values that makes a check point inside the pass refuse the stack or
// none; with the tail the loop writes its kept words through, without it back at its exits.
// Both engines agree on the result, the error and the whole image.
TEST_F(VmCompile, PointerLocalsFromAKeptBaseAddressedFromIt) {
  constexpr int kB = 0, kP = 4, kQ = 8, kR = 12, kS = 16, kN = 20, kZ = 24;
  auto local = [](yvm::Assembler& a, int offset) { a.Local(offset).Emit(Op::Read32); };
  auto store = [](yvm::Assembler& a, int offset) { a.Emit(Op::Argument, 8 + offset); };
  struct Case {
    const char* description;
    std::function<void(yvm::Assembler&, int32_t x)> start;  // b's first value on the stack
    int32_t stride;
  };
  const Case cases[] = {
      {"in the data", [](yvm::Assembler& a, int32_t) { a.Lit(0); }, 8},
      {"unaligned", [](yvm::Assembler& a, int32_t) { a.Lit(2); }, 8},
      {"past the image's end", [](yvm::Assembler& a, int32_t x) { a.Lit(8192 - 14 - x); }, 4},
      {"onto the frame", [&](yvm::Assembler& a, int32_t x) { a.Local(kB).Lit(x + 8).Emit(Op::ISub); }, 4},
      {"wrapping past 2^32", [](yvm::Assembler& a, int32_t x) { a.Lit(-x - 12); }, 4},
  };
  auto build = [&](const Case& c, bool changesBase, bool unalignedStore, bool tail, int pile, int32_t x) {
    yvm::Assembler a = vmtest::EntryModule(32, 0);
    for (int k = 0; k < pile; k++) a.Lit(k);
    c.start(a, x);
    store(a, kB);
    a.Lit(0);
    store(a, kS);
    a.Lit(0);
    store(a, kN);
    a.Local(kB);
    store(a, kZ);
    a.Label("top");
    auto make = [&](int offset, int32_t constant) {
      local(a, kB);
      a.Lit(constant).Emit(Op::IAdd);
      store(a, offset);
    };
    make(kP, x);
    make(kQ, x + 8);
    make(kR, x + 5);
    if (changesBase) {  // *z = b + 4, z = &b
      local(a, kZ);
      local(a, kB);
      a.Lit(4).Emit(Op::IAdd).Emit(Op::Write32);
    }
    local(a, kP);  // *p = *p + *q
    local(a, kP);
    a.Emit(Op::Read32);
    local(a, kQ);
    a.Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Write32);
    local(a, kQ);  // *q = *q * 3
    local(a, kQ);
    a.Emit(Op::Read32).Lit(3).Emit(Op::IMul).Emit(Op::Write32);
    local(a, kS);  // s = s + *p + *(uint8_t*)r
    local(a, kP);
    a.Emit(Op::Read32).Emit(Op::IAdd);
    local(a, kR);
    a.Emit(Op::Read8).Emit(Op::IAdd);
    store(a, kS);
    if (tail) {
      local(a, kR);  // p = r, s = s + *p
      store(a, kP);
      local(a, kS);
      local(a, kP);
      a.Emit(Op::Read32).Emit(Op::IAdd);
      store(a, kS);
    }
    if (unalignedStore) {  // *(int32_t*)r = s, at r's aligned word
      local(a, kR);
      local(a, kS);
      a.Emit(Op::Write32);
    }
    local(a, kB);
    a.Lit(c.stride).Emit(Op::IAdd);
    store(a, kB);
    if (tail) {
      local(a, kQ);  // *q = *q + 1, q made from the old b
      local(a, kQ);
      a.Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    }
    local(a, kN);
    a.Lit(1).Emit(Op::IAdd);
    store(a, kN);
    local(a, kN);
    a.Lit(6).Emit(Op::IfLtS, "top");
    for (int k = 0; k < pile; k++) a.Emit(Op::Drop);
    local(a, kS);
    a.RetValue();
    a.In(yvm::Section::Data).Label("x");
    for (int k = 0; k < 24; k++) a.Word(k * 0x01030507 + 11);
    return a;
  };
  for (const Case& c : cases) {
    for (int variant = 0; variant < 16; variant++) {
      const bool changesBase = variant & 1, unalignedStore = variant & 2, tail = variant & 8;
      const int pile = variant & 4 ? 254 : 0;
      const int32_t x = build(c, changesBase, unalignedStore, tail, pile, 0).Build().labels.at("x");
      std::string messages[2];
      intptr_t results[2] = {};
      int levels[2] = {};
      std::vector<uint8_t> images[2];
      for (int e = 0; e < 2; e++) {
        vm_t* vm = Load(build(c, changesBase, unalignedStore, tail, pile, x), "bases", vmtest::kEngines[e]);
        ASSERT_NE(vm, nullptr);
        ASSERT_EQ(vm->addrMask, 8191);
        levels[e] = ErrorOf([&] { results[e] = VM_Call(vm, 0); }, &messages[e]);
        images[e].assign(vm->dataImage, vm->dataImage + vm->addrMask + 1);
        VM_Free(vm);
      }
      const std::string where = std::string(c.description) + (changesBase ? ", b changed between" : "") +
                                (unalignedStore ? ", *r = s" : "") + (tail ? ", p = r" : "") + ", " + std::to_string(pile) +
                                " values";
      EXPECT_EQ(levels[0], levels[1]) << where;
      EXPECT_EQ(results[0], results[1]) << where;
      EXPECT_EQ(messages[0], messages[1]) << where;
      EXPECT_TRUE(images[0] == images[1]) << where;
    }
  }
  // The form: where the base is in the data, the loop's accesses through p take no mask, the
  // base's register (one of r9d..r11d) and p's constant their address, in a loop that writes
  // its kept words through (with the tail's reads through pointers not made from the base) and
  // in one that writes them back at its exits (without: its kept words' bounds are set).
  for (const bool tail : {true, false}) {
    if (!vmtest::HaveObjdump()) {
      break;
    }
    const int32_t x = build(cases[0], false, false, tail, 0, 0).Build().labels.at("x");
    vm_t* vm = Load(build(cases[0], false, false, tail, 0, x));
    ASSERT_TRUE(vm && vm->isCompiled);
    const auto* region = static_cast<const uint8_t*>(vm->code);
    std::string text;
    for (const auto& line : vmtest::Disassemble(region + vm->instrOffsets[0], static_cast<size_t>(vm->codeLength))) {
      text += line.text + "\n";
    }
    std::ostringstream field;
    field << "*1+0x" << std::hex << x << "]";
    bool fromBase = false;
    for (const char* base : {"[r15+r9", "[r15+r10", "[r15+r11"}) {
      fromBase = fromBase || text.find(base + field.str()) != std::string::npos;
    }
    EXPECT_TRUE(fromBase) << text;
    std::ostringstream ceiling;
    ceiling << "[r13+0x" << std::hex << offsetof(compiledrun_t, keptCeiling) << "]";
    EXPECT_EQ(text.find(ceiling.str()) == std::string::npos, tail) << text;
    VM_Free(vm);
  }
}

// The inline square root of a float computed right before the call (ARGUMENT, LITERAL, CALL):
// compiled code takes the root of the register the argument word was stored from. Ordinary
// values, zeros, a negative, infinity, a NaN's payload and a denormal; the root, and the
// argument word read back after the call, from both engines.
TEST_F(VmCompile, SquareRootsOfArgumentsJustComputed) {
  const uint32_t arguments[] = {std::bit_cast<uint32_t>(2.0f), std::bit_cast<uint32_t>(0.0f), 0x80000000u,
                                std::bit_cast<uint32_t>(-1.0f), 0x7f800000u, 0x7fc12345u, 0x00000123u};
  for (const uint32_t bits : arguments) {
    for (const bool wordBack : {false, true}) {
      yvm::Assembler a = vmtest::EntryModule(16, 16);
      a.Lit(static_cast<int32_t>(bits)).LitFloat(1.0f).Emit(Op::FMul).Syscall(vmtest::kSqrtSyscall, 1);
      if (wordBack) {
        a.Emit(Op::Drop).Emit(Op::FrameAddr, 8).Emit(Op::Read32);
      }
      a.RetValue();
      volatile float argument = std::bit_cast<float>(bits) * 1.0f;
      const float value = argument;
      const uint32_t expected = wordBack ? std::bit_cast<uint32_t>(value) : std::bit_cast<uint32_t>(std::sqrt(value));
      for (const int mode : vmtest::kEngines) {
        vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode, vmtest::kSqrtSyscall);
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(static_cast<uint32_t>(VM_Call(vm, 0)), expected)
            << std::hex << bits << (wordBack ? ", the argument word, " : ", ") << vmtest::EngineName(mode);
        VM_Free(vm);
      }
    }
  }
}

// A float stored by ARGUMENT and read back a few instructions on (compiled code reads it from
// the register stored): as an operand after literals, copied to another local, after a read of
// another local (b = 0.5), as an integer, and read one instruction too far for that (from the
// image). x * 1 for x = 2.5 and a NaN with
// a payload; each case's result by hand, from both engines.
TEST_F(VmCompile, FloatsStoredAndReadBackSoon) {
  constexpr int kA = 0, kB = 4;
  struct Case {
    const char* description;
    std::function<void(yvm::Assembler&)> use;  // after the store of a
    std::function<uint32_t(float a)> expected;
  };
  auto readA = [](yvm::Assembler& a) { a.Local(kA).Emit(Op::Read32); };
  const Case cases[] = {
      {"3 + a",
       [&](yvm::Assembler& a) {
         a.LitFloat(3.0f);
         readA(a);
         a.Emit(Op::FAdd);
       },
       [](float a) { return std::bit_cast<uint32_t>(3.0f + a); }},
      {"b = a",
       [&](yvm::Assembler& a) {
         a.Local(kB);
         readA(a);
         a.Emit(Op::Write32).Emit(Op::Nop).Local(kB).Emit(Op::Read32);
       },
       [](float a) { return std::bit_cast<uint32_t>(a); }},
      {"b + a (b read first)",
       [&](yvm::Assembler& a) {
         a.Local(kB).Emit(Op::Read32);
         readA(a);
         a.Emit(Op::FAdd);
       },
       [](float a) { return std::bit_cast<uint32_t>(0.5f + a); }},
      {"a's bits + 1",
       [&](yvm::Assembler& a) {
         readA(a);
         a.Lit(1).Emit(Op::IAdd);
       },
       [](float a) { return std::bit_cast<uint32_t>(a) + 1; }},
      {"(1 + (2 + a)) after two literals",
       [&](yvm::Assembler& a) {
         a.LitFloat(1.0f).LitFloat(2.0f);
         readA(a);
         a.Emit(Op::FAdd).Emit(Op::FAdd);
       },
       [](float a) { return std::bit_cast<uint32_t>(1.0f + (2.0f + a)); }},
      {"(1 + (2 + (4 + a))) after three literals",
       [&](yvm::Assembler& a) {
         a.LitFloat(1.0f).LitFloat(2.0f).LitFloat(4.0f);
         readA(a);
         a.Emit(Op::FAdd).Emit(Op::FAdd).Emit(Op::FAdd);
       },
       [](float a) { return std::bit_cast<uint32_t>(1.0f + (2.0f + (4.0f + a))); }},
  };
  for (const Case& c : cases) {
    for (const uint32_t bits : {std::bit_cast<uint32_t>(2.5f), 0x7fc12345u}) {
      yvm::Assembler a = vmtest::EntryModule(16, 0);
      a.Local(kB).LitFloat(0.5f).Emit(Op::Write32);
      a.Lit(static_cast<int32_t>(bits)).LitFloat(1.0f).Emit(Op::FMul).Emit(Op::Argument, 8 + kA);
      c.use(a);
      a.RetValue();
      volatile float product = std::bit_cast<float>(bits) * 1.0f;
      const uint32_t expected = c.expected(product);
      for (const int mode : vmtest::kEngines) {
        vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(static_cast<uint32_t>(VM_Call(vm, 0)), expected)
            << c.description << ", " << std::hex << bits << ", " << vmtest::EngineName(mode);
        VM_Free(vm);
      }
    }
  }
}

// A local's value read onto the operand stack stays what it was when the local then changes
// before the value is used, also where compiled code reads it in the register that keeps the
// local through the loop. Pass i adds 8 i to s, then s (read before the change) to t.
TEST_F(VmCompile, ValuesReadBeforeALocalChangesKeepTheOldValue) {
  struct Case {
    const char* description;
    std::function<void(yvm::Assembler&)> change;  // of s, with s's old value on the stack
    int32_t t;
  };
  const Case cases[] = {
      {"nothing", [](yvm::Assembler&) {}, 1320},
      {"a store of the whole word", [](yvm::Assembler& a) { a.Local(4).Lit(100).Emit(Op::Write32); }, 1260},
      {"a store of its low byte", [](yvm::Assembler& a) { a.Local(4).Lit(7).Emit(Op::Write8); }, 423},
      {"a store through a computed address",
       [](yvm::Assembler& a) { a.Local(4).LitAddr("zero").Emit(Op::Read32).Emit(Op::IAdd).Lit(100).Emit(Op::Write32); },
       1260},
      {"an addition in place", [](yvm::Assembler& a) { a.Local(4).Local(4).Emit(Op::Read32).Lit(3).Emit(Op::IAdd).Emit(Op::Write32); },
       1455},
      {"another local's value stored", [](yvm::Assembler& a) { a.Local(0).Emit(Op::Read32).Emit(Op::Argument, 20); },
       405},  // s = i from the second pass on
      {"another local's sum stored", [](yvm::Assembler& a) { a.Local(0).Emit(Op::Read32).Lit(7).Emit(Op::IAdd).Emit(Op::Argument, 20); },
       468},  // s = i + 7 from the second pass on
      {"a byte table's entry stored",
       [](yvm::Assembler& a) { a.Local(0).Emit(Op::Read8).LitAddr("table").Emit(Op::IAdd).Emit(Op::Read8).Emit(Op::Argument, 20); },
       [] {
         int32_t t = 0;
         for (int32_t i = 1; i < 10; i++) t += ((i * 7 + 3) & 255) + 8 * i;
         return t;
       }()},
  };
  std::vector<uint8_t> table(256);
  for (int k = 0; k < 256; k++) table[static_cast<size_t>(k)] = static_cast<uint8_t>((k * 7 + 3) & 255);
  for (const Case& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(12, 8);
    a.Local(0).Lit(0).Emit(Op::Write32).Local(4).Lit(0).Emit(Op::Write32).Local(8).Lit(0).Emit(Op::Write32);
    a.Label("top").Local(0).Emit(Op::Read32).Lit(10).Emit(Op::IfGeS, "done");
    for (int k = 0; k < 8; k++) {
      a.Local(4).Local(4).Emit(Op::Read32).Local(0).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Write32);
    }
    a.Local(0).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    // (on a shallow operand stack, so that the loop keeps s in a register, and not right after
    // a store of s, whose value the read would take)
    a.Local(4).Emit(Op::Read32);
    c.change(a);
    a.Emit(Op::Argument, 8);
    a.Local(8).Local(8).Emit(Op::Read32).Emit(Op::FrameAddr, 8).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Write32);
    a.LitAddr("top").Emit(Op::Goto);
    a.Label("done").Local(8).Emit(Op::Read32).RetValue();
    a.In(yvm::Section::Data).Label("zero").Word(0);
    a.In(yvm::Section::Lit).Label("table").Bytes(table);
    // The same once, outside any loop, where the word read is remembered in a register, and
    // another word is read after the change (into a free register).
    yvm::Assembler once = vmtest::EntryModule(12, 8);
    once.Local(4).Lit(5).Emit(Op::Write32).Local(8).Lit(9).Emit(Op::Write32).Lit(0).Emit(Op::Drop);
    once.Local(4).Emit(Op::Read32);
    c.change(once);
    once.Local(8).Emit(Op::Read32).Emit(Op::Drop);
    once.Emit(Op::Argument, 8).Emit(Op::FrameAddr, 8).Emit(Op::Read32).RetValue();
    once.In(yvm::Section::Data).Label("zero").Word(0);
    once.In(yvm::Section::Lit).Label("table").Bytes(table);
    for (const int mode : vmtest::kEngines) {
      vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
      ASSERT_NE(vm, nullptr);
      EXPECT_EQ(VM_Call(vm, 0), c.t) << c.description << ", " << vmtest::EngineName(mode);
      VM_Free(vm);
      vm = Load(once, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
      ASSERT_NE(vm, nullptr);
      EXPECT_EQ(VM_Call(vm, 0), 5) << c.description << ", once, " << vmtest::EngineName(mode);
      VM_Free(vm);
    }
  }
}

// A word stored through ARGUMENT and read again later (compiled code keeps the register it
// stored as the word's copy) reads what the image holds: the value stored, the bytes a later
// store changed, and no other word takes its value.
TEST_F(VmCompile, WordsStoredReadBackWhatTheImageHolds) {
  struct Case {
    const char* description;
    std::function<void(yvm::Assembler&)> after;  // the store of argument 1 + 1 to local 0
    int32_t result;
  };
  const Case cases[] = {
      {"the word itself", [](yvm::Assembler& a) { a.Local(0).Emit(Op::Read32); }, 100},
      {"the word after it", [](yvm::Assembler& a) { a.Local(4).Emit(Op::Read32); }, 9},
      {"the word before it", [](yvm::Assembler& a) { a.Emit(Op::FrameAddr, 12).Emit(Op::Read32); }, 0},
      {"its low byte changed", [](yvm::Assembler& a) { a.Local(0).Lit(7).Emit(Op::Write8).Local(0).Emit(Op::Read32); }, 7},
      {"stored again from another word read",
       [](yvm::Assembler& a) {
         a.Local(0).Emit(Op::Read32).Emit(Op::Drop).Local(4).Emit(Op::Read32).Emit(Op::Argument, 16);
         a.Lit(0).Emit(Op::Drop).Local(0).Emit(Op::Read32);
       },
       9},
      {"changed through a computed address",
       [](yvm::Assembler& a) {
         a.LitAddr("zero").Emit(Op::Read32).Local(0).Emit(Op::IAdd).Lit(5).Emit(Op::Write32).Local(0).Emit(Op::Read32);
       },
       5},
  };
  for (const Case& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(8, 8);  // local 0 at frame offset 16
    a.Emit(Op::FrameAddr, 12).Lit(0).Emit(Op::Write32).Local(0).Lit(0).Emit(Op::Write32).Local(4).Lit(9).Emit(Op::Write32);
    a.Arg(1).Lit(1).Emit(Op::IAdd).Emit(Op::Argument, 16).Lit(0).Emit(Op::Drop);
    c.after(a);
    a.RetValue();
    a.In(yvm::Section::Data).Label("zero").Word(0);
    for (const int mode : vmtest::kEngines) {
      vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
      ASSERT_NE(vm, nullptr);
      EXPECT_EQ(VM_Call(vm, 0, 99), c.result) << c.description << ", " << vmtest::EngineName(mode);
      VM_Free(vm);
    }
  }
}

// A word stored while the registers for words read are all taken (compiled code keeps three)
// takes the place of the one read first: every word reads back what the image holds, and the
// values read before the store, still on the operand stack, keep theirs. Locals 0..2 hold 1, 2
// and 3; they are read, then argument 1 + 1 goes to local 3 by ARGUMENT or through its
// address, and `after` reads words again. A store of part of a word through its address leaves
// the rest of the word as it was.
TEST_F(VmCompile, StoresWithEveryWordRegisterTakenReadBackWhatTheImageHolds) {
  struct Case {
    const char* description;
    std::function<void(yvm::Assembler&)> after;  // leaves one value
    int32_t result;                              // added to 1 + 2 + 3
  };
  const Case cases[] = {
      {"the word stored", [](yvm::Assembler& a) { a.Local(12).Emit(Op::Read32); }, 100},
      {"the word read first", [](yvm::Assembler& a) { a.Local(0).Emit(Op::Read32); }, 1},
      {"the word read last", [](yvm::Assembler& a) { a.Local(8).Emit(Op::Read32); }, 3},
      {"the word stored, then the word read first changed",
       [](yvm::Assembler& a) {
         a.Local(0).Lit(40).Emit(Op::Write32).Lit(0).Emit(Op::Drop);
         a.Local(12).Emit(Op::Read32).Local(0).Emit(Op::Read32).Emit(Op::IAdd);
       },
       140},
      {"the word stored, changed through a computed address",
       [](yvm::Assembler& a) {
         a.LitAddr("zero").Emit(Op::Read32).Local(12).Emit(Op::IAdd).Lit(5).Emit(Op::Write32);
         a.Local(12).Emit(Op::Read32);
       },
       5},
      {"a byte of the word read first written from a register",
       [](yvm::Assembler& a) {
         a.Local(0).Arg(1).Lit(0x1200).Emit(Op::IAdd).Emit(Op::Write8).Lit(0).Emit(Op::Drop).Local(0).Emit(Op::Read32);
       },
       99},
      {"two bytes of the word read first written from a register",
       [](yvm::Assembler& a) {
         a.Local(0).Arg(1).Lit(0x120000).Emit(Op::IAdd).Emit(Op::Write16).Lit(0).Emit(Op::Drop).Local(0).Emit(Op::Read32);
       },
       99},
  };
  for (const Case& c : cases) {
    for (const bool argument : {true, false}) {
      yvm::Assembler a = vmtest::EntryModule(16, 8);
      for (int k = 0; k < 3; k++) a.Local(4 * k).Lit(k + 1).Emit(Op::Write32);
      a.Lit(0).Emit(Op::Drop);
      for (int k = 0; k < 3; k++) a.Local(4 * k).Emit(Op::Read32);
      if (argument) {
        a.Arg(1).Lit(1).Emit(Op::IAdd).Emit(Op::Argument, 8 + 8 + 12);
      } else {
        a.Local(12).Arg(1).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
      }
      a.Lit(0).Emit(Op::Drop);
      c.after(a);
      a.Emit(Op::IAdd).Emit(Op::IAdd).Emit(Op::IAdd).RetValue();
      a.In(yvm::Section::Data).Label("zero").Word(0);
      for (const int mode : vmtest::kEngines) {
        vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
        ASSERT_NE(vm, nullptr);
        EXPECT_EQ(VM_Call(vm, 0, 99), 6 + c.result)
            << c.description << (argument ? ", by ARGUMENT, " : ", through the address, ") << vmtest::EngineName(mode);
        VM_Free(vm);
      }
    }
  }
}

// A word read into its register and stored to another local unchanged: the register holds
// both words until either changes. Local 0 = argument + 7 (106), local 4 = local 0 copied,
// local 8 = 1000; each case leaves one value.
TEST_F(VmCompile, AWordCopiedToAnotherLocalIsReadBackAsTheImageHoldsIt) {
  struct Case {
    const char* description;
    std::function<void(yvm::Assembler&)> after;
    int32_t result;
  };
  auto read = [](yvm::Assembler& a, int local) { a.Local(local).Emit(Op::Read32); };
  const Case cases[] = {
      {"the copy", [&](yvm::Assembler& a) { read(a, 4); }, 106},
      {"the copy plus the word copied", [&](yvm::Assembler& a) { read(a, 0); read(a, 4); a.Emit(Op::IAdd); }, 212},
      {"the word after the copy", [&](yvm::Assembler& a) { read(a, 8); }, 1000},
      {"the copy after the word copied is written",
       [&](yvm::Assembler& a) {
         a.Local(0).Lit(40).Emit(Op::Write32).Lit(0).Emit(Op::Drop);
         read(a, 4);
         read(a, 0);
         a.Emit(Op::ISub);
       },
       66},
      {"the copy after the word copied is stored by ARGUMENT",
       [&](yvm::Assembler& a) {
         a.Arg(1).Lit(3).Emit(Op::IAdd).Emit(Op::Argument, 8 + 8 + 0);
         read(a, 4);
         read(a, 0);
         a.Lit(10).Emit(Op::IMul).Emit(Op::IAdd);
       },
       1126},
      {"the copy after it is written through a computed address",
       [&](yvm::Assembler& a) {
         a.LitAddr("zero").Emit(Op::Read32).Local(4).Emit(Op::IAdd).Lit(5).Emit(Op::Write32);
         read(a, 4);
         read(a, 0);
         a.Emit(Op::IAdd);
       },
       111},
      {"the copy after a byte of it is written",
       [&](yvm::Assembler& a) {
         a.Local(4).Lit(0x1255).Emit(Op::Write8).Lit(0).Emit(Op::Drop);
         read(a, 4);
       },
       0x55},
      {"the copy copied on, after the first copy is stored again",
       [&](yvm::Assembler& a) {
         read(a, 4);
         a.Emit(Op::Argument, 8 + 8 + 8);
         a.Lit(7).Emit(Op::Argument, 8 + 8 + 4);
         read(a, 8);
         read(a, 4);
         a.Lit(1000).Emit(Op::IMul).Emit(Op::IAdd);
       },
       7106},
      {"the copy stored to itself, then another value stored",
       [&](yvm::Assembler& a) {
         read(a, 4);
         a.Emit(Op::Argument, 8 + 8 + 4);
         a.Arg(1).Lit(5).Emit(Op::IAdd).Emit(Op::Argument, 8 + 8 + 12);
         read(a, 4);
         a.Lit(1000).Emit(Op::IMul);
         read(a, 12);
         a.Emit(Op::IAdd);
       },
       106104},
      {"the copy after every register is taken",
       [&](yvm::Assembler& a) {
         for (int k = 1; k <= 8; k++) a.Arg(1).Lit(k).Emit(Op::IMul);
         read(a, 4);
         for (int k = 0; k < 8; k++) a.Emit(Op::IAdd);
       },
       106 + 99 * 36},
  };
  for (const Case& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(16, 8);
    a.Local(0).Arg(1).Lit(7).Emit(Op::IAdd).Emit(Op::Write32);
    a.Local(8).Lit(1000).Emit(Op::Write32);
    a.Lit(0).Emit(Op::Drop);
    read(a, 0);
    a.Emit(Op::Argument, 8 + 8 + 4);
    c.after(a);
    a.RetValue();
    a.In(yvm::Section::Data).Label("zero").Word(0);
    for (const int mode : vmtest::kEngines) {
      vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
      ASSERT_NE(vm, nullptr);
      EXPECT_EQ(VM_Call(vm, 0, 99), c.result) << c.description << ", " << vmtest::EngineName(mode);
      VM_Free(vm);
    }
  }
}

// Four locals w0..w3 stored from values computed (w_k = (k + 2) x, the registers stored hold
// them), then l = x + 100 stored, read straight back and stored on to m: the register holds l
// and m, in the place of the word stored first. Each case reads some of them after a change
// that may leave a register stale; with the store to m at a check point too. Both engines:
// result, error, text and the whole image.
TEST_F(VmCompile, AWordReadBackAndStoredOnStaysInItsRegister) {
  constexpr int kW = 8, kL = 24, kM = 28, kOther = 32;  // locals; w_k at kW + 4k
  struct Case {
    const char* description;
    std::function<void(yvm::Assembler&)> change;
    std::vector<int> reads;  // locals, summed with weights 1, 2, 3, 5, 7, 11, 13
  };
  const std::vector<int> all = {kL, kM, kW, kW + 4, kW + 8, kW + 12};
  const Case cases[] = {
      {"l", [](yvm::Assembler&) {}, {kL}},
      {"m", [](yvm::Assembler&) {}, {kM}},
      {"all of them", [](yvm::Assembler&) {}, all},
      {"all, after l is written through a computed address",
       [](yvm::Assembler& a) { a.LitAddr("zero").Emit(Op::Read32).Local(kL).Emit(Op::IAdd).Lit(5).Emit(Op::Write32); }, all},
      {"all, after m is stored anew", [](yvm::Assembler& a) { a.Arg(1).Lit(3).Emit(Op::IAdd).Emit(Op::Argument, 8 + 8 + kM); },
       all},
      {"l and m, after a byte of l is written", [](yvm::Assembler& a) { a.Local(kL).Lit(0x1255).Emit(Op::Write8); }, {kL, kM}},
      {"all, after a call", [](yvm::Assembler& a) { a.Call("helper", 0).Emit(Op::Drop); }, all},
      {"all, after another word is read", [](yvm::Assembler& a) { a.Local(kOther).Emit(Op::Read32).Emit(Op::Drop); },
       {kOther, kL, kM, kW, kW + 4, kW + 8, kW + 12}},
  };
  for (const Case& c : cases) for (const bool checkAtStore : {false, true}) {
    yvm::Assembler a = vmtest::EntryModule(40, 8);
    a.Local(kOther).Lit(-9).Emit(Op::Write32);
    for (int k = 0; k < 4; k++) a.Arg(1).Lit(k + 2).Emit(Op::IMul).Emit(Op::Argument, 8 + 8 + kW + 4 * k);
    a.Arg(1).Lit(100).Emit(Op::IAdd).Emit(Op::Argument, 8 + 8 + kL).Local(kL).Emit(Op::Read32);
    if (checkAtStore) {
      while (a.InstructionCount() % 32 != 0) a.Emit(Op::Nop);
    }
    a.Emit(Op::Argument, 8 + 8 + kM);
    c.change(a);
    const int weights[] = {1, 2, 3, 5, 7, 11, 13};
    for (size_t r = 0; r < c.reads.size(); r++) {
      a.Local(c.reads[r]).Emit(Op::Read32).Lit(weights[r]).Emit(Op::IMul);
      if (r > 0) a.Emit(Op::IAdd);
    }
    a.RetValue();
    a.Proc("helper", 0, 0).Lit(1).RetValue();
    a.In(yvm::Section::Data).Label("zero").Word(0);
    ExpectSameInBoth(a, 99, 0, std::string(c.description) + (checkAtStore ? ", the store at a check point" : ""));
  }
}

// Float literals and words read through computed addresses taken by the operation itself as
// its operand: either side of each operation, the literal 0, NaN, and an address past the
// image (the mask wraps it). Words: x = 2.5, v = {4, -0.5}, nan; argument 1 indexes v.
TEST_F(VmCompile, FloatOperandsReadFromMemory) {
  struct Case {
    const char* description;
    std::function<void(yvm::Assembler&)> body;  // leaves one value
    int32_t argument;
    uint32_t result;
  };
  auto x = [](yvm::Assembler& a) -> yvm::Assembler& { return a.LitAddr("x").Emit(Op::Read32); };
  auto v = [](yvm::Assembler& a) -> yvm::Assembler& {  // v[argument]
    return a.LitAddr("v").Arg(1).Lit(4).Emit(Op::IMul).Emit(Op::IAdd).Emit(Op::Read32);
  };
  auto branch = [](yvm::Assembler& a, Op op) {
    a.Emit(op, "taken").Lit(0).RetValue();
    a.Label("taken").Lit(1);
  };
  auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
  const Case cases[] = {
      {"x * 1.5", [&](yvm::Assembler& a) { x(a).LitFloat(1.5f).Emit(Op::FMul); }, 0, bits(3.75f)},
      {"1.5 - x", [&](yvm::Assembler& a) { x(a.LitFloat(1.5f)).Emit(Op::FSub); }, 0, bits(-1.0f)},
      {"0 - x", [&](yvm::Assembler& a) { x(a.LitFloat(0.0f)).Emit(Op::FSub); }, 0, bits(-2.5f)},
      {"x / 0", [&](yvm::Assembler& a) { x(a).LitFloat(0.0f).Emit(Op::FDiv); }, 0, bits(INFINITY)},
      {"-0 * x", [&](yvm::Assembler& a) { x(a.LitFloat(-0.0f)).Emit(Op::FMul); }, 0, bits(-0.0f)},
      {"x + -0", [&](yvm::Assembler& a) { x(a).LitFloat(-0.0f).Emit(Op::FAdd); }, 0, bits(2.5f)},
      {"x + v[1]", [&](yvm::Assembler& a) { v(x(a)).Emit(Op::FAdd); }, 1, bits(2.0f)},
      {"v[0] / x", [&](yvm::Assembler& a) { x(v(a)).Emit(Op::FDiv); }, 0, bits(1.6f)},
      {"x - v[1]", [&](yvm::Assembler& a) { v(x(a)).Emit(Op::FSub); }, 1, bits(3.0f)},
      {"x * 1.5 + v[0], x * v[1] - 2",
       [&](yvm::Assembler& a) {
         v(x(a).LitFloat(1.5f).Emit(Op::FMul)).Emit(Op::FAdd);
         v(x(a)).Emit(Op::FMul).LitFloat(2.0f).Emit(Op::FSub).Emit(Op::FSub);
       },
       0, bits(7.75f - (10.0f - 2.0f))},
      {"nan * v[0]", [&](yvm::Assembler& a) { v(a.LitAddr("nan").Emit(Op::Read32)).Emit(Op::FMul); }, 0, 0x7fc00000u},
      {"x - v at an address past the image",
       [&](yvm::Assembler& a) { x(a).LitAddr("v").Arg(1).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::FSub); },
       0x40000004, bits(3.0f)},
      {"x < 3", [&](yvm::Assembler& a) { branch(x(a).LitFloat(3.0f), Op::IfLtF); }, 0, 1},
      {"3 < x", [&](yvm::Assembler& a) { branch(x(a.LitFloat(3.0f)), Op::IfLtF); }, 0, 0},
      {"x <= 2.5", [&](yvm::Assembler& a) { branch(x(a).LitFloat(2.5f), Op::IfLeF); }, 0, 1},
      {"x > 0", [&](yvm::Assembler& a) { branch(x(a).LitFloat(0.0f), Op::IfGtF); }, 0, 1},
      {"x == 2.5", [&](yvm::Assembler& a) { branch(x(a).LitFloat(2.5f), Op::IfEqF); }, 0, 1},
      {"nan != 1", [&](yvm::Assembler& a) { branch(a.LitAddr("nan").Emit(Op::Read32).LitFloat(1.0f), Op::IfNeF); }, 0, 1},
      {"nan >= 1", [&](yvm::Assembler& a) { branch(a.LitAddr("nan").Emit(Op::Read32).LitFloat(1.0f), Op::IfGeF); }, 0, 0},
  };
  for (const Case& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(8, 8);
    c.body(a);
    a.RetValue();
    a.In(yvm::Section::Data).Label("x").WordFloat(2.5f).Label("v").WordFloat(4.0f).WordFloat(-0.5f);
    a.Label("nan").Word(0x7fc00000);
    for (const int mode : vmtest::kEngines) {
      vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
      ASSERT_NE(vm, nullptr);
      EXPECT_EQ(static_cast<uint32_t>(VM_Call(vm, 0, c.argument)), c.result)
          << c.description << ", " << vmtest::EngineName(mode);
      VM_Free(vm);
    }
  }
  // The forms: the literal and the word are the operations' own operands.
  if (vmtest::HaveObjdump()) {
    yvm::Assembler a = vmtest::EntryModule(8, 8);
    v(x(a).LitFloat(1.5f).Emit(Op::FMul)).Emit(Op::FAdd).RetValue();
    a.In(yvm::Section::Data).Label("x").WordFloat(2.5f).Label("v").WordFloat(4.0f);
    vm_t* vm = Load(a);
    ASSERT_TRUE(vm && vm->isCompiled);
    const auto* region = static_cast<const uint8_t*>(vm->code);
    const int32_t start = vm->instrOffsets[0];
    std::string text;
    for (const auto& line : vmtest::Disassemble(region + start, static_cast<size_t>(vm->codeLength))) {
      text += line.text + "\n";
    }
    EXPECT_NE(text.find("mulss xmm0,DWORD PTR [rip+"), std::string::npos) << text;
    EXPECT_NE(text.find("addss xmm0,DWORD PTR [r15+"), std::string::npos) << text;
    EXPECT_EQ(static_cast<uint32_t>(VM_Call(vm, 0, 0)), std::bit_cast<uint32_t>(7.75f));
  }
}

// A switch as the translator writes it (the selector v picks the pair LITERAL case, GOTO at
// pairs + 2 v), inside a loop: each pass adds its case's amount to s. Selectors that land on
// the cases, past 2^31 onto them again, past the pairs (onto an entry point and onto what is
// not one), past the code, and back to the loop's test (counted against the run limit). The
// shift, the literal, the addition and the GOTO each at a depth check in turn. Pass i selects
// a1 + (i & 3) a2; case k adds 10^k, the instruction after the pairs 10000.
TEST_F(VmCompile, SwitchesLandOnTheirCases) {
  auto build = [](int pad) {
    yvm::Assembler a = vmtest::EntryModule(12, 8);
    a.Local(0).Lit(0).Emit(Op::Write32).Local(4).Lit(0).Emit(Op::Write32);
    a.Label("back").Emit(Op::Nop);
    a.ExtraJumpTarget(a.InstructionCount() - 1);
    a.Label("top").Local(4).Emit(Op::Read32).Lit(10).Emit(Op::IfGeS, "done");
    a.Local(8).Arg(1).Local(4).Emit(Op::Read32).Lit(3).Emit(Op::And).Arg(2).Emit(Op::IMul).Emit(Op::IAdd);
    a.Emit(Op::Write32);
    for (int k = 0; k < pad; k++) a.Emit(Op::Nop);
    a.Local(8).Emit(Op::Read32);
    a.Label("switch").Lit(1).Emit(Op::Shl).Emit(Op::Literal, "pairs").Emit(Op::IAdd).Emit(Op::Goto);
    a.Label("pairs");
    for (int k = 0; k < 4; k++) {
      a.ExtraJumpTarget(a.InstructionCount());
      a.Emit(Op::Literal, "case" + std::to_string(k)).Emit(Op::Goto);
    }
    a.ExtraJumpTarget(a.InstructionCount());
    int amount = 10000;
    for (const char* place : {"otherwise", "case0", "case1", "case2", "case3"}) {
      a.Label(place).Local(0).Local(0).Emit(Op::Read32).Lit(amount).Emit(Op::IAdd).Emit(Op::Write32);
      a.LitAddr("next").Emit(Op::Goto);
      amount = amount == 10000 ? 1 : amount * 10;
    }
    a.Label("next").Local(4).Local(4).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    a.LitAddr("top").Emit(Op::Goto);
    a.Label("done").Local(0).Emit(Op::Read32).RetValue();
    return a;
  };
  struct Case {
    const char* description;
    std::function<int32_t(const std::map<std::string, int32_t>& at)> a1;
    int32_t a2;
    int32_t sum;          // or the error
    std::string message;  // "%s" for the module, "%d" for the instruction past the first after the pairs
  };
  auto constant = [](int32_t v) { return [v](const std::map<std::string, int32_t>&) { return v; }; };
  const Case cases[] = {
      {"each case in turn", constant(0), 1, 2233, ""},
      {"past 2^31, onto the cases again", constant(INT32_MIN), 1, 2233, ""},
      {"one case", constant(2), 0, 1000, ""},
      {"the entry point after the pairs", constant(4), 0, 100000, ""},
      {"past that, to an instruction that is no entry point", constant(3), 1, 0,
       "VM: %s jumped to instruction %d, which is not a jump target"},
      {"past the code", constant(0x40000000), 0, 0, "VM program counter out of range in OP_GOTO"},
      {"back to the loop's test",  // pairs + 2 v = the test (or the NOP before it), modulo 2^32
       [](const std::map<std::string, int32_t>& at) {
         const int32_t back = (at.at("pairs") - at.at("top")) % 2 == 0 ? at.at("top") : at.at("back");
         return static_cast<int32_t>(static_cast<uint32_t>(back - at.at("pairs")) / 2 | 0x80000000u);
       },
       0, 0, "VM: %s reached its run limit"},
  };
  const int32_t switch0 = build(0).Build().labels.at("switch");
  for (int checkAt = 1; checkAt <= 5; checkAt++) {  // the depth check at switch + checkAt
    const int pad = ((-(switch0 + checkAt)) % 32 + 32) % 32;
    const yvm::Assembler a = build(pad);
    const std::map<std::string, int32_t> at = a.Build().labels;
    for (const Case& c : cases) {
      std::string expected = c.message;
      if (const size_t d = expected.find("%d"); d != std::string::npos) {
        expected.replace(d, 2, std::to_string(at.at("pairs") + 10));
      }
      for (const int mode : vmtest::kEngines) {
        const char* name = mode == VMMODE_COMPILED ? "compiled" : "interpreted";
        vm_t* vm = Load(a, name, mode);
        ASSERT_NE(vm, nullptr);
        VM_SetRunLimit(vm, 1000);
        std::string expectedHere = expected;
        if (const size_t s = expectedHere.find("%s"); s != std::string::npos) {
          expectedHere.replace(s, 2, name);
        }
        std::string message;
        int32_t sum = 0;
        const int level = ErrorOf([&] { sum = static_cast<int32_t>(VM_Call(vm, 0, c.a1(at), c.a2)); }, &message);
        const std::string where = std::string(c.description) + ", check at switch + " + std::to_string(checkAt) +
                                  ", " + vmtest::EngineName(mode);
        if (expectedHere.empty()) {
          EXPECT_EQ(level, -1) << where << ": " << message;
          EXPECT_EQ(sum, c.sum) << where;
        } else {
          EXPECT_EQ(level, ERRC_DROP) << where;
          EXPECT_EQ(message, expectedHere) << where;
        }
        VM_Free(vm);
      }
    }
  }
  // The form: the selector jumps through the switch's own table.
  if (vmtest::HaveObjdump()) {
    vm_t* vm = Load(build(0));
    ASSERT_TRUE(vm && vm->isCompiled);
    const auto* region = static_cast<const uint8_t*>(vm->code);
    std::string text;
    for (const auto& line : vmtest::Disassemble(region + vm->instrOffsets[0], static_cast<size_t>(vm->codeLength))) {
      text += line.text + "\n";
    }
    EXPECT_NE(text.find("jmp QWORD PTR [rdx+rcx*8]"), std::string::npos) << text;
    EXPECT_EQ(VM_Call(vm, 0, 0, 1), 2233);
  }
}

// The depth checks of the instructions a switch takes in, on a full operand stack: `pile`
// values below the selector, the check at the shift, the literal, the addition or the GOTO
// (the shift and the addition see one value more than the other two), or at none of them,
// where the case's own check is the first since the pile grew past the limit.
TEST_F(VmCompile, SwitchesCheckTheDepthOfEveryInstruction) {
  auto build = [](int pile, int pad) {
    yvm::Assembler a = vmtest::EntryModule(8, 8);
    for (int k = 0; k < pile; k++) a.Lit(k);
    for (int k = 0; k < pad; k++) a.Emit(Op::Nop);
    a.Arg(1).Label("switch").Lit(1).Emit(Op::Shl).Emit(Op::Literal, "pairs").Emit(Op::IAdd).Emit(Op::Goto);
    a.Label("pairs");
    for (const char* target : {"case0", "case1"}) {
      a.ExtraJumpTarget(a.InstructionCount());
      a.Emit(Op::Literal, target).Emit(Op::Goto);
    }
    int result = 5;
    for (const char* target : {"case0", "case1"}) {
      a.Label(target);
      for (int k = 0; k < pile; k++) a.Emit(Op::Drop);
      a.Lit(result++).RetValue();
    }
    return a;
  };
  for (const int pile : {254, 255, 256, 257}) {
    const int32_t switch0 = build(pile, 0).Build().labels.at("switch");
    for (int checkAt = 1; checkAt <= 5; checkAt++) {  // 5: the first case
      const int pad = ((-(switch0 + checkAt)) % 32 + 32) % 32;
      const bool above = checkAt % 2 == 1;  // one value more there
      const bool refused = pile > 256 || (checkAt < 5 && pile + 1 + (above ? 1 : 0) > 256);
      for (const int mode : vmtest::kEngines) {
        const char* name = mode == VMMODE_COMPILED ? "compiled" : "interpreted";
        vm_t* vm = Load(build(pile, pad), name, mode);
        ASSERT_NE(vm, nullptr);
        std::string message;
        intptr_t result = 0;
        const int level = ErrorOf([&] { result = VM_Call(vm, 0, 1); }, &message);
        const std::string where = std::to_string(pile) + " values, check at switch + " + std::to_string(checkAt) +
                                  ", " + vmtest::EngineName(mode);
        if (refused) {
          EXPECT_EQ(level, ERRC_DROP) << where;
          EXPECT_EQ(message, std::string("VM: operand stack out of range in ") + name) << where;
        } else {
          EXPECT_EQ(level, -1) << where << ": " << message;
          EXPECT_EQ(result, 6) << where;
        }
        VM_Free(vm);
      }
    }
  }
}

// A switch right after the head's test of its selector, IF_GE_U against a literal, as the
// translator writes a C switch: where the test keeps every selector below the number of cases,
// the table jump needs no test of its own. Selectors 0..4 and past 2^31, with the test against
// fewer, as many and more numbers than the three cases (past them onto the entry point after
// the pairs, and onto an instruction that is none), the test of another word, and control that
// reaches the selector's read from elsewhere, untested. Both engines must agree on the result,
// the error and the image.
TEST_F(VmCompile, SwitchesAfterTheirSelectorsTestTakeTheTableStraight) {
  struct Shape {
    const char* description;
    int32_t bound;       // the test's literal
    bool otherWord;      // the switch selects by the second local instead
    bool entryAtSelect;  // a branch from before the test lands on the selector's read
    bool plainJump;      // the table jump goes without a test of the selector
  };
  const Shape shapes[] = {
      {"tested against the number of cases", 3, false, false, true},
      {"tested against fewer", 2, false, false, true},
      {"tested against more", 5, false, false, false},
      {"another word tested", 3, true, false, false},
      {"the selector's read reached from elsewhere", 3, false, true, false},
  };
  auto build = [](const Shape& shape) {
    yvm::Assembler a = vmtest::EntryModule(8, 8);
    a.Local(0).Arg(1).Emit(Op::Write32).Local(4).Arg(2).Emit(Op::Write32);
    if (shape.entryAtSelect) a.Arg(3).Lit(0).Emit(Op::IfNe, "select");
    a.Local(0).Emit(Op::Read32).Lit(shape.bound).Emit(Op::IfGeU, "other");
    a.Label("select").Local(shape.otherWord ? 4 : 0).Emit(Op::Read32);
    a.Lit(1).Emit(Op::Shl).Emit(Op::Literal, "pairs").Emit(Op::IAdd).Emit(Op::Goto);
    a.Label("pairs");
    for (int k = 0; k < 3; k++) {
      a.ExtraJumpTarget(a.InstructionCount());
      a.Emit(Op::Literal, "case" + std::to_string(k)).Emit(Op::Goto);
    }
    a.ExtraJumpTarget(a.InstructionCount());
    a.Label("other").Lit(99).RetValue();
    for (int k = 0; k < 3; k++) a.Label("case" + std::to_string(k)).Lit(10 + k).RetValue();
    return a;
  };
  const int32_t selectors[] = {0, 1, 2, 3, 4, 6, INT32_MIN, -1};
  for (const Shape& shape : shapes) {
    const yvm::Assembler a = build(shape);
    for (const int32_t first : selectors) {
      for (const int32_t second : {1, 3, 4}) {
        for (const int32_t jump : {0, 1}) {
          if (jump && !shape.entryAtSelect) continue;
          std::vector<std::string> outcomes;
          std::vector<std::vector<uint8_t>> images;
          for (const int mode : vmtest::kEngines) {
            vm_t* vm = Load(a, "switch", mode);
            ASSERT_NE(vm, nullptr);
            std::string message;
            int32_t result = 0;
            const int level = ErrorOf([&] { result = static_cast<int32_t>(VM_Call(vm, 0, first, second, jump)); }, &message);
            outcomes.push_back(std::to_string(level) + " " + std::to_string(result) + " " + message);
            images.emplace_back(vm->dataImage, vm->dataImage + vm->imageSize);
            VM_Free(vm);
          }
          const std::string where = std::string(shape.description) + ", selectors " + std::to_string(first) + " and " +
                                    std::to_string(second) + (jump ? ", from elsewhere" : "");
          EXPECT_EQ(outcomes.front(), outcomes.back()) << where;
          EXPECT_EQ(images.front(), images.back()) << where << ": memory differs";
        }
      }
    }
    // The form: the selector is compared before the table jump unless the head's test did.
    if (vmtest::HaveObjdump()) {
      vm_t* vm = Load(a);
      ASSERT_TRUE(vm && vm->isCompiled);
      const auto* region = static_cast<const uint8_t*>(vm->code);
      std::string text;
      for (const auto& line : vmtest::Disassemble(region + vm->instrOffsets[0], static_cast<size_t>(vm->codeLength))) {
        text += line.text + "\n";
      }
      // (in whichever register holds the selector: the comparisons of values before the table
      // jump are the head's test, the branch to the selector's read, and the selector's own)
      const size_t table = text.find("jmp QWORD PTR [rdx+r");
      ASSERT_NE(table, std::string::npos) << shape.description << "\n" << text;
      std::istringstream before(text.substr(0, table));
      int compares = 0;
      for (std::string line; std::getline(before, line);) {
        compares += line.rfind("cmp ", 0) == 0 && line.rfind("cmp rbx,", 0) != 0 && line.rfind("cmp r12,", 0) != 0;
      }
      EXPECT_EQ(compares, 1 + shape.entryAtSelect + !shape.plainJump) << shape.description << "\n" << text;
      VM_Free(vm);
    }
  }
}

// The depth checks that fall inside the templates that add to a local (by a constant, through
// its address or stored back to it, and by another local), in a loop that keeps the local in a
// register: on a pile of values, at each instruction after the first (each sees the values the
// ones before it left) or at none of them; the check refuses the stack where the interpreter's
// does, before the local changes.
TEST_F(VmCompile, LocalAddsCheckTheDepthInside) {
  struct Case {
    const char* description;
    std::function<void(yvm::Assembler&)> add;  // x += something, as the template takes it
    std::vector<int> above;                     // values above the pile at each instruction after the first
    int32_t result;                             // x after the loop
  };
  constexpr int32_t kX = 8 + 8;  // local 0's frame offset
  const Case cases[] = {
      {"by a constant, stored back", [](yvm::Assembler& a) { a.Local(0).Emit(Op::Read32).Lit(5).Emit(Op::IAdd).Emit(Op::Argument, kX); },
       {1, 1, 2, 1}, 50},
      {"by a constant, in place", [](yvm::Assembler& a) { a.Local(0).Local(0).Emit(Op::Read32).Lit(5).Emit(Op::IAdd).Emit(Op::Write32); },
       {1, 2, 2, 3, 2}, 50},
      {"by another local", [](yvm::Assembler& a) { a.Local(0).Local(0).Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Write32); },
       {1, 2, 2, 3, 3, 2}, 51},
      {"by another local and a constant, stored back",
       [](yvm::Assembler& a) {
         a.Local(0).Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::IAdd).Lit(2).Emit(Op::IAdd).Emit(Op::Argument, kX);
       },
       {1, 1, 2, 2, 1, 2, 1}, 50},
      {"through a table of bytes indexed by its low byte, stored back",  // plus5[k] = k + 5
       [](yvm::Assembler& a) {
         a.Local(0).Emit(Op::Read8).LitAddr("plus5").Emit(Op::IAdd).Emit(Op::Read8).Emit(Op::Argument, kX);
       },
       {1, 1, 2, 1, 1}, 50},
  };
  auto build = [](const Case& c, int pile, int pad) {
    yvm::Assembler a = vmtest::EntryModule(8, 8);
    for (int k = 0; k < pile; k++) a.Lit(k);
    a.Local(0).Lit(0).Emit(Op::Write32).Local(4).Lit(3).Emit(Op::Write32);
    a.Label("top");
    for (int k = 0; k < pad; k++) a.Emit(Op::Nop);
    a.Label("add");
    c.add(a);
    a.Local(0).Emit(Op::Read32).Lit(50).Emit(Op::IfLtS, "top");
    for (int k = 0; k < pile; k++) a.Emit(Op::Drop);
    a.Local(0).Emit(Op::Read32).RetValue();
    std::vector<uint8_t> plus5(256);
    for (int k = 0; k < 256; k++) plus5[static_cast<size_t>(k)] = static_cast<uint8_t>(k + 5);
    a.In(yvm::Section::Lit).Label("plus5").Bytes(plus5);
    return a;
  };
  for (const Case& c : cases) {
    for (const int pile : {253, 254, 255, 256}) {
      const int32_t add0 = build(c, pile, 0).Build().labels.at("add");
      for (size_t checkAt = 1; checkAt <= c.above.size() + 1; checkAt++) {  // past the last: none inside
        const int pad = ((-(add0 + static_cast<int32_t>(checkAt))) % 32 + 32) % 32;
        const bool refused = checkAt <= c.above.size() && pile + c.above[checkAt - 1] > 256;
        std::vector<uint8_t> images[2];
        for (int e = 0; e < 2; e++) {
          const int mode = vmtest::kEngines[e];
          const char* name = mode == VMMODE_COMPILED ? "compiled" : "interpreted";
          vm_t* vm = Load(build(c, pile, pad), name, mode);
          ASSERT_NE(vm, nullptr);
          std::string message;
          intptr_t result = 0;
          const int level = ErrorOf([&] { result = VM_Call(vm, 0); }, &message);
          const std::string where = std::string(c.description) + ", " + std::to_string(pile) + " values, check at " +
                                    std::to_string(checkAt) + ", " + vmtest::EngineName(mode);
          if (refused) {
            EXPECT_EQ(level, ERRC_DROP) << where;
            EXPECT_EQ(message, std::string("VM: operand stack out of range in ") + name) << where;
          } else {
            EXPECT_EQ(level, -1) << where << ": " << message;
            EXPECT_EQ(result, c.result) << where;
          }
          images[e].assign(vm->dataImage, vm->dataImage + vm->addrMask + 1);
          VM_Free(vm);
        }
        EXPECT_TRUE(images[0] == images[1]) << c.description << ", " << pile << " values, check at " << checkAt;
      }
    }
  }
  // The forms: a sum or a table's byte stored to x goes straight into the register that keeps
  // x (one of r9d..r11d), with no copy from another.
  if (vmtest::HaveObjdump()) {
    const std::pair<size_t, const char*> forms[] = {{3, "lea r"}, {4, "movzx r"}};
    for (const auto& [row, form] : forms) {
      vm_t* vm = Load(build(cases[row], 0, 0));
      ASSERT_TRUE(vm && vm->isCompiled);
      const auto* region = static_cast<const uint8_t*>(vm->code);
      std::string text;
      for (const auto& line : vmtest::Disassemble(region + vm->instrOffsets[0], static_cast<size_t>(vm->codeLength))) {
        text += line.text + "\n";
      }
      bool straight = false;
      for (const char* reg : {"9d,", "10d,", "11d,"}) straight = straight || text.find(std::string(form) + reg) != std::string::npos;
      EXPECT_TRUE(straight) << cases[row].description << "\n" << text;
      EXPECT_EQ(VM_Call(vm, 0), cases[row].result);
      VM_Free(vm);
    }
  }
}

// A jump at a depth the run has not checked since the last entry point meets its target's
// check: below (or above) the two depths checked there and at a check point after it, the
// jump's target refuses the stack. `before` values lie below the entry point, `change` is
// the depth's change after the second check.
TEST_F(VmCompile, JumpsOutsideTheCheckedDepthsAreChecked) {
  struct Case {
    const char* description;
    int before;
    int second;  // the depth at the second check, from the entry point's
    int change;
  };
  const Case cases[] = {
      {"one below the bottom, after checks at the bottom and above", 0, 1, -2},
      {"one above the top, after checks at the top and below", 256, -1, 2},
  };
  for (const Case& c : cases) {
    yvm::Assembler a = vmtest::EntryModule();
    for (int k = 0; k < c.before; k++) a.Lit(k);
    a.LitAddr("entry").Emit(Op::Goto).Label("entry");
    c.second > 0 ? a.Lit(7) : a.Emit(Op::Drop);
    while (a.InstructionCount() % 32 != 0) a.Emit(Op::Nop);
    a.Emit(Op::Nop);  // checked here
    for (int k = 0; k < c.change; k++) a.Lit(k);
    for (int k = 0; k > c.change; k--) a.Emit(Op::Drop);
    a.LitAddr("target").Emit(Op::Goto).Label("target").Lit(5).RetValue();
    for (const int mode : vmtest::kEngines) {
      const char* name = mode == VMMODE_COMPILED ? "compiled" : "interpreted";
      vm_t* vm = Load(a, name, mode);
      ASSERT_NE(vm, nullptr);
      std::string message;
      EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 0); }, &message), ERRC_DROP) << c.description << ", " << name;
      EXPECT_EQ(message, std::string("VM: operand stack out of range in ") + name) << c.description;
      VM_Free(vm);
    }
  }
}

// Check points between two depths checked since the last entry point make no code in
// compiled code; one value past either of them is checked all the same. From an entry point
// with `before` values, the depth changes by `first`, is checked, changes by `second` and is
// checked again; then the values are dropped.
TEST_F(VmCompile, CheckPointsPastTheCheckedDepthsAreChecked) {
  struct Case {
    const char* description;
    int before, first, second;
    bool refused;
  };
  const Case cases[] = {
      {"one above the top, after checks at the top and below", 256, -1, 2, true},
      {"one below the bottom, after checks at the bottom and above", 0, 1, -2, true},
      {"between two checked depths", 250, 6, -3, false},
      {"at the top again", 256, -2, 2, false},
      {"at the bottom again", 0, 2, -2, false},
  };
  for (const Case& c : cases) {
    yvm::Assembler a = vmtest::EntryModule();
    for (int k = 0; k < c.before; k++) a.Lit(k);
    a.LitAddr("entry").Emit(Op::Goto).Label("entry");
    for (const int change : {c.first, c.second}) {
      for (int k = 0; k < change; k++) a.Lit(k);
      for (int k = 0; k > change; k--) a.Emit(Op::Drop);
      while (a.InstructionCount() % 32 != 0) a.Emit(Op::Nop);
      a.Emit(Op::Nop);  // checked here
    }
    for (int k = 0; k < c.before + c.first + c.second; k++) a.Emit(Op::Drop);
    a.Lit(5).RetValue();
    for (const int mode : vmtest::kEngines) {
      const char* name = mode == VMMODE_COMPILED ? "compiled" : "interpreted";
      vm_t* vm = Load(a, name, mode);
      ASSERT_NE(vm, nullptr);
      std::string message;
      intptr_t result = 0;
      const int level = ErrorOf([&] { result = VM_Call(vm, 0); }, &message);
      if (c.refused) {
        EXPECT_EQ(level, ERRC_DROP) << c.description << ", " << name;
        EXPECT_EQ(message, std::string("VM: operand stack out of range in ") + name) << c.description;
      } else {
        EXPECT_EQ(level, -1) << c.description << ", " << name << ": " << message;
        EXPECT_EQ(result, 5) << c.description << ", " << name;
      }
      VM_Free(vm);
    }
  }
}

// A relation's truth chosen as a value, as the translator writes it (1 or 0 kept unless the
// relation holds, or the other way round), with every integer relation at its bounds: two
// locals, a literal on either side; and the same literals kept unless the word at address 0
// or 1 replaces them (the address is not the value).
TEST_F(VmCompile, RelationsChosenAsTheirTruth) {
  const int32_t pairs[][2] = {{5, 5}, {4, 5}, {6, 5}, {-1, 1}, {1, -1}, {INT_MIN, INT_MAX}};
  for (const vmtest::Relation& relation : vmtest::kIntegerRelations) {
    for (const auto& pair : pairs) {
      for (const int32_t truth : {1, 0}) {
        const bool holds = relation.holds(static_cast<uint32_t>(pair[0]), static_cast<uint32_t>(pair[1]));
        for (int form = 0; form < 4; form++) {
          // the words at 0 and 4 are 0x11223344 and 0x55667788: 1 reads 0x88112233
          const int32_t replacement = form < 3 ? 1 - truth : truth == 1 ? 0x11223344 : static_cast<int32_t>(0x88112233);
          const int32_t expected = holds ? truth : replacement;
          yvm::Assembler a = vmtest::EntryModule(8, 8);
          a.Local(0).Lit(pair[0]).Emit(Op::Write32).Local(4).Lit(pair[1]).Emit(Op::Write32);
          a.Lit(0).Lit(0x11223344).Emit(Op::Write32).Lit(4).Lit(0x55667788).Emit(Op::Write32);
          a.Lit(truth);
          form == 1 ? a.Lit(pair[0]) : a.Local(0).Emit(Op::Read32);
          form == 2 ? a.Lit(pair[1]) : a.Local(4).Emit(Op::Read32);
          a.Emit(relation.op, "keep").Emit(Op::Drop).Lit(1 - truth);
          if (form == 3) {
            a.Emit(Op::Read32);
          }
          a.Label("keep").RetValue();
          for (const int mode : vmtest::kEngines) {
            vm_t* vm = Load(a, "truth", mode);
            ASSERT_NE(vm, nullptr);
            EXPECT_EQ(VM_Call(vm, 0), expected) << yvm::Info(relation.op).name << " " << pair[0] << ", " << pair[1]
                                                 << ", truth " << truth << ", form " << form << ", "
                                                 << vmtest::EngineName(mode);
            VM_Free(vm);
          }
        }
      }
    }
  }
}

// A value stored to a local and read straight back (ARGUMENT or WRITE32, then the local's
// read) keeps the value stored when a word it came from changes next: the top of a stack in
// its run-time form, a word read in place, a word stored to itself. Argument 1 is 40; local
// 0 lies at frame offset 16.
TEST_F(VmCompile, ValuesStoredAndReadBackKeepTheirValue) {
  struct Case {
    const char* description;
    std::function<void(yvm::Assembler&)> body;  // leaves one value
    int32_t result;
  };
  const Case cases[] = {
      {"the top after an entry point",
       [](yvm::Assembler& a) {
         a.Arg(1).LitAddr("entry").Emit(Op::Goto).Label("entry").Emit(Op::Argument, 16).Local(0).Emit(Op::Read32);
         a.Local(0).Lit(5).Emit(Op::Write32).Local(0).Emit(Op::Read32).Emit(Op::IAdd);
       },
       45},
      {"a word read in place, then that word changed",
       [](yvm::Assembler& a) {
         a.Local(4).Emit(Op::Read32).Emit(Op::Argument, 16).Local(0).Emit(Op::Read32);
         a.Local(4).Lit(1).Emit(Op::Write32).Local(4).Emit(Op::Read32).Emit(Op::IAdd);
       },
       8},
      {"a word stored to itself, then changed",
       [](yvm::Assembler& a) {
         a.Local(0).Emit(Op::Read32).Emit(Op::Argument, 16).Local(0).Emit(Op::Read32);
         a.Local(0).Lit(2).Emit(Op::Write32).Local(8).Emit(Op::Read32).Emit(Op::Drop);
         a.Local(0).Emit(Op::Read32).Emit(Op::IAdd);
       },
       5},
      {"a word read twice, stored to itself, then the value read back changed",
       [](yvm::Assembler& a) {
         a.Local(0).Emit(Op::Read32).Local(0).Emit(Op::Read32).Emit(Op::Argument, 16).Local(0).Emit(Op::Read32);
         a.Lit(1).Emit(Op::IAdd).Emit(Op::IAdd);
       },
       7},
      {"a word read twice, stored through WRITE32 to itself, then the value read back changed",
       [](yvm::Assembler& a) {
         a.Local(0).Emit(Op::Read32).Local(0).Local(0).Emit(Op::Read32).Emit(Op::Write32).Local(0).Emit(Op::Read32);
         a.Emit(Op::Extend8).Lit(1).Emit(Op::IAdd).Emit(Op::IAdd);
       },
       7},
      {"a word read twice, stored through a computed address to itself, then the first changed",
       [](yvm::Assembler& a) {
         a.Local(0).Emit(Op::Read32).Local(0).Lit(0).Arg(2).Emit(Op::And).Emit(Op::IAdd);
         a.Local(0).Emit(Op::Read32).Emit(Op::Write32).Lit(1).Emit(Op::IAdd);
       },
       4},
      {"a word read in place, stored through WRITE32, then that word changed",
       [](yvm::Assembler& a) {
         a.Local(0).Local(4).Emit(Op::Read32).Emit(Op::Write32).Local(0).Emit(Op::Read32);
         a.Local(4).Lit(1).Emit(Op::Write32).Local(0).Emit(Op::Read32).Emit(Op::IAdd);
       },
       14},
  };
  for (const Case& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(12, 8);
    a.Local(0).Lit(3).Emit(Op::Write32).Local(4).Lit(7).Emit(Op::Write32).Local(8).Lit(9).Emit(Op::Write32);
    a.Lit(0).Emit(Op::Drop);  // (so that the stores before leave nothing to read back)
    c.body(a);
    a.RetValue();
    for (const int mode : vmtest::kEngines) {
      vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
      ASSERT_NE(vm, nullptr);
      EXPECT_EQ(VM_Call(vm, 0, 40), c.result) << c.description << ", " << vmtest::EngineName(mode);
      VM_Free(vm);
    }
  }
}

// A byte of a table indexed by a byte just read (directly, or stored to a local and read back):
// the table inside the image, or ending at its last byte, is read without a mask; a table whose
// last entries lie past the image's end wraps onto its start, as the mask makes it; and where
// control may enter between the byte's read and the table's, the index may be any word and is
// masked. The indices 0, 1, 200 and 255 come from a text in the image; both engines agree, and
// give the table's entries where it lies inside the image.
TEST_F(VmCompile, ByteTablesIndexedByAByteJustRead) {
  enum Form { DIRECT, THROUGH_A_LOCAL, ENTERABLE };
  auto entry = [](int k) { return static_cast<int32_t>((k * 7 + 3) & 255); };
  auto build = [&](Form form, int32_t base, bool baseIsTable) {
    yvm::Assembler a = vmtest::EntryModule(8, 8);
    a.Emit(Op::FrameAddr, 16).Lit(0x12345).Emit(Op::Write32);
    if (form == ENTERABLE) {
      a.Arg(2).Lit(0).Emit(Op::IfEq, "straight");
      a.Emit(Op::FrameAddr, 16).LitAddr("in").Emit(Op::Goto);  // enters at the read back
    }
    a.Label("straight").LitAddr("text").Arg(1).Emit(Op::IAdd).Emit(Op::Read8);
    if (form != DIRECT) a.Emit(Op::Argument, 16).Emit(Op::FrameAddr, 16).Label("in").Emit(Op::Read32);
    baseIsTable ? a.LitAddr("table") : a.Lit(base);
    a.Emit(Op::IAdd).Emit(Op::Read8).RetValue();
    std::vector<uint8_t> table(256), text = {0, 1, 200, 255};
    for (int k = 0; k < 256; k++) table[static_cast<size_t>(k)] = static_cast<uint8_t>(entry(k));
    a.In(yvm::Section::Lit).Label("table").Bytes(table).Label("text").Bytes(text);
    return a;
  };
  int32_t mask = 0, table = 0;
  {
    const yvm::Assembler a = build(DIRECT, 0, true);
    table = a.Build().labels.at("table");
    vm_t* vm = Load(a);
    ASSERT_NE(vm, nullptr);
    mask = vm->addrMask;
    VM_Free(vm);
  }
  struct Case {
    const char* description;
    int32_t base;  // (the table's own address where baseIsTable)
    bool baseIsTable;
    bool folds;  // read without a mask where no entry lies between
  };
  const Case cases[] = {
      {"the table", 0, true, true},
      {"ending at the image's last byte", mask - 255, false, true},
      {"past the end, wrapping onto the table", mask - 255 + table + 1, false, false},
      {"far past the end", 0x7fffff00, false, false},
  };
  const uint8_t text[] = {0, 1, 200, 255};
  for (const Case& c : cases) {
    for (const Form form : {DIRECT, THROUGH_A_LOCAL, ENTERABLE}) {
      const yvm::Assembler a = build(form, c.base, c.baseIsTable);
      vm_t* engines[2];
      for (int e = 0; e < 2; e++) {
        engines[e] = Load(a, e ? "compiled" : "interpreted", vmtest::kEngines[e]);
        ASSERT_NE(engines[e], nullptr);
      }
      const char* formName = form == DIRECT ? "" : form == THROUGH_A_LOCAL ? ", through a local" : ", enterable";
      for (int at = 0; at < 4; at++) {
        for (const int enter : {0, 1}) {
          if (enter && form != ENTERABLE) continue;
          const std::string where = std::string(c.description) + formName + (enter ? ", entered between" : "") +
                                    ", index " + std::to_string(text[at]);
          const intptr_t interpreted = VM_Call(engines[0], 0, at, enter);
          EXPECT_EQ(VM_Call(engines[1], 0, at, enter), interpreted) << where;
          if (c.baseIsTable && !enter) {
            EXPECT_EQ(interpreted, entry(text[at])) << where;
          }
        }
      }
      // The form: the table's base is the load's displacement where it folds.
      if (vmtest::HaveObjdump() && engines[1]->isCompiled) {
        const auto* region = static_cast<const uint8_t*>(engines[1]->code);
        std::string listing;
        for (const auto& line : vmtest::Disassemble(region + engines[1]->instrOffsets[0], static_cast<size_t>(engines[1]->codeLength))) {
          listing += line.text + "\n";
        }
        char folded[32];
        snprintf(folded, sizeof folded, "*1+0x%x]", static_cast<unsigned>(c.baseIsTable ? table : c.base));
        EXPECT_EQ(listing.find(folded) != std::string::npos, c.folds && form != ENTERABLE)
            << c.description << formName << "\n" << listing;
      }
      for (vm_t* vm : engines) VM_Free(vm);
    }
  }
}

// A value chosen by a relation with a depth check inside its replacement's instructions, on
// a stack one value below the bottom until the choice: the check at the DROP and at the
// replacement's read sees the depth the instruction after them checks too, the check at the
// replacement's first instruction one value less, where it refuses the stack unless the
// relation holds (and skips that instruction). Argument 1 decides the relation.
TEST_F(VmCompile, ChoicesCheckTheDepthInside) {
  // (kept 5 or replaced by 9, or, as truth values, 1 replaced by 0)
  auto build = [](int pad, bool read, bool truth = false) {
    yvm::Assembler a = vmtest::EntryModule(8, 8);
    for (int k = 0; k < pad; k++) a.Emit(Op::Nop);
    a.Emit(Op::Drop).Lit(truth ? 1 : 5).Arg(1).Lit(0).Label("choice").Emit(Op::IfNe, "keep").Emit(Op::Drop);
    read ? a.LitAddr("nine").Emit(Op::Read32) : a.Lit(truth ? 0 : 9);
    a.Label("keep").Emit(Op::Argument, 16).Lit(0).Local(0).Emit(Op::Read32).RetValue();
    a.In(yvm::Section::Data).Label("nine").Word(9);
    return a;
  };
  for (const int form : {0, 1, 2}) {  // a literal, a read, truth values
    const bool read = form == 1, truth = form == 2;
    const int32_t choice0 = build(0, read, truth).Build().labels.at("choice");
    for (int checkAt = 1; checkAt <= (read ? 3 : 2); checkAt++) {
      const int pad = ((-(choice0 + checkAt)) % 32 + 32) % 32;
      for (const int32_t argument : {0, 7}) {
        const bool refused = checkAt == 2 && argument == 0;
        for (const int mode : vmtest::kEngines) {
          const char* name = mode == VMMODE_COMPILED ? "compiled" : "interpreted";
          vm_t* vm = Load(build(pad, read, truth), name, mode);
          ASSERT_NE(vm, nullptr);
          std::string message;
          intptr_t result = 0;
          const int level = ErrorOf([&] { result = VM_Call(vm, 0, argument); }, &message);
          const std::string where = std::string(read ? "read" : truth ? "truth" : "literal") + ", check at choice + " +
                                    std::to_string(checkAt) + ", argument " + std::to_string(argument) + ", " + name;
          if (refused) {
            EXPECT_EQ(level, ERRC_DROP) << where;
            EXPECT_EQ(message, std::string("VM: operand stack out of range in ") + name) << where;
          } else {
            EXPECT_EQ(level, -1) << where << ": " << message;
            EXPECT_EQ(result, truth ? (argument != 0 ? 1 : 0) : argument != 0 ? 5 : 9) << where;
          }
          VM_Free(vm);
        }
      }
    }
  }
  // Where a branch arrives at the DROP (argument 2 not 0, with 11 on the stack to drop),
  // the choice keeps its branch.
  yvm::Assembler a = vmtest::EntryModule(8, 8);
  a.Lit(11).Arg(2).Lit(0).Emit(Op::IfNe, "drop");
  a.Emit(Op::Drop).Lit(5).Arg(1).Lit(0).Emit(Op::IfNe, "keep").Label("drop").Emit(Op::Drop).Lit(9);
  a.Label("keep").RetValue();
  const int32_t arrivals[][3] = {{7, 0, 5}, {0, 0, 9}, {7, 1, 9}};
  for (const auto& arrival : arrivals) {
    for (const int mode : vmtest::kEngines) {
      vm_t* vm = Load(a, "arrival", mode);
      ASSERT_NE(vm, nullptr);
      EXPECT_EQ(VM_Call(vm, 0, arrival[0], arrival[1]), arrival[2]) << arrival[0] << ", " << arrival[1];
      VM_Free(vm);
    }
  }
}

// A truth value chosen by a relation runs on into the entry point after the choice in its
// register, and the word the relation read stays in its register too; control that arrives
// there otherwise brings the value in the operand stack. Argument 1 picks the way in, argument 2
// is a computed jump's target, argument 3 the relation's operand.
// - Straight code: the choice's result plus 100 below it plus argument 3, read again after the
//   choice; or 7 from a branch before the choice, or 8 from the computed jump.
// - A loop that keeps its counter i in a register: each pass adds the truth of i > argument 3
//   to s, or 7 where a branch from inside the loop arrives; a computed jump from before the
//   loop arrives with 8 and i in memory only.
TEST_F(VmCompile, ChoicesRunOnIntoTheEntryPointAfterThem) {
  yvm::Assembler straight = vmtest::EntryModule(8, 8);
  straight.Lit(100).Lit(7).Arg(1).Lit(1).Emit(Op::IfEq, "after").Emit(Op::Drop);
  straight.Lit(8).Arg(1).Lit(2).Emit(Op::IfNe, "choose").Arg(2).Emit(Op::Goto);
  straight.Label("choose").Emit(Op::Drop).Lit(1).Arg(3).Lit(3).Emit(Op::IfGtU, "after").Emit(Op::Drop).Lit(0);
  straight.Label("after").Emit(Op::IAdd).Arg(3).Emit(Op::IAdd).RetValue();
  yvm::Assembler loop = vmtest::EntryModule(8, 8);
  loop.Local(0).Lit(0).Emit(Op::Write32).Local(4).Lit(0).Emit(Op::Write32);
  loop.Arg(1).Lit(2).Emit(Op::IfNe, "top").Lit(8).Arg(2).Emit(Op::Goto);
  loop.Label("top").Local(0).Emit(Op::Read32).Lit(4).Emit(Op::IfGeS, "done");
  for (int k = 0; k < 2; k++) loop.Local(0).Emit(Op::Read32).Local(0).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Drop);
  loop.Lit(7).Arg(1).Lit(1).Emit(Op::IfEq, "after").Emit(Op::Drop);
  loop.Lit(1).Local(0).Emit(Op::Read32).Arg(3).Emit(Op::IfGtS, "after").Emit(Op::Drop).Lit(0);
  loop.Label("after").Local(4).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Argument, 20);
  loop.Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Argument, 16).LitAddr("top").Emit(Op::Goto);
  loop.Label("done").Local(4).Emit(Op::Read32).RetValue();
  struct Case {
    const yvm::Assembler* program;
    int32_t way, operand, result;
  };
  const Case cases[] = {{&straight, 0, 4, 105}, {&straight, 0, 3, 103}, {&straight, 0, -1, 100}, {&straight, 1, 4, 111},
                        {&straight, 2, 4, 112}, {&loop, 0, 1, 2},        {&loop, 0, -5, 4},        {&loop, 1, 1, 28},
                        {&loop, 2, 1, 10},      {&loop, 2, 0, 11}};
  for (const Case& c : cases) {
    const int32_t after = c.program->Build().labels.at("after");
    for (const int mode : vmtest::kEngines) {
      vm_t* vm = Load(*c.program, "carry", mode);
      ASSERT_NE(vm, nullptr);
      EXPECT_EQ(VM_Call(vm, 0, c.way, after, c.operand), c.result)
          << (c.program == &loop ? "loop, way " : "straight, way ") << c.way << ", " << c.operand << ", " << vmtest::EngineName(mode);
      VM_Free(vm);
    }
  }
}

// The entry point after a choice checks the depth on each way in: with 256 values under the
// choice the operand stack overflows there, before the word `mark` is written, whether the
// choice runs on into it (argument 1 is 0) or a computed jump arrives (argument 1 is 2).
// (No periodic check lies in the code around it.)
TEST_F(VmCompile, ChoicesCheckTheDepthAtTheEntryPointAfterThem) {
  auto build = [](int under, int pad) {
    yvm::Assembler a = vmtest::EntryModule(8, 8);
    for (int k = 0; k < pad; k++) a.Emit(Op::Nop);
    for (int k = 0; k < under; k++) a.Lit(k);
    a.Label("first").Arg(1).Lit(2).Emit(Op::IfNe, "choose").Lit(8).Arg(2).Emit(Op::Goto);
    a.Label("choose").Lit(1).Arg(3).Lit(3).Emit(Op::IfGtU, "after").Emit(Op::Drop).Lit(0);
    a.Label("after").LitAddr("mark").Lit(1).Emit(Op::Write32).Label("last").Emit(Op::Argument, 16);
    for (int k = 0; k < under; k++) a.Emit(Op::Drop);
    a.Local(0).Emit(Op::Read32).RetValue();
    a.In(yvm::Section::Data).Label("mark").Word(0);
    return a;
  };
  for (const int under : {255, 256}) {
    const int32_t first = build(under, 0).Build().labels.at("first");
    const yvm::Assembler a = build(under, ((1 - first) % 32 + 32) % 32);
    const auto labels = a.Build().labels;
    ASSERT_LT(labels.at("last") / 32, labels.at("first") / 32 + 1);
    for (const int32_t way : {0, 2}) {
      for (const int mode : vmtest::kEngines) {
        const char* name = mode == VMMODE_COMPILED ? "compiled" : "interpreted";
        vm_t* vm = Load(a, name, mode);
        ASSERT_NE(vm, nullptr);
        std::string message;
        intptr_t result = 0;
        const int level = ErrorOf([&] { result = VM_Call(vm, 0, way, labels.at("after"), 9); }, &message);
        int32_t mark = 0;
        memcpy(&mark, vm->dataImage + labels.at("mark"), 4);
        const std::string where = std::to_string(under) + " under, way " + std::to_string(way) + ", " + name;
        if (under == 256) {
          EXPECT_EQ(level, ERRC_DROP) << where;
          EXPECT_EQ(message, std::string("VM: operand stack out of range in ") + name) << where;
          EXPECT_EQ(mark, 0) << where;
        } else {
          EXPECT_EQ(level, -1) << where << ": " << message;
          EXPECT_EQ(result, way == 2 ? 8 : 1) << where;
          EXPECT_EQ(mark, 1) << where;
        }
        VM_Free(vm);
      }
    }
  }
}

// A periodic depth check with values kept back, after a check at a lower depth: up to 256
// values pass, 257 are the error there, before the word `mark` is written. Before it the entry
// point "base" sees `under` values, then `pops` are dropped and `pushes` literals pushed (with
// more pushes than are kept back, the stack's base goes below the bottom, and the values above
// it still pass).
TEST_F(VmCompile, PeriodicChecksAboveACheckedDepth) {
  struct Case {
    int under, pops, pushes;
    bool refused;
  };
  const Case cases[] = {{254, 0, 2, false}, {255, 0, 2, true}, {250, 0, 6, false}, {251, 0, 6, true},
                        {255, 2, 3, false}, {255, 2, 4, true},  {3, 3, 2, false}, {0, 2, 7, false}};
  for (const Case& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(8, 8);
    for (int k = 0; k < c.under; k++) a.Lit(k);
    a.Arg(1).Lit(0).Emit(Op::IfNe, "base").Label("base");
    for (int k = 0; k < c.pops; k++) a.Emit(Op::Drop);
    for (int k = 0; k < c.pushes; k++) a.Lit(k);
    while (a.InstructionCount() % 32 != 0) a.Emit(Op::Nop);
    a.LitAddr("mark").Lit(1).Emit(Op::Write32);
    for (int k = 0; k < c.pushes; k++) a.Emit(Op::Drop);
    for (int k = 0; k < c.pops; k++) a.Lit(k);
    for (int k = 0; k < c.under; k++) a.Emit(Op::Drop);
    a.Lit(5).RetValue();
    a.In(yvm::Section::Data).Label("mark").Word(0);
    const auto labels = a.Build().labels;
    for (const int mode : vmtest::kEngines) {
      const char* name = mode == VMMODE_COMPILED ? "compiled" : "interpreted";
      vm_t* vm = Load(a, name, mode);
      ASSERT_NE(vm, nullptr);
      std::string message;
      intptr_t result = 0;
      const int level = ErrorOf([&] { result = VM_Call(vm, 0, 1); }, &message);
      int32_t mark = 0;
      memcpy(&mark, vm->dataImage + labels.at("mark"), 4);
      const std::string where = std::to_string(c.under) + " under, " + std::to_string(c.pops) + " popped, " +
                                std::to_string(c.pushes) + " pushed, " + name;
      if (c.refused) {
        EXPECT_EQ(level, ERRC_DROP) << where;
        EXPECT_EQ(message, std::string("VM: operand stack out of range in ") + name) << where;
        EXPECT_EQ(mark, 0) << where;
      } else {
        EXPECT_EQ(level, -1) << where << ": " << message;
        EXPECT_EQ(result, 5) << where;
        EXPECT_EQ(mark, 1) << where;
      }
      VM_Free(vm);
    }
  }
}

// Code that runs on into an entry point inside a loop that keeps a word, one value below the
// bottom (unchecked since the loop's test), meets the entry point's check, as does a branch
// there from the same depth (argument 1 is 0).
TEST_F(VmCompile, CodeRunningOnIntoALoopsEntryPointIsChecked) {
  yvm::Assembler a = vmtest::EntryModule(8, 8);
  a.Local(0).Lit(0).Emit(Op::Write32);
  while (a.InstructionCount() % 32 != 1) a.Emit(Op::Nop);  // (no periodic check in the loop)
  a.Label("top").Local(0).Emit(Op::Read32).Lit(3).Emit(Op::IfGeS, "done");
  for (int k = 0; k < 3; k++) a.Local(0).Emit(Op::Read32).Local(0).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Drop);
  a.Emit(Op::Drop).Arg(1).Lit(0).Emit(Op::IfEq, "merge").Emit(Op::Nop);
  a.Label("merge").Lit(0).Local(0).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
  a.LitAddr("top").Emit(Op::Goto);
  a.Label("done").Local(0).Emit(Op::Read32).RetValue();
  for (const int32_t argument : {5, 0}) {
    for (const int mode : vmtest::kEngines) {
      const char* name = mode == VMMODE_COMPILED ? "compiled" : "interpreted";
      vm_t* vm = Load(a, name, mode);
      ASSERT_NE(vm, nullptr);
      std::string message;
      EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 0, argument); }, &message), ERRC_DROP) << name << ", " << argument;
      EXPECT_EQ(message, std::string("VM: operand stack out of range in ") + name) << argument;
      VM_Free(vm);
    }
  }
}

// A state machine in the translator's form: the loop's head tests the state word, then
// switches on it; each case stores the next state (a constant) and jumps to the loop's tail.
// The compiled code threads each such jump through copies of the tail and the head straight
// to the next state's case: results, the store through a pointer that may hit the state, the
// states the head's test or the switch's range send elsewhere and the run limit stay the
// interpreter's.
TEST_F(VmCompile, StoredStatesGoStraightToTheirCase) {
  struct Shape {
    const char* description;
    int32_t headBound;   // the head's test sends states from here on to "other"
    int32_t afterCase2;  // the state case 2 stores
    int32_t offset;      // case 1 writes 0 at the state's address + this (not at all for -1)
    std::string error;   // "%s" for the module
    bool tailWrite = false;  // the loop's tail writes 0 through a pointer to the state
    bool leak = false;       // case 0 leaves a value on the operand stack (jumps at a depth not checked)
    int32_t errorFrom = 4;   // steps
    bool exitIsEntry = false;  // a jump from before the loop lands right after its jump back
  };
  const Shape shapes[] = {
      {"each state in turn", 3, 0, 8, ""},
      {"a store through a pointer hits the state", 3, 0, 0, ""},
      {"a state the head's test sends elsewhere", 3, 7, 8, ""},
      {"a negative state", 3, -1, 8, ""},
      {"a state past the cases, onto the entry point after them", 5, 3, 8, ""},
      {"a state past that, onto no entry point", 5, 4, 8, "VM: %s jumped to instruction"},
      {"a store through a pointer in the loop's tail hits the state", 3, 0, 8, "", true},
      {"a case leaves a value on the operand stack", 3, 0, -1, "VM: operand stack out of range in %s", false, true,
       1000},
      {"the loop's exit is an entry point", 3, 0, 8, "", false, false, 4, true},
  };
  auto build = [](const Shape& shape) {
    yvm::Assembler a = vmtest::EntryModule(16, 8);  // locals at frame offsets 16 (i), 20 (state), 24 (sum)
    a.Lit(0).Emit(Op::Argument, 16).Lit(0).Emit(Op::Argument, 20).Lit(0).Emit(Op::Argument, 24);
    if (shape.exitIsEntry) a.Arg(1).Lit(0).Emit(Op::IfLeS, "done");
    a.Label("top").Local(4).Emit(Op::Read32).Lit(shape.headBound).Emit(Op::IfGeU, "other");
    a.Local(4).Emit(Op::Read32).Lit(1).Emit(Op::Shl).Emit(Op::Literal, "pairs").Emit(Op::IAdd).Emit(Op::Goto);
    a.Label("pairs");
    for (int k = 0; k < 3; k++) {
      a.ExtraJumpTarget(a.InstructionCount());
      a.Emit(Op::Literal, "case" + std::to_string(k)).Emit(Op::Goto);
    }
    a.ExtraJumpTarget(a.InstructionCount());
    a.Label("other").Local(8).Emit(Op::Read32).Lit(1000).Emit(Op::IAdd).Emit(Op::Argument, 24);
    a.Lit(0).Emit(Op::Argument, 20).LitAddr("next").Emit(Op::Goto);
    a.Label("case0");
    if (shape.leak) a.Lit(7);
    a.Local(8).Emit(Op::Read32).Lit(3).Emit(Op::IMul).Lit(1).Emit(Op::IAdd).Emit(Op::Argument, 24);
    a.Lit(1).Emit(Op::Argument, 20).LitAddr("next").Emit(Op::Goto);
    a.Label("case1").Local(8).Emit(Op::Read32).Lit(3).Emit(Op::IMul).Lit(2).Emit(Op::IAdd).Emit(Op::Argument, 24);
    a.Lit(2).Emit(Op::Argument, 20);
    if (shape.offset >= 0) a.Local(4).Arg(2).Emit(Op::IAdd).Lit(0).Emit(Op::Write32);
    a.LitAddr("next").Emit(Op::Goto);
    a.Label("case2").Local(8).Emit(Op::Read32).Lit(3).Emit(Op::IMul).Emit(Op::Argument, 24);
    a.Lit(shape.afterCase2).Emit(Op::Argument, 20);  // (runs on into the tail)
    a.Label("next").Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Argument, 16);
    if (shape.tailWrite) {
      a.Local(0).Arg(3).Emit(Op::IAdd).Lit(0).Emit(Op::Write32);  // (at i's address + 4)
    }
    a.Local(0).Emit(Op::Read32).Arg(1).Emit(Op::IfLtS, "top");
    a.Label("done").Local(8).Emit(Op::Read32).RetValue();
    return a;
  };
  // The same machine by hand.
  auto model = [](const Shape& shape, int32_t steps) {
    uint32_t state = 0, sum = 0;
    for (int32_t i = 0; i < steps; i++) {
      if (state >= static_cast<uint32_t>(shape.headBound) || state == 3) {
        sum += 1000;
        state = 0;
      } else if (state == 0) {
        sum = sum * 3 + 1;
        state = 1;
      } else if (state == 1) {
        sum = sum * 3 + 2;
        state = shape.offset == 0 ? 0 : 2;
      } else {
        sum *= 3;
        state = static_cast<uint32_t>(shape.afterCase2);
      }
      state = shape.tailWrite ? 0 : state;
    }
    return static_cast<int32_t>(sum);
  };
  for (const Shape& shape : shapes) {
    const yvm::Assembler a = build(shape);
    for (const int32_t steps : {1, 2, 3, 4, 7, 40, 2000}) {
      if (shape.leak && steps < shape.errorFrom) {
        continue;  // (a return with values left over: the engines word that error differently)
      }
      std::vector<std::vector<uint8_t>> images;  // each engine's memory at the end, error or not
      for (const int mode : vmtest::kEngines) {
        const char* name = mode == VMMODE_COMPILED ? "compiled" : "interpreted";
        vm_t* vm = Load(a, name, mode);
        ASSERT_NE(vm, nullptr);
        const std::string where = std::string(shape.description) + ", " + std::to_string(steps) + " steps, " + name;
        std::string message;
        int32_t sum = 0;
        const int level = ErrorOf([&] { sum = static_cast<int32_t>(VM_Call(vm, 0, steps, shape.offset, 4)); }, &message);
        if (shape.error.empty() || steps < shape.errorFrom) {
          EXPECT_EQ(level, -1) << where << ": " << message;
          EXPECT_EQ(sum, model(shape, steps)) << where;
        } else {
          std::string expected = shape.error;
          expected.replace(expected.find("%s"), 2, name);
          EXPECT_EQ(level, ERRC_DROP) << where;
          EXPECT_EQ(message.substr(0, expected.size()), expected) << where << ": " << message;
        }
        images.emplace_back(vm->dataImage, vm->dataImage + vm->imageSize);
        VM_Free(vm);
      }
      EXPECT_EQ(images.front(), images.back()) << shape.description << ", " << steps << " steps: memory differs";
    }
  }
  // The run limit ends at the same jump back: the fewest transfers that let the machine finish
  // in the interpreter do in compiled code, and one fewer stops both.
  const yvm::Assembler a = build(shapes[0]);
  vm_t* reference = Load(a, "interpreted", VMMODE_INTERPRETED);
  ASSERT_NE(reference, nullptr);
  uint64_t fewest = 1;
  while (fewest < 1000) {
    VM_SetRunLimit(reference, fewest);
    if (ErrorOf([&] { VM_Call(reference, 0, 40, 8); }) == -1) break;
    fewest++;
  }
  VM_Free(reference);
  ASSERT_LT(fewest, 1000u);
  for (const uint64_t limit : {fewest, fewest - 1}) {
    vm_t* vm = Load(a, "compiled", VMMODE_COMPILED);
    ASSERT_TRUE(vm && vm->isCompiled);
    VM_SetRunLimit(vm, limit);
    std::string message;
    int32_t sum = 0;
    const int level = ErrorOf([&] { sum = static_cast<int32_t>(VM_Call(vm, 0, 40, 8)); }, &message);
    if (limit == fewest) {
      EXPECT_EQ(level, -1) << message;
      EXPECT_EQ(sum, model(shapes[0], 40));
    } else {
      EXPECT_EQ(level, ERRC_DROP);
      EXPECT_EQ(message, "VM: compiled reached its run limit");
    }
    VM_Free(vm);
  }
  // The form: each case's jump has its own copy of the jump back (its run-limit count).
  if (vmtest::HaveObjdump()) {
    vm_t* vm = Load(a);
    ASSERT_TRUE(vm && vm->isCompiled);
    const auto* region = static_cast<const uint8_t*>(vm->code);
    int counts = 0;
    bool inPlace = false;  // the head's switch indexes its table with the state's own register
    for (const auto& line : vmtest::Disassemble(region + vm->instrOffsets[0], static_cast<size_t>(vm->codeLength))) {
      counts += line.text.find("dec rbp") != std::string::npos;
      for (const char* reg : {"r9", "r10", "r11"}) {
        inPlace = inPlace || line.text == std::string("jmp QWORD PTR [rdx+") + reg + "*8]";
      }
    }
    EXPECT_TRUE(inPlace);
    // the loop's own and the copies after "other" and cases 0 and 1 (case 2 runs on into the
    // tail); the head's test keeps every state off the switch's computed jump, which has none
    EXPECT_GE(counts, 4) << counts;
    VM_Free(vm);
  }
}

// Fields read through one pointer (a local), as the translator writes p->x, p->y, ...: the
// compiled code masks the pointer once for them all, and copies them where they pass the
// image's end. Each field read is weighted into the result (or, with floats, combined by the
// float operations that take them); both engines must agree on the result and on the whole
// image, and with integers also with a model of the interpreter's masked reads (the image's
// guard bytes read as zero). The pointer comes in as the argument, at the image's start and
// end, unaligned, wrapping, and past the 32-bit range, or as that far from a local's address:
// then the fields are frame words too, which stores between the reads write.
TEST_F(VmCompile, FieldsThroughOnePointerReadAsMasked) {
  struct Field {
    int32_t offset;
    int bytes;
  };
  const Field fields[] = {{0, 4}, {4, 4}, {8, 4}, {13, 1}, {14, 2}, {-4, 4}, {8, 4}, {20, 4}, {3, 1}};
  struct Case {
    const char* description;
    bool checkInside;   // the periodic depth check falls inside the first reads
    bool storeBetween;  // the first three fields, a store to the second after the first
    bool loop;          // the reads run three times round a loop (the pointer may be kept)
    bool floats;        // the words are combined by float operations instead
    bool divide;        // each weighted field shifted right by p & 7 and divided by 3 (the
                        // templates that take fixed registers)
    int32_t far = 0;    // added to the offsets but the negative one (fields of a global array)
    bool tee = false;   // the pointer stored and read straight back, its field at 4 read first
    bool frameStores = false;  // after each field, the sum so far and a constant stored to frame
                               // words (and once the pointer moved on by 4)
    bool nearFrame = false;    // the pointer is the argument added to the sum's address
  };
  const Case cases[] = {
      {"fields of one pointer", false, false, false, false, false},
      {"a depth check inside the reads", true, false, false, false, false},
      {"a store to a field between the reads", false, true, false, false, false},
      {"in a loop", false, false, true, false, false},
      {"float operations take the fields", false, false, false, true, false},
      {"float operations, a depth check inside", true, false, false, true, false},
      {"shifts and divisions between the reads", false, false, false, false, true},
      {"fields far from the pointer", false, false, false, false, false, 6000},
      {"the pointer stored, read back and its field read", false, false, false, false, false, 0, true},
      {"stores to frame words between the reads", false, false, false, false, false, 0, false, true},
      {"stores to frame words between reads of the frame", false, false, false, false, false, 0, false, true, true},
      {"stores to frame words between reads of the frame, in a loop", false, false, true, false, false, 0, false, true,
       true},
  };
  constexpr int32_t kP = 8 + 8;  // local 0's frame offset
  auto field = [](yvm::Assembler& a, Field f, int32_t far) {
    f.offset += f.offset < 0 ? 0 : far;
    a.Local(0).Emit(Op::Read32);
    if (f.offset != 0) a.Lit(f.offset).Emit(Op::IAdd);
    a.Emit(f.bytes == 4 ? Op::Read32 : f.bytes == 2 ? Op::Read16 : Op::Read8);
  };
  for (const Case& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(8, 8);
    a.Local(4).Lit(0).Emit(Op::Write32);  // the sum
    if (c.nearFrame) {
      a.Local(0).Local(4).Arg(1).Emit(Op::IAdd).Emit(Op::Write32);
    } else if (!c.tee) {
      a.Local(0).Arg(1).Emit(Op::Write32);
    }
    if (c.loop) a.Label("top");
    while (a.InstructionCount() % 32 != (c.checkInside ? 30 : 1)) a.Emit(Op::Nop);
    if (c.tee) a.Arg(1).Lit(0x40).Emit(Op::Xor).Lit(0x40).Emit(Op::Xor).Emit(Op::Argument, kP);  // (in a register of its own)
    if (c.floats) {
      // ((f0 * f4) + f8) - f20, then / f0
      field(a, fields[0], c.far);
      field(a, fields[1], c.far);
      a.Emit(Op::FMul);
      field(a, fields[2], c.far);
      a.Emit(Op::FAdd);
      field(a, fields[7], c.far);
      a.Emit(Op::FSub);
      field(a, fields[0], c.far);
      a.Emit(Op::FDiv);
    } else {
      for (size_t n = 0; n < (c.storeBetween ? 3 : std::size(fields)); n++) {  // (few: no register runs out)
        const size_t f = c.tee && n < 2 ? 1 - n : n;  // (the sum's order does not matter)
        field(a, fields[f], c.far);
        a.Lit(static_cast<int32_t>(2 * f + 1)).Emit(Op::IMul);
        if (c.divide) a.Arg(1).Lit(7).Emit(Op::And).Emit(Op::Shr).Arg(0).Lit(3).Emit(Op::Or).Emit(Op::UDiv);
        if (n > 0) a.Emit(Op::IAdd);
        if (c.storeBetween && f == 0) {
          a.Local(0).Emit(Op::Read32).Lit(4).Emit(Op::IAdd).Lit(0x5A5A5A5A).Emit(Op::Write32);
        }
        if (c.frameStores && n > 0) {
          a.Emit(Op::Argument, kP + 4).Local(4).Emit(Op::Read32);
          a.Lit(static_cast<int32_t>(0x01010101u * n)).Emit(Op::Argument, 8);
        }
        if (c.frameStores && n == 4) {
          a.Local(0).Emit(Op::Read32).Lit(4).Emit(Op::IAdd).Emit(Op::Argument, kP);
        }
      }
    }
    a.Local(4).Emit(Op::Read32).Emit(c.floats ? Op::Xor : Op::IAdd).Emit(Op::Argument, kP + 4);
    if (c.loop) {
      a.LitAddr("passes").LitAddr("passes").Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
      a.LitAddr("passes").Emit(Op::Read32).Lit(3).Emit(Op::IfLtS, "top");
    }
    a.Local(4).Emit(Op::Read32).RetValue();
    a.In(yvm::Section::Data);
    for (int w = 0; w < 64; w++) a.Word(0);  // (the fields near address 0 read none of the count)
    a.Label("passes").Word(0);
    const int32_t passes = a.Build().labels.at("passes");
    const int32_t size = 8192;  // the module's image (its stack reserve and a little data)
    const uint32_t pointers[] = {64, 65, 2, size - 2, size - 12, size - 13, size - 20, size + 100,
                                 0xFFFFFFF8u, 0x80000001u, size - 24 - 4, size - 6000 - 10, 1u << 31};
    std::vector<uint32_t> distances;  // from the sum's address: its frame, the caller's, the image's end
    for (int32_t d = -12; d <= 80; d += d % 4 == 0 ? 1 : 3) distances.push_back(static_cast<uint32_t>(d));
    for (const uint32_t p : c.nearFrame ? distances : std::vector<uint32_t>(std::begin(pointers), std::end(pointers))) {
      std::vector<uint8_t> images[2];
      intptr_t results[2] = {};
      for (int e = 0; e < 2; e++) {
        const int mode = vmtest::kEngines[e];
        vm_t* vm = Load(a, vmtest::EngineName(mode), mode);
        ASSERT_NE(vm, nullptr);
        ASSERT_EQ(vm->addrMask + 1, size);
        for (int32_t b = 0; b < size; b++) {
          if (b < passes || b >= passes + 4) vm->dataImage[b] = static_cast<uint8_t>(b * 37 + 11 + (b >> 8));
        }
        results[e] = VM_Call(vm, 0, static_cast<intptr_t>(p));
        images[e].assign(vm->dataImage, vm->dataImage + size);
        VM_Free(vm);
      }
      const std::string where = std::string(c.description) + ", pointer " + std::to_string(p);
      EXPECT_EQ(results[1], results[0]) << where;
      EXPECT_TRUE(images[1] == images[0]) << where;
      if (c.floats || c.storeBetween || c.frameStores) continue;
      // the interpreter's reads, from the image after the call (the reads change nothing)
      auto read = [&](uint32_t address, int bytes) {
        uint32_t v = 0;
        for (int j = 0; j < bytes; j++) {
          const uint32_t at = (address & static_cast<uint32_t>(size - 1)) + static_cast<uint32_t>(j);
          v |= static_cast<uint32_t>(at < static_cast<uint32_t>(size) ? images[0][at] : 0) << (8 * j);
        }
        return v;
      };
      uint32_t sum = 0;
      for (size_t f = 0; f < std::size(fields); f++) {
        const int32_t offset = fields[f].offset + (fields[f].offset < 0 ? 0 : c.far);
        uint32_t v = read(p + static_cast<uint32_t>(offset), fields[f].bytes) * static_cast<uint32_t>(2 * f + 1);
        sum += c.divide ? (v >> (p & 7)) / 3 : v;
      }
      const uint32_t expected = sum * (c.loop ? 3u : 1u);
      EXPECT_EQ(static_cast<uint32_t>(results[0]), expected) << where;
    }
  }
}

// Fields of two structs copied to locals in a loop, one pointer's and the other's in turn: the
// group across stores of the first pointer's reads ends with a read stored straight to a
// local, where the ordinary code rejoins; the group's other code (taken where the fields pass
// the image's end) translates that read as a step of its own, since a template that also took
// the store would run over the place to rejoin. Both engines agree for pointers inside the
// image, near its end and past it, with the fields at either pointer.
TEST_F(VmCompile, GroupsEndingInAStoredReadRejoinTheirCode) {
  constexpr int kFields = 3;
  constexpr int32_t kP = 8 + 8, kQ = kP + 4, kCopies = kQ + 4, kSum = kCopies + 8 * kFields, kPass = kSum + 4;
  for (const bool firstPointerFar : {false, true}) {
    yvm::Assembler a = vmtest::EntryModule(48, 8);
    a.Local(0).Arg(firstPointerFar ? 1 : 0).Emit(Op::Write32);
    a.Local(4).Arg(firstPointerFar ? 0 : 1).Emit(Op::Write32);
    a.Local(kSum - kP).Lit(0).Emit(Op::Write32);
    a.Local(kPass - kP).Lit(0).Emit(Op::Write32);
    a.Label("top");
    for (int f = 0; f < kFields; f++) {
      a.Local(0).Emit(Op::Read32).Lit(4 * f + 32).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::Argument, kCopies + 8 * f);
      a.Local(4).Emit(Op::Read32).Lit(4 * f + 32).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::Argument, kCopies + 8 * f + 4);
    }
    a.Local(kSum - kP);
    a.Local(kSum - kP).Emit(Op::Read32);
    for (int w = 0; w < 2 * kFields; w++) {
      a.Local(kCopies - kP + 4 * w).Emit(Op::Read32).Lit(2 * w + 1).Emit(Op::IMul).Emit(Op::IAdd);
    }
    for (int r = 0; r < 12; r++) {  // (the last copy read most)
      a.Local(kCopies - kP + 8 * (kFields - 1)).Emit(Op::Read32).Lit(r).Emit(Op::Shl).Emit(Op::Xor);
    }
    a.Emit(Op::Write32);
    a.Local(0).Local(0).Emit(Op::Read32).Lit(4).Emit(Op::IAdd).Emit(Op::Write32);
    a.Local(kPass - kP).Local(kPass - kP).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    a.Local(kPass - kP).Emit(Op::Read32).Lit(4).Emit(Op::IfLtS, "top");
    a.Local(kSum - kP).Emit(Op::Read32).RetValue();
    const int32_t size = 8192;
    for (const uint32_t p : {64u, static_cast<uint32_t>(size - 48), static_cast<uint32_t>(size - 44),
                             static_cast<uint32_t>(size - 36), static_cast<uint32_t>(size + 12), 0xFFFFFFF0u}) {
      ExpectSameInBoth(a, static_cast<intptr_t>(p), 200, "pointer " + std::to_string(p) + (firstPointerFar ? ", first" : ", second"),
                       [&](vm_t* vm) {
                         for (int32_t b = 0; b < size; b++) vm->dataImage[b] ^= static_cast<uint8_t>(b * 37 + 11);
                       });
    }
  }
}

// A procedure's result on its way back to the caller, in each form the callee may hold it and
// each way the return may take; the caller stores it, then the value under the bottom of its
// stack (100, which only a module reading past its values sees), and returns both. One case
// returns onto a stack the callee emptied, so that the caller's store takes the stack below its
// bottom where a periodic check lies. Each also stops at each of its first return limits; the
// engines agree on everything.
TEST_F(VmCompile, ResultsComeBackAsTheInterpreterLeavesThem) {
  struct Case {
    const char* name;
    std::function<void(yvm::Assembler&)> call;    // leaves one value above the caller's
    std::function<void(yvm::Assembler&)> procs;   // placed after vmMain
    intptr_t result;  // 0: only compared
  };
  const auto callee = [](std::function<void(yvm::Assembler&)> body) {
    return [body](yvm::Assembler& a) {
      a.Proc("callee", 4, 4);
      body(a);
    };
  };
  const auto plain = [](yvm::Assembler& a) { a.Call("callee", 0); };
  const Case cases[] = {
      {"a value kept back", plain, callee([](yvm::Assembler& a) { a.Lit(20).RetValue(); }), 100020},
      {"a value that came through an entry point", plain,
       callee([](yvm::Assembler& a) { a.Lit(20).Lit(0).Lit(0).Emit(Op::IfEq, "x").Label("x").RetValue(); }), 100020},
      {"a value in the array", plain,
       callee([](yvm::Assembler& a) {
         a.Lit(20).Lit(21).Lit(0).Lit(0).Emit(Op::IfEq, "x").Label("x").Emit(Op::Drop).RetValue();
       }),
       100020},
      {"a float", plain, callee([](yvm::Assembler& a) { a.LitFloat(1.5f).LitFloat(2.0f).Emit(Op::FAdd).RetValue(); }),
       100000 + std::bit_cast<int32_t>(3.5f)},
      {"a frame address", plain, callee([](yvm::Assembler& a) { a.Emit(Op::FrameAddr, 4).RetValue(); }), 0},
      {"a system call's result", plain, callee([](yvm::Assembler& a) { a.Lit(21).Syscall(7, 1).RetValue(); }), 100022},
      {"a call through a pointer", [](yvm::Assembler& a) { a.LitAddr("pointer").Emit(Op::Read32).Emit(Op::Call); },
       callee([](yvm::Assembler& a) { a.Lit(20).RetValue(); }), 100020},
      {"the result dropped", [](yvm::Assembler& a) { a.Call("callee", 0).Emit(Op::Drop).Lit(7); },
       callee([](yvm::Assembler& a) { a.Lit(20).RetValue(); }), 100007},
      {"a return point a jump back lands on",
       [](yvm::Assembler& a) {
         a.Call("callee", 0).Label("again").Lit(1).Emit(Op::IAdd).Emit(Op::Argument, 16);
         a.Emit(Op::FrameAddr, 16).Emit(Op::Read32).Lit(24).Emit(Op::IfLtS, "more");
         a.Emit(Op::FrameAddr, 16).Emit(Op::Read32);
       },
       [](yvm::Assembler& a) {
         a.Proc("callee", 0, 0).Lit(20).RetValue();
         a.Label("more").Emit(Op::FrameAddr, 16).Emit(Op::Read32).LitAddr("again").Emit(Op::Goto);  // (vmMain's)
       },
       100024},
      {"a return past a frame (by the table)", [](yvm::Assembler& a) { a.Call("outer", 0); },
       [](yvm::Assembler& a) {
         a.Proc("outer", 0, 0).Call("inner", 0).Lit(100).RetValue();
         a.Proc("inner", 0, 0).Lit(20).Emit(Op::Leave, 16);
         a.Proc("callee", 0, 0).Lit(0).RetValue();  // (not called)
       },
       100020},
      {"a jump to the return point",
       [](yvm::Assembler& a) { a.Lit(33).LitAddr("rp").Emit(Op::Goto).Call("callee", 0).Label("rp"); },
       callee([](yvm::Assembler& a) { a.Lit(20).RetValue(); }), 100033},
      {"a value of the caller's taken", [](yvm::Assembler& a) { a.Lit(5).Call("callee", 0); },
       callee([](yvm::Assembler& a) { a.Emit(Op::Drop).Lit(20).RetValue(); }), 100020},
      {"onto a stack the callee emptied", plain, callee([](yvm::Assembler& a) { a.Emit(Op::Drop).Lit(20).RetValue(); }),
       0},
  };
  vmtest::SetHost([](const intptr_t* args) -> intptr_t { return args[0] == 7 ? args[1] + 1 : 0; });
  for (const Case& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(0, 16);
    a.Lit(100).Emit(Op::IAdd);  // the value under the bottom: 100 (the stack starts as 0s)
    c.call(a);
    a.Emit(Op::Argument, 8);
    while (a.InstructionCount() % VM_CHECK_INTERVAL != 0) a.Emit(Op::Nop);
    a.Emit(Op::Argument, 12).Lit(0);  // (the depth is one below the bottom here: no check)
    a.Emit(Op::FrameAddr, 12).Emit(Op::Read32).Lit(1000).Emit(Op::IMul).Emit(Op::FrameAddr, 8).Emit(Op::Read32);
    a.Emit(Op::IAdd).RetValue();
    c.procs(a);
    a.In(yvm::Section::Data).Label("pointer").WordLabel("callee");
    for (const uint64_t limit : {0, 1, 2, 3}) {
      std::string messages[2];
      intptr_t results[2] = {0, 0};
      for (const int mode : vmtest::kEngines) {
        const int e = mode == VMMODE_COMPILED;
        vm_t* vm = Load(a, "ret", mode);
        ASSERT_NE(vm, nullptr);
        VM_SetRunLimit(vm, limit);
        ErrorOf([&] { results[e] = VM_Call(vm, 0); }, &messages[e]);
        VM_Free(vm);
      }
      const std::string where = std::string(c.name) + ", limit " + std::to_string(limit);
      EXPECT_EQ(messages[1], messages[0]) << where;
      EXPECT_EQ(results[1], results[0]) << where;
      if (limit == 0 && c.result != 0) {
        EXPECT_EQ(results[0], c.result) << where << ": " << messages[0];
      }
      if (limit == 0 && std::string(c.name) == "onto a stack the callee emptied") {
        EXPECT_EQ(messages[0], "VM: operand stack out of range in ret") << where;
      }
    }
  }
  vmtest::SetHost(nullptr);
}

// Nested loops whose outer one keeps words of its own (i, s, t) while the inner one keeps its
// own (j, t, and i where both use it): for i < n { s += i; unless i == 3: j = 0, do { t += i;
// t += j; j++ } while j < m; s ^= i four times; s += t; i++ }; or without t += i (the inner
// loop's words then lie above i), or with the inner loop entered at its test (a jump from the
// outer loop into it). Changes inside the inner loop or in the outer loop's code after it:
// stores through computed addresses to i, s or data, calls, an error, and the run limit
// stopping anywhere. Both engines give the same result or error and leave the same memory.
TEST_F(VmCompile, OuterLoopsKeepTheirWordsAroundInnerLoops) {
  struct Case {
    const char* description;
    std::function<void(yvm::Assembler&)> inner;  // at the start of each inner pass
    std::function<void(yvm::Assembler&)> after;  // in the outer loop, after the inner one
  };
  auto nothing = [](yvm::Assembler&) {};
  // *(&local + zero) = local + delta, through a computed address
  auto bump = [](int32_t local, int32_t delta) {
    return [=](yvm::Assembler& a) {
      a.Local(local).LitAddr("zero").Emit(Op::Read32).Emit(Op::IAdd);
      a.Local(local).Emit(Op::Read32).Lit(delta).Emit(Op::IAdd).Emit(Op::Write32);
    };
  };
  auto toData = [](yvm::Assembler& a) {
    a.LitAddr("out").LitAddr("zero").Emit(Op::Read32).Emit(Op::IAdd).Local(8).Emit(Op::Read32).Emit(Op::Write32);
  };
  int label = 0;
  auto whenJIs = [&](int32_t value, const std::function<void(yvm::Assembler&)>& body) {
    return [=, &label](yvm::Assembler& a) {
      const std::string skip = "skip" + std::to_string(label++);
      a.Local(8).Emit(Op::Read32).Lit(value).Emit(Op::IfNe, skip);
      body(a);
      a.Label(skip);
    };
  };
  const Case cases[] = {
      {"nothing", nothing, nothing},
      {"i through a pointer in the inner loop", whenJIs(1, bump(0, 1)), nothing},
      {"s through a pointer in the inner loop", bump(4, 5), nothing},
      {"i through a pointer after the inner loop", nothing, bump(0, 1)},
      {"s through a pointer after the inner loop", nothing, bump(4, 100)},
      {"s through a pointer in the inner loop, i after it", bump(4, 5), bump(0, 1)},
      {"a data word through a pointer in the inner loop, i after it", toData, bump(0, 1)},
      {"a data word through a pointer in the inner loop, s after it", toData, bump(4, 100)},
      {"s by a callee after the inner loop", nothing, [](yvm::Assembler& a) { a.Local(4).Call("poke", 1).Emit(Op::Drop); }},
      {"i by a callee in the inner loop", whenJIs(2, [](yvm::Assembler& a) { a.Local(0).Call("poke", 1).Emit(Op::Drop); }),
       nothing},
      {"a division by zero in the inner loop where i == 4 and j == 2",
       [](yvm::Assembler& a) {
         a.Lit(1).Local(0).Emit(Op::Read32).Lit(4).Emit(Op::ISub).Local(8).Emit(Op::Read32).Lit(2).Emit(Op::ISub);
         a.Emit(Op::Or).Emit(Op::IDiv).Emit(Op::Drop);
       },
       nothing},
  };
  auto build = [&](const Case& c, bool shared, bool entered) {
    yvm::Assembler a = vmtest::EntryModule(16, 8);  // i, s, j, t at Local(0), (4), (8), (12)
    for (const int local : {0, 4, 12}) a.Local(local).Lit(0).Emit(Op::Write32);
    a.Label("top").Local(0).Emit(Op::Read32).Arg(1).Emit(Op::IfGeS, "done");
    a.Local(4).Local(4).Emit(Op::Read32).Local(0).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Write32);
    a.Local(0).Emit(Op::Read32).Lit(3).Emit(Op::IfEq, "after");
    a.Local(8).Lit(0).Emit(Op::Write32);
    if (entered) a.LitAddr("test").Emit(Op::Goto);
    a.Label("inner");
    c.inner(a);
    if (shared) a.Local(12).Local(12).Emit(Op::Read32).Local(0).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Write32);
    a.Local(12).Local(12).Emit(Op::Read32).Local(8).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Write32);
    a.Local(8).Local(8).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    a.Label("test").Local(8).Emit(Op::Read32).Arg(2).Emit(Op::IfLtS, "inner");
    a.Label("after");
    c.after(a);
    for (int k = 0; k < 4; k++) {  // (the outer loop's own code uses i and s most)
      const std::string past = "past" + std::to_string(k);
      a.Local(0).Emit(Op::Read32).Lit(1000).Emit(Op::IfGeS, past);
      a.Local(4).Local(4).Emit(Op::Read32).Local(0).Emit(Op::Read32).Emit(Op::Xor).Emit(Op::Write32);
      a.Label(past);
    }
    a.Local(4).Local(4).Emit(Op::Read32).Local(12).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Write32);
    a.Local(0).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    a.LitAddr("top").Emit(Op::Goto);
    a.Label("done").Local(4).Emit(Op::Read32).Local(12).Emit(Op::Read32).Lit(7).Emit(Op::IMul).Emit(Op::IAdd).RetValue();
    a.Proc("poke", 0, 0).Arg(0).Arg(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32).Lit(0).RetValue();
    a.In(yvm::Section::Data).Label("zero").Word(0).Label("out").Word(0);
    return a;
  };
  struct Outcome {
    int level;
    std::string message;
    int32_t result;
    std::vector<uint8_t> image;
  };
  auto run = [&](const yvm::Assembler& a, int mode, int32_t n, int32_t m, uint64_t limit) {
    const char* name = mode == VMMODE_COMPILED ? "compiled" : "interpreted";
    vm_t* vm = Load(a, name, mode);
    Outcome o{-1, "", 0, {}};
    if (!vm) return o;
    EXPECT_EQ(vm->isCompiled != 0, mode == VMMODE_COMPILED);
    VM_SetRunLimit(vm, limit);
    o.level = ErrorOf([&] { o.result = static_cast<int32_t>(VM_Call(vm, 0, n, m)); }, &o.message);
    if (const size_t at = o.message.find(name); at != std::string::npos) o.message.replace(at, strlen(name), "%s");
    o.image.assign(vm->dataImage, vm->dataImage + vm->imageSize);
    VM_Free(vm);
    return o;
  };
  auto same = [](const Outcome& x, const Outcome& y, const std::string& where) {
    EXPECT_EQ(x.level, y.level) << where << ": " << x.message << " / " << y.message;
    EXPECT_EQ(x.message, y.message) << where;
    EXPECT_EQ(x.result, y.result) << where;
    EXPECT_TRUE(x.image == y.image) << where << ": memory differs";
  };
  for (const auto& [shared, entered] : {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
    const std::string shape = std::string(shared ? ", i shared" : "") + (entered ? ", entered at its test" : "");
    for (const Case& c : cases) {
      const yvm::Assembler a = build(c, shared, entered);
      for (const auto& [n, m] : {std::pair{0, 4}, std::pair{6, 1}, std::pair{6, 4}, std::pair{9, 7}}) {
        const std::string where = std::string(c.description) + shape + ", n " + std::to_string(n) + ", m " + std::to_string(m);
        const Outcome reference = run(a, VMMODE_INTERPRETED, n, m, 100000);
        same(reference, run(a, VMMODE_COMPILED, n, m, 100000), where);
      }
    }
    // The run limit: every limit up to the one that lets the whole run finish stops both
    // engines at the same place (inside the inner loop, in the outer one, at its jump back).
    for (const Case& c : {cases[0], cases[3]}) {
      const yvm::Assembler a = build(c, shared, entered);
      for (uint64_t limit = 1; limit < 80; limit++) {
        const std::string where = std::string(c.description) + shape + ", run limit " + std::to_string(limit);
        same(run(a, VMMODE_INTERPRETED, 6, 4, limit), run(a, VMMODE_COMPILED, 6, 4, limit), where);
      }
    }
  }
}

// A loop keeping its pointer p follows it through memory, p = *p, read as a word, a half or a
// byte: along a list of three nodes (each holding the next one's address, with bits above the
// image's mask set), with p's old value still on the stack (added after the load), from a
// pointer that wraps past the image's end, and from p's own address. Both engines agree on the
// result and the image; along the list by hand too.
TEST_F(VmCompile, KeptPointersFollowedThroughMemory) {
  enum Start { kList, kWrapping, kOwnAddress };
  struct Case {
    const char* description;
    Op read;
    bool oldOnStack;
    Start start;
  };
  const Case cases[] = {
      {"words along the list", Op::Read32, false, kList},
      {"words along the list, the old pointer on the stack", Op::Read32, true, kList},
      {"halves along the list", Op::Read16, false, kList},
      {"bytes along the list, the old pointer on the stack", Op::Read8, true, kList},
      {"words from past the image's end", Op::Read32, false, kWrapping},
      {"halves from past the image's end", Op::Read16, true, kWrapping},
      {"words from the pointer's own address", Op::Read32, true, kOwnAddress},
  };
  constexpr int32_t kP = 16, kI = 20, kS = 24;  // frame offsets of Local(0), (4), (8)
  const uint32_t kHigh = 0x12340000u;
  std::vector<uint32_t> nodes;  // their addresses, once known
  auto build = [&](const Case& c) {
    yvm::Assembler a = vmtest::EntryModule(12, 8);
    if (c.start == kList) a.LitAddr("n0");
    if (c.start == kWrapping) a.Lit(-2);
    if (c.start == kOwnAddress) a.Local(0);
    a.Emit(Op::Argument, kP).Lit(0).Emit(Op::Argument, kI).Lit(0).Emit(Op::Argument, kS);
    a.Label("top").Local(4).Emit(Op::Read32).Lit(6).Emit(Op::IfGeS, "done");
    a.Local(8).Emit(Op::Read32).Lit(3).Emit(Op::IMul).Local(0).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Argument, kS);
    if (c.oldOnStack) a.Local(0).Emit(Op::Read32);
    a.Local(0).Emit(Op::Read32).Emit(c.read).Emit(Op::Argument, kP);
    if (c.oldOnStack) a.Local(8).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Argument, kS);
    a.Local(4).Local(4).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    a.LitAddr("top").Emit(Op::Goto);
    a.Label("done").Local(8).Emit(Op::Read32).Local(0).Emit(Op::Read32).Emit(Op::Xor).RetValue();
    a.In(yvm::Section::Data);
    for (int n = 0; n < 3; n++) {
      a.Label("n" + std::to_string(n));
      nodes.empty() ? a.WordLabel("n" + std::to_string((n + 1) % 3)) : a.Word(static_cast<int32_t>(nodes[(n + 1) % 3] | kHigh));
    }
    return a;
  };
  const yvm::Module layout = build(cases[0]).Build();
  for (int n = 0; n < 3; n++) nodes.push_back(static_cast<uint32_t>(layout.labels.at("n" + std::to_string(n))));
  for (const Case& c : cases) {
    const yvm::Assembler a = build(c);
    std::vector<int32_t> results;
    std::vector<std::vector<uint8_t>> images;
    for (const int mode : vmtest::kEngines) {
      vm_t* vm = Load(a, mode == VMMODE_COMPILED ? "compiled" : "interpreted", mode);
      ASSERT_NE(vm, nullptr);
      results.push_back(static_cast<int32_t>(VM_Call(vm, 0)));
      images.emplace_back(vm->dataImage, vm->dataImage + vm->imageSize);
      VM_Free(vm);
    }
    EXPECT_EQ(results[0], results[1]) << c.description;
    EXPECT_TRUE(images[0] == images[1]) << c.description << ": memory differs";
    if (c.start == kList && c.read != Op::Read8) {
      uint32_t s = 0, p = nodes[0];
      for (int i = 0; i < 6; i++) {
        s = s * 3 + p + (c.oldOnStack ? p : 0);
        p = (nodes[(i + 1) % 3] | kHigh) & (c.read == Op::Read16 ? 0xffffu : 0xffffffffu);
      }
      EXPECT_EQ(static_cast<uint32_t>(results[1]), s ^ p) << c.description;
    }
  }
}

// A loop that stores its four float sums, its counter and its pointer on every pass keeps them
// in registers only and writes them to the image where control leaves it. Each pass adds three
// words at the pointer and one more value (per case) to the sums, then moves the pointer on by
// 4; the pointer starts anywhere around the loop's words, so that the reads meet kept words,
// their bytes and their neighbours. The words are the frame's locals, or frame words across the
// image's end (the first two at its last bytes, the others wrapped to its start). Each way out is taken: running off the loop's end, a jump
// out from its head, a division by zero inside it and the run limit. The engines agree on the
// result or the error, and on every byte of the image.
TEST_F(VmCompile, KeptWordsReachTheImageWhereTheLoopIsLeft) {
  struct Read {
    const char* description;
    std::function<void(yvm::Assembler&, int32_t base, int32_t sums)> push;  // the value added to the third sum
    bool together = false;  // the three words at the pointer read first, then added
  };
  enum Exit { kRunOff, kFromHead, kDivision, kRunLimit, kSystemCall, kProcedureCall };
  struct Way {
    const char* description;
    Exit exit;
  };
  constexpr int32_t kFrame = 8 + 8 + 32;  // vmMain's: 32 bytes of locals, 8 of arguments out
  constexpr int32_t kLocal0 = 16;         // Local(0)'s frame offset
  constexpr int32_t kSize = 8192;         // the module's image
  constexpr int32_t kPasses = 8;
  constexpr int32_t kCounter = 0, kPointer = 4, kSum0 = 8, kCopy = 24;  // the loop's words, from base on
  // The loop's words from programStack + base on: the locals, or words across the image's end
  // (the first two at its last 8 bytes, the others at its start, masked).
  const int32_t bases[] = {kLocal0, kFrame + VM_CALL_FRAME - 8};
  const Read reads[] = {
      {"a constant", [](yvm::Assembler& a, int32_t, int32_t) { a.Lit(0x3F800000); }},
      {"a constant, the words at the pointer read together", [](yvm::Assembler& a, int32_t, int32_t) { a.Lit(0x3F800000); },
       true},
      {"a data word", [](yvm::Assembler& a, int32_t, int32_t) { a.LitAddr("data").Emit(Op::Read32); }},
      {"a kept word at a constant address", [](yvm::Assembler& a, int32_t, int32_t sums) { a.Lit(sums + 4).Emit(Op::Read32); }},
      {"a byte of a kept word",
       [](yvm::Assembler& a, int32_t base, int32_t) { a.Emit(Op::FrameAddr, base + kSum0).Lit(1).Emit(Op::IAdd).Emit(Op::Read8); }},
      {"half of a kept word, unaligned",
       [](yvm::Assembler& a, int32_t base, int32_t) { a.Emit(Op::FrameAddr, base + kSum0 + 4).Lit(3).Emit(Op::IAdd).Emit(Op::Read16); }},
      {"the word before the pointer",
       [](yvm::Assembler& a, int32_t base, int32_t) { a.Emit(Op::FrameAddr, base + kPointer).Emit(Op::Read32).Lit(-4).Emit(Op::IAdd).Emit(Op::Read32); }},
      {"a word and its byte through a copy of the pointer",
       [](yvm::Assembler& a, int32_t base, int32_t) {
         a.Emit(Op::FrameAddr, base + kCopy).Emit(Op::FrameAddr, base + kPointer).Emit(Op::Read32).Emit(Op::Write32);
         a.Emit(Op::FrameAddr, base + kCopy).Emit(Op::Read32).Emit(Op::Read32);
         a.Emit(Op::FrameAddr, base + kCopy).Emit(Op::Read32).Emit(Op::Read8).Emit(Op::IAdd);
       }},
      {"a half through the pointer, unaligned",
       [](yvm::Assembler& a, int32_t base, int32_t) { a.Emit(Op::FrameAddr, base + kPointer).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Read16); }},
  };
  const Way ways[] = {
      {"run off the end", kRunOff},
      {"jump out from the head", kFromHead},
      {"a division by zero", kDivision},
      {"the run limit", kRunLimit},
      // (the last pass calls: the loop's words go to the image at each store again)
      {"run off the end, a system call in the last pass", kSystemCall},
      {"run off the end, a procedure called in the last pass", kProcedureCall},
  };
  auto build = [&](const Read& read, Exit exit, int32_t base, int32_t sums) {
    const auto word = [&](yvm::Assembler& a, int32_t k) { a.Emit(Op::FrameAddr, base + k); };
    const auto field = [&](yvm::Assembler& a, int32_t at) {
      word(a, kPointer);
      a.Emit(Op::Read32);
      if (at > 0) a.Lit(at).Emit(Op::IAdd);
      a.Emit(Op::Read32);
    };
    const auto add = [&](yvm::Assembler& a, int s) {  // (the value on top) + s
      word(a, kSum0 + 4 * s);
      a.Emit(Op::Read32).Emit(Op::FAdd).Emit(Op::Argument, base + kSum0 + 4 * s);
    };
    yvm::Assembler a = vmtest::EntryModule(32, 8);
    word(a, kPointer);
    a.Arg(1).Emit(Op::Write32);
    for (const int32_t k : {kCounter, kSum0, kSum0 + 4, kSum0 + 8, kSum0 + 12}) {  // (the sums 0.0f)
      word(a, k);
      a.Lit(0).Emit(Op::Write32);
    }
    a.Label("top");
    if (exit == kFromHead) {
      word(a, kCounter);
      a.Emit(Op::Read32).Lit(kPasses).Emit(Op::IfGeS, "done");
    }
    if (read.together) {
      // s3 = p[2] + s3, s2 = value + s2, s1 = p[1] + s1, s0 = p[0] + s0
      for (int f = 0; f < 3; f++) field(a, 4 * f);
      add(a, 3);
      read.push(a, base, sums);
      add(a, 2);
      add(a, 1);
      add(a, 0);
    } else {
      // s0 = p[0] + s0, s1 = p[1] + s1, s2 = value + s2, s3 = p[2] + s3
      for (int s = 0; s < 4; s++) {
        s == 2 ? read.push(a, base, sums) : field(a, s == 3 ? 8 : 4 * s);
        add(a, s);
      }
    }
    if (exit == kSystemCall || exit == kProcedureCall) {  // (in the last pass)
      word(a, kCounter);
      a.Emit(Op::Read32).Lit(kPasses - 1).Emit(Op::IfNe, "uncalled");
      exit == kSystemCall ? a.Lit(1).Lit(2).Syscall(9, 2) : a.Call("callee", 0);
      a.Emit(Op::Drop).Label("uncalled");
    }
    if (exit == kDivision) {
      a.Lit(1000);
      word(a, kCounter);
      a.Emit(Op::Read32).Lit(3).Emit(Op::ISub).Emit(Op::IDiv).Emit(Op::Drop);
    }
    for (const int32_t k : {kCounter, kPointer}) {
      word(a, k);
      a.Emit(Op::Read32).Lit(k == kCounter ? 1 : 4).Emit(Op::IAdd).Emit(Op::Argument, base + k);
    }
    if (exit == kFromHead) {
      a.LitAddr("top").Emit(Op::Goto).Label("done");
    } else {
      word(a, kCounter);
      a.Emit(Op::Read32).Lit(kPasses).Emit(Op::IfLtS, "top");
    }
    for (int s = 0; s < 4; s++) {
      word(a, kSum0 + 4 * s);
      a.Emit(Op::Read32);
      if (s > 0) a.Emit(Op::Xor);
    }
    word(a, kCounter);
    a.Emit(Op::Read32).Emit(Op::IAdd);
    a.RetValue();
    a.Proc("callee", 0, 0).Lit(7).RetValue();
    a.In(yvm::Section::Data).Word(0).Label("data").WordFloat(2.5f);
    return a;
  };
  for (const int32_t base : bases) {
    // (programStack is the image's end below the call's frame and vmMain's)
    const int32_t sums = (kSize - VM_CALL_FRAME - kFrame + base + kSum0) & (kSize - 1);
    std::vector<uint32_t> pointers = {64, kSize - 4, kSize - 2, 0xFFFFFFF8u};
    for (int32_t d = -16; d <= 32; d++) pointers.push_back(static_cast<uint32_t>(sums + d));
    for (const Read& read : reads) {
      for (const Way& way : ways) {
        if ((way.exit == kSystemCall || way.exit == kProcedureCall) && &read != &reads[0]) {
          continue;  // (the words reach the image there, whatever the loop reads)
        }
        const yvm::Assembler a = build(read, way.exit, base, sums);
        for (const uint32_t p : pointers) {
          const std::string where = std::string(read.description) + ", " + way.description +
                                    (base == kLocal0 ? "" : ", words wrapped") + ", pointer " + std::to_string(p);
          const Outcome o = ExpectSameInBoth(a, static_cast<intptr_t>(p), 0, where, [&](vm_t* vm) {
            FillWithPattern(vm, kSize);
            if (way.exit == kRunLimit) VM_SetRunLimit(vm, 5);
          });
          EXPECT_EQ(o.level == -1, way.exit != kDivision && way.exit != kRunLimit) << where;
        }
      }
    }
  }
}

// Stores through computed addresses inside a loop that keeps words: each store's address is
// compared with the kept words' floor before the store (a byte's below it needs no mask); the
// others are made out of line, where the kept words reach the image first if the loop writes
// them back at its exits, and are read again if the store wrote one. The loop writes its words
// back, or (two reads through computed addresses a pass make that cost more than it saves)
// through. Bytes, halves and words; the address the kept pointer or the pointer plus a
// constant; the value a literal, a kept word, a value computed, the pointer itself, a float the
// loop keeps. The pointer walks a byte a pass from around the kept words (through their
// bytes), the data, across and past the image's end; the words lie in the frame or across the
// image's end (a floor of 0); two kept words leave the bound a register, three do not. Both
// engines: result, error level and the whole image.
TEST_F(VmCompile, StoresThroughAddressesTestedFirst) {
  using Word = std::function<void(yvm::Assembler&, int32_t)>;
  struct Store {
    const char* description;
    Op op;
    int32_t displacement;  // added to the pointer (0: the pointer itself)
    std::function<void(yvm::Assembler&, const Word&, int32_t base)> value;
    bool changesFloat = false;  // the float word f changes each pass
  };
  constexpr int32_t kFrame = 8 + 8 + 32;  // vmMain's: 32 bytes of locals, 8 of arguments out
  constexpr int32_t kLocal0 = 16;         // Local(0)'s frame offset
  constexpr int32_t kSize = 8192;         // the module's image
  constexpr int32_t kPasses = 12;
  constexpr int32_t kCounter = 0, kPointer = 4, kSum = 8, kFloat = 12;  // the loop's words, from base on
  const auto read = [](yvm::Assembler& a, const Word& word, int32_t k) {
    word(a, k);
    a.Emit(Op::Read32);
  };
  const auto counter = [&](yvm::Assembler& a, const Word& word, int32_t) { read(a, word, kCounter); };
  const auto pointer = [&](yvm::Assembler& a, const Word& word, int32_t) { read(a, word, kPointer); };
  const auto computed = [&](yvm::Assembler& a, const Word& word, int32_t) {
    read(a, word, kCounter);
    a.Lit(37).Emit(Op::IMul).Lit(200).Emit(Op::IAdd);
  };
  const auto keptFloat = [&](yvm::Assembler& a, const Word& word, int32_t) { read(a, word, kFloat); };  // f
  const Store stores[] = {
      {"a byte, a literal", Op::Write8, 0, [](yvm::Assembler& a, const Word&, int32_t) { a.Lit(0x15A); }},
      {"a byte, a literal, at the pointer plus a constant", Op::Write8, 3,
       [](yvm::Assembler& a, const Word&, int32_t) { a.Lit(0x5A); }},
      {"a byte, a literal, at the pointer less a constant", Op::Write8, -6,
       [](yvm::Assembler& a, const Word&, int32_t) { a.Lit(0xA5); }},
      // (the floor less the constant a little above 0, and below 0: its bound 0)
      {"a byte, a literal, at the pointer plus a constant near the kept words", Op::Write8, 8000,
       [](yvm::Assembler& a, const Word&, int32_t) { a.Lit(0x3C); }},
      {"a byte, a literal, at the pointer plus a constant past the kept words", Op::Write8, 8150,
       [](yvm::Assembler& a, const Word&, int32_t) { a.Lit(0xC3); }},
      {"a byte, the counter", Op::Write8, 0, counter},
      {"a byte, the counter, at the pointer plus a constant", Op::Write8, 5, counter},
      {"a byte, a value computed", Op::Write8, 0, computed},
      {"a byte, the pointer", Op::Write8, 0, pointer},
      {"a byte, the pointer, at the pointer plus a constant", Op::Write8, 1, pointer},
      {"a half, a literal", Op::Write16, 0, [](yvm::Assembler& a, const Word&, int32_t) { a.Lit(0x1A5A5); }},
      {"a half, the counter, at the pointer plus a constant", Op::Write16, 2, counter},
      {"a word, the pointer", Op::Write32, 0, pointer},
      {"a word, a value computed, at the pointer less a constant", Op::Write32, -4, computed},
      {"a word, a float kept", Op::Write32, 0, keptFloat, true},
  };
  // The words from programStack + base on: the locals, or across the image's end (the counter
  // and the pointer at its last 8 bytes, the others at its start).
  const int32_t bases[] = {kLocal0, kFrame + VM_CALL_FRAME - 8};
  auto build = [&](const Store& store, int32_t base, bool withSum, bool readsTested) {
    const Word word = [base](yvm::Assembler& a, int32_t k) { a.Emit(Op::FrameAddr, base + k); };
    yvm::Assembler a = vmtest::EntryModule(32, 8);
    word(a, kPointer);
    a.Arg(1).Emit(Op::Write32);
    for (const int32_t k : {kCounter, kSum, kFloat}) {
      word(a, k);
      a.Lit(0).Emit(Op::Write32);
    }
    a.Label("top");
    read(a, word, kPointer);
    if (store.displacement != 0) a.Lit(store.displacement).Emit(Op::IAdd);
    store.value(a, word, base);
    a.Emit(store.op);
    if (withSum) {  // sum += counter
      word(a, kSum);
      read(a, word, kSum);
      read(a, word, kCounter);
      a.Emit(Op::IAdd).Emit(Op::Write32);
    }
    for (int r = 0; readsTested && r < 2; r++) {  // (data words through computed addresses)
      a.LitAddr("data");
      read(a, word, kCounter);
      a.Lit(0).Emit(Op::And).Emit(Op::IAdd).Lit(4 * r).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::Drop);
    }
    for (const int32_t k : {kPointer, kCounter}) {
      read(a, word, k);
      a.Lit(1).Emit(Op::IAdd).Emit(Op::Argument, base + k);
    }
    if (store.changesFloat) {  // f += 1.5
      read(a, word, kFloat);
      a.LitFloat(1.5f).Emit(Op::FAdd).Emit(Op::Argument, base + kFloat);
    }
    read(a, word, kCounter);
    a.Lit(kPasses).Emit(Op::IfLtS, "top");
    read(a, word, kCounter);
    read(a, word, kPointer);
    a.Emit(Op::Xor);
    read(a, word, kFloat);
    a.Emit(Op::Xor);
    if (withSum) {
      read(a, word, kSum);
      a.Emit(Op::IAdd);
    }
    a.RetValue();
    a.In(yvm::Section::Data).Word(0).Label("data").Word(0).Word(0);
    return a;
  };
  for (const int32_t base : bases) {
    // (programStack is the image's end below the call's frame and vmMain's)
    const int32_t words = (kSize - VM_CALL_FRAME - kFrame + base) & (kSize - 1);
    std::vector<uint32_t> targets = {64, kSize - 5, 0xFFFFFFFCu, kSize + 100, 0x7FFFFFFAu};
    for (int32_t d = -14; d <= 16; d++) targets.push_back(static_cast<uint32_t>(words + d));
    for (const Store& store : stores) {
      for (const bool withSum : {false, true}) {
        for (const bool readsTested : {false, true}) {
          const yvm::Assembler a = build(store, base, withSum, readsTested);
          for (const uint32_t target : targets) {
            const uint32_t pointer = target - static_cast<uint32_t>(store.displacement);
            const std::string where = std::string(store.description) + (withSum ? ", three words" : ", two words") +
                                      (readsTested ? ", written through" : ", written back") +
                                      (base == kLocal0 ? "" : ", words wrapped") + ", first store at " +
                                      std::to_string(target);
            ExpectSameInBoth(a, static_cast<intptr_t>(pointer), 0, where, [&](vm_t* vm) {
              FillWithPattern(vm, kSize);
              VM_SetRunLimit(vm, 200);  // (a store into the counter may keep the loop going)
            });
          }
        }
      }
    }
  }
  // The form: the byte store below the floor goes unmasked through the pointer's register, with
  // the constant added as its displacement.
  if (vmtest::HaveObjdump()) {
    for (const bool readsTested : {false, true}) {
      for (const int row : {0, 1}) {
        vm_t* vm = Load(build(stores[row], kLocal0, false, readsTested), "compiled", VMMODE_COMPILED);
        ASSERT_NE(vm, nullptr);
        ASSERT_TRUE(vm->isCompiled);
        const auto* region = static_cast<const uint8_t*>(vm->code);
        std::string listing;
        for (const auto& line : vmtest::Disassemble(region + vm->instrOffsets[0], static_cast<size_t>(vm->codeLength))) {
          listing += line.text + "\n";
        }
        EXPECT_NE(listing.find(row == 0 ? "*1],0x5a\n" : "*1+0x3],0x5a\n"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("and r11d,0x1fff\n"), std::string::npos) << listing;
        VM_Free(vm);
      }
    }
  }
}

// A loop that writes its kept words back at its exits tests a pointer against the kept words'
// floor before masking it, and masks it only on the way out of line; a read through a kept
// pointer word goes straight through its register, the way out reading through a masked copy:
// reads of each width (unaligned too), a group of three fields, stores of each width, loads
// into other kept words (general and float, and products on a literal, which go to the kept
// word's register only after the access's way out may have written it back) and a float sum,
// all through p, which moves on by 3 each pass. The pointer starts anywhere around the loop's words, around the image's end,
// at odd addresses and at ones that wrap (their masked value below the floor, themselves far
// above it). The engines agree on the result or the error and on every byte of the image.
TEST_F(VmCompile, PointersInLoopsThatWriteBackMaskedOutOfLine) {
  constexpr int32_t kFrame = 8 + 8 + 48;  // vmMain's: 48 bytes of locals, 8 of arguments out
  constexpr int32_t kSize = 8192;
  constexpr int32_t kPasses = 6;
  constexpr int32_t kP = 0, kI = 4, kS = 8, kX = 12, kF = 16, kG = 20;  // the loop's words (locals)
  const auto p = [](yvm::Assembler& a, int32_t c) {
    a.Local(kP).Emit(Op::Read32);
    if (c != 0) a.Lit(c).Emit(Op::IAdd);
  };
  const auto add = [](yvm::Assembler& a) {  // s += the value on top
    a.Local(kS).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Argument, 16 + kS);
  };
  const auto literalProduct = [&](yvm::Assembler& a, int32_t c) {  // f = 2 * p[c], g += f
    a.LitFloat(2.0f);
    p(a, c);
    a.Emit(Op::Read32).Emit(Op::FMul).Emit(Op::Argument, 16 + kF);
    a.Local(kG).Emit(Op::Read32).Local(kF).Emit(Op::Read32).Emit(Op::FAdd).Emit(Op::Argument, 16 + kG);
  };
  struct Row {
    const char* name;
    std::function<void(yvm::Assembler&)> access;
  };
  const Row rows[] = {
      {"a word read", [&](yvm::Assembler& a) { p(a, 0); a.Emit(Op::Read32); add(a); }},
      {"a half read", [&](yvm::Assembler& a) { p(a, 1); a.Emit(Op::Read16); add(a); }},
      {"a byte read", [&](yvm::Assembler& a) { p(a, 3); a.Emit(Op::Read8); add(a); }},
      {"three fields",
       [&](yvm::Assembler& a) {
         for (const int32_t c : {0, 4, 12}) {
           p(a, c);
           a.Emit(Op::Read32);
         }
         a.Emit(Op::IAdd).Emit(Op::IAdd);
         add(a);
       }},
      {"a word store", [&](yvm::Assembler& a) { p(a, 2); a.Local(kS).Emit(Op::Read32).Emit(Op::Write32); }},
      {"a half store", [&](yvm::Assembler& a) { p(a, 1); a.Local(kS).Emit(Op::Read32).Emit(Op::Write16); }},
      {"a byte store", [&](yvm::Assembler& a) { p(a, 5); a.Local(kI).Emit(Op::Read32).Emit(Op::Write8); }},
      {"a read and a store",
       [&](yvm::Assembler& a) {
         p(a, 0);
         a.Emit(Op::Read32);
         add(a);
         p(a, 6);
         a.Local(kS).Emit(Op::Read32).Emit(Op::Write32);
       }},
      {"a word loaded into another kept word",
       [&](yvm::Assembler& a) {
         p(a, 0);
         a.Emit(Op::Read32).Emit(Op::Argument, 16 + kX);
         a.Local(kX).Emit(Op::Read32);
         add(a);
       }},
      {"a byte loaded into another kept word",
       [&](yvm::Assembler& a) {
         p(a, 0);
         a.Emit(Op::Read8).Emit(Op::Argument, 16 + kX);
         a.Local(kX).Emit(Op::Read32);
         add(a);
       }},
      {"a float product on a literal into a kept float word, then added to another",
       [&](yvm::Assembler& a) { literalProduct(a, 0); }},
      {"the same through p + 4", [&](yvm::Assembler& a) { literalProduct(a, 4); }},
      {"a kept float word plus a word read",
       [&](yvm::Assembler& a) {
         a.Local(kG).Emit(Op::Read32);
         p(a, 0);
         a.Emit(Op::Read32).Emit(Op::FAdd).Emit(Op::Argument, 16 + kG);
       }},
  };
  auto build = [&](const Row& row) {
    yvm::Assembler a = vmtest::EntryModule(48, 8);
    a.Local(kP).Arg(1).Emit(Op::Write32);
    a.Local(kI).Lit(0).Emit(Op::Write32);
    for (const int32_t k : {kS, kX, kF, kG}) a.Local(k).Lit(0).Emit(Op::Write32);
    a.Label("top");
    row.access(a);
    p(a, 3);
    a.Emit(Op::Argument, 16 + kP);
    a.Local(kI).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Argument, 16 + kI);
    a.Local(kI).Emit(Op::Read32).Lit(kPasses).Emit(Op::IfLtS, "top");
    for (const int32_t k : {kS, kP, kX, kF, kG}) {
      a.Local(k).Emit(Op::Read32);
      if (k != kS) a.Emit(Op::Xor);
    }
    a.RetValue();
    return a;
  };
  // (programStack is the image's end below the call's frame and vmMain's; the locals from 16 on)
  const int32_t words = kSize - VM_CALL_FRAME - kFrame + 16;
  std::vector<uint32_t> pointers = {64, 65, 66, 67, kSize - 16, kSize - 5, kSize - 2, 0xFFFFFFF8u, 0xFFFFFFFDu,
                                    0x7FFFFFF0u, 0x80000001u, kSize + 64};
  for (int32_t d = -30; d <= 20; d += 5) pointers.push_back(static_cast<uint32_t>(words + d));
  for (const Row& row : rows) {
    const yvm::Assembler a = build(row);
    for (const uint32_t start : pointers) {
      const std::string where = std::string(row.name) + ", p from " + std::to_string(start);
      ExpectSameInBoth(a, static_cast<intptr_t>(static_cast<int32_t>(start)), 0, where,
                       [&](vm_t* vm) { FillWithPattern(vm, kSize); });
    }
  }
  // The form: the word read goes straight through p's register, compared with the floor as it
  // is; the group's pointer is compared with its reach in full width.
  if (vmtest::HaveObjdump()) {
    std::ostringstream floor;
    floor << "PTR [r13+0x" << std::hex << offsetof(compiledrun_t, keptFloor) << "]";
    for (const int r : {0, 3}) {
      vm_t* vm = Load(build(rows[r]), "compiled", VMMODE_COMPILED);
      ASSERT_TRUE(vm && vm->isCompiled);
      const auto* region = static_cast<const uint8_t*>(vm->code);
      const auto lines = vmtest::Disassemble(region + vm->instrOffsets[0], static_cast<size_t>(vm->codeLength));
      bool found = false;
      for (size_t l = 1; l < lines.size() && !found; l++) {
        const std::string& text = lines[l].text;
        const std::string& before = lines[l - 1].text;
        if (r == 0) {
          const bool kept = before.rfind("cmp r", 0) == 0 && before.find("d,DWORD " + floor.str()) != std::string::npos;
          const std::string pointer = kept ? before.substr(4, before.find('d') - 4) : "";
          found = kept && l + 1 < lines.size() && lines[l + 1].text.find("[r15+" + pointer + "*1]") != std::string::npos;
        } else {
          found = text.rfind("cmp r", 0) == 0 && text.find(",QWORD " + floor.str()) != std::string::npos &&
                  lines[l - 2].text.rfind("mov ", 0) == 0;
        }
      }
      std::string listing;
      for (const auto& line : lines) listing += line.text + "\n";
      EXPECT_TRUE(found) << rows[r].name << "\n" << listing;
      VM_Free(vm);
    }
  }
}

// A loop that stores all its words on every pass keeps four general words and six float words,
// in registers only: v = *a (loaded into v's register), b = base + offset (summed into b's),
// four sums s += v * b[f] (the fields read between the sums' stores, or all four first), w += v,
// then a and the offset move on by 4. The pointers start anywhere around the loop's words and
// the image's end, so that the fields' one test (below the kept words) meets kept words, the
// image's end and pointers that wrap; the words are the frame's locals or wrap past the image's
// end. With a store *b = w and a jump to a computed target on each pass (and two sums), the loop
// keeps fewer words, v among them, and its stores of them go through to the image. The engines agree on the result or the error, and on every byte of the
// image.
TEST_F(VmCompile, LoopsThatWriteBackKeepWordsInEveryRegister) {
  constexpr int32_t kFrame = 8 + 8 + 48;  // vmMain's: 48 bytes of locals, 8 of arguments out
  constexpr int32_t kLocal0 = 16;
  constexpr int32_t kSize = 8192;
  constexpr int32_t kPasses = 8;
  // the loop's words, from base on
  constexpr int32_t kA = 0, kBase = 4, kOffset = 8, kB = 12, kV = 16, kSum0 = 20, kW = 36;
  const int32_t bases[] = {kLocal0, kFrame + VM_CALL_FRAME - 8};
  enum Shape { kBetweenStores, kTogether, kStoringThrough };
  auto build = [&](Shape shape, int32_t base) {
    const auto word = [&](yvm::Assembler& a, int32_t k) { a.Emit(Op::FrameAddr, base + k); };
    const auto product = [&](yvm::Assembler& a, int f) {  // v * b[f]
      word(a, kV);
      a.Emit(Op::Read32);
      word(a, kB);
      a.Emit(Op::Read32);
      if (f > 0) a.Lit(4 * f).Emit(Op::IAdd);
      a.Emit(Op::Read32).Emit(Op::FMul);
    };
    const auto add = [&](yvm::Assembler& a, int32_t k) {  // (the value on top) + k
      word(a, k);
      a.Emit(Op::Read32).Emit(Op::FAdd).Emit(Op::Argument, base + k);
    };
    yvm::Assembler a = vmtest::EntryModule(48, 8);
    word(a, kA);
    a.Arg(1).Emit(Op::Write32);
    word(a, kBase);
    a.Arg(2).Emit(Op::Write32);
    for (const int32_t k : {kOffset, kSum0, kSum0 + 4, kSum0 + 8, kSum0 + 12, kW}) {
      word(a, k);
      a.Lit(0).Emit(Op::Write32);
    }
    a.Label("top");
    word(a, kA);
    a.Emit(Op::Read32).Emit(Op::Read32).Emit(Op::Argument, base + kV);
    word(a, kBase);
    a.Emit(Op::Read32);
    word(a, kOffset);
    a.Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Argument, base + kB);
    const int fields = shape == kStoringThrough ? 2 : 4;  // (float words for the four registers)
    if (shape == kTogether) {
      for (int f = 0; f < 4; f++) product(a, f);
      for (int f = 3; f >= 0; f--) add(a, kSum0 + 4 * f);
    } else {
      for (int f = 0; f < fields; f++) {
        product(a, f);
        add(a, kSum0 + 4 * f);
      }
    }
    word(a, kV);
    a.Emit(Op::Read32);
    add(a, kW);
    if (shape == kStoringThrough) {
      word(a, kB);
      a.Emit(Op::Read32);
      word(a, kW);
      a.Emit(Op::Read32).Emit(Op::Write32);
      // (the jump's target read from a word set just before: the image is filled after loading)
      a.LitAddr("jumps").LitAddr("next").Emit(Op::Write32);
      a.LitAddr("jumps").Emit(Op::Read32).Emit(Op::Goto).Label("next");
    }
    for (const int32_t k : {kA, kOffset}) {
      word(a, k);
      a.Emit(Op::Read32).Lit(4).Emit(Op::IAdd).Emit(Op::Argument, base + k);
    }
    word(a, kOffset);
    a.Emit(Op::Read32).Lit(4 * kPasses).Emit(Op::IfLtS, "top");
    for (const int32_t k : {kSum0, kSum0 + 4, kSum0 + 8, kSum0 + 12, kW, kB, kA}) {
      word(a, k);
      a.Emit(Op::Read32);
      if (k != kSum0) a.Emit(Op::Xor);
    }
    a.RetValue();
    if (shape == kStoringThrough) a.In(yvm::Section::Data).Label("jumps").WordLabel("next");
    return a;
  };
  for (const int32_t base : bases) {
    // (programStack is the image's end below the call's frame and vmMain's)
    const int32_t words = (kSize - VM_CALL_FRAME - kFrame + base) & (kSize - 1);
    std::vector<uint32_t> pointers = {64, kSize - 16, kSize - 4, 0xFFFFFFF8u, 0x7FFFFFF0u};
    for (int32_t d = -40; d <= 44; d += 3) pointers.push_back(static_cast<uint32_t>(words + d));
    for (const Shape shape : {kBetweenStores, kTogether, kStoringThrough}) {
      for (const bool runLimit : {false, true}) {
        const yvm::Assembler a = build(shape, base);
        for (const uint32_t p : pointers) {
          for (const uint32_t q : {static_cast<uint32_t>(words - 8), p}) {
            const char* const shapes[] = {"fields read between stores", "fields read together", "storing through b, a computed jump"};
            const std::string where = std::string(shapes[shape]) +
                                      (runLimit ? ", the run limit" : "") + (base == kLocal0 ? "" : ", words wrapped") +
                                      ", base " + std::to_string(p) + ", a " + std::to_string(q);
            const Outcome o =
                ExpectSameInBoth(a, static_cast<intptr_t>(q), static_cast<intptr_t>(p), where, [&](vm_t* vm) {
                  FillWithPattern(vm, kSize);
                  // (the store through b may change the offset: the loop may run on for long)
                  VM_SetRunLimit(vm, runLimit ? 5 : 1000);
                });
            if (shape != kStoringThrough) {
              EXPECT_EQ(o.level == -1, !runLimit) << where;
            }
          }
        }
      }
    }
  }
}

// A byte read and compared with a literal byte value by an integer branch: compiled code
// compares the byte where it lies. Every relation, signed and unsigned, for bytes and literals
// on both sides of 0x80; the byte at a computed address, in the frame or at a constant address;
// a depth check (a pile of 255 values) on the literal or the branch, or none. Both engines:
// result, error level and text.
TEST_F(VmCompile, BytesComparedWhereTheyLie) {
  const Op relations[] = {Op::IfEq,  Op::IfNe,  Op::IfLtS, Op::IfLeS, Op::IfGtS,
                          Op::IfGeS, Op::IfLtU, Op::IfLeU, Op::IfGtU, Op::IfGeU};
  const int32_t literals[] = {0, 1, 0x7F, 0x80, 0xFE, 0xFF};
  const uint8_t bytes[] = {0, 1, 0x7F, 0x80, 0xFF};
  enum Place { kComputed, kFrame, kConstant };
  auto build = [&](Op relation, int32_t literal, Place place, int pile, int checkAt) {
    yvm::Assembler a = vmtest::EntryModule(8, 8);
    a.Local(0).Arg(1).Emit(Op::Write32);  // the byte, in the frame's word
    a.LitAddr("byte").Arg(1).Emit(Op::Write8);
    for (int k = 0; k < pile; k++) a.Lit(k);
    const int before = place == kComputed ? 4 : 1;  // the address's instructions
    while ((a.InstructionCount() + before + checkAt) % 32 != 0) a.Emit(Op::Nop);  // (checkAt 1: the literal)
    if (place == kComputed) {
      a.LitAddr("byte").Arg(2).Emit(Op::IAdd);
    } else if (place == kFrame) {
      a.Local(0);
    } else {
      a.LitAddr("byte");
    }
    a.Emit(Op::Read8).Lit(literal).Emit(relation, "taken").Emit(Op::Nop);  // (not a choice's DROP)
    for (int k = 0; k < pile; k++) a.Emit(Op::Drop);
    a.Lit(1).RetValue();
    a.Label("taken");
    for (int k = 0; k < pile; k++) a.Emit(Op::Drop);
    a.Lit(2).RetValue();
    a.In(yvm::Section::Data).Word(0).Label("byte").Word(0);
    return a;
  };
  for (const Op relation : relations) {
    for (const int32_t literal : literals) {
      for (const Place place : {kComputed, kFrame, kConstant}) {
        for (const int checkAt : {0, 1, 2, 3}) {
          const int pile = checkAt == 0 ? 0 : 255;
          const yvm::Assembler a = build(relation, literal, place, pile, checkAt);
          intptr_t results[2][std::size(bytes)] = {};
          int levels[2][std::size(bytes)] = {};
          std::string messages[2][std::size(bytes)];
          for (int e = 0; e < 2; e++) {
            vm_t* vm = Load(a, "byte", vmtest::kEngines[e]);  // (one at a time: the same name)
            ASSERT_NE(vm, nullptr);
            for (size_t b = 0; b < std::size(bytes); b++) {
              levels[e][b] = ErrorOf([&] { results[e][b] = VM_Call(vm, 0, bytes[b], 0); }, &messages[e][b]);
            }
            VM_Free(vm);
          }
          for (size_t b = 0; b < std::size(bytes); b++) {
            const std::string where = "relation " + std::to_string(static_cast<int>(relation)) + ", literal " +
                                      std::to_string(literal) + ", place " + std::to_string(place) + ", check at " +
                                      std::to_string(checkAt) + ", byte " + std::to_string(bytes[b]);
            EXPECT_EQ(levels[1][b], levels[0][b]) << where;
            EXPECT_EQ(results[1][b], results[0][b]) << where;
            EXPECT_EQ(messages[1][b], messages[0][b]) << where;
          }
        }
      }
    }
  }
  // The form: no load of the byte before the comparison.
  if (vmtest::HaveObjdump()) {
    vm_t* vm = Load(build(Op::IfLtS, 0x80, kComputed, 0, 0), "compiled", VMMODE_COMPILED);
    ASSERT_TRUE(vm && vm->isCompiled);
    const auto* region = static_cast<const uint8_t*>(vm->code);
    std::string listing;
    for (const auto& line : vmtest::Disassemble(region + vm->instrOffsets[0], static_cast<size_t>(vm->codeLength))) {
      listing += line.text + "\n";
    }
    EXPECT_NE(listing.find("cmp BYTE PTR"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("movzx"), std::string::npos) << listing;
    VM_Free(vm);
  }
}

// A loop keeping four float sums s = v op s (one per operation, in each order) and storing each
// result back:
// with the three-operand forms the result goes straight into the sum's register, without them
// it is computed in a copy. The values and the sums' starts take NaNs of different payloads
// (quiet and signalling, either sign), zeros, infinities and denormals, so that the operand
// whose NaN a result keeps shows. Both forms agree with the interpreter on every sum, in the
// result and the image; the loop writes its sums back at its exit, or through at each store (a
// jump to a computed target in each pass).
TEST_F(VmCompile, FloatResultsInKeptWordsAsTheInterpreterComputesThem) {
  constexpr int32_t kPasses = 6;
  const uint32_t values[] = {0x7FC00001u, 0xFFC00002u, 0x7F800003u, 0x3F800000u, 0x00000001u, 0x80000000u,
                             0x7F800000u, 0xC0400000u};
  const uint32_t starts[] = {0x7FC00005u, 0xFF800006u, 0x00000000u, 0x40000000u, 0xFF800000u, 0x007FFFFFu};
  auto build = [&](bool jumps, int rotation) {
    yvm::Assembler a = vmtest::EntryModule(32, 8);
    // (locals: 0 i, 4 v, 8..20 the sums)
    a.Local(0).Lit(0).Emit(Op::Write32);
    for (int s = 0; s < 4; s++) a.Local(8 + 4 * s).Arg(1).Emit(Op::Write32);
    a.Label("top");
    a.LitAddr("values").Local(0).Emit(Op::Read32).Lit(4).Emit(Op::IMul).Emit(Op::IAdd).Emit(Op::Read32);
    a.Emit(Op::Argument, 16 + 4);
    const Op ops[] = {Op::FAdd, Op::FSub, Op::FMul, Op::FDiv};
    for (int s = 0; s < 4; s++) {
      a.Local(4).Emit(Op::Read32).Local(8 + 4 * s).Emit(Op::Read32).Emit(ops[(s + rotation) % 4]);
      a.Emit(Op::Argument, 16 + 8 + 4 * s);
    }
    if (jumps) {
      // (the jump's target read from a word set just before: the image is changed after loading)
      a.LitAddr("jumps").LitAddr("next").Emit(Op::Write32);
      a.LitAddr("jumps").Emit(Op::Read32).Emit(Op::Goto).Label("next");
    }
    a.Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Argument, 16);
    a.Local(0).Emit(Op::Read32).Lit(kPasses).Emit(Op::IfLtS, "top");
    for (int s = 0; s < 4; s++) {
      a.Local(8 + 4 * s).Emit(Op::Read32);
      if (s > 0) a.Emit(Op::Xor);
    }
    a.RetValue();
    a.In(yvm::Section::Data).Label("values");
    for (const uint32_t v : values) a.Word(static_cast<int32_t>(v));
    if (jumps) a.Label("jumps").WordLabel("next");
    return a;
  };
  for (int variant = 0; variant < 8; variant++) {
    const bool jumps = variant >= 4;
    const int rotation = variant % 4;
    const yvm::Assembler a = build(jumps, rotation);
    for (size_t first = 0; first < std::size(values); first++) {
      for (const uint32_t start : starts) {
        std::vector<uint8_t> images[3];
        intptr_t results[3] = {};
        for (int e = 0; e < 3; e++) {
          const int mode = e == 0 ? VMMODE_INTERPRETED : VMMODE_COMPILED;
          VM_AllowThreeOperandFloats(e != 2);
          vm_t* vm = Load(a, vmtest::EngineName(mode), mode);
          VM_AllowThreeOperandFloats(true);
          ASSERT_NE(vm, nullptr);
          // (the values from `first` on, round the table)
          const int32_t table = static_cast<int32_t>(a.Build().labels.at("values"));
          for (size_t k = 0; k < std::size(values); k++) {
            const uint32_t v = values[(first + k) % std::size(values)];
            memcpy(vm->dataImage + table + 4 * static_cast<int32_t>(k), &v, 4);
          }
          results[e] = VM_Call(vm, 0, static_cast<intptr_t>(static_cast<int32_t>(start)));
          images[e].assign(vm->dataImage, vm->dataImage + vm->imageSize);
          VM_Free(vm);
        }
        for (int e = 1; e < 3; e++) {
          const std::string where = std::string(e == 1 ? "three-operand forms" : "two-operand forms") +
                                    (jumps ? ", a computed jump in each pass" : "") + ", operations rotated by " +
                                    std::to_string(rotation) + ", values from " + std::to_string(first) +
                                    ", sums from " + std::to_string(start);
          EXPECT_EQ(results[e], results[0]) << where;
          EXPECT_TRUE(images[e] == images[0]) << where << ": memory differs";
        }
      }
    }
  }
}

// A kept float word v read as the first operand of a float operation on a word read next:
// through a pointer's fields (a group), at a computed address, or another kept word w; each
// result added to a sum, or stored to w itself. With the three-operand forms the operation reads
// v's register in place and computes into another one (v stays as it was); in the last shape v
// is stored (a float result) while its old value waits on the operand stack for the operation,
// which takes the old one. Every operation in each position; NaNs of different payloads on both sides, so that
// the operand whose NaN a result keeps shows. The loop starts at each place past a depth check,
// so that checks fall on every instruction of a step (where the operation takes v from the
// ring or from a register of its own). Both forms agree with the interpreter on the result and
// the image, and the three-operand code of the pointer's fields copies v nowhere.
TEST_F(VmCompile, KeptFloatWordsAreFirstOperandsInPlace) {
  constexpr int32_t kPasses = 8;
  const uint32_t values[] = {0x7FC00011u, 0xFFC00012u, 0x7F800013u, 0x3F800000u, 0x00000001u, 0x80000000u,
                             0x7F800000u, 0xC0400000u, 0x7FC00014u, 0x40400000u, 0x3F000000u};
  enum Shape { kFields, kComputedAddress, kKeptWord, kStoredFirst };
  // (locals: 0 i, 4 v, 8 w, 12 p, 16..28 the sums)
  auto build = [&](Shape shape, int rotation, int shift) {
    const Op ops[] = {Op::FAdd, Op::FSub, Op::FMul, Op::FDiv};
    yvm::Assembler a = vmtest::EntryModule(32, 8);
    a.Local(0).Lit(0).Emit(Op::Write32);
    a.Local(8).Arg(1).Emit(Op::Write32);
    for (int s = 0; s < 4; s++) a.Local(16 + 4 * s).Arg(1).Emit(Op::Write32);
    while (a.InstructionCount() % 32 != shift) a.Emit(Op::Nop);  // (where the depth checks fall)
    a.Label("top");
    a.LitAddr("values").Local(0).Emit(Op::Read32).Lit(4).Emit(Op::IMul).Emit(Op::IAdd).Emit(Op::Argument, 16 + 12);
    a.Local(12).Emit(Op::Read32).Lit(8).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::Argument, 16 + 4);
    for (int s = 0; s < 4; s++) {
      const Op op = ops[(s + rotation) % 4];
      a.Local(4).Emit(Op::Read32);
      if (shape == kStoredFirst) {
        // (v's next value, a float result, before the operation takes the old one)
        a.Local(12).Emit(Op::Read32).Lit(4 * s).Emit(Op::IAdd).Emit(Op::Read32).Lit(0x3F800000).Emit(Op::FMul);
        a.Emit(Op::Argument, 16 + 4);
      }
      if (shape == kFields || shape == kStoredFirst) {
        a.Local(12).Emit(Op::Read32);
        if (s > 0) a.Lit(4 * s).Emit(Op::IAdd);
        a.Emit(Op::Read32);
      } else if (shape == kComputedAddress) {
        a.LitAddr("values").Local(0).Emit(Op::Read32).Lit(s).Emit(Op::IAdd).Lit(4).Emit(Op::IMul).Emit(Op::IAdd).Emit(Op::Read32);
      } else {
        a.Local(8).Emit(Op::Read32);
      }
      a.Emit(op);
      if (s == 3 && shape == kKeptWord) {
        a.Emit(Op::Argument, 16 + 8);  // w = v op w
      } else {
        a.Local(16 + 4 * s).Emit(Op::Read32).Emit(Op::FAdd).Emit(Op::Argument, 16 + 16 + 4 * s);
      }
    }
    a.Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Argument, 16);
    a.Local(0).Emit(Op::Read32).Lit(kPasses).Emit(Op::IfLtS, "top");
    for (const int32_t k : {16, 20, 24, 28, 4, 8}) {
      a.Local(k).Emit(Op::Read32);
      if (k != 16) a.Emit(Op::Xor);
    }
    a.RetValue();
    a.In(yvm::Section::Data).Label("values");
    for (const uint32_t v : values) a.Word(static_cast<int32_t>(v));
    return a;
  };
  const char* const shapes[] = {"a pointer's fields", "a computed address", "a kept word", "v stored first"};
  for (const Shape shape : {kFields, kComputedAddress, kKeptWord, kStoredFirst}) {
    for (int shift = 0; shift < 32; shift++) {
      const int rotation = shift % 4;
      const yvm::Assembler a = build(shape, rotation, shift);
      for (const uint32_t start : {0x7FC00005u, 0xFF800006u, 0x40000000u}) {
        std::vector<uint8_t> images[3];
        intptr_t results[3] = {};
        for (int e = 0; e < 3; e++) {
          const int mode = e == 0 ? VMMODE_INTERPRETED : VMMODE_COMPILED;
          VM_AllowThreeOperandFloats(e != 2);
          vm_t* vm = Load(a, vmtest::EngineName(mode), mode);
          VM_AllowThreeOperandFloats(true);
          ASSERT_NE(vm, nullptr);
          results[e] = VM_Call(vm, 0, static_cast<intptr_t>(static_cast<int32_t>(start)));
          images[e].assign(vm->dataImage, vm->dataImage + vm->imageSize);
          VM_Free(vm);
        }
        for (int e = 1; e < 3; e++) {
          const std::string where = std::string(e == 1 ? "three-operand forms" : "two-operand forms") + ", " +
                                    shapes[shape] + ", operations rotated by " + std::to_string(rotation) +
                                    ", the loop at " + std::to_string(shift) + " past a depth check" +
                                    ", sums from " + std::to_string(start);
          EXPECT_EQ(results[e], results[0]) << where;
          EXPECT_TRUE(images[e] == images[0]) << where << ": memory differs";
        }
      }
    }
  }
  // The form: the products of the fields read v's register, which no move copies.
  if (vmtest::HaveObjdump() && __builtin_cpu_supports("avx")) {
    vm_t* vm = Load(build(kFields, 2, 0), "compiled", VMMODE_COMPILED);
    ASSERT_TRUE(vm && vm->isCompiled);
    const auto* region = static_cast<const uint8_t*>(vm->code);
    std::string listing;
    for (const auto& line : vmtest::Disassemble(region + vm->instrOffsets[0], static_cast<size_t>(vm->codeLength))) {
      listing += line.text + "\n";
    }
    EXPECT_NE(listing.find("vmulss"), std::string::npos) << listing;
    EXPECT_NE(listing.find("vdivss"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("movaps"), std::string::npos) << listing;
    VM_Free(vm);
  }
}

// Each procedure's code starts on a cache line (its loops keep their alignment whatever comes
// before), also one that code runs on into; calls, and running on into a procedure (with its
// error), stay the interpreter's.
TEST_F(VmCompile, ProceduresStartOnACacheLine) {
  yvm::Assembler a;
  a.Stack(65536);
  a.Proc("vmMain", 0, 8);
  a.Arg(1).Call("twice", 1).Arg(1).Call("plusOne", 1).Emit(Op::IAdd).RetValue();
  a.Proc("twice", 0, 0);
  a.Arg(0).Arg(0).Emit(Op::IAdd).Arg(0).Lit(0).Emit(Op::IfLtS, "negative");
  a.RetValue();
  a.Label("negative").Emit(Op::Drop);  // (runs on into the next procedure)
  a.Proc("plusOne", 0, 0);
  a.Arg(0).Lit(1).Emit(Op::IAdd).RetValue();
  const auto labels = a.Build().labels;
  for (const int32_t argument : {5, -3}) {
    std::vector<int32_t> results, levels;
    std::vector<std::string> messages;
    for (const int mode : vmtest::kEngines) {
      const char* name = mode == VMMODE_COMPILED ? "compiled" : "interpreted";
      vm_t* vm = Load(a, name, mode);
      ASSERT_NE(vm, nullptr);
      std::string message;
      int32_t result = 0;
      levels.push_back(ErrorOf([&] { result = static_cast<int32_t>(VM_Call(vm, 0, argument)); }, &message));
      const size_t at = message.find(name);
      messages.push_back(at == std::string::npos ? message : message.substr(0, at));
      results.push_back(result);
      if (mode == VMMODE_COMPILED) {
        ASSERT_TRUE(vm->isCompiled);
        for (const char* procedure : {"vmMain", "twice", "plusOne"}) {
          EXPECT_EQ(vm->instrOffsets[labels.at(procedure)] % 64, 0) << procedure;
        }
      }
      VM_Free(vm);
    }
    EXPECT_EQ(levels[0], levels[1]) << argument;
    EXPECT_EQ(messages[0], messages[1]) << argument;
    EXPECT_EQ(results[0], results[1]) << argument;
    if (argument > 0) {
      EXPECT_EQ(levels[0], -1) << messages[0];
      EXPECT_EQ(results[0], 2 * argument + argument + 1);
    }
  }
}

// An entry point that the code before runs on into at a depth it has checked: that code goes on
// past the entry's own check, which control from elsewhere still takes. A jump there with
// values left on the operand stack (directly or through the jump table) runs on with them where
// the depth is in range and stops with the interpreter's error where it is not.
TEST_F(VmCompile, EntryPointsRunIntoStillCheckJumpsFromElsewhere) {
  struct Case {
    const char* description;
    int values;     // left on the operand stack by the jump
    bool computed;  // through the jump table
    int before = 0;  // values the code before leaves when it runs on into the entry point
  };
  const Case cases[] = {
      {"run into only", -1, false},
      {"a jump with no value", 0, false},
      {"a jump with 1 value", 1, false},
      {"a jump with 256 values", 256, false},
      {"a jump with 257 values", 257, false},
      {"a computed jump with 1 value", 1, true},
      {"a computed jump with 257 values", 257, true},
      {"run into with 3 values", -1, false, 3},
      {"run into with 257 values", -1, false, 257},
  };
  for (const Case& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(16, 16);
    a.Arg(2).Lit(0).Emit(Op::IfEq, "run");
    for (int v = 0; v < c.values; v++) a.Lit(v * 3);
    if (c.values >= 0) {
      c.computed ? a.LitAddr("where").Emit(Op::Read32).Emit(Op::Goto) : a.LitAddr("join").Emit(Op::Goto);
    }
    a.Label("run").Local(0).Arg(1).Lit(5).Emit(Op::IAdd).Emit(Op::Write32);
    for (int v = 0; v < c.before; v++) a.Lit(v);
    a.Label("join").Local(0).Emit(Op::Read32).Lit(7).Emit(Op::IMul).RetValue();
    a.In(yvm::Section::Data).Label("where").WordLabel("join");
    for (const int32_t jump : {0, 1}) {
      const Outcome o = ExpectSameInBoth(a, 4, jump, std::string(c.description) + (jump ? ", jumping" : ""));
      const int left = jump && c.values >= 0 ? c.values : c.before;
      EXPECT_EQ(o.level >= 0, left > 0) << c.description << ": " << o.message;
      EXPECT_EQ(o.message.find("operand stack out of range") != std::string::npos, left > 256)
          << c.description << ": " << o.message;
    }
  }
}

// Procedures whose opening code reads their argument words take them in registers from direct
// calls; other arrivals read them from the frame. The callee `pair` (a plain ENTER) reads its
// second argument first, `guarded` (a prologue that guards its stack) its first, the second
// past a branch; both give 1000 * second - first, so that swapped or stale words show. Each
// case calls one of them from vmMain with arguments made from a1 and a2 a different way.
TEST_F(VmCompile, ProceduresTakeTheArgumentsTheyReadFirstInRegisters) {
  struct Case {
    const char* description;
    std::function<void(yvm::Assembler&, const std::string& callee)> call;  // leaves the result
  };
  auto direct = [](yvm::Assembler& a, const std::string& callee) { a.LitAddr(callee).Emit(Op::Call); };
  // a1 + 3 and a2 + 5 as the arguments, just computed
  auto computed = [](yvm::Assembler& a) {
    a.Arg(2).Lit(5).Emit(Op::IAdd).Emit(Op::Argument, 12).Arg(1).Lit(3).Emit(Op::IAdd).Emit(Op::Argument, 8);
  };
  const Case cases[] = {
      {"just computed", [&](yvm::Assembler& a, const std::string& f) { computed(a); direct(a, f); }},
      {"a literal and a computed word",
       [&](yvm::Assembler& a, const std::string& f) {
         a.Lit(7).Emit(Op::Argument, 12).Arg(1).Lit(3).Emit(Op::IAdd).Emit(Op::Argument, 8);
         direct(a, f);
       }},
      {"stored long before",
       [&](yvm::Assembler& a, const std::string& f) {
         computed(a);
         a.Local(0).Local(4).Emit(Op::BlockCopy, 4);  // (forgets what registers held)
         direct(a, f);
       }},
      {"the first rewritten through a pointer",
       [&](yvm::Assembler& a, const std::string& f) {
         computed(a);
         a.Emit(Op::FrameAddr, 8).LitAddr("zero").Emit(Op::Read32).Emit(Op::IAdd).Lit(77).Emit(Op::Write32);
         direct(a, f);
       }},
      {"read back into each other's registers",
       [&](yvm::Assembler& a, const std::string& f) {
         // (four values take the first registers, the words read back take the next ones)
         computed(a);
         a.Local(0).Local(4).Emit(Op::BlockCopy, 4);
         for (int k = 0; k < 4; k++) a.LitAddr("zero").Emit(Op::Read32);
         a.Emit(Op::FrameAddr, 12).Emit(Op::Read32).Emit(Op::Drop).Emit(Op::FrameAddr, 8).Emit(Op::Read32).Emit(Op::Drop);
         a.Emit(Op::IAdd).Emit(Op::IAdd).Emit(Op::IAdd).Emit(Op::Argument, 8 + 16 + 8);
         direct(a, f);
       }},
      {"a computed call",
       [&](yvm::Assembler& a, const std::string& f) {
         computed(a);
         a.LitAddr(f + "At").Emit(Op::Read32).Emit(Op::Call);
       }},
      {"a call with a value under it",
       [&](yvm::Assembler& a, const std::string& f) {
         a.Lit(9);
         computed(a);
         direct(a, f);
         a.Emit(Op::IAdd);
       }},
      {"passed on in order", [&](yvm::Assembler& a, const std::string& f) { computed(a); direct(a, f + "InOrder"); }},
      {"passed on swapped", [&](yvm::Assembler& a, const std::string& f) { computed(a); direct(a, f + "Swapped"); }},
      {"the first passed twice", [&](yvm::Assembler& a, const std::string& f) { computed(a); direct(a, f + "First"); }},
      {"the second passed twice", [&](yvm::Assembler& a, const std::string& f) { computed(a); direct(a, f + "Second"); }},
      {"one made from the caller's own", [&](yvm::Assembler& a, const std::string& f) { computed(a); direct(a, f + "Sums"); }},
      {"a jump past the prologue",
       [&](yvm::Assembler& a, const std::string& f) { computed(a); direct(a, f == "guarded" ? "jumpIn" : f); }},
      {"a computed jump past the prologue",
       [&](yvm::Assembler& a, const std::string& f) { computed(a); direct(a, f == "guarded" ? "jumpInAt" : f); }},
      {"a counter a loop keeps",
       [&](yvm::Assembler& a, const std::string& f) {
         // the first argument is the loop's counter, the second a1; the results are summed
         a.Local(0).Lit(0).Emit(Op::Write32).Lit(0).Emit(Op::Argument, 8);
         a.Label("top").Emit(Op::FrameAddr, 8).Emit(Op::Read32).Lit(4).Emit(Op::IfGeS, "done");
         a.Arg(1).Emit(Op::Argument, 12);
         direct(a, f);
         a.Local(0).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Argument, 8 + 16);  // (the sum, Local(0))
         a.Emit(Op::FrameAddr, 8).Emit(Op::FrameAddr, 8).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
         a.LitAddr("top").Emit(Op::Goto);
         a.Label("done").Local(0).Emit(Op::Read32);
       }},
  };
  // (each procedure's opening away from the depth checks every VM_CHECK_INTERVAL instructions)
  auto proc = [](yvm::Assembler& a, const std::string& name, int outargs) -> yvm::Assembler& {
    while (a.InstructionCount() % VM_CHECK_INTERVAL != 1) a.Emit(Op::Nop);
    return a.Proc(name, 0, outargs);
  };
  for (const Case& c : cases) {
    for (const std::string callee : {"pair", "guarded"}) {
      yvm::Assembler a;
      a.Stack(65536);
      a.Proc("vmMain", 16, 16);
      c.call(a, callee);
      a.RetValue();
      // (the frame of `guarded`, whose body reads this procedure's arguments; a jump forward)
      proc(a, "jumpIn", 0).LitAddr("guardedBody").Emit(Op::Goto);
      proc(a, "jumpInAt", 0).LitAddr("guardedBodyAt").Emit(Op::Read32).Emit(Op::Goto);
      proc(a, "pair", 0).Arg(1).Lit(1000).Emit(Op::IMul).Arg(0).Emit(Op::ISub).RetValue();
      proc(a, "guarded", 0).Emit(Op::FrameAddr, 0).Lit(4096).Emit(Op::IfGeU, "guardedBody");
      a.Emit(Op::Enter, 0x7FFFFFFF);
      a.Label("guardedBody").Arg(0).Lit(-1000000).Emit(Op::IfLtS, "tiny");
      a.Arg(1).Lit(1000).Emit(Op::IMul).Arg(0).Emit(Op::ISub).RetValue();
      a.Label("tiny").Lit(-1).RetValue();
      // (callers that read their own arguments first and pass them on)
      const std::pair<const char*, std::pair<int, int>> passes[] = {
          {"InOrder", {0, 1}}, {"Swapped", {1, 0}}, {"First", {0, 0}}, {"Second", {1, 1}}};
      for (const auto& [suffix, order] : passes) {
        proc(a, callee + suffix, 8).Arg(order.first).Arg(order.second).Call(callee, 2).RetValue();
      }
      // (a, then a + 1 made right before the stores)
      proc(a, callee + "Sums", 8).Arg(0).Arg(0).Lit(1).Emit(Op::IAdd).Emit(Op::Argument, 12).Emit(Op::Argument, 8);
      a.LitAddr(callee).Emit(Op::Call).RetValue();
      a.In(yvm::Section::Data).Label("zero").Word(0).Label("pairAt").WordLabel("pair");
      a.Label("guardedAt").WordLabel("guarded").Label("guardedBodyAt").WordLabel("guardedBody");
      for (int i = 0; i < 16; i++) a.Word(0);  // (so that the stack's bottom lies above the frame's size)
      for (const auto& [a1, a2] : {std::pair{2, 30}, std::pair{-40, 6}}) {
        ExpectSameInBoth(a, a1, a2, std::string(c.description) + ", " + callee + ", " + std::to_string(a1));
      }
    }
  }
}

// A loop that leaves the operand stack as it found it on every pass, inside another loop or
// alone with a bound it cannot see or a counter that shows many passes, is entered through one
// test of its head's depth against the deepest of its check points; where it passes the loop
// runs without its checks, elsewhere the ordinary code fails where the interpreter fails.
// The caller piles values under the loop's procedure so that the check point, moved to every
// instruction of the loop's body in turn, sees a depth just in range or one past it, after
// stores through a computed address and to a kept word in the same pass. The body runs straight
// on, holds a choice (an entry point the code before runs on into with the value in a register,
// and a jump from the code before there with a value),
// or (not balanced) holds one value more through every other pass, or leaves one more on every pass. The run limit stops the loops in
// the first pass of the loop, in a later one, or not at all. Both engines: result, error
// and text, image. Form: the test of the head's depth against the deepest check point, but for a
// loop alone whose counter shows few passes.
TEST_F(VmCompile, BalancedLoopsTestTheirChecksWhereTheyAreEntered) {
  enum Shape { kStraight, kChoice, kAlternating, kGrowing };
  // Where the loop lies: inside another; alone, as often as the caller says; alone, counted
  // from a literal to a literal bound.
  enum Place { kInner, kAlone, kCounted };
  constexpr int32_t kO = 16, kI = 20, kAcc = 24, kB = 28;  // work's locals (kB for a bound in a word only)
  constexpr int kPasses = 3;
  constexpr int kCountedPasses = 70;
  constexpr int kDeepest = 23;  // the body's exclusive or, four values above the head's depth
  enum BoundIn { kLiteral, kWord, kStoredWord };  // (a word set before the loop; stored inside too)
  struct Counter {  // (a counted loop's)
    int start, bound, step;
    bool argument;  // set and stepped through ARGUMENT (else through WRITE32)
    BoundIn boundIn = kLiteral;
    bool boundFirst = false;  // compared as bound > counter
  };
  constexpr Counter kCounter{0, kCountedPasses, 1, false};
  struct Built {
    yvm::Assembler a;
    int body;  // the loop's body's instructions
  };
  // (the check point on the loop's instruction `at`, counted from its head)
  auto build = [&](Shape shape, Place place, int pile, int at, const Counter& counter) {
    Built b{vmtest::EntryModule(8, 8), 0};
    yvm::Assembler& a = b.a;
    for (int k = 0; k < pile; k++) a.Lit(k);
    a.Arg(1).Call("work", 1).Emit(Op::Argument, 16);
    for (int k = 0; k < pile; k++) a.Emit(Op::Drop);
    a.Local(0).Emit(Op::Read32).RetValue();
    const bool boundWord = place == kCounted && counter.boundIn != kLiteral;
    a.Proc("work", boundWord ? 16 : 12, 8);
    a.Emit(Op::FrameAddr, kO).Lit(0).Emit(Op::Write32);
    a.Emit(Op::FrameAddr, kAcc).Lit(0).Emit(Op::Write32);
    if (place == kInner) {
      a.Label("outer").Emit(Op::FrameAddr, kI).Lit(0).Emit(Op::Write32);
    }
    const auto body = [&] {
      const int start = a.InstructionCount();
      a.Label("inner");
      if (shape == kAlternating) {  // one value more on odd passes
        a.Emit(Op::FrameAddr, kI).Emit(Op::Read32).Lit(1).Emit(Op::And).Lit(0).Emit(Op::IfEq, "even");
        a.Lit(99).Label("even");
      }
      // marks[8 o + i] = acc, through a computed address
      a.LitAddr("marks").Emit(Op::FrameAddr, kO).Emit(Op::Read32).Lit(8).Emit(Op::IMul);
      a.Emit(Op::FrameAddr, kI).Emit(Op::Read32).Emit(Op::IAdd).Lit(4).Emit(Op::IMul).Emit(Op::IAdd);
      a.Emit(Op::FrameAddr, kAcc).Emit(Op::Read32).Emit(Op::Write32);
      // acc = acc * 3 + (i + (o ^ 5)), three values deep
      a.Emit(Op::FrameAddr, kAcc).Emit(Op::Read32).Lit(3).Emit(Op::IMul);
      a.Emit(Op::FrameAddr, kI).Emit(Op::Read32).Emit(Op::FrameAddr, kO).Emit(Op::Read32).Lit(5).Emit(Op::Xor);
      a.Emit(Op::IAdd).Emit(Op::IAdd).Emit(Op::Argument, kAcc);
      if (shape == kChoice) {  // acc += o == 1 || (i & 1) == 0 ? i : 7, the first way a jump with i
        a.Emit(Op::FrameAddr, kI).Emit(Op::Read32);
        a.Emit(Op::FrameAddr, kO).Emit(Op::Read32).Lit(1).Emit(Op::IfEq, "chosen").Emit(Op::Drop);
        a.Emit(Op::FrameAddr, kI).Emit(Op::Read32);
        a.Emit(Op::FrameAddr, kI).Emit(Op::Read32).Lit(1).Emit(Op::And).Lit(0).Emit(Op::IfEq, "chosen");
        a.Emit(Op::Drop).Lit(7).Label("chosen");
        a.Emit(Op::FrameAddr, kAcc).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Argument, kAcc);
      } else if (shape == kAlternating) {  // (taken off again)
        a.Emit(Op::FrameAddr, kI).Emit(Op::Read32).Lit(1).Emit(Op::And).Lit(0).Emit(Op::IfEq, "even after");
        a.Emit(Op::Drop).Label("even after");
      } else if (shape == kGrowing) {  // one value more after each pass
        a.Lit(99);
      }
      if (place == kCounted && counter.boundIn == kStoredWord) {  // (the same value again)
        a.Emit(Op::FrameAddr, kB).Emit(Op::FrameAddr, kB).Emit(Op::Read32).Emit(Op::Write32);
      }
      const int step = place == kCounted ? counter.step : 1;
      if (place == kCounted && counter.argument) {
        a.Emit(Op::FrameAddr, kI).Emit(Op::Read32).Lit(step).Emit(Op::IAdd).Emit(Op::Argument, kI);
      } else {
        a.Emit(Op::FrameAddr, kI).Emit(Op::FrameAddr, kI).Emit(Op::Read32).Lit(step).Emit(Op::IAdd).Emit(Op::Write32);
      }
      const bool boundFirst = place == kCounted && counter.boundFirst;
      if (!boundFirst) {
        a.Emit(Op::FrameAddr, kI).Emit(Op::Read32);
      }
      if (boundWord) {
        a.Emit(Op::FrameAddr, kB).Emit(Op::Read32);
      } else if (place == kCounted) {
        a.Lit(counter.bound);
      } else {
        a.Arg(0);
      }
      if (boundFirst) {
        a.Emit(Op::FrameAddr, kI).Emit(Op::Read32).Emit(Op::IfGtS, "inner");
      } else {
        a.Emit(Op::IfLtS, "inner");
      }
      return a.InstructionCount() - start;
    };
    // (built once to learn the body's length, then again after the padding that puts the check
    // there; a loop alone has its counter set after the padding, right before it)
    const int set = place == kInner ? 0 : boundWord ? 6 : 3;
    const yvm::Assembler before = a;
    b.body = body();
    a = before;
    while ((a.InstructionCount() + set + at) % 32 != 0) a.Emit(Op::Nop);
    if (boundWord) {
      a.Emit(Op::FrameAddr, kB).Lit(counter.bound).Emit(Op::Write32);
    }
    if (place == kCounted && counter.argument) {
      a.Emit(Op::Nop).Lit(counter.start).Emit(Op::Argument, kI);
    } else if (place != kInner) {
      a.Emit(Op::FrameAddr, kI).Lit(place == kCounted ? counter.start : 0).Emit(Op::Write32);
    }
    body();
    if (place == kInner) {
      a.Emit(Op::FrameAddr, kO).Emit(Op::FrameAddr, kO).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
      a.Emit(Op::FrameAddr, kO).Emit(Op::Read32).Lit(2).Emit(Op::IfLtS, "outer");
    }
    a.Emit(Op::FrameAddr, kAcc).Emit(Op::Read32).RetValue();
    a.In(yvm::Section::Data).Label("marks");
    for (int k = 0; k < 16 + kCountedPasses; k++) a.Word(0);
    return b;
  };
  const char* const shapes[] = {"straight", "a choice", "alternating", "growing"};
  const char* const places[] = {"inside a loop", "alone", "alone, counted"};
  for (const Place place : {kInner, kAlone, kCounted}) {
    // (the counted loop's passes stopped halfway too)
    const std::vector<uint64_t> limits = place == kCounted ? std::vector<uint64_t>{1, 4, kCountedPasses / 2, 1000}
                                                           : std::vector<uint64_t>{1, 4, 1000};
    for (const Shape shape : {kStraight, kChoice, kAlternating, kGrowing}) {
      const int body = build(shape, place, 0, 0, kCounter).body;
      for (int at = 0; at < body; at++) {
        for (const int pile : {252, 253, 254, 255}) {
          const Built b = build(shape, place, pile, at, kCounter);
          for (const uint64_t limit : limits) {
            const std::string where = std::string(places[place]) + ", " + shapes[shape] + ", check at " +
                                      std::to_string(at) + ", " + std::to_string(pile) + " piled, run limit " +
                                      std::to_string(limit);
            ExpectSameInBoth(b.a, kPasses, 0, where, [&](vm_t* vm) { VM_SetRunLimit(vm, limit); });
          }
          Hunk_Clear();  // (the modules' memory)
        }
      }
    }
  }
  if (!vmtest::HaveObjdump()) {
    GTEST_SKIP() << "objdump not found";
  }
  // (a loop alone counted to too few passes to pay for a copy has none)
  const struct {
    Place place;
    Counter counter;
    bool tested;
  } forms[] = {
      {kInner, kCounter, true},
      {kAlone, kCounter, true},
      {kCounted, kCounter, true},
      {kCounted, {0, 10, 1, false}, false},
      {kCounted, {0, 10, 1, true}, false},
      {kCounted, {-60, 10, 1, false}, true},
      {kCounted, {0, 200, 4, true}, false},
      {kCounted, {0, 400, 4, true}, true},
      {kCounted, {0, 10, 1, false, kWord}, false},
      {kCounted, {0, 10, 1, true, kStoredWord}, true},
      {kCounted, {0, 100, 1, true, kWord}, true},
      {kCounted, {0, 10, 1, true, kLiteral, true}, false},
      {kCounted, {0, 10, 1, false, kWord, true}, false},
      {kCounted, {0, 100, 1, false, kLiteral, true}, true},
  };
  for (const auto& form : forms) {
    const Counter& c = form.counter;
    vm_t* vm = Load(build(kStraight, form.place, 0, kDeepest, c).a, "form", VMMODE_COMPILED);
    ASSERT_NE(vm, nullptr);
    const auto* region = static_cast<const uint8_t*>(vm->code);
    const auto lines = vmtest::Disassemble(region + vm->instrOffsets[0], static_cast<size_t>(vm->codeLength));
    bool tested = false;
    for (size_t k = 0; k + 1 < lines.size(); k++) {
      // (or the other way round, where the test of the loop's accesses' ranges follows it)
      const std::string& jump = lines[k + 1].text;
      tested |= lines[k].text.find("cmp rbx,0xfc") != std::string::npos && (jump.find("jbe") == 0 || jump.find("ja ") == 0);
    }
    const char* const bounds[] = {"", " (in a word)", " (in a word stored inside)"};
    EXPECT_EQ(tested, form.tested) << places[form.place] << ", from " << c.start << " to " << c.bound
                                   << bounds[c.boundIn] << (c.boundFirst ? " (first)" : "") << " by " << c.step
                                   << ": the test of the loop's entry depth against 252";
    VM_Free(vm);
  }
}

// An inner loop whose pass is one straight line, that reads through a kept pointer p moved by a
// literal each pass and through b = base + k * f (three fields, from b or past it; integer and
// float sums), and may store through p and b, with its counter k moved by a step (a literal or
// a local the loop does not change) and compared at the branch back with a literal or an
// unchanged local, writes its words back at its exits: where it is entered, the number of its
// passes and every access's first and last address are tested at once, and where that passes
// it runs without the accesses' tests. Pointers up and down, unaligned, still; steps that do
// not divide the counter's distance (the loop wraps and the run limit stops it), steps below 0
// held in a local, counters that run past the compare's range; one pass and two; the last
// accesses around the kept words' floor, the image's end, pointers that wrap past 2^32 and
// below 0; run limits that stop the loop in its first pass, a middle one, its last, or not at
// all. A pointer doubled each pass leaves its reads unknown there: the copy keeps the tests.
// The engines agree on the result, the error and its text, and every byte of the image.
TEST_F(VmCompile, LoopsWhoseReadsFollowFromTheirWordsTestThemWhereTheyAreEntered) {
  constexpr int32_t kFrame = 8 + 8 + 48;  // vmMain's: 48 bytes of locals, 8 of arguments out
  constexpr int32_t kSize = 8192;
  constexpr int32_t kP = 0, kK = 4, kB = 8, kS1 = 12, kS2 = 16, kS3 = 20, kO = 24, kL = 28, kD = 32;  // locals
  // (b = b + 4 through ARGUMENT, or a byte stored through p + 1)
  enum class Between { kNothing, kPointerStored, kComputedStore };
  struct Row {
    const char* name;
    int32_t step;             // k's
    int32_t bound;            // what k is compared with
    int32_t stride;           // p's
    int32_t factor;           // b = base + k * factor
    Op back = Op::IfNe;       // the branch back
    bool boundLocal = false;  // the bound held in a local the inner loop does not change
    bool stepLocal = false;   // k's step held in one
    bool pDoubles = false;    // p = p + p + stride (p's reads do not follow from the words at the head)
    int32_t first = 0;        // b's first field
    int store = 0;            // bytes stored through p + 2 and b + 4 each pass (the base p, not the argument)
    bool frameStore = false;  // k stepped through WRITE32 to its frame address
    std::optional<int32_t> localStep = std::nullopt;  // the step the local holds, where not `step` (the starts follow `step`)
    Between between = Between::kNothing;  // after b's first field read
    bool crowded = false;  // four values live at once after b's fields (the free registers taken)
    // Whether the way in may test the ranges: not where b is stored twice (the loop keeps no
    // words), nor where a store through a computed address reads a word the loop does not keep
    bool ranged = true;
  };
  const Row rows[] = {
      {.name = "up by 1 to a literal", .step = 1, .bound = 6, .stride = 4, .factor = 4},
      {.name = "down by 1 to a literal", .step = -1, .bound = 0, .stride = -4, .factor = 4},
      {.name = "up by 3 to a local", .step = 3, .bound = 20, .stride = 4, .factor = 8, .boundLocal = true},
      {.name = "down by 5 to a local", .step = -5, .bound = -7, .stride = -8, .factor = -2, .boundLocal = true},
      {.name = "p unaligned", .step = 2, .bound = 12, .stride = 3, .factor = 1},
      {.name = "p still, a step of 160", .step = 160, .bound = 6400, .stride = 0, .factor = 1},
      {.name = "a step that is a power of two", .step = 8, .bound = 64, .stride = -1, .factor = 2, .boundLocal = true},
      {.name = "a step held in a local", .step = 3, .bound = 20, .stride = 4, .factor = 8, .stepLocal = true},
      {.name = "a step below 0 held in a local", .step = -3, .bound = 2, .stride = 4, .factor = 8, .stepLocal = true},
      {.name = "p doubled", .step = 1, .bound = 6, .stride = 0, .factor = 4, .pDoubles = true},
      {.name = "b's fields from 4 on, b going up", .step = -1, .bound = 0, .stride = 4, .factor = -4, .first = 4},
      {.name = "signed, below a literal", .step = 3, .bound = 19, .stride = 4, .factor = 4, .back = Op::IfLtS},
      {.name = "signed, up to a local", .step = 2, .bound = -3, .stride = -4, .factor = 4, .back = Op::IfLeS,
       .boundLocal = true},
      {.name = "unsigned, below a literal", .step = 3, .bound = 5, .stride = 4, .factor = 8, .back = Op::IfLtU},
      {.name = "unsigned, up to a literal, a step in a local", .step = 2, .bound = 11, .stride = 1, .factor = 4,
       .back = Op::IfLeU, .stepLocal = true},
      {.name = "signed, up to the largest (wraps)", .step = 4, .bound = INT32_MAX, .stride = 4, .factor = 0,
       .back = Op::IfLeS},
      {.name = "unsigned, below the largest, past it", .step = 5, .bound = -1, .stride = 4, .factor = 0,
       .back = Op::IfLtU},
      {.name = "bytes stored", .step = 1, .bound = 6, .stride = 4, .factor = 4, .store = 1},
      {.name = "words stored, k through its frame address", .step = 2, .bound = 16, .stride = -4, .factor = 8,
       .store = 4, .frameStore = true},
      {.name = "unsigned, a step below 0 in a local", .step = 3, .bound = 20, .stride = 4, .factor = 4,
       .back = Op::IfLtU, .stepLocal = true, .localStep = -3},
      {.name = "a step of 0 in a local", .step = 1, .bound = 6, .stride = 4, .factor = 4, .stepLocal = true, .localStep = 0},
      {.name = "signed, a step of 0 in a local", .step = 1, .bound = 6, .stride = 4, .factor = 4, .back = Op::IfLeS,
       .stepLocal = true, .localStep = 0},
      {.name = "halves stored, unsigned", .step = 3, .bound = 40, .stride = 2, .factor = 2, .back = Op::IfLtU,
       .store = 2},
      {.name = "b stored between its fields' reads", .step = 1, .bound = 6, .stride = 4, .factor = 4,
       .between = Between::kPointerStored, .ranged = false},
      {.name = "b stored between its fields' reads, b going down", .step = 2, .bound = 12, .stride = -4,
       .factor = -8, .back = Op::IfLtS, .between = Between::kPointerStored, .ranged = false},
      {.name = "a byte stored through p between b's fields' reads", .step = 1, .bound = 6, .stride = 4, .factor = 4,
       .between = Between::kComputedStore, .ranged = false},
      {.name = "registers crowded after b's fields", .step = 1, .bound = 6, .stride = 4, .factor = 4, .crowded = true},
      {.name = "registers crowded after b's fields, words stored", .step = -1, .bound = 0, .stride = -4,
       .factor = 12, .store = 4, .crowded = true, .ranged = false},
  };
  auto build = [&](const Row& row) {
    yvm::Assembler a = vmtest::EntryModule(48, 8);
    for (const int32_t k : {kS1, kS2, kS3, kO}) a.Local(k).Lit(0).Emit(Op::Write32);
    a.Local(kL).Lit(row.bound).Emit(Op::Write32);
    a.Local(kD).Lit(row.localStep.value_or(row.step)).Emit(Op::Write32);
    a.Label("outer");
    a.Local(kP).Arg(1).Emit(Op::Write32);
    a.Local(kK).Arg(2).Emit(Op::Write32);
    a.Label("inner");
    a.Local(kS1).Emit(Op::Read32).Local(kP).Emit(Op::Read32).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Argument, 16 + kS1);
    if (row.store != 0) {
      a.Local(kP).Emit(Op::Read32);
    } else {
      a.Arg(1);
    }
    a.Local(kK).Emit(Op::Read32).Lit(row.factor).Emit(Op::IMul).Emit(Op::IAdd).Emit(Op::Argument, 16 + kB);
    for (const auto& [field, sum] : {std::pair{0, kS2}, std::pair{8, kS1}, std::pair{4, kS3}}) {
      a.Local(sum).Emit(Op::Read32).Local(kB).Emit(Op::Read32);
      if (row.first + field != 0) a.Lit(row.first + field).Emit(Op::IAdd);
      a.Emit(Op::Read32).Emit(sum == kS1 ? Op::Xor : Op::FAdd).Emit(Op::Argument, 16 + sum);
      if (field == 0 && row.between == Between::kPointerStored) {
        a.Local(kB).Emit(Op::Read32).Lit(4).Emit(Op::IAdd).Emit(Op::Argument, 16 + kB);
      } else if (field == 0 && row.between == Between::kComputedStore) {
        a.Local(kP).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Local(kK).Emit(Op::Read32).Emit(Op::Write8);
      }
    }
    if (row.crowded) {  // s1 = s1 + ((k + 1) ^ ((k + 2) ^ ((k + 3) ^ (k + 4))))
      a.Local(kS1).Emit(Op::Read32);
      for (int32_t v = 1; v <= 4; v++) a.Local(kK).Emit(Op::Read32).Lit(v).Emit(Op::IAdd);
      for (int v = 1; v < 4; v++) a.Emit(Op::Xor);
      a.Emit(Op::IAdd).Emit(Op::Argument, 16 + kS1);
    }
    if (row.store != 0) {
      const Op write = row.store == 1 ? Op::Write8 : row.store == 2 ? Op::Write16 : Op::Write32;
      a.Local(kP).Emit(Op::Read32).Lit(2).Emit(Op::IAdd).Local(kK).Emit(Op::Read32).Emit(write);
      a.Local(kB).Emit(Op::Read32).Lit(4).Emit(Op::IAdd).Local(kS1).Emit(Op::Read32).Emit(write);
    }
    a.Local(kP).Emit(Op::Read32).Lit(row.stride).Emit(Op::IAdd);
    if (row.pDoubles) a.Local(kP).Emit(Op::Read32).Emit(Op::IAdd);
    a.Emit(Op::Argument, 16 + kP);
    if (row.frameStore) a.Local(kK);
    a.Local(kK).Emit(Op::Read32);
    if (row.stepLocal) {
      a.Local(kD).Emit(Op::Read32);
    } else {
      a.Lit(row.step);
    }
    a.Emit(Op::IAdd);
    row.frameStore ? a.Emit(Op::Write32) : a.Emit(Op::Argument, 16 + kK);
    a.Local(kK).Emit(Op::Read32);
    if (row.boundLocal) {
      a.Local(kL).Emit(Op::Read32);
    } else {
      a.Lit(row.bound);
    }
    a.Emit(row.back, "inner");
    a.Local(kO).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Argument, 16 + kO);
    a.Local(kO).Emit(Op::Read32).Lit(2).Emit(Op::IfLtS, "outer");
    a.Local(kS1).Emit(Op::Read32);
    for (const int32_t k : {kS2, kS3, kP, kK, kB}) a.Local(k).Emit(Op::Read32).Emit(Op::Xor);
    a.RetValue();
    return a;
  };
  // (programStack is the image's end below the call's frame and vmMain's; the locals from 16 on)
  const int32_t words = kSize - VM_CALL_FRAME - kFrame + 16;
  const auto U = [](int32_t v) { return static_cast<uint32_t>(v); };
  for (const Row& row : rows) {
    const yvm::Assembler a = build(row);
    for (const int32_t passes : {1, 2, 6, 0}) {  // (0: a start the step does not reach the bound from)
      const int32_t k0 = static_cast<int32_t>(passes > 0 ? U(row.bound) - U(passes) * U(row.step)
                                                         : U(row.bound) - 6u * U(row.step) + 1u);
      const int32_t n = passes > 0 ? passes : 6;
      // p's and b's last accesses around the kept words and the image's end, and pointers that wrap
      std::vector<uint32_t> starts = {0, 4, 8, 12, 64, kSize - 64, kSize - 4, 0x7FFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFFCu};
      for (const int32_t end : {words, kSize}) {
        for (int32_t d = -12; d <= 6; d++) {
          const uint32_t k = U(k0) + U(n - 1) * U(row.step);
          starts.push_back(U(end + d) - U(n - 1) * U(row.stride));
          starts.push_back(U(end + d - 8 - row.first) - k * U(row.factor));
        }
      }
      for (const uint32_t start : starts) {
        for (const uint64_t limit : {1u, 4u, 6u, 300u}) {
          const std::string where = std::string(row.name) + ", " + std::to_string(passes) + " passes, p from " +
                                    std::to_string(start) + ", run limit " + std::to_string(limit);
          ExpectSameInBoth(a, static_cast<intptr_t>(static_cast<int32_t>(start)), k0, where, [&](vm_t* vm) {
            FillWithPattern(vm, kSize);
            VM_SetRunLimit(vm, limit);
          });
        }
      }
      Hunk_Clear();  // (the modules' memory)
    }
  }
  // The form: the way in compares the last address of a pointer that moves (its first plus the
  // passes times its stride) with the floor, in full width, where it counts the passes.
  if (!vmtest::HaveObjdump()) {
    GTEST_SKIP() << "objdump not found";
  }
  for (const Row& row : rows) {
    vm_t* vm = Load(build(row), "form", VMMODE_COMPILED);
    ASSERT_TRUE(vm && vm->isCompiled);
    const auto* region = static_cast<const uint8_t*>(vm->code);
    const auto lines = vmtest::Disassemble(region + vm->instrOffsets[0], static_cast<size_t>(vm->codeLength));
    std::ostringstream floor;
    floor << "cmp rdx,QWORD PTR [r13+0x" << std::hex << offsetof(compiledrun_t, keptFloor) << "]";
    int tests = 0;
    std::string listing;
    for (size_t l = 0; l < lines.size(); l++) {
      tests += l > 0 && lines[l - 1].text == "add rdx,rcx" && lines[l].text == floor.str();
      listing += lines[l].text + "\n";
    }
    const bool counted = row.ranged && !row.pDoubles && (row.stride != 0 || row.factor != 0);
    EXPECT_EQ(tests > 0, counted) << row.name << ": the reads' ranges where the inner loop is entered\n" << listing;
    VM_Free(vm);
  }
}
