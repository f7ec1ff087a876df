// The instruction set on both engines (interpreter and compiler): a table of small assembled
// programs with the value each leaves, then calls, jump tables, memory access, block copies
// and the calling convention.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>

#include "common/vm/vm.h"
#include "common/vm/vm_fixture.h"

using yvm::Op;

namespace {

using Body = std::function<void(yvm::Assembler&)>;

struct OpCase {
  const char* name;
  Body body;  // leaves one value on the operand stack
  uint32_t expected;
};

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// Pushes n and t and applies op: "n op t".
Body Binary(Op op, int32_t n, int32_t t) {
  return [=](yvm::Assembler& a) { a.Lit(n).Lit(t).Emit(op); };
}
Body FloatBinary(Op op, float n, float t) {
  return [=](yvm::Assembler& a) { a.LitFloat(n).LitFloat(t).Emit(op); };
}
Body Unary(Op op, int32_t t) {
  return [=](yvm::Assembler& a) { a.Lit(t).Emit(op); };
}
Body FloatUnary(Op op, float t) {
  return [=](yvm::Assembler& a) { a.LitFloat(t).Emit(op); };
}
// 1 when the branch "n relation t" is taken, else 0.
Body Branch(Op op, uint32_t n, uint32_t t) {
  return [=](yvm::Assembler& a) {
    a.Lit(static_cast<int32_t>(n)).Lit(static_cast<int32_t>(t)).Emit(op, "taken");
    a.Lit(0).RetValue();
    a.Label("taken").Lit(1);
  };
}
uint32_t F(float f) { return Bits(f); }
uint32_t I(int32_t i) { return static_cast<uint32_t>(i); }

const float kNan = std::nanf("");

const OpCase kOpCases[] = {
    {"ISUB", Binary(Op::ISub, 7, 2), 5},
    {"IADD wraps", Binary(Op::IAdd, INT_MAX, 1), I(INT_MIN)},
    {"IDIV truncates", Binary(Op::IDiv, -7, 2), I(-3)},
    {"IMOD takes the dividend's sign", Binary(Op::IMod, -7, 2), I(-1)},
    {"IDIV INT_MIN by -1", Binary(Op::IDiv, INT_MIN, -1), I(INT_MIN)},
    {"IMOD INT_MIN by -1", Binary(Op::IMod, INT_MIN, -1), 0},
    {"UDIV", Binary(Op::UDiv, -2, 2), 0x7FFFFFFF},
    {"UMOD", Binary(Op::UMod, -1, 10), 5},
    {"IMUL", Binary(Op::IMul, -3, 5), I(-15)},
    {"UMUL keeps the low bits", Binary(Op::UMul, 0x10001, 0x10000), 0x10000},
    {"INEG", Unary(Op::INeg, 5), I(-5)},
    {"INEG INT_MIN", Unary(Op::INeg, INT_MIN), I(INT_MIN)},
    {"AND", Binary(Op::And, 0x0FF0, 0x00FF), 0x00F0},
    {"OR", Binary(Op::Or, 0x0F00, 0x00F0), 0x0FF0},
    {"XOR", Binary(Op::Xor, 0x0FF0, 0x00FF), 0x0F0F},
    {"NOT", Unary(Op::Not, 0), 0xFFFFFFFF},
    {"SHL by 33 shifts by 1", Binary(Op::Shl, 1, 33), 2},
    {"SHL into the sign", Binary(Op::Shl, 1, 31), 0x80000000},
    {"SAR", Binary(Op::Sar, -8, 1), I(-4)},
    {"SAR by 33", Binary(Op::Sar, -8, 33), I(-4)},
    {"SHR", Binary(Op::Shr, -8, 28), 15},
    {"SHR by 32 shifts by 0", Binary(Op::Shr, -8, 32), I(-8)},
    {"EXTEND8", Unary(Op::Extend8, 0x1FF), I(-1)},
    {"EXTEND8 positive", Unary(Op::Extend8, 0x17F), 0x7F},
    {"EXTEND16", Unary(Op::Extend16, 0x18000), I(-32768)},
    {"FNEG", FloatUnary(Op::FNeg, 1.5f), F(-1.5f)},
    {"FADD", FloatBinary(Op::FAdd, 1.5f, 2.25f), F(3.75f)},
    {"FSUB", FloatBinary(Op::FSub, 1.5f, 2.25f), F(-0.75f)},
    {"FMUL", FloatBinary(Op::FMul, 1.5f, -2.0f), F(-3.0f)},
    {"FDIV", FloatBinary(Op::FDiv, 1.0f, 4.0f), F(0.25f)},
    {"FDIV by zero", FloatBinary(Op::FDiv, 1.0f, 0.0f), F(INFINITY)},
    {"ITOF", Unary(Op::IToF, -3), F(-3.0f)},
    {"FTOI truncates", FloatUnary(Op::FToI, -2.7f), I(-2)},
    {"FTOI of NaN", FloatUnary(Op::FToI, kNan), 0x80000000},
    {"FTOI out of range", FloatUnary(Op::FToI, 3e9f), 0x80000000},
    {"FTOI of INT_MIN", FloatUnary(Op::FToI, -2147483648.0f), 0x80000000},
    {"FTOI of the largest float below 2^31", FloatUnary(Op::FToI, 2147483520.0f), 2147483520u},
    {"IF_EQ", Branch(Op::IfEq, 3, 3), 1},
    {"IF_NE on equal", Branch(Op::IfNe, 3, 3), 0},
    {"IF_LT_S", Branch(Op::IfLtS, I(-1), 0), 1},
    {"IF_LT_U", Branch(Op::IfLtU, I(-1), 0), 0},
    {"IF_LE_S", Branch(Op::IfLeS, 2, 2), 1},
    {"IF_GT_S", Branch(Op::IfGtS, 0, I(-1)), 1},
    {"IF_GT_U", Branch(Op::IfGtU, 0, I(-1)), 0},
    {"IF_GE_S", Branch(Op::IfGeS, 1, 2), 0},
    {"IF_LE_U", Branch(Op::IfLeU, 1, I(-1)), 1},
    {"IF_GE_U", Branch(Op::IfGeU, I(-1), 1), 1},
    {"IF_EQ_F NaN", Branch(Op::IfEqF, F(kNan), F(kNan)), 0},
    {"IF_EQ_F signed zeros", Branch(Op::IfEqF, F(0.0f), F(-0.0f)), 1},
    {"IF_NE_F NaN", Branch(Op::IfNeF, F(kNan), F(1.0f)), 1},
    {"IF_LT_F", Branch(Op::IfLtF, F(-1.0f), F(1.0f)), 1},
    {"IF_LT_F NaN", Branch(Op::IfLtF, F(kNan), F(1.0f)), 0},
    {"IF_LE_F", Branch(Op::IfLeF, F(1.0f), F(1.0f)), 1},
    {"IF_GT_F", Branch(Op::IfGtF, F(2.0f), F(1.0f)), 1},
    {"IF_GT_F NaN", Branch(Op::IfGtF, F(1.0f), F(kNan)), 0},
    {"IF_GE_F NaN", Branch(Op::IfGeF, F(kNan), F(1.0f)), 0},
    {"DROP", [](yvm::Assembler& a) { a.Lit(5).Lit(6).Emit(Op::Drop); }, 5},
    {"NOP, INVALID and opcodes above 59 do nothing",
     [](yvm::Assembler& a) { a.Lit(9).Emit(Op::Nop).Raw({0}).Raw({60}).Raw({255}); }, 9},
    {"WRITE32 clears the low address bits",
     [](yvm::Assembler& a) { a.Lit(6).Lit(0x11223344).Emit(Op::Write32).Lit(4).Emit(Op::Read32); }, 0x11223344},
    {"WRITE16 clears bit 0",
     [](yvm::Assembler& a) { a.Lit(7).Lit(0x1BEEF).Emit(Op::Write16).Lit(6).Emit(Op::Read16); }, 0xBEEF},
    {"WRITE8 keeps the low byte",
     [](yvm::Assembler& a) { a.Lit(5).Lit(0x1FE).Emit(Op::Write8).Lit(5).Emit(Op::Read8); }, 0xFE},
    {"READ32 reads unaligned",
     [](yvm::Assembler& a) {
       a.Lit(4).Lit(0x44332211).Emit(Op::Write32).Lit(8).Lit(0x88776655).Emit(Op::Write32);
       a.Lit(6).Emit(Op::Read32);
     },
     0x66554433},
    {"READ16 zero-extends",
     [](yvm::Assembler& a) { a.Lit(4).Lit(-1).Emit(Op::Write32).Lit(5).Emit(Op::Read16); }, 0xFFFF},
    {"an address past the image wraps",
     [](yvm::Assembler& a) { a.Lit(4).Lit(77).Emit(Op::Write32).Lit(65536 + 4).Emit(Op::Read32); }, 77},
    {"the last byte of the image reads into the zero guard",
     [](yvm::Assembler& a) { a.Lit(65535).Lit(0xAB).Emit(Op::Write8).Lit(-1).Emit(Op::Read32); }, 0xAB},
    // Compiled code reaches these frame words unmasked, through the image's second view.
    {"a frame word past the image's end wraps to its start",
     [](yvm::Assembler& a) {
       a.Emit(Op::FrameAddr, 65536 - 16).Lit(77).Emit(Op::Write32).Emit(Op::FrameAddr, -16).Emit(Op::Read32);
     },
     77},
    {"a frame word past the image's end reads what its start holds",
     [](yvm::Assembler& a) {
       a.Emit(Op::FrameAddr, -32).Lit(55).Emit(Op::Write32).Emit(Op::FrameAddr, 65536 - 32).Emit(Op::Read32);
     },
     55},
    {"frame halves and bytes past the image's end wrap to its start",
     [](yvm::Assembler& a) {
       a.Emit(Op::FrameAddr, 65536 - 8).Lit(0x1BEEF).Emit(Op::Write16);
       a.Emit(Op::FrameAddr, 65536 - 5).Lit(0x1AB).Emit(Op::Write8);
       a.Emit(Op::FrameAddr, -8).Emit(Op::Read32);
     },
     0xAB00BEEF},
};

void PrintTo(const OpCase& c, std::ostream* out) { *out << c.name; }

// The compiler folds constants within a run of instructions; a VER1 file keeps every value on
// the operand stack between instructions, so the same cases reach the run-time templates.
enum Variant { INTERPRETED, COMPILED, COMPILED_VER1 };
const char* const kVariantNames[] = {"Interpreted", "Compiled", "CompiledVer1"};

class OpTable : public vmtest::VmTest, public ::testing::WithParamInterface<std::tuple<OpCase, int>> {};

}  // namespace

