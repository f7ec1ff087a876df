// The module manager: slots and creation with fallbacks, the system-call convention,
// address translation, nesting, restarting, errors unwinding out of system calls, symbols and
// the "vminfo" and "vmprofile" commands.
#include <algorithm>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/vm/vm.h"
#include "common/vm/vm_fixture.h"
#include "common/vm/vm_local.h"

using yvm::Op;

namespace {

// Command 0: system call `number` with argument 1 of the call; command 1: argument 1 + 1.
yvm::Assembler SyscallModule(int number) {
  yvm::Assembler a = vmtest::EntryModule();
  a.Arg(0).Lit(1).Emit(Op::IfEq, "one");
  a.Arg(1).Syscall(number, 1).RetValue();
  a.Label("one").Arg(1).Lit(1).Emit(Op::IAdd).RetValue();
  return a;
}

// Counts its calls in a global and returns the count plus `bias`.
yvm::Assembler CounterModule(int bias) {
  yvm::Assembler a = vmtest::EntryModule();
  a.LitAddr("count").LitAddr("count").Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
  a.LitAddr("count").Emit(Op::Read32).Lit(bias).Emit(Op::IAdd).RetValue();
  a.In(yvm::Section::Data).Label("count").Word(0);
  return a;
}

}  // namespace

using VmManager = vmtest::VmTest;
// Tests of the call conventions and error paths, run on both engines.
using VmCalls = vmtest::EngineTest;
INSTANTIATE_ENGINES(VmCalls);

TEST_F(VmManager, CreatingTwiceReturnsTheSameModule) {
  test::PrintCapture capture;
  vm_t* first = Load(CounterModule(0), "cgame");
  EXPECT_EQ(VM_Create("CGAME", vmtest::HostTrap, VMMODE_INTERPRETED), first);
  const std::string text = capture.Text();
  EXPECT_EQ(text.find("Loading vm file"), text.rfind("Loading vm file"));
}

TEST_F(VmManager, NativeModeFallsBackToBytecode) {
  test::PrintCapture capture;
  vm_t* vm = Load(CounterModule(0), "test", VMMODE_NATIVE);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->vmMainFn, nullptr);
  const std::string text = capture.Text();
  EXPECT_NE(text.find("Loading dll file test.\n"), std::string::npos);
  EXPECT_NE(text.find("Sys_LoadDll(test) failed to load library\n"), std::string::npos);
  EXPECT_NE(text.find("Failed to load dll, looking for yvm.\n"), std::string::npos);
  EXPECT_EQ(VM_Call(vm, 0), 1);
}

TEST_P(VmCalls, SystemCallNumbersArgumentsAndResults) {
  std::vector<intptr_t> seen;
  vmtest::SetHost([&](const intptr_t* args) {
    seen.assign(args, args + 3);
    return intptr_t{0x100000002};  // the module sees the low 32 bits
  });
  yvm::Assembler a = vmtest::EntryModule();
  a.Lit(-5).Lit(0x7FFFFFFF).Emit(Op::Argument, 12).Emit(Op::Argument, 8).Lit(-1).Emit(Op::Call).RetValue();
  EXPECT_EQ(Run(a), 2);
  EXPECT_EQ(seen, (std::vector<intptr_t>{0, -5, 0x7FFFFFFF}));  // target -1 is number 0, sign-extended

  yvm::Assembler b = vmtest::EntryModule();
  b.Lit(-6).Emit(Op::Call).RetValue();
  vm_t* vm = Load(b, "six");
  VM_Call(vm, 0);
  EXPECT_EQ(seen[0], 5);

  // All 15 argument words, each widened with its own sign.
  std::vector<intptr_t> expected = {9};
  yvm::Assembler c = vmtest::EntryModule(0, 60);
  for (int i = 1; i < VM_SYSCALL_ARGS; i++) {
    const int32_t value = (i % 3 == 0 ? -1 : 1) * (i * 0x01010101);
    c.Lit(value).Emit(Op::Argument, 4 + 4 * i);
    expected.push_back(value);
  }
  c.Lit(-10).Emit(Op::Call).RetValue();
  vmtest::SetHost([&](const intptr_t* args) {
    seen.assign(args, args + VM_SYSCALL_ARGS);
    return intptr_t{0};
  });
  VM_Call(Load(c, "fifteen"), 0);
  EXPECT_EQ(seen, expected);
}

