// The translator on its own: the constructs it must refuse (with a message naming the
// function), malformed modules, and hand-written WebAssembly for the constructs clang seldom
// emits, run as bytecode.
#include <bit>
#include <cstring>

#include "common/error.h"
#include "common/vm/vm_opcodes.h"
#include "wasm2yvm.h"
#include "wasm_builder.h"
#include "wasm_host.h"

namespace {

using wasmtest::Bytes;
using wasmtest::Code;
using wasmtest::kF32;
using wasmtest::kI32;
using wasmtest::kI64;
using wasmtest::kVoid;

std::string TranslationError(const Bytes& wasm) {
  wasm2yvm::Output out;
  std::string error;
  if (wasm2yvm::Translate(wasm.data(), wasm.size(), {}, &out, &error)) return "(translated)";
  return error;
}

Bytes BuiltWasm(const std::string& name) {
  const std::string bytes = wasmtest::ReadBuiltFile("refused/" + name + ".wasm");
  EXPECT_FALSE(bytes.empty()) << "missing refused/" << name << ".wasm";
  return Bytes(bytes.begin(), bytes.end());
}

struct RefusedCase {
  const char* program;
  const char* message;
};

TEST(Wasm2yvm, RefusesWhatBytecodeCannotDoExactly) {
  const RefusedCase cases[] = {
      {"int64_math", "function 'Mix': 64-bit integer arithmetic (i64.mul) is not supported"},
      {"int64_params", "function 'Add64': 64-bit integer parameters are not supported"},
      {"no_entry", "the module exports no vmMain"},
      {"unknown_import", "the module calls env.puts, which it does not define and which is no system call"},
      {"syscall_address", "the address of system call trap_Value is taken"},
      {"double_bits", "function 'vmMain': reinterpreting the 64 bits of a double (i64.reinterpret_f64)"},
  };
  for (const RefusedCase& c : cases) {
    EXPECT_NE(TranslationError(BuiltWasm(c.program)).find(c.message), std::string::npos)
        << c.program << ": " << TranslationError(BuiltWasm(c.program));
  }
}

Bytes WithSection(uint8_t id, const Bytes& contents) {
  wasmtest::WasmBuilder b;
  const uint32_t type = b.Type({}, {kI32});
  b.Export("vmMain", b.Function(type, {}, Code().I32(0).End()));
  b.RawSection(id, contents);
  return b.Build();
}

Bytes EntryWithImport(const std::string& module, const std::string& field, const Bytes& params) {
  wasmtest::WasmBuilder b;
  const uint32_t importType = b.Type(params, {});
  const uint32_t type = b.Type({}, {kI32});
  b.Import(module, field, importType);
  b.Export("vmMain", b.Function(type, {}, Code().I32(0).End()));
  return b.Build();
}

TEST(Wasm2yvm, RefusesMalformedAndUnsupportedModules) {
  const Bytes valid = wasmtest::EntryModule({kI32}, {}, Code().I32(1).End());
  Bytes truncated(valid.begin(), valid.end() - 3);
  Bytes badMagic = valid;
  badMagic[1] = 'x';
  Bytes longSection = valid;
  longSection[9] = 0x7f;  // the type section's size
  const struct {
    const char* what;
    Bytes wasm;
    const char* message;
  } cases[] = {
      {"empty", {}, "not a WebAssembly module"},
      {"bad magic", badMagic, "not a WebAssembly module"},
      {"truncated", truncated, "section runs past the end"},
      {"section size", longSection, "section runs past the end"},
      {"overlong number", {0, 'a', 's', 'm', 1, 0, 0, 0, 1, 6, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
       "malformed type section"},
      {"start function", WithSection(8, {0x00}), "a start function is not supported"},
      {"memory limits", {0, 'a', 's', 'm', 1, 0, 0, 0, 5, 3, 1, 1, 5}, "malformed limits"},
      {"stack underflow", wasmtest::EntryModule({kI32}, {}, Code().I32(1).Op(0x6a).End()), "invalid code"},
      {"type mismatch", wasmtest::EntryModule({kI32}, {}, Code().F32(1).I32(1).Op(0x6a).End()), "invalid code"},
      {"left on the stack", wasmtest::EntryModule({kI32}, {}, Code().I32(1).I32(2).End()), "invalid code"},
      {"branch too far", wasmtest::EntryModule({kI32}, {}, Code().I32(1).Op(0x0c).U32(5).End()), "invalid code"},
      {"unknown opcode", wasmtest::EntryModule({kI32}, {}, Code().Op(0xd5).End()), "unknown instruction (0xd5)"},
      {"no end", wasmtest::EntryModule({kI32}, {}, Code().I32(1)), "ends in the middle of its code"},
      {"local out of range", wasmtest::EntryModule({kI32}, {}, Code().Local(0x20, 9).End()),
       "malformed local.get"},
      {"block parameters", wasmtest::EntryModule({kI32}, {}, Code().I32(1).Op(0x02).Op(0x00).End().End()),
       "a block with parameters (block) is not supported"},
      {"bulk memory", wasmtest::EntryModule({kI32}, {}, Code().I32(0).I32(0).I32(4).Op(0xfc).U32(10).Op(0).Op(0)
                                                            .I32(0).End()),
       "a bulk memory operation (memory.copy) is not supported"},
      {"saturating", wasmtest::EntryModule({kI32}, {}, Code().F32(1).Op(0xfc).U32(0).End()),
       "a saturating conversion (i32.trunc_sat_f32_s) is not supported"},
      {"64-bit add", wasmtest::EntryModule({kI32}, {}, Code().I64(1).I64(2).Op(0x7c).Op(0xa7).End()),
       "64-bit integer arithmetic (i64.add)"},
      {"64-bit result", wasmtest::EntryModule({kI64}, {}, Code().I64(1).End()), "64-bit integer results"},
      {"other import", EntryWithImport("env", "syscall3", {}), "env.syscall3, which it does not define"},
      {"bad syscall name", EntryWithImport("yvm", "syscall3x", {}), "yvm.syscall3x"},
      {"64-bit syscall", EntryWithImport("yvm", "syscall3", {kI64}), "system call syscall3 takes a 64-bit integer"},
  };
  for (const auto& c : cases) {
    const std::string error = TranslationError(c.wasm);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

// Hand-written modules translated and run as bytecode.
class HandWritten : public wasmtest::ProgramTest {
 protected:
  // Translates and loads the module; vmMain(command, a, b) then runs in the given mode.
  vm_t* Load(const Bytes& wasm, int mode) {
    wasm2yvm::Output out;
    std::string error;
    EXPECT_TRUE(wasm2yvm::Translate(wasm.data(), wasm.size(), {}, &out, &error)) << error;
    vmtest::PutFile("vm/hand.yvm", out.file);
    VM_Free(loaded_);
    loaded_ = VM_Create("hand", vmtest::HostTrap, mode);
    EXPECT_NE(loaded_, nullptr);
    if (loaded_ && mode == VMMODE_COMPILED) {
      EXPECT_TRUE(loaded_->isCompiled);
    }
    return loaded_;
  }
  // The results of vmMain for each command, in both bytecode modes (which must agree).
  std::vector<int32_t> Results(const Bytes& wasm, const std::vector<int32_t>& commands) {
    std::vector<int32_t> first;
    for (int mode : {VMMODE_INTERPRETED, VMMODE_COMPILED}) {
      vm_t* vm = Load(wasm, mode);
      if (!vm) return {};
      std::vector<int32_t> results;
      for (int32_t command : commands) {
        wasmtest::Transcript transcript;
        results.push_back(static_cast<int32_t>(Call(vm, command, 0, &transcript)));
      }
      if (mode == VMMODE_INTERPRETED) {
        first = results;
      } else {
        EXPECT_EQ(results, first) << "compiled and interpreted differ";
      }
    }
    return first;
  }
  vm_t* loaded_ = nullptr;
};

// vmMain with the given body and locals, and function 1, which returns 50.
Bytes EntryCallingFifty(const std::vector<std::pair<uint32_t, uint8_t>>& locals, const Code& body) {
  wasmtest::WasmBuilder b;
  const uint32_t entryType = b.Type({kI32, kI32, kI32}, {kI32});
  const uint32_t valueType = b.Type({}, {kI32});
  b.Memory(1);
  b.Global(kI32, true, 65536);
  b.Export("vmMain", b.Function(entryType, locals, body));
  b.Function(valueType, {}, Code().I32(50).End());
  return b.Build();
}

TEST_F(HandWritten, BranchesCarryValues) {
  // br_if out of a block with a value, or fall through to another.
  const Code brIf = Code().Block(0x02, kI32).I32(10).Local(0x20, 0).Op(0x0d).U32(0).Op(0x1a).I32(20).End().End();
  EXPECT_EQ(Results(wasmtest::EntryModule({kI32}, {}, brIf), {1, 0}), (std::vector<int32_t>{10, 20}));

  // br_table with a value: targets 0 -> inner (adds 1), 1 -> outer, default -> inner.
  const Code table = Code()
                         .Block(0x02, kI32)
                         .Block(0x02, kI32)
                         .I32(100)
                         .Local(0x20, 0)
                         .Op(0x0e).U32(2).U32(0).U32(1).U32(0)
                         .End()
                         .I32(1).Op(0x6a)
                         .End()
                         .End();
  EXPECT_EQ(Results(wasmtest::EntryModule({kI32}, {}, table), {0, 1, 5, -1}),
            (std::vector<int32_t>{101, 100, 101, 101}));

  // A table long enough to dispatch through the pad: case k gives 10 * k, default 99.
  Code wide;
  wide.Block(0x02, kI32);
  for (int k = 0; k < 7; k++) wide.Block(0x02, kVoid);
  wide.Local(0x20, 0).Op(0x0e).U32(6);
  for (uint32_t k = 0; k < 7; k++) wide.U32(k);
  for (int k = 0; k < 7; k++) {
    wide.End().I32(k < 6 ? 10 * k : 99).Op(0x0c).U32(static_cast<uint32_t>(6 - k));
  }
  wide.End().End();
  EXPECT_EQ(Results(wasmtest::EntryModule({kI32}, {}, wide), {0, 3, 5, 6, 100, -7}),
            (std::vector<int32_t>{0, 30, 50, 99, 99, 99}));

  // if/else with results, and a loop with one.
  const Code ifElse = Code().Local(0x20, 0).Block(0x04, kI32).I32(1).Op(0x05).I32(2).End().End();
  EXPECT_EQ(Results(wasmtest::EntryModule({kI32}, {}, ifElse), {7, 0}), (std::vector<int32_t>{1, 2}));
  const Code loop = Code()
                        .Block(0x03, kI32)
                        .Local(0x20, 3).I32(1).Op(0x6a).Local(0x22, 3)
                        .Local(0x20, 0).Op(0x48).Op(0x0d).U32(0)
                        .Local(0x20, 3)
                        .End()
                        .End();
  EXPECT_EQ(Results(wasmtest::EntryModule({kI32}, {{1, kI32}}, loop), {5, -3}), (std::vector<int32_t>{5, 1}));

  // br out of the function body returns.
  const Code early = Code().Local(0x20, 0).Block(0x04, kVoid).I32(3).Op(0x0c).U32(1).End().I32(4).End();
  EXPECT_EQ(Results(wasmtest::EntryModule({kI32}, {}, early), {1, 0}), (std::vector<int32_t>{3, 4}));
}

TEST_F(HandWritten, SixtyFourBitMovesAreWordPairs) {
  // A constant stored, loaded back and shifted: 0x1122334455667788 >> 16, low word.
  const Code shift = Code()
                         .I32(1024).I64(0x1122334455667788).Memory(0x37, 3, 0)
                         .I32(1024).Memory(0x29, 3, 0).I64(16).Op(0x88).Op(0xa7)
                         .End();
  EXPECT_EQ(Results(wasmtest::EntryModule({kI32}, {}, shift), {0}), (std::vector<int32_t>{0x33445566}));

  // A local shifted by itself: the high word is computed from the old low word.
  const Code self = Code()
                        .I64(0x180000000).Local(0x21, 3)
                        .Local(0x20, 3).I64(1).Op(0x86).Local(0x21, 3)
                        .Local(0x20, 3).I64(32).Op(0x88).Op(0xa7)
                        .End();
  EXPECT_EQ(Results(wasmtest::EntryModule({kI32}, {{1, kI64}}, self), {0}), (std::vector<int32_t>{3}));

  // Copying 8 bytes up by 4 onto themselves: both words are read before either is written.
  const Code overlap = Code()
                           .I32(1024).I32(0x0a).Memory(0x36, 2, 0)
                           .I32(1028).I32(0x0b).Memory(0x36, 2, 0)
                           .I32(1028).I32(1024).Memory(0x29, 3, 0).Memory(0x37, 3, 0)
                           .I32(1032).Memory(0x28, 2, 0)
                           .End();
  EXPECT_EQ(Results(wasmtest::EntryModule({kI32}, {}, overlap), {0}), (std::vector<int32_t>{0x0b}));

  // select between two 64-bit values; equality of pairs.
  const Code select = Code()
                          .I64(0x500000007).I64(0x900000002).Local(0x20, 0).Op(0x1b).Local(0x21, 3)
                          .Local(0x20, 3).I64(32).Op(0x88).Op(0xa7)
                          .Local(0x20, 3).I64(0x900000002).Op(0x51).I32(100).Op(0x6c).Op(0x6a)
                          .End();
  EXPECT_EQ(Results(wasmtest::EntryModule({kI32}, {{1, kI64}}, select), {1, 0}),
            (std::vector<int32_t>{5, 9 + 100}));
}

TEST_F(HandWritten, MemoryAccessEdges) {
  // An unaligned word store lands where it was meant to (the bytecode aligns word writes).
  const Code unaligned = Code()
                             .I32(1025).I32(0x44332211).Memory(0x36, 0, 0)
                             .I32(1024).Memory(0x28, 2, 0)
                             .I32(1025).Memory(0x28, 0, 0).Op(0x73)
                             .End();
  EXPECT_EQ(Results(wasmtest::EntryModule({kI32}, {}, unaligned), {0}),
            (std::vector<int32_t>{0x33221100 ^ 0x44332211}));

  // memory.size, and memory.grow that only succeeds for 0 pages.
  const Code grow = Code()
                        .Op(0x3f).Op(0).I32(100).Op(0x6c)
                        .I32(0).Op(0x40).Op(0).I32(10).Op(0x6c).Op(0x6a)
                        .Local(0x20, 0).Op(0x40).Op(0).Op(0x6a)
                        .End();
  EXPECT_EQ(Results(wasmtest::EntryModule({kI32}, {}, grow), {0, 1}), (std::vector<int32_t>{111, 109}));
}

TEST_F(HandWritten, CallResultsKeepTheirOrder) {
  // memory.grow(f() - 50) with the call result on the operand stack (only growing by 0 works),
  // 100 - f() with 100 pending below the call, and f() - 8 with the result below the operand.
  const Code body = Code()
                        .Call(1).I32(50).Op(0x6b).Op(0x40).Op(0).I32(1000000).Op(0x6c)
                        .I32(100).Call(1).Op(0x6b).Op(0x6a)
                        .Call(1).I32(8).Op(0x6b).I32(1000).Op(0x6c).Op(0x6a)
                        .Call(1).Call(1).Op(0x6b).Op(0x6a)
                        .End();
  EXPECT_EQ(Results(EntryCallingFifty({}, body), {0}), (std::vector<int32_t>{1000000 + 50 + 42000}));
}

TEST_F(HandWritten, LocalsBeyondTheShortOperandReach) {
  // 80 locals (local 3 + k holds 3k) push the last ones, and every temporary, past the offsets
  // ARGUMENT can reach. The last is then overwritten by a call result (50).
  Code body;
  for (uint32_t k = 0; k < 80; k++) body.I32(static_cast<int32_t>(3 * k)).Local(0x21, 3 + k);
  body.Call(1).Local(0x21, 82);              // a call result into a far local
  body.I32(100).Call(1).Op(0x6b);            // and into a far temporary, 100 pending below it
  for (uint32_t k = 70; k < 80; k++) body.Local(0x20, 3 + k).Op(0x6a);
  body.Local(0x20, 82).Op(0x6a).Local(0x20, 0).Local(0x21, 81).Local(0x20, 81).Op(0x6a).End();
  const int32_t sum = (100 - 50) + 3 * (70 + 71 + 72 + 73 + 74 + 75 + 76 + 77 + 78) + 50 + 50;
  EXPECT_EQ(Results(EntryCallingFifty({{80, kI32}}, body), {0, 7}), (std::vector<int32_t>{sum, sum + 7}));
}

TEST_F(HandWritten, DeepExpressionsAreCutThroughTemporaries) {
  // 2000 nested additions: the translator's own walk of the tree must stay shallow.
  Code body;
  for (int i = 0; i < 2000; i++) body.Local(0x20, 0);
  for (int i = 0; i < 1999; i++) body.Op(0x6a);
  EXPECT_EQ(Results(wasmtest::EntryModule({kI32}, {}, body.End()), {3}), (std::vector<int32_t>{6000}));
}

TEST_F(HandWritten, TrapsStopTheModule) {
  const struct {
    Code body;
    const char* message;
  } cases[] = {
      {Code().Op(0x00).End(), "VM program counter out of range in OP_CALL"},
      {Code().I32(7).Local(0x20, 0).Op(0x6d).End(), "VM: division by zero"},
  };
  for (const auto& c : cases) {
    vm_t* vm = Load(wasmtest::EntryModule({kI32}, {}, c.body), VMMODE_INTERPRETED);
    ASSERT_NE(vm, nullptr);
    const std::string message = DropError(vm, 0, 0);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST_F(HandWritten, InlinedCopiesStartWithZeroedLocals) {
  // Function 1 returns its argument plus its local 1, which it reads before writing 100 to it.
  // Two copies one after another (the second may share the first's local) and one in a loop
  // must each see the local at zero: 1000 + 2000 + (0 + 1 + 2).
  wasmtest::WasmBuilder b;
  const uint32_t entryType = b.Type({kI32, kI32, kI32}, {kI32});
  const uint32_t calleeType = b.Type({kI32}, {kI32});
  b.Memory(1);
  b.Global(kI32, true, 65536);
  const Code entry = Code()
                         .I32(1000).Call(1).I32(2000).Call(1).Op(0x6a).Local(0x21, 4)
                         .Block(0x03, kVoid)
                         .Local(0x20, 4).Local(0x20, 3).Call(1).Op(0x6a).Local(0x21, 4)
                         .Local(0x20, 3).I32(1).Op(0x6a).Local(0x22, 3).I32(3).Op(0x48).Op(0x0d).U32(0)
                         .End()
                         .Local(0x20, 4)
                         .End();
  b.Export("vmMain", b.Function(entryType, {{2, kI32}}, entry));
  b.Function(calleeType, {{1, kI32}},
             Code().Local(0x20, 1).Local(0x20, 0).Op(0x6a).I32(100).Local(0x21, 1).End());
  EXPECT_EQ(Results(b.Build(), {0, 0}), (std::vector<int32_t>{3003, 3003}));
}

// vmMain(n) returns Sum(n), function 1: n == 0 ? 0 : n + Sum(n - 1), a recursion no loop
// stands for, with `padding` pairs of instructions that do nothing in its body and `locals`
// locals it never uses.
Bytes SumDown(int padding, uint32_t locals) {
  wasmtest::WasmBuilder b;
  const uint32_t entryType = b.Type({kI32, kI32, kI32}, {kI32});
  const uint32_t sumType = b.Type({kI32}, {kI32});
  b.Memory(1);
  b.Global(kI32, true, 65536);
  b.Export("vmMain", b.Function(entryType, {}, Code().Local(0x20, 0).Call(1).End()));
  Code body;
  for (int i = 0; i < padding; i++) body.I32(i).Op(0x1a);
  body.Local(0x20, 0).Op(0x45).Block(0x04, kI32).I32(0).Op(0x05)
      .Local(0x20, 0).Local(0x20, 0).I32(1).Op(0x6b).Call(1).Op(0x6a)
      .End().End();
  b.Function(sumType, locals ? std::vector<std::pair<uint32_t, uint8_t>>{{locals, kI32}}
                              : std::vector<std::pair<uint32_t, uint8_t>>{}, body);
  return b.Build();
}

TEST_F(HandWritten, SmallRecursionIsCopiedDeepIntoItself) {
  // A small recursive function is copied into itself eight levels deep, so that Sum(90) makes
  // ten calls; each call and its return count against the run limit as transfers back. With
  // 40 pairs of padding (93 instructions) the whole nest may not pass 400 instructions: four
  // levels, eighteen calls, and the same limit stops it. With 16 locals the nest's locals may
  // not pass 48: the usual two levels. Both engines agree either way, and the results hold at
  // and around every depth the copies end at.
  const struct {
    int padding;
    uint32_t locals;
    bool deep;
  } shapes[] = {{0, 0, true}, {40, 0, false}, {0, 16, false}};
  for (int mode : {VMMODE_INTERPRETED, VMMODE_COMPILED}) {
    SCOPED_TRACE(mode);
    for (const auto& shape : shapes) {
      SCOPED_TRACE(testing::Message() << shape.padding << " pairs, " << shape.locals << " locals");
      vm_t* vm = Load(SumDown(shape.padding, shape.locals), mode);
      ASSERT_NE(vm, nullptr);
      for (int n : {0, 1, 2, 3, 4, 5, 8, 9, 10, 17, 18, 19, 27, 90, 300}) {
        wasmtest::Transcript transcript;
        EXPECT_EQ(Call(vm, n, 0, &transcript), n * (n + 1) / 2) << n;
      }
      VM_SetRunLimit(vm, 24);
      if (shape.deep) {
        wasmtest::Transcript transcript;
        EXPECT_EQ(Call(vm, 90, 0, &transcript), 4095);
      } else {
        const std::string message = DropError(vm, 90, 0);
        EXPECT_NE(message.find("run limit"), std::string::npos) << message;
      }
    }
  }
}

// Inlined functions leave the symbol file, unless something still calls them: the table, or
// themselves (a recursive function is copied into itself only to a fixed depth).
TEST(Wasm2yvm, InlinedFunctionsKeepSymbolsWhereStillCalled) {
  const std::string map = wasmtest::ReadBuiltFile("vm/inlining.map");
  for (const char* name : {"Find", "Mangle", "Bump", "ArraySum", "Fill", "Where", "Scale"}) {
    EXPECT_EQ(map.find(std::string(" ") + name + "\n"), std::string::npos) << name << " in\n" << map;
  }
  for (const char* name : {"Twice", "Tree", "Up", "Down", "Fib", "Seek", "Returns"}) {
    EXPECT_NE(map.find(std::string(" ") + name + "\n"), std::string::npos) << name << " not in\n" << map;
  }
}

TEST(Wasm2yvm, EntryFirstAndSymbolsForEveryFunction) {
  const std::string map = wasmtest::ReadBuiltFile("vm/control.map");
  EXPECT_EQ(map.rfind("0 00000000 vmMain\n", 0), 0u) << map;
  EXPECT_NE(map.find(" Ackermann\n"), std::string::npos) << map;
  const std::string file = wasmtest::ReadBuiltFile("vm/control.yvm");
  ASSERT_GT(file.size(), 40u);
  EXPECT_EQ(static_cast<uint8_t>(file[36]), 3);  // the first instruction: vmMain's ENTER
}

// The NOPs that move code so that the engines' periodic depth checks land between steps must
// never run: each follows an instruction that does not fall through (or another NOP).
TEST(Wasm2yvm, PaddingOnlyWhereNothingFallsThrough) {
  int nops = 0;
  for (const char* program : {"control", "calls", "structs", "floats", "strings"}) {
    SCOPED_TRACE(program);
    const std::string file = wasmtest::ReadBuiltFile(std::string("vm/") + program + ".yvm");
    ASSERT_GT(file.size(), 36u);
    int32_t header[9];
    memcpy(header, file.data(), sizeof(header));
    const int32_t codeStart = header[2], codeLength = header[3];
    ASSERT_LE(int64_t{codeStart} + codeLength, static_cast<int64_t>(file.size()));
    const auto* code = reinterpret_cast<const uint8_t*>(file.data()) + codeStart;
    struct Seen {
      int opcode = -1;
      int32_t operand = 0;
    } previous, beforePrevious;
    for (int32_t at = 0; at < codeLength;) {
      Seen now;
      now.opcode = code[at];
      if (VM_OperandSize(now.opcode) == 4) memcpy(&now.operand, code + at + 1, 4);
      if (now.opcode == OP_NOP) {
        nops++;
        const bool afterTrap = previous.opcode == OP_CALL && beforePrevious.opcode == OP_LITERAL &&
                               beforePrevious.operand == 0x7fffffff;
        EXPECT_TRUE(previous.opcode == OP_GOTO || previous.opcode == OP_LEAVE || previous.opcode == OP_NOP || afterTrap)
            << "a NOP at byte " << at << " after opcode " << previous.opcode;
      }
      beforePrevious = previous;
      previous = now;
      at += 1 + VM_OperandSize(now.opcode);
    }
  }
  EXPECT_GT(nops, 0);
}

TEST(Wasm2yvm, StackReserveGrowsTheImage) {
  const Bytes wasm = wasmtest::EntryModule({kI32}, {}, Code().I32(1).End());
  wasm2yvm::Output small, large;
  std::string error;
  ASSERT_TRUE(wasm2yvm::Translate(wasm.data(), wasm.size(), {}, &small, &error)) << error;
  wasm2yvm::Options options;
  options.stackReserve = 1 << 20;
  ASSERT_TRUE(wasm2yvm::Translate(wasm.data(), wasm.size(), options, &large, &error)) << error;
  EXPECT_EQ(small.imageSize, 1 << 17);  // one page of memory and 64 KB of stack
  EXPECT_EQ(large.imageSize, 1 << 21);
}

}  // namespace