TEST_P(OpTable, LeavesExpectedValue) {
  const OpCase& c = std::get<0>(GetParam());
  const int variant = std::get<1>(GetParam());
  mode_ = variant == INTERPRETED ? VMMODE_INTERPRETED : VMMODE_COMPILED;
  yvm::Assembler a = vmtest::EntryModule();
  a.Version(variant == COMPILED_VER1 ? 1 : 2);
  c.body(a);
  a.RetValue();
  a.In(yvm::Section::Bss).Space(65536 - 4 - 4096);  // with the data word and stack: 65536 bytes
  EXPECT_EQ(static_cast<uint32_t>(Run(a)), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Vm, OpTable,
                         ::testing::Combine(::testing::ValuesIn(kOpCases),
                                            ::testing::Values(INTERPRETED, COMPILED, COMPILED_VER1)),
                         [](const auto& info) {
                           return vmtest::CaseName(std::get<0>(info.param).name) + "_" +
                                  kVariantNames[std::get<1>(info.param)];
                         });

using VmInterp = vmtest::EngineTest;
INSTANTIATE_ENGINES(VmInterp);

// The entry receives the command number as argument 0 and nine more; a tenth is not passed.
TEST_P(VmInterp, EntryArguments) {
  yvm::Assembler a = vmtest::EntryModule();
  a.Arg(0);
  for (int i = 1; i <= 9; i++) {
    a.Arg(i).Emit(Op::IAdd);
  }
  a.RetValue();
  vm_t* vm = Load(a);
  EXPECT_EQ(VM_Call(vm, 100, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1000), 145);
  EXPECT_EQ(vm->programStack, vm->imageSize);
  // Results come back sign-extended.
  EXPECT_EQ(VM_Call(vm, -200), -200);
}

TEST_P(VmInterp, RecursiveCalls) {
  yvm::Assembler a = vmtest::EntryModule(0, 4);
  a.Arg(1).Call("fib", 1).RetValue();
  a.Proc("fib", 0, 4);
  a.Arg(0).Lit(2).Emit(Op::IfGeS, "recurse");
  a.Arg(0).RetValue();
  a.Label("recurse");
  a.Arg(0).Lit(1).Emit(Op::ISub).Call("fib", 1);
  a.Arg(0).Lit(2).Emit(Op::ISub).Call("fib", 1);
  a.Emit(Op::IAdd).RetValue();
  a.In(yvm::Section::Bss).Stack(4096);
  EXPECT_EQ(Run(a, 0, 20), 6765);
}

// A switch through a table of instruction numbers, also carried as the file's jump targets.
TEST_P(VmInterp, JumpTable) {
  yvm::Assembler a = vmtest::EntryModule();
  a.LitAddr("table").Arg(1).Lit(4).Emit(Op::IMul).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::Goto);
  a.Label("case0").Lit(10).RetValue();
  a.Label("case1").Lit(11).RetValue();
  a.Label("case2").Lit(12).RetValue();
  a.In(yvm::Section::Data).Label("table").WordLabel("case0").WordLabel("case1").WordLabel("case2");
  vm_t* vm = Load(a);
  ASSERT_EQ(vm->jumpTargetCount, 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(VM_Call(vm, 0, i), 10 + i);
  }
}

TEST_P(VmInterp, BreakpointCounts) {
  yvm::Assembler a = vmtest::EntryModule();
  a.Emit(Op::Breakpoint).Emit(Op::Breakpoint).Lit(0).RetValue();
  vm_t* vm = Load(a);
  VM_Call(vm, 0);
  EXPECT_EQ(vm->breakHits, 2);
}

// Data and literals land at their labels; address 0 stays unused.
TEST_P(VmInterp, DataAndLiterals) {
  yvm::Assembler a = vmtest::EntryModule();
  a.LitAddr("second").Emit(Op::Read32).LitAddr("text").Lit(1).Emit(Op::IAdd).Emit(Op::Read8).Emit(Op::IAdd);
  a.RetValue();
  a.In(yvm::Section::Data).Label("first").Word(7).Label("second").WordFloat(1.0f);
  a.In(yvm::Section::Lit).Label("text").String("AB");
  yvm::Module module = a.Build();
  EXPECT_EQ(module.labels["first"], 4);
  EXPECT_EQ(module.labels["text"], 12);
  EXPECT_EQ(static_cast<uint32_t>(Run(a)), 0x3F800000u + 'B');
}

// Block copies: the exact byte count, overlap as memmove, nothing at or past the image end.
TEST_P(VmInterp, BlockCopy) {
  struct CopyCase {
    const char* name;
    int32_t destination, source, count;
    const char* expected;  // bytes 16..31 afterwards, from "abcdefghijklmnop"
    bool warns;
  };
  const CopyCase cases[] = {
      {"aligned", 24, 16, 4, "abcdefghabcdmnop", false},
      {"six bytes copy six", 24, 16, 6, "abcdefghabcdefop", true},
      {"overlap upward", 18, 16, 8, "ababcdefghklmnop", true},
      {"overlap downward", 16, 18, 8, "cdefghijijklmnop", true},
  };
  for (const CopyCase& c : cases) {
    yvm::Assembler a = vmtest::EntryModule();
    a.Lit(c.destination).Lit(c.source).Emit(Op::BlockCopy, c.count);
    a.Lit(0).RetValue();
    a.In(yvm::Section::Data).Word(0).Word(0).Word(0);
    a.In(yvm::Section::Lit).Bytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'});
    a.In(yvm::Section::Bss).Space(1024);
    test::PrintCapture capture;
    vm_t* vm = Load(a);
    VM_Call(vm, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(vm->dataImage) + 16, 16), c.expected) << c.name;
    EXPECT_EQ(capture.Text().find("^3Warning: OP_BLOCK_COPY not dword aligned\n") != std::string::npos, c.warns)
        << c.name;
    VM_Free(vm);
  }
}

TEST_P(VmInterp, BlockCopyAtTheImageEndCopiesNothing) {
  yvm::Assembler a;
  a.Proc("vmMain", 16, 16);
  a.Lit(4).Lit(2048 - 16).Emit(Op::BlockCopy, 16);        // source ends at the image end
  a.Lit(2048 - 16).Lit(4).Emit(Op::BlockCopy, 16);        // destination ends there
  a.Lit(2048 - 8).Lit(8).Emit(Op::BlockCopy, 0x7FFFFFFF);  // runs far past it
  a.Lit(4).Lit(8).Emit(Op::BlockCopy, -8);                // negative count
  a.Lit(0).RetValue();
  a.In(yvm::Section::Data).Word(0x01010101).Word(0x02020202);
  a.In(yvm::Section::Bss).Space(2048 - 12);
  vm_t* vm = Load(a);
  ASSERT_EQ(vm->imageSize, 2048);
  const std::vector<uint8_t> before(vm->dataImage, vm->dataImage + 2048 - VM_CALL_FRAME - 64);
  VM_Call(vm, 0);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), vm->dataImage));
}

// Arguments stored with ARGUMENT reach the callee; FRAME_ADDR addresses locals.
TEST_P(VmInterp, LocalsAndArguments) {
  yvm::Assembler a = vmtest::EntryModule(8, 8);
  a.Local(0).Lit(30).Emit(Op::Write32);
  a.Local(4).Lit(12).Emit(Op::Write32);
  a.Local(0).Emit(Op::Read32).Local(4).Emit(Op::Read32).Call("subtract", 2).RetValue();
  a.Proc("subtract", 0, 0).Arg(0).Arg(1).Emit(Op::ISub).RetValue();
  a.In(yvm::Section::Bss).Stack(1024);
  EXPECT_EQ(Run(a), 18);
}

// The steps the interpreter runs as one: a frame address compared with a literal (a
// procedure's check of its stack room), a local compared with a literal, a local counted in
// place, a field read, a local copied, at the bounds of their relations.
TEST_P(VmInterp, FusedStepsAtTheirBounds) {
  auto Run = [&](const yvm::Assembler& a, int command = 0, intptr_t a1 = 0) {
    vm_t* vm = Load(a, "fused");
    const intptr_t result = VM_Call(vm, command, a1);
    VM_Free(vm);
    return result;
  };
  for (const int32_t k : {0, 8}) {
    yvm::Assembler probe = vmtest::EntryModule();
    probe.Emit(Op::FrameAddr, k).RetValue();
    const int32_t room = static_cast<int32_t>(Run(probe));  // programStack + k in vmMain
    for (const int32_t delta : {-1, 0, 1}) {
      yvm::Assembler a = vmtest::EntryModule();
      a.Emit(Op::FrameAddr, k).Lit(room + delta).Emit(Op::IfGeU, "taken");
      a.Lit(0).RetValue();
      a.Label("taken").Lit(1).RetValue();
      EXPECT_EQ(Run(a), delta <= 0 ? 1 : 0) << "stack room at " << k << ", literal " << delta;
    }
  }
  for (const int32_t delta : {-1, 0, 1}) {
    yvm::Assembler a = vmtest::EntryModule();
    a.Local(0).Arg(1).Emit(Op::Write32);
    a.Local(0).Local(0).Emit(Op::Read32).Lit(-3).Emit(Op::ISub).Emit(Op::Write32);  // local += 3
    a.Local(4).Local(0).Emit(Op::Read32).Emit(Op::Write32);  // copied
    a.Local(4).Emit(Op::Read32).Lit(4 + delta).Emit(Op::IfLtS, "less");
    a.Lit(0).RetValue();
    a.Label("less").Local(0).Emit(Op::Read32).Lit(40).Emit(Op::IAdd).Emit(Op::Read32).RetValue();
    a.In(yvm::Section::Data);
    for (int i = 0; i < 10; i++) a.Word(0);
    a.Word(77);  // at 44, after the zero word at 0
    EXPECT_EQ(Run(a, 0, 1), delta > 0 ? 77 : 0) << "local below a literal, literal " << delta;
  }
  yvm::Assembler a = vmtest::EntryModule();
  a.Local(0).Arg(1).Emit(Op::Write32).Local(4).Lit(5).Emit(Op::Write32).Local(8).Lit(1).Emit(Op::Write32);
  a.Local(0).Local(0).Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::ISub).Emit(Op::Write32);  // 20 - 5
  a.Local(8).Local(8).Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Write32);  // 1 + 5
  a.Local(0).Emit(Op::Read32).Lit(8).Emit(Op::Shl).Local(8).Emit(Op::Read32).Emit(Op::Or).RetValue();
  EXPECT_EQ(Run(a, 0, 20), (15 << 8) | 6) << "locals added to locals in place";
  yvm::Assembler floats = vmtest::EntryModule();
  floats.Local(12).Lit(4).Emit(Op::Write32);  // the address of the data's 3 and 5
  floats.Local(0).LitFloat(0.5f).Emit(Op::Write32).Local(4).LitFloat(1.0f).Emit(Op::Write32);
  floats.LitFloat(2.0f).Local(12).Emit(Op::Read32).Lit(4).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::FMul);  // 10
  floats.Local(12).Emit(Op::Read32).Emit(Op::Read32).Emit(Op::FMul);  // 30
  floats.Local(0).Emit(Op::Read32).Emit(Op::FMul).Local(4).Emit(Op::Read32).Emit(Op::FAdd);  // 16
  floats.LitFloat(4.0f).Emit(Op::FAdd).Emit(Op::Argument, 8 + 16 + 8);  // local 8 = 20
  floats.Local(8).Emit(Op::Read32).Emit(Op::FToI).RetValue();
  floats.In(yvm::Section::Data).WordFloat(3.0f).WordFloat(5.0f);
  EXPECT_EQ(Run(floats), 20) << "float products and sums with words read through locals";
}

namespace {

// The float words at "word", "word" + 4 and + 8 as the digits of one number: 100 w0 + 10 w1 + w2.
void WordsAsDigits(yvm::Assembler& a) {
  a.LitAddr("word").Emit(Op::Read32).LitFloat(100.0f).Emit(Op::FMul);
  a.LitAddr("word").Lit(4).Emit(Op::IAdd).Emit(Op::Read32).LitFloat(10.0f).Emit(Op::FMul).Emit(Op::FAdd);
  a.LitAddr("word").Lit(8).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::FAdd);
}

}  // namespace