// The module's square-root call is answered by the VM, bit for bit the processor's, in every
// form of call: the host never sees it, and the frame holds what the call stores (return
// address, number) as for any system call. Without the number the host answers it.
TEST_P(VmCalls, SquareRootCallIsAnsweredByTheVm) {
  const uint32_t inputs[] = {
      0x40800000u,  // 4
      0x40000000u,  // 2: rounded
      0x3e800000u,  // 0.25
      0x00000001u,  // the least subnormal
      0x7f7fffffu,  // the greatest float
      0x00000000u, 0x80000000u,  // +0, -0
      0x7f800000u, 0xff800000u,  // +inf, -inf: the default NaN
      0xbf800000u,               // -1: the default NaN
      0x7fc12345u, 0x7f812345u,  // a quiet NaN kept, a signalling one quieted
  };
  int hostCalls = 0;
  vmtest::SetHost([&](const intptr_t* args) {
    hostCalls++;
    return args[1] + 1;
  });
  // Command 0: a literal call; command 1: a computed one; each returns the root and leaves
  // the frame words of the call in the data.
  yvm::Assembler a = vmtest::EntryModule(0, 8);
  a.Arg(0).Lit(1).Emit(Op::IfEq, "computed");
  a.Arg(1).Syscall(7, 1).LitAddr("save").Emit(Op::Goto);
  a.Label("computed").Arg(1).Emit(Op::Argument, 8).Lit(-8).Arg(2).Emit(Op::IAdd).Emit(Op::Call);
  a.Label("save").LitAddr("frame").Emit(Op::FrameAddr, 0).Emit(Op::BlockCopy, 8);
  a.RetValue();
  a.In(yvm::Section::Data).Label("frame").Word(0).Word(0);
  vm_t* vm = Load(a, "test", -1, 7);
  ASSERT_NE(vm, nullptr);
  const int32_t frameCopy = a.Build().labels.at("frame");
  for (const uint32_t input : inputs) {
    const uint32_t expected = static_cast<uint32_t>(VM_SquareRootBits(static_cast<int32_t>(input)));
    std::vector<int32_t> frames;
    for (const int form : {0, 1}) {
      SCOPED_TRACE(testing::Message() << std::hex << input << (form ? " computed" : " literal"));
      EXPECT_EQ(static_cast<uint32_t>(VM_Call(vm, form, static_cast<int32_t>(input), 0)), expected);
      frames.push_back(VM_ReadStackWord(vm, frameCopy + 4));
    }
    EXPECT_EQ(frames, (std::vector<int32_t>{7, 7}));
  }
  EXPECT_EQ(hostCalls, 0);
  EXPECT_EQ(static_cast<uint32_t>(VM_SquareRootBits(0x40800000)), 0x40000000u);
  EXPECT_EQ(static_cast<uint32_t>(VM_SquareRootBits(static_cast<int32_t>(0xbf800000u))), 0xffc00000u);
  EXPECT_EQ(static_cast<uint32_t>(VM_SquareRootBits(0x7f812345)), 0x7fc12345u);

  yvm::Assembler b = vmtest::EntryModule(0, 8);
  b.Arg(1).Syscall(7, 1).RetValue();
  EXPECT_EQ(VM_Call(Load(b, "plain"), 0, 40), 41);
  EXPECT_EQ(hostCalls, 1);
}

TEST_P(VmCalls, AddressTranslation) {
  vm_t* vm = Load(CounterModule(0));
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(VM_HostPointer(4), nullptr);  // no module is running
  EXPECT_EQ(VM_HostPointerFor(vm, 0), nullptr);
  EXPECT_EQ(VM_HostPointerFor(vm, vm->imageSize + 16), vm->dataImage + 16);
  EXPECT_EQ(VM_HostPointerFor(vm, -4), vm->dataImage + vm->imageSize - 4);
  void* during = nullptr;
  vmtest::SetHost([&](const intptr_t* args) {
    during = VM_HostPointer(args[1]);
    return intptr_t{0};
  });
  vm_t* caller = Load(SyscallModule(3), "caller");
  VM_Call(caller, 0, 20);
  EXPECT_EQ(during, caller->dataImage + 20);
}

