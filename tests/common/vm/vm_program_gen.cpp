// Test support: random bytecode modules (see vm_program_gen.h). Every procedure keeps the
// operand stack balanced, loops and recursion are bounded, and stores stay in the heap, so a
// module ends the same way on every engine: with a result, or with the same error.
#include "common/vm/vm_program_gen.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using yvm::Op;

namespace vmtest {

namespace {

constexpr int kLocals = 32;   // bytes of locals per procedure that the code uses
constexpr int kOutargs = 24;  // up to six outgoing arguments
constexpr int kMaxArgs = 4;

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  yvm::Assembler Build();

 private:
  struct Proc {
    std::string name;
    int argc;
    bool recursive;  // calls itself with argument 0 counting down
  };

  uint32_t Next() { return rng_(); }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
  bool Chance(int percent) { return Below(100) < percent; }
  std::string NewLabel() { return "L" + std::to_string(labels_++); }

  int32_t Interesting();
  float InterestingFloat();
  void Expression(int depth);
  void Condition(int depth, const std::string& whenTrue);
  void HeapAddress(int depth, int alignment, int bytes = kHeapBytes);
  void Statement(int depth);
  void Statements(int depth, int count);
  void TranslatedSwitch(int depth);
  void Body(size_t index);

  std::mt19937 rng_;
  yvm::Assembler a_;
  std::vector<Proc> procs_;
  size_t current_ = 0;  // the procedure being generated
  int labels_ = 0;
  int loopDepth_ = 0;
  int frameLocals_ = kLocals;  // more, now and then, so that programStack is not 4-aligned
  std::vector<std::vector<std::string>> tables_;  // switch tables, emitted as data
};

int32_t Generator::Interesting() {
  static const int32_t kValues[] = {0, 1, -1, 2, 3, 4, 7, 8, 31, 32, 33, 255, 256, 0x7FFF, 0x8000, 0xFFFF,
                                    std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
                                    -2, -7, 1000, -1000};
  if (Chance(60)) {
    return kValues[Below(static_cast<int>(std::size(kValues)))];
  }
  return Chance(50) ? static_cast<int32_t>(Next()) : Below(200) - 100;
}

float Generator::InterestingFloat() {
  static const float kValues[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 1.5f, -2.7f, 3e9f, -3e9f, 1e-40f,
                                  2147483520.0f, -2147483648.0f, INFINITY, -INFINITY, NAN};
  if (Chance(70)) {
    return kValues[Below(static_cast<int>(std::size(kValues)))];
  }
  return static_cast<float>(static_cast<int32_t>(Next())) / 65536.0f;
}

// A heap address aligned to `alignment`, in the first `bytes` of the heap:
// heap + (value AND (bytes - alignment)).
void Generator::HeapAddress(int depth, int alignment, int bytes) {
  a_.LitAddr("heap");
  Expression(depth);
  a_.Lit(bytes - alignment).Emit(Op::And).Emit(Op::IAdd);
}

// Pushes exactly one value.
void Generator::Expression(int depth) {
  const Proc& proc = procs_[current_];
  const int choice = depth <= 0 ? Below(4) : Below(27);
  switch (choice) {
    case 0:
      a_.Lit(Interesting());
      break;
    case 1:
      a_.Local(4 * Below(kLocals / 4)).Emit(Op::Read32);
      break;
    case 2:
      if (proc.argc > 0) {
        a_.Arg(Below(proc.argc));
      } else {
        a_.LitFloat(InterestingFloat());
      }
      break;
    case 3:
      a_.LitFloat(InterestingFloat());
      break;
    case 4: {  // a load from the heap; a byte may index a table (the heap, or anywhere: wraps)
      static const Op kReads[] = {Op::Read8, Op::Read16, Op::Read32};
      HeapAddress(depth - 1, 1);
      const Op read = kReads[Below(3)];
      a_.Emit(read);
      if (read == Op::Read8 && Chance(50)) {
        if (Chance(50)) {  // through a local, stored and read back
          const int local = 4 * Below(kLocals / 4);
          a_.Emit(Op::Argument, kOutargs + 8 + local).Local(local).Emit(Op::Read32);
        }
        Chance(50) ? a_.Emit(Op::Literal, "heap") : a_.Lit(Interesting());
        a_.Emit(Op::IAdd).Emit(Op::Read8);
      }
      break;
    }
    case 5:  // a load from anywhere (addresses wrap)
      Expression(depth - 1);
      a_.Emit(Chance(50) ? Op::Read32 : Op::Read8);
      break;
    case 6:
    case 7: {
      static const Op kUnary[] = {Op::INeg, Op::Not, Op::Extend8, Op::Extend16, Op::FNeg, Op::IToF, Op::FToI};
      Expression(depth - 1);
      a_.Emit(kUnary[Below(static_cast<int>(std::size(kUnary)))]);
      break;
    }
    case 8:
    case 9:
    case 10:
    case 11: {
      static const Op kBinary[] = {Op::IAdd, Op::ISub, Op::IMul, Op::UMul, Op::And, Op::Or, Op::Xor,
                                   Op::Shl, Op::Sar, Op::Shr, Op::IDiv, Op::UDiv, Op::IMod, Op::UMod,
                                   Op::FAdd, Op::FSub, Op::FMul, Op::FDiv};
      const Op op = kBinary[Below(static_cast<int>(std::size(kBinary)))];
      Expression(depth - 1);
      if (Chance(30)) {
        a_.Lit(Interesting());  // a constant operand (immediates in compiled code)
      } else {
        Expression(depth - 1);
      }
      const bool division = op == Op::IDiv || op == Op::UDiv || op == Op::IMod || op == Op::UMod;
      if (division && Chance(90)) {
        a_.Lit(1).Emit(Op::Or);  // mostly keep going; sometimes divide by zero
      }
      a_.Emit(op);
      break;
    }
    case 12:
    case 13: {  // a conditional value
      const std::string whenTrue = NewLabel(), end = NewLabel();
      Condition(depth - 1, whenTrue);
      Expression(depth - 1);
      a_.LitAddr(end).Emit(Op::Goto);
      a_.Label(whenTrue);
      Expression(depth - 1);
      a_.Label(end);
      break;
    }
    case 14:
    case 15: {  // a call of a later procedure, or of this one while it counts down
      std::vector<size_t> callees;
      for (size_t i = current_ + 1; i < procs_.size(); i++) callees.push_back(i);
      if (callees.empty() && !proc.recursive) {
        a_.Local(4 * Below(kLocals / 4));  // a frame address as a value
        break;
      }
      if (proc.recursive && (callees.empty() || Chance(30))) {
        a_.Arg(0).Lit(1).Emit(Op::ISub);
        for (int i = 1; i < proc.argc; i++) Expression(depth - 1);
        a_.Call(proc.name, proc.argc);
        break;
      }
      const Proc& callee = procs_[callees[static_cast<size_t>(Below(static_cast<int>(callees.size())))]];
      for (int i = 0; i < callee.argc; i++) {
        if (i == 0 && callee.recursive) {
          a_.Lit(Below(6));
        } else {
          Expression(depth - 1);
        }
      }
      a_.Call(callee.name, callee.argc);
      break;
    }
    case 16:
    case 17: {  // a system call
      const int roll = Below(100);
      const int number = roll < 3 ? 4 : roll < 15 ? kSqrtSyscall : Below(4);
      const int argc = 1 + Below(3);
      for (int i = 0; i < argc; i++) Expression(depth - 1);
      if (number == kSqrtSyscall && Chance(30)) {
        for (int i = argc - 1; i >= 0; i--) a_.Emit(Op::Argument, 8 + 4 * i);  // through a computed target
        a_.Lit(-2 - number).Lit(1).Emit(Op::IAdd).Emit(Op::Call);
      } else if (Chance(20)) {  // through a target known only when the code runs
        for (int i = argc - 1; i >= 0; i--) a_.Emit(Op::Argument, 8 + 4 * i);
        a_.Lit(-1 - number).LitAddr("heap").Emit(Op::Read32).Lit(0).Emit(Op::And).Emit(Op::IAdd).Emit(Op::Call);
      } else {
        a_.Syscall(number, argc);
      }
      break;
    }
    case 18:
      a_.Local(4 * Below(kLocals / 4));
      a_.Lit(4 * Below(4)).Emit(Op::IAdd);  // address arithmetic on a frame address
      a_.Emit(Op::Read32);
      break;
    case 20:
    case 21: {  // a value replaced unless a relation holds, as the translator writes it
      const std::string keep = NewLabel();
      const bool flag = Chance(30);  // the relation's truth, 1 or 0, or the other way round
      const int truth = flag ? Below(2) : 0;
      if (flag) {
        a_.Lit(truth);
      } else {
        Expression(depth - 1);
      }
      Condition(depth - 1, keep);
      a_.Emit(Op::Drop);
      switch (flag ? 0 : Below(5)) {
        case 0: a_.Lit(flag ? 1 - truth : Interesting()); break;
        case 1: a_.Local(4 * Below(kLocals / 4)); break;
        case 2: a_.Local(4 * Below(kLocals / 4)).Emit(Op::Read32); break;
        case 3: a_.LitAddr("heap").Emit(Op::Read32); break;
        default: a_.Lit(Below(1 << 20)).Emit(Op::Read32); break;  // anywhere: the address wraps
      }
      a_.Label(keep);
      break;
    }
    case 19:  // the undefined value is a copy of the top
      Expression(depth - 1);
      a_.Emit(Op::PushUndef).Emit(Op::IAdd);
      break;
    case 22: {  // a local stored and read straight back, through ARGUMENT or WRITE32
      const int local = 4 * Below(kLocals / 4);
      if (Chance(50)) {
        Expression(depth - 1);
        a_.Emit(Op::Argument, kOutargs + 8 + local);
      } else {
        a_.Local(local);
        Expression(depth - 1);
        a_.Emit(Op::Write32);
      }
      a_.Local(local).Emit(Op::Read32);
      break;
    }
    case 23: {  // a local read, written through a computed address (or just below it), read again
      static const Op kWrites[] = {Op::Write32, Op::Write16, Op::Write8};
      const int width = Below(3);
      const int local = 4 * Below(kLocals / 4);
      a_.Local(local).Emit(Op::Read32);
      a_.Local(local).Local(4 * Below(kLocals / 4)).Emit(Op::Read32).Lit(0).Emit(Op::And).Emit(Op::IAdd);
      if (Chance(25)) {
        a_.Lit(-1 - Below(4)).Emit(Op::IAdd);
      } else if (width > 0) {
        a_.Lit(Below(width == 1 ? 2 : 4) * (width == 1 ? 2 : 1)).Emit(Op::IAdd);
      }
      Expression(depth - 1);
      a_.Emit(kWrites[width]);
      a_.Local(local).Emit(Op::Read32).Emit(Op::ISub);
      break;
    }
    case 24: {  // a field read through a local (the address wraps), now and then unaligned
      static const Op kFieldReads[] = {Op::Read32, Op::Read32, Op::Read8, Op::Read16};
      a_.Local(4 * Below(kLocals / 4)).Emit(Op::Read32).Lit(Chance(25) ? Below(32) : 4 * Below(8)).Emit(Op::IAdd);
      a_.Emit(kFieldReads[Below(4)]);
      break;
    }
    default:
      Expression(depth - 1);
      Expression(depth - 1);
      a_.Emit(Op::Drop);
      break;
  }
}

// Branches to `whenTrue` when a random relation of two values holds.
void Generator::Condition(int depth, const std::string& whenTrue) {
  static const Op kBranches[] = {Op::IfEq,  Op::IfNe,  Op::IfLtS, Op::IfLeS, Op::IfGtS, Op::IfGeS,
                                 Op::IfLtU, Op::IfLeU, Op::IfGtU, Op::IfGeU, Op::IfEqF, Op::IfNeF,
                                 Op::IfLtF, Op::IfLeF, Op::IfGtF, Op::IfGeF};
  Expression(depth);
  if (Chance(40)) {
    a_.Lit(Interesting());
  } else {
    Expression(depth);
  }
  a_.Emit(kBranches[Below(static_cast<int>(std::size(kBranches)))], whenTrue);
}

void Generator::Statements(int depth, int count) {
  for (int i = 0; i < count; i++) Statement(depth);
}

void Generator::Statement(int depth) {
  const int choice = depth <= 0 ? Below(4) : Below(19);
  switch (choice) {
    case 0:
    case 1:  // a local
      a_.Local(4 * Below(kLocals / 4));
      Expression(2);
      a_.Emit(Op::Write32);
      break;
    case 2: {  // a local counted up or down in place, by a constant or a local (itself too)
      const int local = 4 * Below(kLocals / 4);
      a_.Local(local).Local(local).Emit(Op::Read32);
      Chance(30) ? a_.Local(4 * Below(kLocals / 4)).Emit(Op::Read32) : a_.Lit(Chance(50) ? 1 : Interesting());
      a_.Emit(Chance(50) ? Op::IAdd : Op::ISub).Emit(Op::Write32);
      break;
    }
    case 3: {  // a store into the heap
      static const Op kWrites[] = {Op::Write8, Op::Write16, Op::Write32};
      const int width = Below(3);
      // Unaligned addresses too: 16- and 32-bit stores clear the low bits.
      HeapAddress(1, Chance(50) ? 1 : (1 << width));
      Expression(2);
      a_.Emit(kWrites[width]);
      break;
    }
    case 4:  // a value computed and dropped
      Expression(3);
      a_.Emit(Op::Drop);
      break;
    case 5: {  // a block copy into the heap, from the heap or from anywhere
      static const int kCounts[] = {0, 4, 6, 8, 16, 64, 500, -4};
      HeapAddress(1, Chance(80) ? 4 : 1, kHeapBytes / 2);
      if (Chance(70)) {
        HeapAddress(1, 4);
      } else {
        Expression(1);  // may reach the stack or wrap
      }
      a_.Emit(Op::BlockCopy, kCounts[Below(static_cast<int>(std::size(kCounts)))]);
      break;
    }
    case 6:
    case 7: {  // if / else
      const std::string whenTrue = NewLabel(), end = NewLabel();
      Condition(1, whenTrue);
      Statements(depth - 1, Below(3));
      a_.LitAddr(end).Emit(Op::Goto);
      a_.Label(whenTrue);
      Statements(depth - 1, 1 + Below(2));
      a_.Label(end);
      break;
    }
    case 8:
    case 9: {  // a counted loop on a local of its own
      if (loopDepth_ >= 2) {
        Statement(0);
        break;
      }
      const int counter = kLocals - 4 - 4 * loopDepth_;
      const std::string top = NewLabel(), done = NewLabel();
      loopDepth_++;
      a_.Local(counter).Lit(0).Emit(Op::Write32);
      if (Chance(50)) {
        a_.Label(top).Local(counter).Emit(Op::Read32).Lit(1 + Below(6)).Emit(Op::IfGeS, done);
        Statements(depth - 1, 1 + Below(3));
        a_.Local(counter).Local(counter).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
        a_.LitAddr(top).Emit(Op::Goto);
        a_.Label(done);
      } else {  // entered at its test, from outside, as a translator writes a while loop
        // (sometimes skipped by a test before it: control then also falls out of the loop onto
        // an entry point, where an outer loop takes its registers back)
        const bool skippable = Chance(40);
        const std::string past = NewLabel();
        if (skippable) Condition(1, past);
        a_.LitAddr(done).Emit(Op::Goto);  // (the test, here)
        a_.Label(top);
        Statements(depth - 1, 1 + Below(3));
        a_.Local(counter).Local(counter).Emit(Op::Read32).Lit(1).Emit(Op::IAdd).Emit(Op::Write32);
        a_.Label(done).Local(counter).Emit(Op::Read32).Lit(1 + Below(6)).Emit(Op::IfLtS, top);
        if (skippable) a_.Label(past);
      }
      loopDepth_--;
      break;
    }
    case 10: {  // a switch through a table of instruction numbers
      if (Chance(50)) {
        TranslatedSwitch(depth);
        break;
      }
      const int cases = 1 << (1 + Below(2));
      const std::string table = "T" + std::to_string(tables_.size()), end = NewLabel();
      std::vector<std::string> targets;
      for (int i = 0; i < cases; i++) targets.push_back(NewLabel());
      tables_.push_back(targets);
      a_.LitAddr(table);
      Expression(1);
      a_.Lit(cases - 1).Emit(Op::And).Lit(4).Emit(Op::IMul).Emit(Op::IAdd).Emit(Op::Read32).Emit(Op::Goto);
      for (const std::string& target : targets) {
        a_.Label(target);
        Statements(depth - 1, Below(2));
        a_.LitAddr(end).Emit(Op::Goto);
      }
      a_.Label(end);
      break;
    }
    case 11:  // a mistake, rarely, which both engines must meet the same way
      if (Chance(8)) {
        switch (Below(6)) {
          case 0: a_.Lit(7); break;                           // a value left on the stack
          case 1: a_.Lit(1000000).Emit(Op::Goto); break;      // a jump past the code
          case 2: a_.Emit(Op::Drop); break;                   // a value taken that was not there
          case 3:                                             // many taken: below the bottom
            for (int k = Below(300); k > 0; k--) a_.Emit(Op::Drop);
            break;
          case 4:  // a jump computed from constants to any instruction so far, entry point or not
            a_.Lit(Below(a_.InstructionCount())).Lit(0).Emit(Op::IAdd).Emit(Op::Goto);
            break;
          default:  // values piled up past what the stack holds
            for (int k = 200 + Below(100); k > 0; k--) a_.Lit(k);
            break;
        }
      } else {
        Statement(depth - 1);
      }
      break;
    case 16: {  // a byte stored at a heap address held in a local, plus a literal
      const int local = 4 * Below(kLocals / 4);
      a_.Local(local);
      HeapAddress(1, 1, kHeapBytes / 2);
      a_.Emit(Op::Write32);
      a_.Local(local).Emit(Op::Read32).Lit(Below(kHeapBytes / 2)).Emit(Op::IAdd).Lit(Interesting()).Emit(Op::Write8);
      break;
    }
    case 17: {  // a pointer followed into another local, which a relation with a literal tests
      static const Op kBranches[] = {Op::IfEq, Op::IfNe, Op::IfLtS, Op::IfGeS, Op::IfLtU, Op::IfGeU};
      const std::string skip = NewLabel();
      const int target = 4 * Below(kLocals / 4);
      a_.Local(4 * Below(kLocals / 4)).Emit(Op::Read32).Emit(Op::Read32).Emit(Op::Argument, kOutargs + 8 + target);
      a_.Local(target).Emit(Op::Read32).Lit(Interesting());
      a_.Emit(kBranches[Below(static_cast<int>(std::size(kBranches)))], skip);
      Statement(depth - 1);
      a_.Label(skip);
      break;
    }
    case 18: {  // a local changed behind the code that uses it: by the host, or a part of it stored
      const int local = 4 * Below(kLocals / 4);
      switch (Below(3)) {
        case 0:
          a_.Local(local);
          Expression(1);
          a_.Syscall(kStoreSyscall, 2).Emit(Op::Drop);
          break;
        case 1:
          a_.Local(local + Below(4));
          Expression(1);
          a_.Emit(Op::Write8);
          break;
        default:
          a_.Local(local + 2 * Below(2));
          Expression(1);
          a_.Emit(Op::Write16);
          break;
      }
      break;
    }
    default:
      Expression(2);
      a_.Emit(Op::Drop);
      break;
  }
}

// A switch as the translator writes it: the selector v picks the pair (LITERAL case, GOTO) at
// instruction pairs + 2 v; mostly after a test of v against the number of cases, otherwise
// with any v (lands past the pairs, wraps onto them from 2^31 on, or leaves the code).
void Generator::TranslatedSwitch(int depth) {
  const int cases = 2 + Below(4);
  const int local = 4 * Below(kLocals / 4);
  const std::string pairs = NewLabel(), otherwise = NewLabel(), end = NewLabel();
  std::vector<std::string> targets;
  for (int i = 0; i < cases; i++) targets.push_back(NewLabel());
  a_.Local(local);
  Expression(1);
  if (Chance(30)) {
    a_.Lit(7).Emit(Op::And).Lit(Chance(30) ? std::numeric_limits<int32_t>::min() : 0).Emit(Op::Or);
  }
  a_.Emit(Op::Write32);
  if (Chance(75)) {
    a_.Local(local).Emit(Op::Read32).Lit(cases).Emit(Op::IfGeU, otherwise);
  }
  a_.Local(local).Emit(Op::Read32).Lit(1).Emit(Op::Shl).Emit(Op::Literal, pairs).Emit(Op::IAdd).Emit(Op::Goto);
  a_.Label(pairs);
  for (const std::string& target : targets) {
    a_.ExtraJumpTarget(a_.InstructionCount());
    a_.Emit(Op::Literal, target).Emit(Op::Goto);
  }
  a_.Label(otherwise);
  Statements(depth - 1, Below(2));
  a_.LitAddr(end).Emit(Op::Goto);
  for (const std::string& target : targets) {
    a_.Label(target);
    Statements(depth - 1, Below(2));
    if (Chance(80)) {
      a_.LitAddr(end).Emit(Op::Goto);
    }
  }
  a_.Label(end);
}

void Generator::Body(size_t index) {
  current_ = index;
  const Proc& proc = procs_[index];
  a_.Proc(proc.name, frameLocals_, kOutargs);
  if (Chance(40)) {  // a check of the stack room left, as the translator writes it
    const std::string room = NewLabel();
    a_.Emit(Op::FrameAddr, 0).Lit(Chance(50) ? Interesting() : 4096 + Below(8192)).Emit(Op::IfGeU, room);
    a_.Lit(Interesting()).RetValue();
    a_.Label(room);
  }
  for (int i = 0; i < kLocals; i += 4) {
    a_.Local(i).Lit(Interesting()).Emit(Op::Write32);
  }
  if (proc.recursive) {  // argument 0 counts the remaining depth
    const std::string go = NewLabel();
    a_.Arg(0).Lit(0).Emit(Op::IfGtS, go);
    a_.Lit(Interesting()).RetValue();
    a_.Label(go);
  }
  if (index == 0) {  // command 1 (nested calls from the host) takes a shorter way
    const std::string full = NewLabel();
    a_.Arg(0).Lit(1).Emit(Op::IfNe, full);
    a_.Arg(1).Arg(2).Emit(Op::Xor).Lit(3).Emit(Op::IMul).RetValue();
    a_.Label(full);
  }
  Statements(3, 2 + Below(5));
  Expression(3);
  if (Chance(15)) {
    a_.Emit(Op::Drop).Ret();  // no value: the undefined one goes back
  } else {
    a_.RetValue();
  }
}

yvm::Assembler Generator::Build() {
  a_.Version(Chance(25) ? 1 : 2);
  frameLocals_ = Chance(20) ? kLocals + 1 + Below(3) : kLocals;
  a_.Stack(8192);
  const int count = 1 + Below(4);
  for (int i = 0; i < count; i++) {
    Proc proc;
    proc.name = i == 0 ? "vmMain" : "p" + std::to_string(i);
    proc.recursive = i > 0 && Chance(30);
    proc.argc = i == 0 ? 3 : (proc.recursive ? 1 : 0) + Below(kMaxArgs);
    procs_.push_back(proc);
  }
  for (size_t i = 0; i < procs_.size(); i++) {
    Body(i);
  }
  a_.In(yvm::Section::Data).Label("heap");
  for (int i = 0; i < kHeapBytes / 4; i++) {
    a_.Word(static_cast<int32_t>(Next()));
  }
  for (size_t t = 0; t < tables_.size(); t++) {
    a_.Label("T" + std::to_string(t));
    for (const std::string& target : tables_[t]) a_.WordLabel(target);
  }
  a_.In(yvm::Section::Bss).Space(Below(3) * 1024);
  return a_;
}

}  // namespace

yvm::Assembler RandomProgram(uint32_t seed) {
  Generator generator(seed);
  return generator.Build();
}

}  // namespace vmtest