// Runs of two locals, of a field and a local, of a pointer followed and a literal, and of a
// local's step and a literal, each compared and branched on with every integer relation at its
// bounds; two locals' operations (in the order N, T), a product added to a sum, float products
// of two fields and of the words two locals point to, bytes stored and read at a local plus a
// literal, a local copied, two steps, values masked and negated, float sums of three (their
// operands' order shown by NaN payloads), stores through ARGUMENT and through a local, and
// ENTER with the stack-room check failing on overflow.
TEST_P(VmInterp, LongerFusedSteps) {
  const int32_t pairs[][2] = {{5, 5}, {4, 5}, {6, 5}, {-1, 1}, {1, -1}, {INT_MIN, INT_MAX}};
  auto Once = [&](const yvm::Assembler& a) {
    vm_t* vm = Load(a, "longer");
    const intptr_t result = VM_Call(vm, 0);
    VM_Free(vm);
    return static_cast<uint32_t>(result);
  };
  for (const vmtest::Relation& relation : vmtest::kIntegerRelations) {
    for (const auto& pair : pairs) {
      const uint32_t expected = relation.holds(static_cast<uint32_t>(pair[0]), static_cast<uint32_t>(pair[1])) ? 1 : 0;
      for (int form = 0; form < 4; form++) {
        yvm::Assembler a = vmtest::EntryModule(32, 16);
        a.Local(0).Lit(pair[0]).Emit(Op::Write32).Local(4).Lit(pair[1]).Emit(Op::Write32);
        a.Local(8).LitAddr("word").Lit(-4).Emit(Op::IAdd).Emit(Op::Write32);  // the field's base
        a.Local(12).LitAddr("word").Emit(Op::Write32);                        // a pointer to it
        a.LitAddr("word").Local(0).Emit(Op::Read32).Emit(Op::Write32);
        if (form == 0) {  // two locals
          a.Local(0).Emit(Op::Read32).Local(4).Emit(Op::Read32);
        } else if (form == 1) {  // the word at local 8 plus 4, and a local
          a.Local(8).Emit(Op::Read32).Lit(4).Emit(Op::IAdd).Emit(Op::Read32).Local(4).Emit(Op::Read32);
        } else if (form == 2) {  // local 16 = *local 12, then local 16 and a literal
          a.Local(12).Emit(Op::Read32).Emit(Op::Read32).Emit(Op::Argument, 8 + 16 + 16);
          a.Local(16).Emit(Op::Read32).Lit(pair[1]);
        } else {  // local 16 = local 0 + 1 - 1 (a loop's step), then local 16 and a literal
          a.Local(0).Local(0).Emit(Op::Read32).Lit(-1).Emit(Op::IAdd).Emit(Op::Write32);
          while (a.InstructionCount() < 40) a.Emit(Op::Nop);  // no check point inside the step
          a.Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Argument, 8 + 16 + 16);
          a.Local(16).Emit(Op::Read32).Lit(pair[1]);
        }
        a.Emit(relation.op, "taken").Lit(0).RetValue();
        a.Label("taken").Lit(1).RetValue();
        a.In(yvm::Section::Data).Word(0).Label("word").Word(0);
        EXPECT_EQ(Once(a), expected) << yvm::Info(relation.op).name << " " << pair[0] << ", " << pair[1] << " form "
                                     << form;
      }
    }
  }

  struct Case {
    const char* name;
    std::function<void(yvm::Assembler&)> body;  // locals 0 and 4 hold 7 and -3 (or 1.5 and 0.25)
    bool floats;
    uint32_t expected;
  };
  const Case cases[] = {
      {"IADD", [](yvm::Assembler& a) { a.Local(0).Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::IAdd); }, false, 4},
      {"ISUB", [](yvm::Assembler& a) { a.Local(0).Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::ISub); }, false, 10},
      {"IMUL", [](yvm::Assembler& a) { a.Local(0).Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::IMul); }, false,
       I(-21)},
      {"XOR", [](yvm::Assembler& a) { a.Local(0).Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::Xor); }, false,
       I(7 ^ -3)},
      {"a product added",
       [](yvm::Assembler& a) {
         a.Lit(100).Local(0).Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::IMul).Emit(Op::IAdd);
       },
       false, 79},
      {"FADD", [](yvm::Assembler& a) { a.Local(0).Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::FAdd); }, true,
       F(1.75f)},
      {"FSUB", [](yvm::Assembler& a) { a.Local(0).Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::FSub); }, true,
       F(1.25f)},
      {"FMUL", [](yvm::Assembler& a) { a.Local(0).Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::FMul); }, true,
       F(0.375f)},
      {"a float product of two fields",
       [](yvm::Assembler& a) {
         a.Local(8).LitAddr("word").Lit(-4).Emit(Op::IAdd).Emit(Op::Write32).Local(12).LitAddr("word").Emit(Op::Write32);
         a.Local(8).Emit(Op::Read32).Lit(4).Emit(Op::IAdd).Emit(Op::Read32);   // 3
         a.Local(12).Emit(Op::Read32).Lit(8).Emit(Op::IAdd).Emit(Op::Read32);  // 5
         a.Emit(Op::FMul);
       },
       true, F(15.0f)},
      {"a byte stored and read at a local plus a literal",
       [](yvm::Assembler& a) {
         a.Local(8).LitAddr("word").Emit(Op::Write32);
         a.Local(8).Emit(Op::Read32).Lit(5).Emit(Op::IAdd).Lit(0x1AB).Emit(Op::Write8);
         a.Local(8).Emit(Op::Read32).Lit(5).Emit(Op::IAdd).Emit(Op::Read8).Emit(Op::Argument, 8 + 16 + 16);
         a.Local(8).Emit(Op::Read32).Lit(7).Emit(Op::IAdd).Emit(Op::Read8).Lit(8).Emit(Op::Shl);  // 4.0's top byte
         a.Local(16).Emit(Op::Read32).Emit(Op::Or);
       },
       false, 0x40AB},
      {"a local copied",
       [](yvm::Assembler& a) {
         a.Local(20).Local(4).Emit(Op::Read32).Emit(Op::Write32).Local(20).Emit(Op::Read32);
       },
       false, I(-3)},
      {"two steps, the second from the first",
       [](yvm::Assembler& a) {
         a.Local(0).Emit(Op::Read32).Lit(5).Emit(Op::IAdd).Emit(Op::Argument, 8 + 16 + 20);     // 12
         a.Local(20).Emit(Op::Read32).Lit(100).Emit(Op::IAdd).Emit(Op::Argument, 8 + 16 + 24);  // 112
         a.Local(24).Emit(Op::Read32).Lit(8).Emit(Op::Shl).Local(20).Emit(Op::Read32).Emit(Op::Or);
       },
       false, (112u << 8) | 12u},
      {"low bits masked, negated and masked, of a local and of the value on top",
       [](yvm::Assembler& a) {
         a.Local(0).Emit(Op::Read32).Lit(3).Emit(Op::And).Emit(Op::INeg).Lit(0xF0F).Emit(Op::And);  // -3 & 0xF0F
         a.Lit(6).Lit(3).Emit(Op::And).Emit(Op::INeg).Lit(0xFF0000F).Emit(Op::And).Emit(Op::Xor);  // -2 & 0xFF0000F
       },
       false, 0xF0Du ^ 0xFF0000Eu},
      {"two locals' sum stored, a local added to the value on top and stored",
       [](yvm::Assembler& a) {
         a.Local(0).Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Argument, 8 + 16 + 20);  // 4
         a.Lit(50).Local(20).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Argument, 8 + 16 + 24);                   // 54
         a.Local(24).Emit(Op::Read32).Lit(8).Emit(Op::Shl).Local(20).Emit(Op::Read32).Emit(Op::Or);
       },
       false, (54u << 8) | 4u},
      {"a local stored where another points, and a literal after DROP",
       [](yvm::Assembler& a) {
         a.Local(8).LitAddr("word").Lit(4).Emit(Op::IAdd).Emit(Op::Write32);
         a.Local(8).Emit(Op::Read32).Local(0).Emit(Op::Read32).Emit(Op::Write32);  // 7 over 4.0
         a.Lit(1).Emit(Op::Drop).Lit(9).Emit(Op::Drop).Lit(20);
         a.LitAddr("word").Lit(4).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::IAdd);
       },
       false, 27},
      {"the float product of the words two locals point to",
       [](yvm::Assembler& a) {
         a.Local(8).LitAddr("word").Lit(4).Emit(Op::IAdd).Emit(Op::Write32).Local(12).LitAddr("word").Emit(Op::Write32);
         a.Local(8).Emit(Op::Read32).Emit(Op::Read32).Local(12).Emit(Op::Read32).Emit(Op::Read32).Emit(Op::FMul);  // 4 * 3
         a.Local(0).Emit(Op::Read32).Emit(Op::FSub);
       },
       true, F(10.5f)},
      {"a literal minus the word a local points to, which is added to a sum stored",
       [](yvm::Assembler& a) {
         a.Local(8).LitAddr("word").Lit(8).Emit(Op::IAdd).Emit(Op::Write32);
         a.LitFloat(2.0f).Local(8).Emit(Op::Read32).Emit(Op::Read32).Emit(Op::FSub);  // 2 - 5
         a.Local(8).Emit(Op::Read32).Emit(Op::Read32).Emit(Op::FAdd).Emit(Op::Argument, 8 + 16 + 20);  // -3 + 5
         a.Local(20).Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::FDiv);
       },
       true, F(8.0f)},
      {"sums of three, alone, stored, and after a local's read",
       [](yvm::Assembler& a) {
         a.LitFloat(0.5f).LitFloat(2.0f).Local(0).Emit(Op::Read32).Emit(Op::FAdd).Emit(Op::FAdd);  // 4
         a.LitFloat(8.0f).LitFloat(16.0f).Emit(Op::FAdd).Emit(Op::FAdd).Emit(Op::Argument, 8 + 16 + 20);  // 28
         a.LitFloat(64.0f).LitFloat(32.0f).Local(20).Emit(Op::Read32).Emit(Op::FAdd).Emit(Op::FAdd);  // 124
         a.Local(4).Emit(Op::Read32).Emit(Op::FSub);
       },
       true, F(123.75f)},
      {"float differences and sums of two fields",
       [](yvm::Assembler& a) {
         a.Local(8).LitAddr("word").Emit(Op::Write32);
         a.Local(8).Emit(Op::Read32).Lit(4).Emit(Op::IAdd).Emit(Op::Read32);
         a.Local(8).Emit(Op::Read32).Lit(8).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::FSub);  // 4 - 5
         a.Local(8).Emit(Op::Read32).Lit(8).Emit(Op::IAdd).Emit(Op::Read32);
         a.Local(8).Emit(Op::Read32).Lit(0).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::FAdd);  // 5 + 3
         a.Emit(Op::FMul);
       },
       true, F(-8.0f)},
      {"float differences and sums of the words two locals point to",
       [](yvm::Assembler& a) {
         a.Local(8).LitAddr("word").Lit(4).Emit(Op::IAdd).Emit(Op::Write32);
         a.Local(12).LitAddr("word").Lit(8).Emit(Op::IAdd).Emit(Op::Write32);
         a.Local(8).Emit(Op::Read32).Emit(Op::Read32).Local(12).Emit(Op::Read32).Emit(Op::Read32).Emit(Op::FSub);  // 4 - 5
         a.Local(12).Emit(Op::Read32).Emit(Op::Read32).Local(8).Emit(Op::Read32).Emit(Op::Read32).Emit(Op::FAdd);  // 5 + 4
         a.Emit(Op::FMul);
       },
       true, F(-9.0f)},
      {"float results stored at the address below their operands",
       [](yvm::Assembler& a) {
         a.LitAddr("word").LitFloat(2.0f).LitFloat(0.5f).Emit(Op::FSub).Emit(Op::Write32);  // 1.5
         a.LitAddr("word").Lit(4).Emit(Op::IAdd).LitFloat(2.0f).LitFloat(0.5f).Emit(Op::FMul).Emit(Op::Write32);
         a.LitAddr("word").Lit(8).Emit(Op::IAdd).LitFloat(2.0f).LitFloat(0.5f).Emit(Op::FAdd).Emit(Op::Write32);
         a.LitAddr("word").Emit(Op::Read32).LitAddr("word").Lit(4).Emit(Op::IAdd).Emit(Op::Read32);
         a.LitAddr("word").Lit(8).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::FMul).Emit(Op::FSub);  // 1.5 - 1 * 2.5
       },
       true, F(-1.0f)},
      {"a step stored with ARGUMENT at an unaligned offset, into the word below it, then tested",
       [](yvm::Assembler& a) {
         a.Local(16).Lit(0).Emit(Op::Write32).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd);
         a.Emit(Op::Argument, 8 + 16 + 17).Local(16).Emit(Op::Read32).Lit(8).Emit(Op::IfEq, "stored");
         a.Lit(0).RetValue();
         a.Label("stored").Lit(1);
       },
       false, 1},
      {"a local's bits tested",
       [](yvm::Assembler& a) {
         a.Lit(0);
         a.Local(0).Emit(Op::Read32).Lit(4).Emit(Op::And).Lit(4).Emit(Op::IfEq, "a").Lit(1).Emit(Op::Or).Label("a");
         a.Local(0).Emit(Op::Read32).Lit(8).Emit(Op::And).Lit(0).Emit(Op::IfNe, "b").Lit(2).Emit(Op::Or).Label("b");
         a.Local(0).Emit(Op::Read32).Lit(3).Emit(Op::And).Lit(3).Emit(Op::IfNe, "c").Lit(4).Emit(Op::Or).Label("c");
         a.Local(0).Emit(Op::Read32).Lit(6).Emit(Op::And).Lit(2).Emit(Op::IfEq, "d").Lit(8).Emit(Op::Or).Label("d");
       },
       false, 14},
      {"a local XORed with a literal, and a product added and stored",
       [](yvm::Assembler& a) {
         a.LitAddr("word").Local(0).Emit(Op::Read32).Lit(0x55).Emit(Op::Xor);  // 0x52
         a.Local(0).Emit(Op::Read32).Local(4).Emit(Op::Read32).Emit(Op::IMul).Emit(Op::IAdd).Emit(Op::Write32);
         a.LitAddr("word").Emit(Op::Read32);
       },
       false, 0x52 - 21},
      {"float results of two fields and of two words read through locals stored at an address",
       [](yvm::Assembler& a) {
         a.Local(8).LitAddr("word").Emit(Op::Write32).Local(12).LitAddr("word").Lit(4).Emit(Op::IAdd).Emit(Op::Write32);
         a.LitAddr("word").Local(8).Emit(Op::Read32).Lit(4).Emit(Op::IAdd).Emit(Op::Read32);
         a.Local(8).Emit(Op::Read32).Lit(8).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::FSub).Emit(Op::Write32);  // 4 - 5
         a.LitAddr("word").Lit(4).Emit(Op::IAdd).Local(8).Emit(Op::Read32).Emit(Op::Read32);
         a.Local(12).Emit(Op::Read32).Emit(Op::Read32).Emit(Op::FMul).Emit(Op::Write32);  // -1 * 4
         a.LitAddr("word").Lit(8).Emit(Op::IAdd).Local(8).Emit(Op::Read32).Lit(0).Emit(Op::IAdd).Emit(Op::Read32);
         a.Local(12).Emit(Op::Read32).Lit(0).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::FAdd).Emit(Op::Write32);  // -1 + -4
         WordsAsDigits(a);
       },
       true, F(-100.0f - 40.0f - 5.0f)},
      {"other float results of two fields and of two words read through locals stored at an address",
       [](yvm::Assembler& a) {
         a.Local(8).LitAddr("word").Emit(Op::Write32).Local(12).LitAddr("word").Lit(4).Emit(Op::IAdd).Emit(Op::Write32);
         a.LitAddr("word").Lit(8).Emit(Op::IAdd).Local(8).Emit(Op::Read32).Emit(Op::Read32);
         a.Local(12).Emit(Op::Read32).Emit(Op::Read32).Emit(Op::FSub).Emit(Op::Write32);  // 3 - 4
         a.LitAddr("word").Local(8).Emit(Op::Read32).Lit(8).Emit(Op::IAdd).Emit(Op::Read32);
         a.Local(12).Emit(Op::Read32).Lit(0).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::FMul).Emit(Op::Write32);  // -1 * 4
         a.LitAddr("word").Lit(4).Emit(Op::IAdd).Local(8).Emit(Op::Read32).Emit(Op::Read32);
         a.Local(12).Emit(Op::Read32).Emit(Op::Read32).Emit(Op::FAdd).Emit(Op::Write32);  // -4 + 4
         WordsAsDigits(a);
       },
       true, F(-400.0f + 0.0f - 1.0f)},
      // With N a number the sum is the inner sum's NaN: its N's payload; with N a NaN, N's.
      {"sums of three keep the payload of each sum's N",
       [](yvm::Assembler& a) {
         a.LitFloat(1.0f).Lit(0x7F800011).Lit(0x7F800022).Emit(Op::FAdd).Emit(Op::FAdd);  // the inner sum's
         a.Lit(0x7F800033).Lit(0x7F800011).LitFloat(1.0f).Emit(Op::FAdd).Emit(Op::FAdd);  // the outer sum's
         a.Emit(Op::Xor);
       },
       false, 0x7FC00011u ^ 0x7FC00033u},
      {"sums of three stored keep the payload of each sum's N",
       [](yvm::Assembler& a) {
         a.LitFloat(1.0f).Lit(0x7F800011).Lit(0x7F800022).Emit(Op::FAdd).Emit(Op::FAdd).Emit(Op::Argument, 8 + 16 + 20);
         a.Lit(0x7F800033).Lit(0x7F800011).LitFloat(1.0f).Emit(Op::FAdd).Emit(Op::FAdd).Emit(Op::Argument, 8 + 16 + 24);
         a.Local(20).Emit(Op::Read32).Local(24).Emit(Op::Read32).Emit(Op::Xor);
       },
       false, 0x7FC00011u ^ 0x7FC00033u},
      {"a local times the word a local points to",
       [](yvm::Assembler& a) {
         a.Local(12).LitAddr("word").Emit(Op::Write32);
         a.Local(0).Emit(Op::Read32).Local(12).Emit(Op::Read32).Emit(Op::Read32).Emit(Op::FMul);
       },
       true, F(1.5f * 3.0f)},
      {"a local times a field of a local",
       [](yvm::Assembler& a) {
         a.Local(12).LitAddr("word").Emit(Op::Write32);
         a.Local(0).Emit(Op::Read32).Local(12).Emit(Op::Read32).Lit(8).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::FMul);
       },
       true, F(1.5f * 5.0f)},
      {"a local added to the value on top and stored",
       [](yvm::Assembler& a) {
         a.LitFloat(2.0f).Local(4).Emit(Op::Read32).Emit(Op::FAdd).Emit(Op::Argument, 8 + 16 + 20);
         a.Local(20).Emit(Op::Read32);
       },
       true, F(2.25f)},
      // Of two NaNs the first (the local, the value on top) gives the payload.
      {"NaN products of a local and the words a local points to",
       [](yvm::Assembler& a) {
         a.Local(0).Lit(0x7F800011).Emit(Op::Write32).Local(12).LitAddr("word").Emit(Op::Write32);
         a.LitAddr("word").Lit(0x7F800022).Emit(Op::Write32);
         a.LitAddr("word").Lit(8).Emit(Op::IAdd).Lit(0x7F800033).Emit(Op::Write32);
         a.Local(0).Emit(Op::Read32).Local(12).Emit(Op::Read32).Emit(Op::Read32).Emit(Op::FMul);
         a.Local(4).Lit(0x7F800044).Emit(Op::Write32);
         a.Local(4).Emit(Op::Read32).Local(12).Emit(Op::Read32).Lit(8).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::FMul);
         a.Emit(Op::Xor);
       },
       false, 0x7FC00011u ^ 0x7FC00044u},
      {"a NaN sum of the value on top and a local stored",
       [](yvm::Assembler& a) {
         a.Local(0).Lit(0x7F800055).Emit(Op::Write32);
         a.Lit(0x7F800066).Local(0).Emit(Op::Read32).Emit(Op::FAdd).Emit(Op::Argument, 8 + 16 + 20);
         a.Local(20).Emit(Op::Read32);
       },
       false, 0x7FC00066u},
      {"sums of three after a local's read keep the payload of each sum's N",
       [](yvm::Assembler& a) {
         a.Local(0).Lit(0x7F800033).Emit(Op::Write32);
         a.LitFloat(1.0f).Lit(0x7F800022).Local(0).Emit(Op::Read32).Emit(Op::FAdd).Emit(Op::FAdd);  // the inner sum's
         a.Local(4).LitFloat(1.0f).Emit(Op::Write32);
         a.Lit(0x7F800044).Lit(0x7F800055).Local(4).Emit(Op::Read32).Emit(Op::FAdd).Emit(Op::FAdd);  // the outer sum's
         a.Emit(Op::Xor);
       },
       false, 0x7FC00022u ^ 0x7FC00044u},
  };
  for (const Case& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(32, 16);
    if (c.floats) {
      a.Local(0).LitFloat(1.5f).Emit(Op::Write32).Local(4).LitFloat(0.25f).Emit(Op::Write32);
    } else {
      a.Local(0).Lit(7).Emit(Op::Write32).Local(4).Lit(-3).Emit(Op::Write32);
    }
    c.body(a);
    a.RetValue();
    a.In(yvm::Section::Data).Label("word").WordFloat(3.0f).WordFloat(4.0f).WordFloat(5.0f);
    EXPECT_EQ(Once(a), c.expected) << c.name;
  }

  // A procedure's ENTER that overflows the stack, before its stack-room check.
  yvm::Assembler deep = vmtest::EntryModule();
  deep.Call("big", 0).RetValue();
  deep.Proc("big", 9000, 0).Emit(Op::FrameAddr, 0).Lit(0).Emit(Op::IfGeU, "fine").Label("fine").Lit(1).RetValue();
  vm_t* vm = Load(deep, "deep");
  std::string message;
  EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 0); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "VM: program stack overflow in deep");
  VM_Free(vm);
}

