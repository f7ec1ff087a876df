// The bytecode file: header and sections are checked against the file before anything is
// allocated, preparation checks every instruction and branch, and the image is sized as a
// power of two.
#include "common/error.h"
#include "common/vm/vm.h"
#include "common/vm/vm_fixture.h"

using yvm::Field;
using yvm::Op;

namespace {

// A small valid module: 3 instructions in 15 bytes, a data word, literals, bss and a jump table.
yvm::Assembler GoodModule() {
  yvm::Assembler a;
  a.Stack(256);
  // Proc, Lit and RetValue give one instruction each, ENTER, LITERAL and LEAVE. Each is an opcode
  // byte with a 4-byte operand, so the code is 3 * 5 = 15 bytes, the length that the bad-count
  // messages below quote.
  a.Proc("vmMain", 0, 0).Lit(3).RetValue();
  // Besides storing vmMain's instruction number 0 in the data, WordLabel adds it to the file's
  // jump targets, which is why the jump table has one entry.
  a.In(yvm::Section::Data).WordLabel("vmMain");
  a.In(yvm::Section::Lit).String("abc");
  return a;
}

// One way to spoil GoodModule. breakIt works on the assembler, before Build writes the file, and
// message is the whole text of the expected error, so a case can't pass by failing some other
// check.
struct BadFile {
  const char* name;
  std::function<void(yvm::Assembler&)> breakIt;
  const char* message;
};

// Many values sit just past a limit. Code of 15 bytes can't hold 16 instructions, so that count is
// refused from the header alone; a count of 4 gets past that test and fails only when preparation
// runs out of code. Literals take 4 bytes ("abc" and its zero), so 5 is one too many. With
// instructions 0 to 2, jump target 3 is the first out of range. A version 2 header is longer than
// 33 bytes. Changing GoodModule's size means going through these numbers and messages again.
const BadFile kBadFiles[] = {
    {"bad magic", [](yvm::Assembler& a) { a.Override(Field::Magic, 0x12345678); },
     "vm/test.yvm does not have a recognisable magic number in its header"},
    {"empty file", [](yvm::Assembler& a) { a.Truncate(0); },
     "vm/test.yvm does not have a recognisable magic number in its header"},
    {"truncated header", [](yvm::Assembler& a) { a.Truncate(20); }, "vm/test.yvm has bad header"},
    {"truncated version 2 header", [](yvm::Assembler& a) { a.Truncate(33); }, "vm/test.yvm has bad header"},
    {"negative data size", [](yvm::Assembler& a) { a.Override(Field::DataSize, -4); }, "vm/test.yvm has bad header"},
    {"negative literal size", [](yvm::Assembler& a) { a.Override(Field::LitSize, -1); }, "vm/test.yvm has bad header"},
    {"negative bss size", [](yvm::Assembler& a) { a.Override(Field::BssSize, -1); }, "vm/test.yvm has bad header"},
    {"negative jump table size", [](yvm::Assembler& a) { a.Override(Field::JumpTargetSize, -4); },
     "vm/test.yvm has bad header"},
    {"code length 0", [](yvm::Assembler& a) { a.Override(Field::CodeLength, 0); }, "vm/test.yvm has bad header"},
    {"instruction count 0", [](yvm::Assembler& a) { a.Override(Field::InstrCount, 0); },
     "vm/test.yvm has a bad instruction count (0 for 15 bytes of code)"},
    {"negative instruction count", [](yvm::Assembler& a) { a.Override(Field::InstrCount, -1); },
     "vm/test.yvm has a bad instruction count (-1 for 15 bytes of code)"},
    {"more instructions than code bytes", [](yvm::Assembler& a) { a.Override(Field::InstrCount, 16); },
     "vm/test.yvm has a bad instruction count (16 for 15 bytes of code)"},
    {"more instructions than the code holds", [](yvm::Assembler& a) { a.Override(Field::InstrCount, 4); },
     "VM_PrepareInterpreter: pc > header->codeLength"},
    {"negative code start", [](yvm::Assembler& a) { a.Override(Field::CodeStart, -1); },
     "vm/test.yvm: its code lies outside the file"},
    {"code past the end", [](yvm::Assembler& a) { a.Override(Field::CodeLength, 100000); },
     "vm/test.yvm: its code lies outside the file"},
    {"code length overflowing", [](yvm::Assembler& a) { a.Override(Field::CodeStart, 0x7FFFFFF0); },
     "vm/test.yvm: its code lies outside the file"},
    {"data start past the end", [](yvm::Assembler& a) { a.Override(Field::DataStart, 1000); },
     "vm/test.yvm: its data lies outside the file"},
    {"data past the end", [](yvm::Assembler& a) { a.Override(Field::DataSize, 0x7FFFFFFF); },
     "vm/test.yvm: its data lies outside the file"},
    {"literals past the end", [](yvm::Assembler& a) { a.Override(Field::LitSize, 5); },
     "vm/test.yvm: its data lies outside the file"},
    {"jump table past the end", [](yvm::Assembler& a) { a.Override(Field::JumpTargetSize, 8); },
     "vm/test.yvm: its data lies outside the file"},
    {"truncated data", [](yvm::Assembler& a) { a.Truncate(60); }, "vm/test.yvm: its data lies outside the file"},
    {"huge bss", [](yvm::Assembler& a) { a.Override(Field::BssSize, 0x7FFFFFFF); },
     "vm/test.yvm: its data image is too large"},
    {"jump target out of range", [](yvm::Assembler& a) { a.ExtraJumpTarget(3); },
     "vm/test.yvm: jump target 3 out of range"},
    {"operand cut by the code end", [](yvm::Assembler& a) { a.In(yvm::Section::Code).Raw({8, 1, 2}); },
     "VM_PrepareInterpreter: pc > header->codeLength"},
    {"branch to a missing instruction", [](yvm::Assembler& a) { a.In(yvm::Section::Code).Emit(Op::IfEq, 7); },
     "VM_PrepareInterpreter: branch to instruction 7 out of range"},
    {"branch to a negative instruction", [](yvm::Assembler& a) { a.In(yvm::Section::Code).Emit(Op::IfLtF, -1); },
     "VM_PrepareInterpreter: branch to instruction -1 out of range"},
};

// gtest finds this by argument-dependent lookup, so it has to stay in BadFile's namespace; without
// it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const BadFile& c, std::ostream* out) { *out << c.name; }

class BadFileTest : public vmtest::VmTest, public ::testing::WithParamInterface<BadFile> {};

}  // namespace