// A system call that calls the same module again: the nested frame lies below the caller's,
// and each level gets its own result.
TEST_P(VmCalls, NestedCallsOfTheSameModule) {
  vm_t* vm = Load(SyscallModule(4));
  ASSERT_NE(vm, nullptr);
  int32_t stackDuringCall = 0;
  vmtest::SetHost([&](const intptr_t* args) {
    stackDuringCall = vm->programStack;
    EXPECT_EQ(VM_CurrentModule(), vm);
    const intptr_t inner = VM_Call(vm, 1, args[1] * 10);
    EXPECT_EQ(VM_CurrentModule(), vm);
    EXPECT_EQ(vm->programStack, stackDuringCall);
    return inner * 2;
  });
  EXPECT_EQ(VM_Call(vm, 0, 4), 82);
  EXPECT_LT(stackDuringCall, vm->imageSize - VM_CALL_FRAME);
  EXPECT_EQ(vm->programStack, vm->imageSize);
  EXPECT_EQ(vm->callDepth, 0);
  EXPECT_EQ(VM_LastModule(), vm);
}

TEST_P(VmCalls, CurrentModuleIsRestoredAcrossModules) {
  vm_t* outer = Load(SyscallModule(4), "outer");
  vm_t* inner = Load(SyscallModule(5), "inner");
  std::vector<vm_t*> currents;
  vmtest::SetHost([&](const intptr_t* args) -> intptr_t {
    currents.push_back(VM_CurrentModule());
    if (args[0] == 4) {
      const intptr_t result = VM_Call(inner, 0, args[1]);
      currents.push_back(VM_CurrentModule());
      return result;
    }
    return args[1] + 100;
  });
  EXPECT_EQ(VM_Call(outer, 0, 1), 101);
  EXPECT_EQ(currents, (std::vector<vm_t*>{outer, inner, outer}));
}

TEST_P(VmCalls, DebugLevelPrintsCalls) {
  vm_t* vm = Load(CounterModule(0));
  test::PrintCapture capture;
  VM_SetDebugLevel(1);
  VM_Call(vm, 7);
  EXPECT_NE(capture.Text().find("VM_Call( 7 )\n"), std::string::npos);
  EXPECT_EQ(VM_DebugLevel(), 0);  // every interpreted entry resets it
}

TEST_P(VmCalls, RestartRefillsTheImageInPlace) {
  vm_t* vm = Load(CounterModule(0));
  VM_Call(vm, 0);
  EXPECT_EQ(VM_Call(vm, 0), 2);
  const void* code = vm->code;
  test::PrintCapture capture;
  EXPECT_EQ(VM_Restart(vm), vm);
  EXPECT_EQ(vm->code, code);
  EXPECT_NE(capture.Text().find("VM_Restart()\n"), std::string::npos);
  EXPECT_EQ(VM_Call(vm, 0), 1);
}

// A file that changed since creation (new code or a new layout) gets a fresh module.
TEST_P(VmCalls, RestartWithAChangedFileCreatesAfresh) {
  vm_t* vm = Load(CounterModule(0));
  VM_Call(vm, 0);
  vmtest::PutFile("vm/test.yvm", CounterModule(100).Build().file);
  vm = VM_Restart(vm);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(VM_Call(vm, 0), 101);

  yvm::Assembler bigger = CounterModule(0);
  bigger.In(yvm::Section::Bss).Space(100000);
  vmtest::PutFile("vm/test.yvm", bigger.Build().file);
  vm = VM_Restart(vm);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->imageSize, 131072);
  EXPECT_EQ(VM_Call(vm, 0), 1);
}

TEST_F(VmManager, RestartWithoutTheFileIsDropError) {
  vm_t* vm = Load(CounterModule(0));
  vmtest::RemoveFile("vm/test.yvm");
  std::string message;
  EXPECT_EQ(ErrorOf([&] { VM_Restart(vm); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "VM_Restart failed.\n");
  EXPECT_EQ(vm->moduleName[0], '\0');
}

// A drop error raised inside a system call unwinds through the interpreter, also when the
// error path frees the running module on the way (as the client's memory reset does).
TEST_P(VmCalls, DropErrorFromSystemCallUnwinds) {
  vm_t* vm = Load(SyscallModule(4));
  vmtest::SetHost([&](const intptr_t* args) -> intptr_t {
    if (args[1] < 3) {
      return VM_Call(vm, 0, args[1] + 1);  // nest a few levels first
    }
    VM_BeginForcedUnload();
    VM_Free(vm);
    VM_EndForcedUnload();
    Com_RaiseError(ERRC_DROP, "trap failed");
  });
  test::PrintCapture capture;
  std::string message;
  EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 0, 0); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "trap failed");
  EXPECT_NE(capture.Text().find("forcefully unloading test vm\n"), std::string::npos);
  EXPECT_EQ(vm->moduleName[0], '\0');
  EXPECT_EQ(vm->callDepth, 0);
  EXPECT_EQ(VM_CurrentModule(), nullptr);
  // The slot is usable again.
  vmtest::SetHost(nullptr);
  vm_t* again = Load(CounterModule(0));
  EXPECT_EQ(VM_Call(again, 0), 1);
}