namespace {

// A sum's step: the local at frame word `v` times the word the local at `b` points to (plus
// `field`, when there is one), added to the local at `s` and stored with ARGUMENT at `stored`.
void ProductAddedToSum(yvm::Assembler& a, int32_t v, int32_t b, const int32_t* field, int32_t s, int32_t stored) {
  a.Emit(Op::FrameAddr, v).Emit(Op::Read32).Emit(Op::FrameAddr, b).Emit(Op::Read32);
  if (field) a.Lit(*field).Emit(Op::IAdd);
  a.Emit(Op::Read32).Emit(Op::FMul).Emit(Op::FrameAddr, s).Emit(Op::Read32).Emit(Op::FAdd).Emit(Op::Argument, stored);
}

}  // namespace

// A sum's step run as one, with the word read through a pointer or a field: NaN payloads show
// the operands' order (the local times the word, then the product as N plus the sum); the word
// at the image's last word, past its end and past 2^32 (wrapped to its start); the locals and
// the stored sum past the image's end (at its start); a check point inside the step that finds
// one value too many stops it before the store.
TEST_P(VmInterp, ProductsAddedToSums) {
  constexpr int32_t kImage = 65536;
  constexpr int32_t kV = 8 + 16, kSum = 8 + 16 + 4, kPointer = 8 + 16 + 12, kStored = 8 + 16 + 20;
  const int32_t eight = 8;
  auto Module = [](const std::function<void(yvm::Assembler&)>& body) {
    yvm::Assembler a = vmtest::EntryModule(32, 16);
    body(a);
    a.In(yvm::Section::Bss).Space(40000);  // a 64 KiB image
    return a;
  };
  auto Once = [&](const yvm::Assembler& a) {
    vm_t* vm = Load(a, "sums");
    EXPECT_EQ(vm->imageSize, kImage);
    std::string message;
    intptr_t result = 0;
    const int level = ErrorOf([&] { result = VM_Call(vm, 0); }, &message);
    EXPECT_EQ(level, -1) << message;
    VM_Free(vm);
    return static_cast<uint32_t>(result);
  };
  // Locals v and s, and the word at `at`, which the pointer local reaches (plus 8 for a field).
  auto Step = [&](bool field, uint32_t v, uint32_t word, uint32_t s, int32_t pointer, int32_t at) {
    return Module([&](yvm::Assembler& a) {
      a.Local(0).Lit(static_cast<int32_t>(v)).Emit(Op::Write32).Local(4).Lit(static_cast<int32_t>(s)).Emit(Op::Write32);
      a.Local(12).Lit(pointer).Emit(Op::Write32).Lit(at).Lit(static_cast<int32_t>(word)).Emit(Op::Write32);
      ProductAddedToSum(a, kV, kPointer, field ? &eight : nullptr, kSum, kStored);
      a.Local(20).Emit(Op::Read32).RetValue();
    });
  };
  struct Case {
    const char* name;
    uint32_t v, word, s, expected;
  };
  const Case values[] = {
      {"numbers", F(1.5f), F(3.0f), F(0.25f), F(4.75f)},
      {"three NaNs: the local's", 0x7F800011, 0x7F800022, 0x7F800033, 0x7FC00011},
      {"a NaN product and a NaN sum: the product's", F(INFINITY), F(0.0f), 0x7F800044, 0xFFC00000},
      {"a number and a NaN sum: the sum's", F(2.0f), F(3.0f), 0x7F800033, 0x7FC00033},
      {"the word's NaN and a number", F(2.0f), 0x7F800055, F(1.0f), 0x7FC00055},
  };
  for (const bool field : {false, true}) {
    const char* form = field ? " (a field)" : " (a pointer)";
    for (const Case& c : values) {
      EXPECT_EQ(Once(Step(field, c.v, c.word, c.s, field ? 4096 - 8 : 4096, 4096)), c.expected) << c.name << form;
    }
    // The pointer and where the word it reaches lies.
    const int32_t pointers[][2] = {{kImage - 4, kImage - 4}, {kImage, 0}, {kImage + 8, 8}, {-4, kImage - 4}};
    const int32_t fields[][2] = {{kImage - 12, kImage - 4}, {kImage - 8, 0}, {kImage, 8}, {-4, 4}};
    for (const auto& p : field ? fields : pointers) {
      EXPECT_EQ(Once(Step(field, F(2.0f), F(3.0f), F(0.5f), p[0], p[1])), F(6.5f)) << "pointer " << p[0] << form;
    }
  }

  // The locals at the image's first words, reached past its end.
  const uint32_t stack = Once(Module([](yvm::Assembler& a) { a.Emit(Op::FrameAddr, 0).RetValue(); }));
  const int32_t toEnd = static_cast<int32_t>(kImage - stack);  // the offset that wraps to 0
  for (const bool field : {false, true}) {
    const uint32_t sum = Once(Module([&](yvm::Assembler& a) {
      a.Lit(0).LitFloat(2.0f).Emit(Op::Write32).Lit(4).Lit(field ? 92 : 100).Emit(Op::Write32);
      a.Lit(8).LitFloat(0.5f).Emit(Op::Write32).Lit(100).LitFloat(3.0f).Emit(Op::Write32);
      ProductAddedToSum(a, toEnd, toEnd + 4, field ? &eight : nullptr, toEnd + 8, toEnd + 12);
      a.Lit(12).Emit(Op::Read32).RetValue();
    }));
    EXPECT_EQ(sum, F(6.5f)) << "locals past the image's end" << (field ? " (a field)" : " (a pointer)");
  }

  // The check at instruction 288 falls on the sum's FRAME_ADDR, with the product on `values`.
  for (const bool field : {false, true}) {
    for (const int values : {255, 256}) {
      yvm::Assembler a = vmtest::EntryModule(32, 16);
      a.Local(0).LitFloat(2.0f).Emit(Op::Write32).Local(12).LitAddr("word").Emit(Op::Write32);
      a.Local(4).LitFloat(0.5f).Emit(Op::Write32).Local(20).Lit(77).Emit(Op::Write32);
      for (int i = 0; i < values; i++) a.Lit(i);
      while (a.InstructionCount() < (field ? 280 : 282)) a.Emit(Op::Nop);
      ProductAddedToSum(a, kV, kPointer, field ? &eight : nullptr, kSum, kStored);
      for (int i = 1; i < values; i++) a.Emit(Op::Drop);
      a.Local(20).Emit(Op::Read32).Emit(Op::Xor).RetValue();  // with the first literal, 0
      a.In(yvm::Section::Data).Label("word").WordFloat(3.0f).Word(0).WordFloat(3.0f);
      vm_t* vm = Load(a, "sums");
      std::string message;
      intptr_t result = 0;
      const int level = ErrorOf([&] { result = VM_Call(vm, 0); }, &message);
      const char* form = field ? " (a field)" : " (a pointer)";
      if (values == 256) {
        EXPECT_EQ(message, "VM: operand stack out of range in sums") << form;
        const auto* words = reinterpret_cast<const uint32_t*>(vm->dataImage);
        EXPECT_EQ(std::find(words, words + vm->imageSize / 4, F(6.5f)), words + vm->imageSize / 4) << form;
      } else {
        EXPECT_EQ(level, -1) << message << form;
        EXPECT_EQ(static_cast<uint32_t>(result), F(6.5f)) << form;
      }
      VM_Free(vm);
    }
  }
}