TEST_P(BadFileTest, IsDropErrorAndLeavesTheSlotFree) {
  const BadFile& c = GetParam();
  yvm::Assembler a = GoodModule();
  c.breakIt(a);
  yvm::Module module;
  std::string error;
  // The spoiled module still has to assemble: the error under test must come from VM_Create and
  // not from the assembler.
  ASSERT_TRUE(a.Build(&module, &error)) << error;
  // VM_Create builds this path from the name "test", so the two have to agree.
  vmtest::PutFile("vm/test.yvm", module.file);
  std::string message;
  EXPECT_EQ(ErrorOf([] { VM_Create("test", vmtest::HostTrap, VMMODE_INTERPRETED); }, &message), ERRC_DROP) << c.name;
  EXPECT_EQ(message, c.message) << c.name;

  // The slot is free again: a good file under the same name loads.
  vmtest::PutFile("vm/test.yvm", GoodModule().Build().file);
  vm_t* vm = VM_Create("test", vmtest::HostTrap, VMMODE_INTERPRETED);
  ASSERT_NE(vm, nullptr);
  // 3 is the literal vmMain returns, so the reloaded module also runs.
  EXPECT_EQ(VM_Call(vm, 0), 3);
}

// Case names become part of the test names, where gtest takes no spaces and no duplicates;
// CaseName adapts the text, but a new case still needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Vm, BadFileTest, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return vmtest::CaseName(info.param.name); });

using VmFile = vmtest::VmTest;