TEST_P(VmCalls, ErrorWithoutFreeingKeepsTheModule) {
  vm_t* vm = Load(SyscallModule(4));
  vmtest::SetHost([](const intptr_t*) -> intptr_t { Com_RaiseError(ERRC_DROP, "trap failed"); });
  EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 0, 0); }), ERRC_DROP);
  EXPECT_EQ(vm->callDepth, 0);
  EXPECT_EQ(vm->programStack, vm->imageSize);
  vmtest::SetHost([](const intptr_t* args) { return args[1]; });
  EXPECT_EQ(VM_Call(vm, 0, 5), 5);
}

TEST_P(VmCalls, ModuleFreedByItsOwnSystemCallDoesNotResume) {
  vm_t* vm = Load(SyscallModule(4));
  vmtest::SetHost([&](const intptr_t*) {
    VM_BeginForcedUnload();
    VM_Free(vm);
    VM_EndForcedUnload();
    return intptr_t{0};
  });
  std::string message;
  EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 0, 0); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "VM: a module was freed during its own system call");
}

using VmManagerDeathTest = vmtest::VmTest;

TEST_F(VmManagerDeathTest, FreeingARunningModuleIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  vm_t* vm = Load(SyscallModule(4));
  vmtest::SetHost([&](const intptr_t*) {
    VM_Free(vm);
    return intptr_t{0};
  });
  EXPECT_EXIT(VM_Call(vm, 0, 0), ::testing::ExitedWithCode(1), "VM_Free\\(test\\) on running vm");
}

TEST_F(VmManager, InfoCommand) {
  Load(CounterModule(0), "ui");
  test::PrintCapture capture;
  Cmd_ExecuteLine("vminfo");
  EXPECT_EQ(capture.Text(),
            "Registered virtual machines:\n"
            "ui : interpreted\n"
            "    code length :      40\n"
            "    table length:      48\n"
            "    data length :    8192\n");
}

TEST_F(VmManager, SymbolsAndProfile) {
  yvm::Assembler a = CounterModule(0);
  a.In(yvm::Section::Code).Proc("helper", 0, 0).Lit(0).RetValue();
  yvm::Module module = a.Build();
  vmtest::PutFile("vm/test.yvm", module.file);
  vmtest::PutFile("vm/test.map", module.map + "0 ff\n");

  // Without developer the symbol file is not read.
  vm_t* vm = VM_Create("test", vmtest::HostTrap, VMMODE_INTERPRETED);
  EXPECT_EQ(vm->symbolCount, 0);
  EXPECT_STREQ(VM_SymbolForValue(vm, 0), "NO SYMBOLS");
  VM_Free(vm);

  Cvar_SetForced("developer", "1");
  test::PrintCapture capture;
  vm = VM_Create("test", vmtest::HostTrap, VMMODE_INTERPRETED);
  const std::string text = capture.Text();
  EXPECT_NE(text.find("WARNING: incomplete line at end of file\n"), std::string::npos);
  EXPECT_NE(text.find("2 symbols parsed from vm/test.map\n"), std::string::npos) << text;
  const int32_t helper = vm->instrOffsets[module.labels["helper"]];
  EXPECT_EQ(VM_ValueForSymbol(vm, "helper"), helper);
  EXPECT_EQ(VM_ValueForSymbol(vm, "absent"), 0);
  EXPECT_STREQ(VM_SymbolForValue(vm, helper), "helper");
  EXPECT_STREQ(VM_SymbolForValue(vm, helper - 3), "vmMain+37");
  EXPECT_STREQ(VM_SymbolForValue(vm, helper + 5), "helper+5");

  VM_Call(vm, 0);
  test::PrintCapture profile;
  Cmd_ExecuteLine("vmprofile");
  EXPECT_EQ(profile.Text(), " 0%         0 vmMain\n 0%         0 helper\n            0 total\n");
}

// The stack trace follows links the module controls: garbage stays inside the image and the
// walk stops after 32 frames.
TEST_F(VmManager, StackTraceOfGarbage) {
  vm_t* vm = Load(CounterModule(0));
  memset(vm->dataImage, 0x41, static_cast<size_t>(vm->imageSize));
  test::PrintCapture capture;
  VM_PrintStackTrace(vm, 5, vm->imageSize - 3);
  const std::string text = capture.Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 32);
  EXPECT_EQ(text.substr(0, 11), "NO SYMBOLS\n");
}