// A conditional value as the translator writes it (a literal, a local compared with a literal
// and branched on past DROP and another literal, to the ARGUMENT that stores the value) with
// every integer relation at its bounds, and a field's word stored with ARGUMENT from pointers
// at and past the image's end; in an image too small for a second view, the local, the pointer
// and the stores past its end; the check where the conditional value lands, and one inside the
// field's store, finding one value too many; the run limit on a loop around a conditional value.
TEST_P(VmInterp, ConditionalValuesAndFieldsStored) {
  constexpr int32_t kStored = 8 + 16 + 20;  // local 20's frame word
  auto Once = [&](const yvm::Assembler& a, uint64_t limit = 0) {
    vm_t* vm = Load(a, "stored");
    if (limit) VM_SetRunLimit(vm, limit);
    std::string message;
    intptr_t result = 0;
    const int level = ErrorOf([&] { result = VM_Call(vm, 0); }, &message);
    VM_Free(vm);
    return level < 0 ? std::to_string(static_cast<uint32_t>(result)) : message;
  };
  auto Select = [](yvm::Assembler& a, int32_t local, int32_t literal, Op relation, int32_t stored) {
    const std::string keep = "keep" + std::to_string(a.InstructionCount());
    a.Lit(11).Emit(Op::FrameAddr, local).Emit(Op::Read32).Lit(literal).Emit(relation, keep);
    a.Emit(Op::Drop).Lit(22).Label(keep).Emit(Op::Argument, stored);
  };
  const int32_t pairs[][2] = {{5, 5}, {4, 5}, {6, 5}, {-1, 1}, {1, -1}, {INT_MIN, INT_MAX}};
  for (const vmtest::Relation& relation : vmtest::kIntegerRelations) {
    for (const auto& pair : pairs) {
      yvm::Assembler a = vmtest::EntryModule(32, 16);
      a.Local(0).Lit(pair[0]).Emit(Op::Write32);
      Select(a, 8 + 16, pair[1], relation.op, kStored);
      a.Local(20).Emit(Op::Read32).RetValue();
      const bool holds = relation.holds(static_cast<uint32_t>(pair[0]), static_cast<uint32_t>(pair[1]));
      EXPECT_EQ(Once(a), holds ? "11" : "22") << yvm::Info(relation.op).name << " " << pair[0] << ", " << pair[1];
    }
  }
  // The pointer and where the word it reaches with the field 8 lies (a 64 KiB image).
  const int32_t fields[][2] = {{65536 - 12, 65532}, {65536 - 8, 0}, {-4, 4}, {65536 - 10, 65534}};
  for (const auto& f : fields) {
    yvm::Assembler a = vmtest::EntryModule(32, 16);
    a.Lit(0).Lit(0x44332211).Emit(Op::Write32).Lit(4).Lit(0x55).Emit(Op::Write32);
    a.Lit(65532).Lit(0xAABB0066).Emit(Op::Write32).Local(12).Lit(f[0]).Emit(Op::Write32);
    a.Local(12).Emit(Op::Read32).Lit(8).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::Argument, kStored);
    a.Local(20).Emit(Op::Read32).RetValue();
    a.In(yvm::Section::Bss).Space(40000);
    // The last word, the first two (wrapped) and the last half with the zero guard after it.
    const uint32_t expected = f[1] == 0 ? 0x44332211u : f[1] == 4 ? 0x55u : f[1] == 65532 ? 0xAABB0066u : 0xAABBu;
    EXPECT_EQ(Once(a), std::to_string(expected)) << "pointer " << f[0];
  }

  // 64 bytes: vmMain's programStack is 8, so frame words 56 and 60 are the image's words 0 and 4.
  for (const int32_t n : {4, 5}) {
    yvm::Assembler small;
    small.Stack(60);
    small.Emit(Op::Enter, 8);
    small.Lit(0).Lit(n).Emit(Op::Write32);
    Select(small, 56, 5, Op::IfLtS, 60);
    small.Lit(4).Emit(Op::Read32).Emit(Op::Leave, 8);
    EXPECT_EQ(Once(small), n < 5 ? "11" : "22") << "a conditional value past the image's end, " << n;
  }
  for (const int32_t pointer : {28, 60, -8}) {  // the word at 36, at 4 (wrapped) and the pointer's own
    yvm::Assembler small;
    small.Stack(60);
    small.Emit(Op::Enter, 8);
    small.Lit(0).Lit(pointer).Emit(Op::Write32).Lit(36).Lit(0x77).Emit(Op::Write32).Lit(4).Lit(0x99).Emit(Op::Write32);
    small.Emit(Op::FrameAddr, 56).Emit(Op::Read32).Lit(8).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::Argument, 60);
    small.Lit(4).Emit(Op::Read32).Emit(Op::Leave, 8);
    EXPECT_EQ(Once(small), pointer == 28 ? "119" : pointer == 60 ? "153" : std::to_string(static_cast<uint32_t>(pointer)))
        << "a field stored past the image's end, pointer " << pointer;
  }

  // The conditional value lands on instruction 287, the field's second READ32 is 288 (a check).
  for (const bool field : {false, true}) {
    for (const int values : {255, 256}) {
      yvm::Assembler a = vmtest::EntryModule(32, 16);
      a.Local(0).Lit(4).Emit(Op::Write32).Local(12).LitAddr("word").Emit(Op::Write32);
      for (int i = 0; i < values; i++) a.Lit(i);
      while (a.InstructionCount() < (field ? 284 : 280)) a.Emit(Op::Nop);
      if (field) {
        a.Local(12).Emit(Op::Read32).Lit(4).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::Argument, kStored);
      } else {
        Select(a, 8 + 16, 5, Op::IfLtS, kStored);
      }
      for (int i = 1; i < values; i++) a.Emit(Op::Drop);
      a.Local(20).Emit(Op::Read32).Emit(Op::Xor).RetValue();  // with the first literal, 0
      a.In(yvm::Section::Data).Label("word").Word(0).Word(11);
      EXPECT_EQ(Once(a), values == 255 ? "11" : "VM: operand stack out of range in stored")
          << (field ? "a field" : "a conditional value") << " with " << values << " values";
    }
  }

  // 99 transfers back: the limit of 100 lets the loop end, 99 stops it.
  yvm::Assembler loop = vmtest::EntryModule(32, 16);
  loop.Local(0).Lit(0).Emit(Op::Write32).Local(4).Lit(0).Emit(Op::Write32);
  loop.Label("top");
  Select(loop, 8 + 16, 50, Op::IfLtS, kStored);  // 11 while the count is below 50
  loop.Local(4).Local(4).Emit(Op::Read32).Local(20).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::Write32);
  loop.Local(0).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
  loop.Local(0).Emit(Op::Read32).Lit(100).Emit(Op::IfLtS, "top");
  loop.Local(4).Emit(Op::Read32).RetValue();
  EXPECT_EQ(Once(loop, 100), std::to_string(50 * 11 + 50 * 22));
  EXPECT_EQ(Once(loop, 99), "VM: stored reached its run limit");
}