TEST_F(VmFile, GoodModulePrintsItsLoading) {
  // Capturing has to begin before Load, since the text is printed while the file loads.
  test::PrintCapture capture;
  vm_t* vm = Load(GoodModule());
  ASSERT_NE(vm, nullptr);
  const std::string text = capture.Text();
  EXPECT_NE(text.find("Loading vm file vm/test.yvm...\n...which has vmMagic VM_MAGIC_VER2\n"
                      "Loading 1 jump table targets\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("test loaded in "), std::string::npos);
  EXPECT_EQ(vm->jumpTargetCount, 1);
  EXPECT_EQ(vm->jumpTargets[0], 0);
  EXPECT_EQ(vm->instrCount, 3);
  EXPECT_EQ(vm->tableLength, 12);
  EXPECT_EQ(vm->codeLength, 15);
  // Literals follow the data: the reserved word is at 0, vmMain's word at 4, so "abc" starts at 8.
  // Its terminating zero ends the string built here.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(vm->dataImage) + 8), "abc");
}

// The data word naming vmMain is still there, but a version 1 file carries no jump targets, so the
// count is 0 and the module runs all the same.
TEST_F(VmFile, VersionOneHasNoJumpTable) {
  yvm::Assembler a = GoodModule();
  a.Version(1);
  test::PrintCapture capture;
  vm_t* vm = Load(a);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(capture.Text().find("VM_MAGIC_VER2"), std::string::npos);
  EXPECT_EQ(vm->jumpTargetCount, 0);
  EXPECT_EQ(VM_Call(vm, 0), 3);
}

TEST_F(VmFile, ImageIsThePowerOfTwoAboveItsContents) {
  struct SizeCase {
    int bss;
    int32_t image;
  };
  // The data section's reserved word and 4 bytes of literals come on top of the bss.
  const SizeCase cases[] = {{70000 - 8, 131072}, {65536 - 8, 65536}, {65536 - 7, 131072}, {0, 8}};
  for (const SizeCase& c : cases) {
    yvm::Assembler a;
    a.Emit(Op::Enter, 8).Lit(0).Emit(Op::Leave, 8);
    a.In(yvm::Section::Lit).String("abc");
    a.In(yvm::Section::Bss).Space(c.bss);
    vm_t* vm = Load(a);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->imageSize, c.image);
    // Size less one works as a mask only because the size is a power of two: 65536 gives 0xFFFF.
    EXPECT_EQ(vm->addrMask, c.image - 1);
    // The program stack starts at the top of the image and grows down from there.
    EXPECT_EQ(vm->programStack, c.image);
    // Every pass loads under the same default name, so the module has to go before the next one.
    VM_Free(vm);
  }
}

// Unlike a bad file, which raises ERRC_DROP, a missing one is reported by a null return and a
// printed "Failed."
TEST_F(VmFile, MissingFileGivesNull) {
  test::PrintCapture capture;
  EXPECT_EQ(VM_Create("absent", vmtest::HostTrap, VMMODE_INTERPRETED), nullptr);
  EXPECT_NE(capture.Text().find("Loading vm file vm/absent.yvm...\nFailed.\n"), std::string::npos);
  // Its slot stays free.
  for (const char* name : {"a", "b", "c"}) {
    // The three modules stay loaded together, so a slot held by the failed load would leave one of
    // them without a place.
    EXPECT_NE(Load(GoodModule(), name), nullptr);
  }
}

// The text form assembles the same module as the builder.
TEST_F(VmFile, TextFormMatchesBuilder) {
  const char* text = R"(
    .bss
    .stack 256
    .code
    proc vmMain 0 0      ; the entry
      lit 3
      retv
    endp
    .data
      .word @vmMain
    .lit
      .string "abc"
  )";
  yvm::Assembler fromText;
  std::string error;
  ASSERT_TRUE(yvm::AssembleText(text, &fromText, &error)) << error;
  // Compares the whole files byte for byte, so header fields, section order and jump targets have
  // to agree as well as the code.
  EXPECT_EQ(fromText.Build().file, GoodModule().Build().file);

  yvm::Assembler broken;
  EXPECT_FALSE(yvm::AssembleText("proc f 0 0\n  IF_EQ\n", &broken, &error));
  EXPECT_EQ(error, "line 2: IF_EQ takes 1 operand(s)");
  yvm::Assembler unknown;
  // An unknown label isn't an error yet, since it could be defined further down; only Build, which
  // resolves labels, can tell that "nowhere" never was.
  ASSERT_TRUE(yvm::AssembleText("GOTO\nlit @nowhere\n", &unknown, &error));
  yvm::Module module;
  EXPECT_FALSE(unknown.Build(&module, &error));
  EXPECT_EQ(error, "unknown label: nowhere");
}
