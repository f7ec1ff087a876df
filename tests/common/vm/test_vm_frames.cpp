// Which frame words compiled code keeps in registers through a loop: the words a pass uses
// every time come before words used only in one of several arms of the pass, however often
// those arms name them; an outer loop keeps the words of its own code where its inner loop
// hands control back at an entry point.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/vm/vm_frames.h"
#include "common/vm/vm_opcodes.h"

namespace {

// A hand-written instruction list with labels; the instructions at `Entry` are entry points.
struct Code {
  std::vector<vminstr_t> instrs;
  std::vector<uint8_t> entries;
  std::map<std::string, int32_t> labels;
  std::vector<std::pair<size_t, std::string>> fixups;  // operands that name labels

  Code& Entry(const std::string& label) {
    labels[label] = static_cast<int32_t>(instrs.size());
    pendingEntry = true;
    return *this;
  }
  Code& Op(int opcode, int32_t operand = 0) {
    instrs.push_back({static_cast<uint8_t>(opcode), operand, static_cast<int32_t>(instrs.size())});
    entries.push_back(pendingEntry);
    pendingEntry = false;
    return *this;
  }
  Code& Op(int opcode, const std::string& label) {
    fixups.push_back({instrs.size(), label});
    return Op(opcode);
  }
  Code& Jump(const std::string& label) { return Op(OP_LITERAL, label).Op(OP_GOTO); }
  // word += amount, read back and stored again (twice as many uses as a single step)
  Code& Bump(int32_t word) {
    for (int k = 0; k < 2; k++) {
      Op(OP_FRAME_ADDR, word).Op(OP_READ32).Op(OP_LITERAL, 1).Op(OP_IADD).Op(OP_ARGUMENT, word);
    }
    return *this;
  }
  void Finish() {
    for (const auto& [at, label] : fixups) instrs[at].operand = labels.at(label);
  }
  bool pendingEntry = false;
};

// A pass copies i (word 8) to word 12, takes k = i & 7 into word 16, and by k bumps one of the
// arm counters (words 20, 24, 28, ...), then i = word 12 + 1 until 100. Arms are chosen by a
// chain of tests or by a switch; each arm reads and stores its counter twice, more often than
// the pass names i.
Code Pass(bool bySwitch, int arms) {
  Code c;
  c.Op(OP_LITERAL, 0).Op(OP_ARGUMENT, 8);
  c.Entry("top").Op(OP_FRAME_ADDR, 8).Op(OP_READ32).Op(OP_ARGUMENT, 12);
  c.Op(OP_FRAME_ADDR, 8).Op(OP_READ32).Op(OP_LITERAL, 7).Op(OP_AND).Op(OP_ARGUMENT, 16);
  if (bySwitch) {
    c.Op(OP_FRAME_ADDR, 16).Op(OP_READ32).Op(OP_LITERAL, arms).Op(OP_IF_GE_U, "next");
    c.Op(OP_FRAME_ADDR, 16).Op(OP_READ32).Op(OP_LITERAL, 1).Op(OP_SHL).Op(OP_LITERAL, "pairs").Op(OP_IADD).Op(OP_GOTO);
    for (int a = 0; a < arms; a++) {
      c.Entry(a == 0 ? "pairs" : "pair" + std::to_string(a)).Jump("arm" + std::to_string(a));
    }
  } else {
    for (int a = 0; a + 1 < arms; a++) {
      c.Op(OP_FRAME_ADDR, 16).Op(OP_READ32).Op(OP_LITERAL, a).Op(OP_IF_EQ, "arm" + std::to_string(a));
    }
    c.Jump("arm" + std::to_string(arms - 1));
  }
  for (int a = 0; a < arms; a++) {
    c.Entry("arm" + std::to_string(a)).Bump(20 + 4 * a).Jump("next");
  }
  c.Entry("next").Op(OP_FRAME_ADDR, 12).Op(OP_READ32).Op(OP_LITERAL, 1).Op(OP_IADD).Op(OP_ARGUMENT, 8);
  c.Op(OP_FRAME_ADDR, 8).Op(OP_READ32).Op(OP_LITERAL, 100).Op(OP_IF_LT_S, "top");
  c.Op(OP_LEAVE, 64);
  c.Finish();
  return c;
}

TEST(VmFrames, WordsEveryPassUsesComeBeforeWordsOfOneArm) {
  struct Case {
    bool bySwitch;
    int arms;
  };
  for (const Case& t : {Case{false, 4}, Case{false, 6}, Case{true, 4}, Case{true, 6}}) {
    const Code c = Pass(t.bySwitch, t.arms);
    const std::vector<vmloop_t> loops = VM_FindLoops(c.instrs, c.entries, true, 8, 1024);
    const std::string where = std::string(t.bySwitch ? "switch" : "chain of tests") + " of " + std::to_string(t.arms);
    ASSERT_EQ(loops.size(), 1u) << where;
    EXPECT_EQ(loops[0].first, c.labels.at("top")) << where;
    auto kept = [&](int32_t offset) {
      return std::any_of(loops[0].words.begin(), loops[0].words.end(), [&](const vmkeptword_t& w) { return w.offset == offset; });
    };
    EXPECT_TRUE(kept(8)) << where << ": i is not kept";
    EXPECT_FALSE(kept(20 + 4 * (t.arms - 1))) << where << ": the last arm's counter is kept";
  }
}

// for i < 100: (if i == 3 skip the inner loop) j = i; do j += i while j < 1000; i += 1 (twice).
// The inner loop is followed by an entry point where `skipped` (else control falls out of it
// onto plain code); with `crossing`, a jump back from past the outer loop lands inside it.
Code Nest(bool skipped, bool crossing) {
  Code c;
  c.Op(OP_LITERAL, 0).Op(OP_ARGUMENT, 8);
  c.Entry("top").Op(OP_FRAME_ADDR, 8).Op(OP_READ32).Op(OP_LITERAL, 100).Op(OP_IF_GE_S, "done");
  if (skipped) c.Op(OP_FRAME_ADDR, 8).Op(OP_READ32).Op(OP_LITERAL, 3).Op(OP_IF_EQ, "after");
  c.Op(OP_FRAME_ADDR, 8).Op(OP_READ32).Op(OP_ARGUMENT, 12);
  c.Entry("inner").Op(OP_FRAME_ADDR, 12).Op(OP_READ32).Op(OP_FRAME_ADDR, 8).Op(OP_READ32).Op(OP_IADD).Op(OP_ARGUMENT, 12);
  c.Op(OP_FRAME_ADDR, 12).Op(OP_READ32).Op(OP_LITERAL, 1000).Op(OP_IF_LT_S, "inner");
  if (skipped) c.Entry("after");
  c.Op(OP_NOP).Bump(8).Jump("top");
  c.Entry("done").Op(OP_FRAME_ADDR, 8).Op(OP_READ32).Op(OP_LITERAL, 200).Op(OP_IF_LT_S, crossing ? "inner" : "done");
  c.Op(OP_LEAVE, 64);
  c.Finish();
  return c;
}

TEST(VmFrames, OuterLoopsKeepTheWordsOfTheirOwnCode) {
  struct Case {
    const char* description;
    bool skipped, crossing;
    bool outerKeeps;
  };
  const Case cases[] = {
      {"the inner loop's exit is an entry point", true, false, true},
      {"control falls out of the inner loop onto plain code", false, false, false},
      {"a loop crosses the outer one", true, true, false},
  };
  for (const Case& t : cases) {
    const Code c = Nest(t.skipped, t.crossing);
    const std::vector<vmloop_t> loops = VM_FindLoops(c.instrs, c.entries, true, 8, 1024);
    const auto inner = std::find_if(loops.begin(), loops.end(), [&](const vmloop_t& l) { return l.first == c.labels.at("inner"); });
    const auto outer = std::find_if(loops.begin(), loops.end(), [](const vmloop_t& l) { return !l.holes.empty(); });
    if (!t.crossing) {
      ASSERT_NE(inner, loops.end()) << t.description;
      EXPECT_FALSE(inner->outer) << t.description;
    }
    ASSERT_EQ(outer != loops.end(), t.outerKeeps) << t.description;
    if (!t.outerKeeps) continue;
    EXPECT_EQ(outer->first, c.labels.at("top"));
    EXPECT_TRUE(outer->outer);
    ASSERT_EQ(outer->holes.size(), 1u);
    EXPECT_EQ(outer->holes[0].first, inner->first);
    EXPECT_EQ(outer->holes[0].second, inner->last);
    EXPECT_TRUE(std::any_of(outer->words.begin(), outer->words.end(), [](const vmkeptword_t& w) { return w.offset == 8; }))
        << "i is not kept";
    EXPECT_LT(outer - loops.begin(), inner - loops.begin()) << "outer loops come first";
  }
}

// A loop counting word 8 to 100 around a body; the words kept, as (offset, isFloat), in
// ascending order of offset.
std::vector<std::pair<int32_t, bool>> KeptAround(const std::function<void(Code&)>& body) {
  Code c;
  c.Op(OP_LITERAL, 0).Op(OP_ARGUMENT, 8);
  c.Entry("top");
  body(c);
  c.Bump(8).Op(OP_FRAME_ADDR, 8).Op(OP_READ32).Op(OP_LITERAL, 100).Op(OP_IF_LT_S, "top");
  c.Op(OP_LEAVE, 64);
  c.Finish();
  const std::vector<vmloop_t> loops = VM_FindLoops(c.instrs, c.entries, true, 8, 1024);
  std::vector<std::pair<int32_t, bool>> kept;
  if (loops.size() == 1) {
    for (const vmkeptword_t& w : loops[0].words) kept.push_back({w.offset, w.isFloat});
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

TEST(VmFrames, AWordIsKeptAsWhatItsValuesAre) {
  // word 12 = word 16 op word 16; word 24 = word 12 (a copy, which takes the value as it is)
  auto stored = [](int opcode) {
    return [opcode](Code& c) {
      c.Op(OP_FRAME_ADDR, 16).Op(OP_READ32).Op(OP_FRAME_ADDR, 16).Op(OP_READ32).Op(opcode).Op(OP_ARGUMENT, 12);
      c.Op(OP_FRAME_ADDR, 24).Op(OP_FRAME_ADDR, 12).Op(OP_READ32).Op(OP_WRITE32);
    };
  };
  // words 12, 16, 20 and 24 read alike, for two general registers beside the counter's
  auto alike = [](Code& c) {
    c.Op(OP_FRAME_ADDR, 20).Op(OP_READ32).Op(OP_FRAME_ADDR, 24).Op(OP_READ32).Op(OP_IADD);
    c.Op(OP_FRAME_ADDR, 12).Op(OP_READ32).Op(OP_FRAME_ADDR, 16).Op(OP_READ32).Op(OP_IADD).Op(OP_IADD).Op(OP_DROP);
  };
  using Words = std::vector<std::pair<int32_t, bool>>;
  struct Case {
    const char* description;
    std::function<void(Code&)> body;
    Words kept;
  };
  const Case cases[] = {
      {"a float result stored, then copied", stored(OP_FADD), {{8, false}, {12, true}, {16, true}}},
      {"an integer result stored, then copied", stored(OP_IADD), {{8, false}, {12, false}, {16, false}}},
      {"of words used alike, the lower offsets", alike, {{8, false}, {12, false}, {16, false}}},
  };
  for (const Case& t : cases) {
    EXPECT_EQ(KeptAround(t.body), t.kept) << t.description;
  }
}

// How many words a loop keeps in each kind of register: more where its stores of them go to the
// registers only, fewer where every store goes through to the image (here: where the reads
// through pointers it would test cost more than the stores saved), or where values the code
// computes fill the general registers (literals and frame addresses take none).
TEST(VmFrames, LoopsThatWriteBackKeepMoreWords) {
  // each of `words` words from 12 on: w = w + 1 (or w = w + w as floats)
  auto counts = [](int words, bool floats) {
    return [words, floats](Code& c) {
      for (int w = 0; w < words; w++) {
        const int32_t k = 12 + 4 * w;
        c.Op(OP_FRAME_ADDR, k).Op(OP_READ32);
        floats ? c.Op(OP_FRAME_ADDR, k).Op(OP_READ32).Op(OP_FADD) : c.Op(OP_LITERAL, 1).Op(OP_IADD);
        c.Op(OP_ARGUMENT, k);
      }
    };
  };
  // (the pointers, words 200 to 208, rank below the counters and take the general registers
  // the counters leave)
  auto readingThrough = [](std::function<void(Code&)> body) {
    return [body](Code& c) {
      body(c);
      for (int32_t k = 200; k <= 208; k += 4) c.Op(OP_FRAME_ADDR, k).Op(OP_READ32).Op(OP_READ32).Op(OP_DROP);
    };
  };
  // words 12, 16 and 20 read onto the stack at once, or 12 and 16 with a frame address and a
  // literal above them (which make a frame address, dropped)
  auto deep = [counts](bool addresses) {
    return [counts, addresses](Code& c) {
      c.Op(OP_FRAME_ADDR, 12).Op(OP_READ32).Op(OP_FRAME_ADDR, 16).Op(OP_READ32);
      if (addresses) {
        c.Op(OP_FRAME_ADDR, 40).Op(OP_LITERAL, 4).Op(OP_IADD).Op(OP_DROP).Op(OP_IADD);
      } else {
        c.Op(OP_FRAME_ADDR, 20).Op(OP_READ32).Op(OP_IADD).Op(OP_IADD);
      }
      c.Op(OP_ARGUMENT, 24);
      counts(3, false)(c);
    };
  };
  struct Case {
    const char* description;
    std::function<void(Code&)> body;
    int gprs, xmms;  // the counter, word 8, among the general ones
  };
  const Case cases[] = {
      {"six counters", counts(5, false), 4, 0},
      {"six counters, reading through three pointers", readingThrough(counts(5, false)), 3, 0},
      {"seven float words", counts(7, true), 1, 6},
      {"seven float words, reading through three pointers", readingThrough(counts(7, true)), 3, 4},
      {"three computed values at once", deep(false), 3, 0},
      {"two computed values, a frame address and a literal at once", deep(true), 4, 0},
  };
  for (const Case& t : cases) {
    const auto kept = KeptAround(t.body);
    const auto xmms = std::count_if(kept.begin(), kept.end(), [](const auto& w) { return w.second; });
    EXPECT_EQ(static_cast<int>(kept.size() - static_cast<size_t>(xmms)), t.gprs) << t.description;
    EXPECT_EQ(xmms, t.xmms) << t.description;
  }
}

}  // namespace

// A loop like a sieve's: composite[j] = 1 through j plus a table's address, j += i, while j is
// below a bound; j and i kept. Its stores through the computed address are tested whether it
// writes its kept words through or back, so it writes them back at its exits (and the bound
// then lives in the run record, with the other bound); unless reads through computed addresses
// cost more tests than the stores of kept words save.
TEST(VmFrames, LoopsStoringThroughAddressesWriteBackWhereTheStoresSavedPay) {
  struct Case {
    const char* description;
    int reads;  // data words read through computed addresses each pass
    bool writesBack;
  };
  const Case cases[] = {
      {"stores only", 0, true},
      {"a read", 1, false},  // (one store of a kept word saved against a test)
      {"two reads", 2, false},
  };
  for (const Case& t : cases) {
    Code c;
    c.Op(OP_LITERAL, 2).Op(OP_ARGUMENT, 8).Op(OP_LITERAL, 4).Op(OP_ARGUMENT, 12);
    c.Entry("top").Op(OP_FRAME_ADDR, 12).Op(OP_READ32).Op(OP_LITERAL, 1216).Op(OP_IADD).Op(OP_LITERAL, 1).Op(OP_WRITE8);
    for (int r = 0; r < t.reads; r++) {
      c.Op(OP_LITERAL, 64 + 4 * r).Op(OP_FRAME_ADDR, 8).Op(OP_READ32).Op(OP_IADD).Op(OP_READ32).Op(OP_DROP);
    }
    c.Op(OP_FRAME_ADDR, 12).Op(OP_FRAME_ADDR, 12).Op(OP_READ32).Op(OP_FRAME_ADDR, 8).Op(OP_READ32).Op(OP_IADD);
    c.Op(OP_WRITE32).Op(OP_FRAME_ADDR, 12).Op(OP_READ32).Op(OP_LITERAL, 200001).Op(OP_IF_LT_U, "top");
    c.Op(OP_LEAVE, 64);
    c.Finish();
    const std::vector<vmloop_t> loops = VM_FindLoops(c.instrs, c.entries, true, 8, 1024);
    ASSERT_EQ(loops.size(), 1u) << t.description;
    const vmloop_t& loop = loops[0];
    ASSERT_FALSE(loop.words.empty()) << t.description;
    EXPECT_TRUE(loop.storesThrough) << t.description;
    EXPECT_EQ(loop.writesBack, t.writesBack) << t.description;
    EXPECT_EQ(loop.floorInRegister, !t.writesBack && loop.words.size() < VM_KEPT_GPRS) << t.description;
  }
}