// The value on top plus the word a local points to, stored at the address below it (the sum's
// operands in order shown by NaN payloads), and the byte a local points to stored with ARGUMENT:
// pointers and addresses at the image's end, past it and unaligned; in an image too small for a
// second view, the pointer and the stored byte past its end; a check inside the sum's store
// finding one value too many stops it before the store.
TEST_P(VmInterp, SumsAndBytesStoredThroughLocals) {
  constexpr int32_t kImage = 65536, kStored = 8 + 16 + 20;  // local 20's frame word
  auto Once = [&](yvm::Assembler& a, bool bss = true) {
    if (bss) a.In(yvm::Section::Bss).Space(40000);  // a 64 KiB image
    vm_t* vm = Load(a, "through");
    std::string message;
    intptr_t result = 0;
    const int level = ErrorOf([&] { result = VM_Call(vm, 0); }, &message);
    VM_Free(vm);
    return level < 0 ? std::to_string(static_cast<uint32_t>(result)) : message;
  };
  struct Sum {
    uint32_t top, word;
    int32_t pointer, at, address, readBack;  // the word lies at `at`; the sum goes to `address`
    uint32_t expected;
  };
  const Sum sums[] = {
      {F(0.5f), F(3.0f), 4096, 4096, 4100, 4100, F(3.5f)},
      {0x7F800011, 0x7F800022, 4096, 4096, 4100, 4100, 0x7FC00011},
      {F(1.0f), 0x7F800033, 4096, 4096, 4100, 4100, 0x7FC00033},
      {F(0.5f), F(3.0f), kImage - 4, kImage - 4, kImage, 0, F(3.5f)},
      {F(0.5f), F(3.0f), -4, kImage - 4, kImage + 7, 4, F(3.5f)},
      {F(0.5f), F(3.0f), kImage + 8, 8, kImage - 1, kImage - 4, F(3.5f)},
  };
  for (const Sum& c : sums) {
    yvm::Assembler a = vmtest::EntryModule(32, 16);
    a.Lit(c.at).Lit(static_cast<int32_t>(c.word)).Emit(Op::Write32).Local(12).Lit(c.pointer).Emit(Op::Write32);
    a.Lit(c.address).Lit(static_cast<int32_t>(c.top)).Local(12).Emit(Op::Read32).Emit(Op::Read32);
    a.Emit(Op::FAdd).Emit(Op::Write32).Lit(c.readBack).Emit(Op::Read32).RetValue();
    EXPECT_EQ(Once(a), std::to_string(c.expected)) << "pointer " << c.pointer << ", address " << c.address;
  }
  const int32_t bytes[][2] = {{kImage - 1, 0xAA}, {kImage, 0x11}, {-1, 0xAA}, {kImage + 2, 0x33}};
  for (const auto& b : bytes) {
    yvm::Assembler a = vmtest::EntryModule(32, 16);
    a.Lit(0).Lit(0x44332211).Emit(Op::Write32).Lit(kImage - 4).Lit(static_cast<int32_t>(0xAA000000u)).Emit(Op::Write32);
    a.Local(12).Lit(b[0]).Emit(Op::Write32).Local(12).Emit(Op::Read32).Emit(Op::Read8).Emit(Op::Argument, kStored);
    a.Local(20).Emit(Op::Read32).RetValue();
    EXPECT_EQ(Once(a), std::to_string(b[1])) << "a byte at " << b[0];
  }
  // 64 bytes: vmMain's programStack is 8, so frame words 56 and 60 are the image's words 0 and 4.
  yvm::Assembler small;
  small.Stack(60);
  small.Emit(Op::Enter, 8);
  small.Lit(0).Lit(33).Emit(Op::Write32).Lit(32).Lit(0x1C7).Emit(Op::Write32);
  small.Emit(Op::FrameAddr, 56).Emit(Op::Read32).Emit(Op::Read8).Emit(Op::Argument, 60);  // the byte at 33
  small.Lit(4).Emit(Op::Read32).Emit(Op::Leave, 8);
  EXPECT_EQ(Once(small, false), "1") << "a byte stored past the image's end";

  // The sum's FADD is instruction 288, a check, with `values` below its address.
  for (const int values : {253, 254}) {
    yvm::Assembler a = vmtest::EntryModule(32, 16);
    a.Local(12).LitAddr("word").Emit(Op::Write32);
    for (int i = 0; i < values; i++) a.Lit(i);
    while (a.InstructionCount() < 281) a.Emit(Op::Nop);
    a.LitAddr("word").Lit(4).Emit(Op::IAdd).LitFloat(0.5f).Local(12).Emit(Op::Read32).Emit(Op::Read32);
    a.Emit(Op::FAdd).Emit(Op::Write32);
    for (int i = 1; i < values; i++) a.Emit(Op::Drop);
    a.LitAddr("word").Lit(4).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::Xor).RetValue();  // with the first literal, 0
    a.In(yvm::Section::Data).Label("word").WordFloat(3.0f).Word(7);
    EXPECT_EQ(Once(a), values == 253 ? std::to_string(F(3.5f)) : "VM: operand stack out of range in through")
        << values << " values";
  }
}

// A local compared with a float literal by IF_LT_F and IF_GT_F, run as one step: numbers at
// the literal and either side of it, zeros of both signs, infinities and NaNs (never taken); the
// local past the end of an image too small for a second view; the run limit on a loop whose test
// goes back.
TEST_P(VmInterp, LocalsComparedWithFloatLiterals) {
  auto Once = [&](const yvm::Assembler& a, uint64_t limit = 0) {
    vm_t* vm = Load(a, "floats");
    if (limit) VM_SetRunLimit(vm, limit);
    std::string message;
    intptr_t result = 0;
    const int level = ErrorOf([&] { result = VM_Call(vm, 0); }, &message);
    VM_Free(vm);
    return level < 0 ? std::to_string(result) : message;
  };
  const float pairs[][2] = {{1.0f, 1.0f}, {0.5f, 1.0f}, {2.0f, 1.0f},     {-0.0f, 0.0f},  {0.0f, -0.0f},
                            {NAN, 1.0f},  {1.0f, NAN},  {-INFINITY, -3e38f}, {INFINITY, 3e38f}, {1e-45f, 0.0f}};
  for (const Op op : {Op::IfLtF, Op::IfGtF}) {
    for (const auto& pair : pairs) {
      yvm::Assembler a = vmtest::EntryModule(32, 16);
      a.Local(0).LitFloat(pair[0]).Emit(Op::Write32);
      a.Local(0).Emit(Op::Read32).LitFloat(pair[1]).Emit(op, "taken").Lit(0).RetValue();
      a.Label("taken").Lit(1).RetValue();
      const bool taken = op == Op::IfLtF ? pair[0] < pair[1] : pair[0] > pair[1];
      EXPECT_EQ(Once(a), taken ? "1" : "0") << yvm::Info(op).name << " " << pair[0] << ", " << pair[1];
    }
  }
  // 64 bytes: vmMain's programStack is 8, so frame word 56 is the image's word 0.
  for (const float x : {0.25f, 0.75f}) {
    yvm::Assembler small;
    small.Stack(60);
    small.Emit(Op::Enter, 8);
    small.Lit(0).LitFloat(x).Emit(Op::Write32);
    small.Emit(Op::FrameAddr, 56).Emit(Op::Read32).LitFloat(0.5f).Emit(Op::IfGtF, "taken").Lit(0).Emit(Op::Leave, 8);
    small.Label("taken").Lit(1).Emit(Op::Leave, 8);
    EXPECT_EQ(Once(small), x > 0.5f ? "1" : "0") << "a local past the image's end, " << x;
  }
  // 99 transfers back: the limit of 100 lets the loop end, 99 stops it.
  yvm::Assembler loop = vmtest::EntryModule(32, 16);
  loop.Local(0).LitFloat(0.0f).Emit(Op::Write32);
  loop.Label("top").Local(0).Local(0).Emit(Op::Read32).LitFloat(1.0f).Emit(Op::FAdd).Emit(Op::Write32);
  loop.Local(0).Emit(Op::Read32).LitFloat(99.5f).Emit(Op::IfLtF, "top");
  loop.Local(0).Emit(Op::Read32).Emit(Op::FToI).RetValue();
  EXPECT_EQ(Once(loop, 100), "100");
  EXPECT_EQ(Once(loop, 99), "VM: floats reached its run limit");
}

// A literal less the word a local points to, stored with ARGUMENT: NaN payloads (the literal's
// first) and signed zeros; the word at the image's last word, past its end and straddling it; in
// an image too small for a second view, the pointer and the store past its end; the check on
// the ARGUMENT finding one value too many stops it before the store.
TEST_P(VmInterp, LiteralsLessWordsStored) {
  constexpr int32_t kImage = 65536, kStored = 8 + 16 + 20;  // local 20's frame word
  auto Once = [&](yvm::Assembler& a) {
    vm_t* vm = Load(a, "less");
    std::string message;
    intptr_t result = 0;
    const int level = ErrorOf([&] { result = VM_Call(vm, 0); }, &message);
    VM_Free(vm);
    return level < 0 ? std::to_string(static_cast<uint32_t>(result)) : message;
  };
  auto Less = [](yvm::Assembler& a, uint32_t literal, int32_t pointer, int32_t stored) {
    a.Lit(static_cast<int32_t>(literal)).Emit(Op::FrameAddr, pointer).Emit(Op::Read32).Emit(Op::Read32);
    a.Emit(Op::FSub).Emit(Op::Argument, stored);
  };
  struct Case {
    uint32_t literal, word;
    int32_t pointer, at;  // the word lies at `at`
    uint32_t expected;
  };
  const Case cases[] = {
      {F(2.0f), F(0.5f), 4096, 4096, F(1.5f)},
      {0x7F800011, 0x7F800022, 4096, 4096, 0x7FC00011},
      {F(1.0f), 0x7F800033, 4096, 4096, 0x7FC00033},
      {F(-0.0f), F(0.0f), 4096, 4096, 0x80000000},
      {F(0.0f), F(0.0f), 4096, 4096, 0},
      {F(2.0f), F(0.5f), kImage - 4, kImage - 4, F(1.5f)},
      {F(2.0f), F(0.5f), kImage, 0, F(1.5f)},
      {F(2.0f), F(0.5f), -4, kImage - 4, F(1.5f)},
      {F(0.0f), 0x3F000000, kImage - 2, kImage - 4, 0x80003F00},  // the last half and the zero guard
  };
  for (const Case& c : cases) {
    yvm::Assembler a = vmtest::EntryModule(32, 16);
    a.Lit(c.at).Lit(static_cast<int32_t>(c.word)).Emit(Op::Write32).Local(12).Lit(c.pointer).Emit(Op::Write32);
    Less(a, c.literal, 8 + 16 + 12, kStored);
    a.Local(20).Emit(Op::Read32).RetValue();
    a.In(yvm::Section::Bss).Space(40000);  // a 64 KiB image
    EXPECT_EQ(Once(a), std::to_string(c.expected)) << "pointer " << c.pointer << ", literal " << c.literal;
  }
  // 64 bytes: vmMain's programStack is 8, so frame words 56 and 60 are the image's words 0 and 4.
  yvm::Assembler small;
  small.Stack(60);
  small.Emit(Op::Enter, 8);
  small.Lit(0).Lit(36).Emit(Op::Write32).Lit(36).LitFloat(0.25f).Emit(Op::Write32);
  Less(small, F(1.0f), 56, 60);
  small.Lit(4).Emit(Op::Read32).Emit(Op::Leave, 8);
  EXPECT_EQ(Once(small), std::to_string(F(0.75f))) << "past the image's end";

  // The ARGUMENT is instruction 288, a check, with the difference on `values`.
  for (const int values : {255, 256}) {
    yvm::Assembler a = vmtest::EntryModule(32, 16);
    a.Local(12).LitAddr("word").Emit(Op::Write32);
    for (int i = 0; i < values; i++) a.Lit(i);
    while (a.InstructionCount() < 283) a.Emit(Op::Nop);
    Less(a, F(1.0f), 8 + 16 + 12, kStored);
    for (int i = 1; i < values; i++) a.Emit(Op::Drop);
    a.Local(20).Emit(Op::Read32).Emit(Op::Xor).RetValue();  // with the first literal, 0
    a.In(yvm::Section::Data).Label("word").WordFloat(0.25f);
    EXPECT_EQ(Once(a), values == 255 ? std::to_string(F(0.75f)) : "VM: operand stack out of range in less")
        << values << " values";
  }
}

// Frame words at the edges of the forms the engines reach without the address mask: offsets
// of the image's size and one word further (wrapped to offsets 0 and 4), a word read in place
// and a word counted in place past the image's end, the image's last word and the next one
// (its first), read and written, an unaligned word straddling the image's end (its upper half
// from the zero guard), and offsets past the end of an image too small for a second view.
TEST_P(VmInterp, FrameWordsAtTheEdgesOfTheUnmaskedForms) {
  constexpr int32_t kImage = 65536;
  auto RunBody = [&](const std::function<void(yvm::Assembler&)>& body) {
    yvm::Assembler a = vmtest::EntryModule();
    body(a);
    a.RetValue();
    a.In(yvm::Section::Bss).Space(kImage - 4 - 4096);  // with the data word and stack: 64 KiB
    vm_t* vm = Load(a, "edges");
    EXPECT_EQ(vm->imageSize, kImage);
    const intptr_t result = VM_Call(vm, 0);
    VM_Free(vm);
    return static_cast<uint32_t>(result);
  };
  EXPECT_EQ(RunBody([](yvm::Assembler& a) {
              a.Emit(Op::FrameAddr, 0).Lit(91).Emit(Op::Write32).Emit(Op::FrameAddr, kImage).Emit(Op::Read32);
            }),
            91u);
  EXPECT_EQ(RunBody([](yvm::Assembler& a) {
              a.Emit(Op::FrameAddr, 4).Lit(92).Emit(Op::Write32).Emit(Op::FrameAddr, kImage + 4).Emit(Op::Read32);
            }),
            92u);
  EXPECT_EQ(RunBody([](yvm::Assembler& a) {
              a.Emit(Op::FrameAddr, -16).Lit(37).Emit(Op::Write32);
              a.Emit(Op::FrameAddr, kImage - 16).Emit(Op::FrameAddr, kImage - 16).Emit(Op::Read32);
              a.Lit(5).Emit(Op::IAdd).Emit(Op::Write32);  // counted in place past the end
              a.Emit(Op::FrameAddr, kImage - 16).Emit(Op::Read32).Lit(1).Emit(Op::IAdd);
              a.Emit(Op::FrameAddr, -16).Emit(Op::Read32).Emit(Op::IAdd);
            }),
            43u + 42u);
  const uint32_t stack = RunBody([](yvm::Assembler& a) { a.Emit(Op::FrameAddr, 0); });
  const int32_t toEnd = static_cast<int32_t>(kImage - stack);  // the offset that wraps to 0
  EXPECT_EQ(RunBody([&](yvm::Assembler& a) {
              a.Lit(kImage - 4).Lit(0x5A5A).Emit(Op::Write32).Lit(0).Lit(0x6B6B).Emit(Op::Write32);
              a.Emit(Op::FrameAddr, toEnd - 4).Emit(Op::Read32).Lit(16).Emit(Op::Shl);  // the image's last word
              a.Emit(Op::FrameAddr, toEnd).Emit(Op::Read32).Emit(Op::Or);                // its first
            }),
            0x5A5A6B6Bu);
  EXPECT_EQ(RunBody([&](yvm::Assembler& a) {
              a.Emit(Op::FrameAddr, 16).Lit(0x77).Emit(Op::Write32);
              a.Emit(Op::FrameAddr, toEnd).Emit(Op::FrameAddr, 16).Emit(Op::Read32).Emit(Op::Write32);  // copied
              a.Lit(0).Emit(Op::Read32);
            }),
            0x77u);
  EXPECT_EQ(RunBody([&](yvm::Assembler& a) {
              a.Lit(0).Lit(-1).Emit(Op::Write32).Lit(kImage - 4).Lit(0x44332211).Emit(Op::Write32);
              a.Emit(Op::FrameAddr, static_cast<int32_t>(kImage - 2 - stack)).Emit(Op::Read32);
            }),
            0x4433u);

  // 64 bytes, too small for a second view: vmMain's programStack is 8, so offsets 60 and
  // 252 wrap to 4, 56 and -8 to 0, 112 and -16 to 56.
  yvm::Assembler small;
  small.Stack(60);
  small.Emit(Op::Enter, 8);
  small.Lit(77).Emit(Op::Argument, 60);
  small.Emit(Op::FrameAddr, 252).Emit(Op::Read32).Emit(Op::FrameAddr, -4).Emit(Op::Read32).Emit(Op::IAdd);
  small.Emit(Op::FrameAddr, 56).Emit(Op::FrameAddr, 56).Emit(Op::Read32).Lit(3).Emit(Op::IAdd).Emit(Op::Write32);
  small.Emit(Op::FrameAddr, 112).Emit(Op::FrameAddr, 112).Emit(Op::Read32).Lit(5).Emit(Op::IAdd).Emit(Op::Write32);
  small.Emit(Op::FrameAddr, -8).Emit(Op::Read32).Emit(Op::IAdd).Emit(Op::FrameAddr, -16).Emit(Op::Read32).Emit(Op::IAdd);
  small.Emit(Op::Leave, 8);
  vm_t* vm = Load(small, "small");
  EXPECT_EQ(vm->imageSize, 64);
  EXPECT_EQ(VM_Call(vm, 0), 77 + 77 + 3 + 5);
  VM_Free(vm);
}

namespace {

// Instructions 1 to `before` - 1 of vmMain: `values` literals, then NOPs.
void PileUpTo(yvm::Assembler& a, int values, int before) {
  for (int i = 0; i < values; i++) a.Lit(i);
  for (int i = values + 1; i < before; i++) a.Emit(Op::Nop);
}

}  // namespace

// The operand-stack depth is checked at entry points and at every 32nd instruction: more
// than 256 values, or fewer than none, is a drop error there. Between checks an excursion
// below the bottom is harmless and reads the same on both engines.
TEST_P(VmInterp, OperandStackDepthIsChecked) {
  struct Case {
    const char* name;
    std::function<void(yvm::Assembler&)> code;
    const char* error;  // null for a result
    int32_t result;
  };
  const Case cases[] = {
      {"300 values",
       [](yvm::Assembler& a) {
         for (int i = 0; i < 300; i++) a.Lit(i);
         for (int i = 0; i < 299; i++) a.Emit(Op::Drop);
         a.RetValue();
       },
       "VM: operand stack out of range in test", 0},
      {"256 values",
       [](yvm::Assembler& a) {
         for (int i = 0; i < 256; i++) a.Lit(i);
         for (int i = 0; i < 255; i++) a.Emit(Op::Drop);
         a.RetValue();
       },
       nullptr, 0},
      {"popping an empty stack before a check",
       [](yvm::Assembler& a) {
         a.Emit(Op::Drop);
         for (int i = 0; i < 40; i++) a.Emit(Op::Nop);
         a.Lit(1).RetValue();
       },
       "VM: operand stack out of range in test", 0},
      {"an excursion between checks",
       [](yvm::Assembler& a) { a.Emit(Op::Drop).Lit(3).Lit(4).Lit(5).Emit(Op::IAdd).RetValue(); },
       nullptr, 9},
      // A local's read (FRAME_ADDR at 287 or 31, READ32 at 288 or 32) across the check there.
      {"257 values at a check inside a local's read",
       [](yvm::Assembler& a) { PileUpTo(a, 256, 287); a.Emit(Op::FrameAddr, 0).Emit(Op::Read32).RetValue(); },
       "VM: operand stack out of range in test", 0},
      {"256 values at a check inside a local's read",
       [](yvm::Assembler& a) {
         PileUpTo(a, 255, 287);
         a.Emit(Op::FrameAddr, 0).Emit(Op::Read32);
         for (int i = 0; i < 255; i++) a.Emit(Op::Drop);
         a.RetValue();
       },
       nullptr, 0},
      {"below the bottom at a check inside a local's read",
       [](yvm::Assembler& a) {
         a.Emit(Op::Drop).Emit(Op::Drop);
         for (int i = 3; i < 31; i++) a.Emit(Op::Nop);
         a.Emit(Op::FrameAddr, 0).Emit(Op::Read32).Lit(1).RetValue();
       },
       "VM: operand stack out of range in test", 0},
      // A switch's jump (FRAME_ADDR at 285) and a local's bits masked and negated (at 286)
      // across the check at 288.
      {"257 values at a check inside a switch's jump",
       [](yvm::Assembler& a) {
         PileUpTo(a, 255, 285);
         a.Local(0).Emit(Op::Read32).Lit(1).Emit(Op::Shl).LitAddr("case").Emit(Op::IAdd).Emit(Op::Goto);
         a.Label("case").Lit(1).RetValue();
         a.In(yvm::Section::Data).WordLabel("case");
       },
       "VM: operand stack out of range in test", 0},
      // A switch's jump onto a table entry (an entry point, so checked), between check points.
      {"257 values at a switch's table entry",
       [](yvm::Assembler& a) {
         PileUpTo(a, 257, 258);
         a.Local(0).Emit(Op::Read32).Lit(1).Emit(Op::Shl).LitAddr("entry").Emit(Op::IAdd).Emit(Op::Goto);
         a.Label("entry").LitAddr("case").Emit(Op::Goto).Label("case").Lit(1).RetValue();
         a.In(yvm::Section::Data).WordLabel("entry");
       },
       "VM: operand stack out of range in test", 0},
      {"256 values at a switch's table entry",
       [](yvm::Assembler& a) {
         PileUpTo(a, 256, 258);
         a.Local(0).Emit(Op::Read32).Lit(1).Emit(Op::Shl).LitAddr("entry").Emit(Op::IAdd).Emit(Op::Goto);
         a.Label("entry").LitAddr("case").Emit(Op::Goto).Label("case");
         for (int i = 0; i < 255; i++) a.Emit(Op::Drop);
         a.RetValue();
         a.In(yvm::Section::Data).WordLabel("entry");
       },
       nullptr, 0},
      {"256 values at a check inside a local's bits masked and negated",
       [](yvm::Assembler& a) {
         PileUpTo(a, 255, 286);
         a.Local(0).Emit(Op::Read32).Lit(1).Emit(Op::And).Emit(Op::INeg).Lit(5).Emit(Op::And);
         for (int i = 0; i < 255; i++) a.Emit(Op::Drop);
         a.RetValue();
       },
       nullptr, 0},
      {"the bottom at a check inside a local's read",
       [](yvm::Assembler& a) {
         a.Emit(Op::Drop);
         for (int i = 2; i < 31; i++) a.Emit(Op::Nop);
         a.Emit(Op::FrameAddr, 0).Emit(Op::Read32).Lit(4).RetValue();
       },
       nullptr, 4},
  };
  // A loop of `passes` passes that pushes (or drops) values each pass and counts passes in a
  // local; checks at its start and where it ends.
  auto loop = [](yvm::Assembler& a, int before, int passes, int push, int drop) {
    for (int i = 0; i < before; i++) a.Lit(i);
    a.Local(0).Lit(0).Emit(Op::Write32);
    a.Label("top").Local(0).Emit(Op::Read32).Lit(passes).Emit(Op::IfGeS, "done");
    for (int i = 0; i < push; i++) a.Lit(i);
    for (int i = 0; i < drop; i++) a.Emit(Op::Drop);
    a.Local(0).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
    a.LitAddr("top").Emit(Op::Goto);
    a.Label("done").Local(0).Emit(Op::Read32).RetValue();
  };
  const Case loops[] = {
      {"a loop that leaves a value each pass", [&](yvm::Assembler& a) { loop(a, 0, 300, 1, 0); },
       "VM: operand stack out of range in test", 0},
      {"a loop that takes a value each pass", [&](yvm::Assembler& a) { loop(a, 3, 5, 0, 1); },
       "VM: operand stack out of range in test", 0},
      {"a loop that leaves as many as it takes", [&](yvm::Assembler& a) { loop(a, 0, 300, 2, 2); }, nullptr, 300},
      {"a loop that calls with a value more each pass",
       [](yvm::Assembler& a) {
         a.Local(0).Lit(0).Emit(Op::Write32);
         a.Label("top").Local(0).Emit(Op::Read32).Lit(300).Emit(Op::IfGeS, "done");
         a.Local(0).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
         a.Lit(5).Call("leaf", 0).Emit(Op::Drop).LitAddr("top").Emit(Op::Goto);
         a.Label("done").Local(0).Emit(Op::Read32).RetValue();
         a.Proc("leaf", 0, 0).Lit(1).RetValue();
       },
       "VM: operand stack out of range in test", 0},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(loops), std::end(loops));
  for (const Case& c : all) {
    yvm::Assembler a = vmtest::EntryModule();
    c.code(a);
    vm_t* vm = Load(a);
    ASSERT_NE(vm, nullptr) << c.name;
    std::string message;
    intptr_t result = 0;
    const int level = ErrorOf([&] { result = VM_Call(vm, 0); }, &message);
    if (c.error) {
      EXPECT_EQ(level, ERRC_DROP) << c.name;
      EXPECT_EQ(message, c.error) << c.name;
    } else {
      EXPECT_EQ(level, -1) << c.name << ": " << message;
      EXPECT_EQ(result, c.result) << c.name;
    }
    VM_Free(vm);
  }
}

// A switch as the translator writes it: the case number shifted and added to the start of a
// table of LITERAL, GOTO pairs, then GOTO. Every case, a number past the table (onto an
// instruction no jump may land on) and one past the code; with the bounds check before it,
// numbers past the table and a table entry naming an instruction past the code; then the run
// limit on a loop whose back edge is such a jump, and on a loop whose step and test run as one.
TEST_P(VmInterp, SwitchesAndLoopStepsAtTheirEdges) {
  yvm::Assembler a = vmtest::EntryModule();
  a.Local(0).Arg(1).Emit(Op::Write32);
  a.Local(0).Emit(Op::Read32).Lit(1).Emit(Op::Shl).LitAddr("t0").Emit(Op::IAdd).Emit(Op::Goto);
  a.Label("t0").LitAddr("c0").Emit(Op::Goto).Label("t1").LitAddr("c1").Emit(Op::Goto);
  a.Label("t2").LitAddr("c2").Emit(Op::Goto);
  const int32_t past = a.InstructionCount();
  a.Lit(99).RetValue();
  a.Label("c0").Lit(10).RetValue().Label("c1").Lit(11).RetValue().Label("c2").Lit(12).RetValue();
  a.In(yvm::Section::Data).WordLabel("t0").WordLabel("t1").WordLabel("t2");
  vm_t* vm = Load(a, "switch");
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(VM_Call(vm, 0, i), 10 + i);
  }
  std::string message;
  EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 0, 3); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "VM: switch jumped to instruction " + std::to_string(past) + ", which is not a jump target");
  EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 0, 1 << 20); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "VM program counter out of range in OP_GOTO");
  VM_Free(vm);

  // With its bounds check: a number past the table takes the default; a table entry may name
  // an instruction past the code.
  yvm::Assembler bounded = vmtest::EntryModule();
  bounded.Local(0).Arg(1).Emit(Op::Write32);
  bounded.Local(0).Emit(Op::Read32).Lit(4).Emit(Op::IfGeU, "default");
  bounded.Local(0).Emit(Op::Read32).Lit(1).Emit(Op::Shl).LitAddr("t0").Emit(Op::IAdd).Emit(Op::Goto);
  bounded.Label("t0").LitAddr("c0").Emit(Op::Goto).Label("t1").LitAddr("c1").Emit(Op::Goto);
  bounded.Label("t2").LitAddr("c2").Emit(Op::Goto).Label("t3").Lit(1 << 20).Emit(Op::Goto);
  bounded.Lit(98).RetValue();  // where the number of cases would jump
  bounded.Label("default").Lit(99).RetValue();
  bounded.Label("c0").Lit(10).RetValue().Label("c1").Lit(11).RetValue().Label("c2").Lit(12).RetValue();
  bounded.In(yvm::Section::Data).WordLabel("t0").WordLabel("t1").WordLabel("t2").WordLabel("t3");
  vm = Load(bounded, "switch");
  for (const int32_t i : {0, 1, 2}) {
    EXPECT_EQ(VM_Call(vm, 0, i), 10 + i);
  }
  for (const int32_t i : {4, 5, -1, INT_MIN}) {
    EXPECT_EQ(VM_Call(vm, 0, i), 99) << i;
  }
  EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 0, 3); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "VM program counter out of range in OP_GOTO");
  VM_Free(vm);

  // 99 transfers back each: the limit of 100 lets the loop end, 99 stops it.
  yvm::Assembler jumps = vmtest::EntryModule();
  jumps.Local(0).Lit(0).Emit(Op::Write32).Local(4).Lit(0).Emit(Op::Write32).LitAddr("top").Emit(Op::Goto);
  jumps.Label("t0").LitAddr("top").Emit(Op::Goto);
  jumps.Label("top").Local(0).Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
  jumps.Local(0).Emit(Op::Read32).Lit(100).Emit(Op::IfGeS, "done");
  jumps.Local(4).Emit(Op::Read32).Lit(1).Emit(Op::Shl).LitAddr("t0").Emit(Op::IAdd).Emit(Op::Goto);  // back
  jumps.Label("done").Local(0).Emit(Op::Read32).RetValue();
  jumps.In(yvm::Section::Data).WordLabel("t0");
  yvm::Assembler steps = vmtest::EntryModule();
  steps.Local(0).Lit(0).Emit(Op::Write32);
  steps.Label("top").Local(0).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Argument, 8 + 16);
  steps.Local(0).Emit(Op::Read32).Lit(100).Emit(Op::IfLtS, "top");  // back
  steps.Local(0).Emit(Op::Read32).RetValue();
  for (const yvm::Assembler* loop : {&jumps, &steps}) {
    for (const uint64_t limit : {100, 99}) {
      vm = Load(*loop, "loop");
      VM_SetRunLimit(vm, limit);
      intptr_t result = 0;
      const int level = ErrorOf([&] { result = VM_Call(vm, 0); }, &message);
      if (limit == 100) {
        EXPECT_EQ(level, -1) << message;
        EXPECT_EQ(result, 100);
      } else {
        EXPECT_EQ(message, "VM: loop reached its run limit");
      }
      VM_Free(vm);
    }
  }
}

// A call that arrives with too many values stops at the callee's entry, before the callee runs
// (the call and the callee's ENTER run as one step): the callee's store is not in the image.
TEST_P(VmInterp, CallArrivingWithTooManyValuesStopsAtTheCallee) {
  yvm::Assembler a = vmtest::EntryModule();
  PileUpTo(a, 257, 258);
  a.Call("leaf", 0).RetValue();
  a.Proc("leaf", 0, 0).LitAddr("word").Lit(0x5EED).Emit(Op::Write32).Lit(1).RetValue();
  a.In(yvm::Section::Data).Label("word").Word(0);
  vm_t* vm = Load(a, "call");
  std::string message;
  EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 0); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "VM: operand stack out of range in call");
  const auto* words = reinterpret_cast<const uint32_t*>(vm->dataImage);
  EXPECT_EQ(std::find(words, words + vm->imageSize / 4, 0x5EEDu), words + vm->imageSize / 4);
  VM_Free(vm);
}

// A store right before a check point that finds too many values happens before the error: the
// image holds it afterwards (also where the store and the read after it run as one step).
TEST_P(VmInterp, StoreBeforeAFailingCheckStays) {
  for (const bool argument : {true, false}) {
    yvm::Assembler a = vmtest::EntryModule();
    PileUpTo(a, 257, argument ? 285 : 284);
    if (argument) {
      a.Lit(0x5EED).Emit(Op::Nop).Emit(Op::Argument, 8);  // ARGUMENT at 287
    } else {
      a.LitAddr("word").Lit(0x5EED).Emit(Op::Nop).Emit(Op::Write32);  // WRITE32 at 287
    }
    a.Emit(Op::FrameAddr, 8).Emit(Op::Read32).RetValue();  // at 288, the check, with 257 values
    a.In(yvm::Section::Data).Label("word").Word(0);
    vm_t* vm = Load(a, "store");
    std::string message;
    EXPECT_EQ(ErrorOf([&] { VM_Call(vm, 0); }, &message), ERRC_DROP);
    EXPECT_EQ(message, "VM: operand stack out of range in store");
    const auto* words = reinterpret_cast<const uint32_t*>(vm->dataImage);
    EXPECT_NE(std::find(words, words + vm->imageSize / 4, 0x5EEDu), words + vm->imageSize / 4)
        << (argument ? "ARGUMENT" : "WRITE32");
    VM_Free(vm);
  }
}
