// Loops of a module and the frame words compiled code keeps in registers through them
// (vm_frames.h): words are chosen by their uses, counted more inside inner loops and by how
// often a pass is guessed to run them, against the reloads the loop's calls cost, and kept as
// floats when the code mostly computes floats with them.
#include "common/vm/vm_frames.h"

#include <algorithm>

#include "common/vm/vm_opcodes.h"

namespace {

bool IsFloatUse(int opcode) {
  return (opcode >= OP_FADD && opcode <= OP_FMUL) || opcode == OP_FTOI || (opcode >= OP_IF_EQ_F && opcode <= OP_IF_GE_F);
}

bool IsFloatResult(int opcode) { return (opcode >= OP_FADD && opcode <= OP_FMUL) || opcode == OP_ITOF; }

// The instruction a transfer back at i goes to, or -1 when it does not go back (or is computed).
int64_t BackTarget(const std::vector<vminstr_t>& instrs, size_t i) {
  int64_t target = -1;
  if (VM_IsBranch(instrs[i].opcode)) {
    target = instrs[i].operand;
  } else if (instrs[i].opcode == OP_GOTO && i > 0 && instrs[i - 1].opcode == OP_LITERAL) {
    target = instrs[i - 1].operand;
  }
  return target >= 0 && static_cast<size_t>(target) <= i ? target : -1;
}

// Per instruction, BackTarget.
std::vector<int32_t> BackTargets(const std::vector<vminstr_t>& instrs) {
  std::vector<int32_t> back(instrs.size());
  for (size_t i = 0; i < instrs.size(); i++) back[i] = static_cast<int32_t>(BackTarget(instrs, i));
  return back;
}

// How deeply each instruction lies inside loops: the ranges that transfers back span.
std::vector<int> LoopDepths(const std::vector<int32_t>& back) {
  const size_t count = back.size();
  std::vector<int> change(count + 1, 0);
  for (size_t i = 0; i < count; i++) {
    const int32_t target = back[i];
    if (target >= 0) {
      change[static_cast<size_t>(target)]++;
      change[i + 1]--;
    }
  }
  std::vector<int> depth(count);
  int running = 0;
  for (size_t i = 0; i < count; i++) {
    running += change[i];
    depth[i] = running;
  }
  return depth;
}

int64_t Weight(int depth) { return int64_t{1} << (3 * std::min(depth, 4)); }

// A pass through a loop as shares of kOnce: how often each instruction of first..end runs per
// pass, guessed from the code's shape (a word a branchy loop uses on every pass is worth more
// than one it uses in a rare case). Control enters at the first instruction; a branch forward
// inside the loop sends half each way (one that leaves or goes back is taken to fall through),
// a switch sends the same share to each of its cases, and the start of a loop merged into this
// one runs at least once a pass. Code no share reaches (entered only from elsewhere) counts
// kRarely.
constexpr int64_t kOnce = 1024;
constexpr int64_t kRarely = kOnce / 64;

// The cases of the switch `LITERAL 1; SHL; LITERAL base; IADD; GOTO` ending at j: pairs
// `LITERAL target; GOTO` from base on, each an entry point.
int32_t SwitchCases(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries, size_t j) {
  if (j < 4 || instrs[j - 4].opcode != OP_LITERAL || instrs[j - 4].operand != 1 || instrs[j - 3].opcode != OP_SHL ||
      instrs[j - 2].opcode != OP_LITERAL || instrs[j - 1].opcode != OP_IADD) {
    return 0;
  }
  const int64_t base = instrs[j - 2].operand;
  int32_t cases = 0;
  for (int64_t c = base; c > static_cast<int64_t>(j) && c + 1 < static_cast<int64_t>(instrs.size()); c += 2, cases++) {
    const size_t at = static_cast<size_t>(c);
    if (!entries[at] || instrs[at].opcode != OP_LITERAL || instrs[at + 1].opcode != OP_GOTO) break;
  }
  return cases;
}

using Holes = std::vector<std::pair<int32_t, int32_t>>;

// The hole of an outer loop that begins at instruction j, or null.
const std::pair<int32_t, int32_t>* HoleAt(const Holes& holes, size_t j) {
  for (const auto& hole : holes) {
    if (static_cast<size_t>(hole.first) == j) return &hole;
  }
  return nullptr;
}

bool InHole(const Holes& holes, int64_t j) {
  return std::any_of(holes.begin(), holes.end(), [&](const auto& hole) { return j >= hole.first && j <= hole.second; });
}

void PassShares(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries,
                const std::vector<int32_t>& back, size_t first, size_t end, const Holes& holes,
                std::vector<int64_t>* shares) {
  std::vector<int64_t>& share = *shares;
  share.assign(end - first + 1, 0);
  share[0] = kOnce;
  for (size_t j = first + 1; j < end; j++) {
    const int64_t target = back[j];
    // (an inner loop with words of its own is entered as the code before it runs)
    if (target > static_cast<int64_t>(first) && !InHole(holes, target)) share[static_cast<size_t>(target) - first] = kOnce;
  }
  auto send = [&](int64_t target, int64_t amount) {
    if (target > 0 && static_cast<size_t>(target) < end && static_cast<size_t>(target) > first) {
      share[static_cast<size_t>(target) - first] += amount;
    }
  };
  for (size_t j = first; j < end; j++) {
    const int64_t here = share[j - first];
    const int opcode = instrs[j].opcode;
    const int32_t operand = instrs[j].operand;
    int64_t onward = here;
    if (VM_IsBranch(opcode)) {
      if (operand > static_cast<int64_t>(j) && static_cast<size_t>(operand) < end) {
        send(operand, here / 2);
        onward = here - here / 2;
      }
    } else if (opcode == OP_GOTO) {
      onward = 0;
      if (j > first && instrs[j - 1].opcode == OP_LITERAL) {
        if (instrs[j - 1].operand > static_cast<int64_t>(j)) send(instrs[j - 1].operand, here);
      } else if (const int32_t cases = SwitchCases(instrs, entries, j); cases > 0) {
        for (int32_t c = 0; c < cases; c++) send(instrs[j - 2].operand + 2 * c, here / cases);
      }
    } else if (opcode == OP_LEAVE) {
      onward = 0;
    }
    share[j + 1 - first] += onward;
  }
  for (int64_t& s : share) s = std::clamp(s, kRarely, kOnce);
}

// What a loop's code does with one frame word that may be kept.
struct WordAccess {
  int32_t offset = 0;
  bool read = false;       // read where compiled code would otherwise load it
  bool readFirst = false;  // read before it is stored
  int64_t reads = 0, writes = 0;
  // operations that take its value read (float or integer ones), and stores of a value
  // (ARGUMENT) that a float result gives or another value gives
  int64_t floatVotes = 0, intVotes = 0;
};

// One thing the code does with a frame word, in the order of the code.
struct WordEvent {
  enum Kind : uint8_t {
    READ,            // a read compiled code loads
    STORE,           // a store of part of it
    WRITE,           // a WRITE32 of all of it
    FLOAT_USE,       // a float operation takes its value
    INT_USE,         // an integer one does
    FLOAT_ARGUMENT,  // ARGUMENT stores a float result into it
    INT_ARGUMENT,    // ARGUMENT stores another value
  };
  int32_t offset;
  int32_t order;
  int64_t weight;
  Kind kind;
};

// The events' words, in ascending order of offset: those read where compiled code would load
// them (the others cannot be kept).
void GatherWords(std::vector<WordEvent>& events, std::vector<WordAccess>* words) {
  std::sort(events.begin(), events.end(), [](const WordEvent& a, const WordEvent& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.order < b.order;
  });
  words->clear();
  for (size_t e = 0; e < events.size();) {
    WordAccess word;
    word.offset = events[e].offset;
    bool firstKnown = false;
    auto first = [&](bool isRead) {
      if (!firstKnown) word.readFirst = isRead;
      firstKnown = true;
    };
    for (; e < events.size() && events[e].offset == word.offset; e++) {
      const int64_t weight = events[e].weight;
      switch (events[e].kind) {
        case WordEvent::READ:
          word.read = true;
          word.reads += weight;
          first(true);
          break;
        case WordEvent::STORE: first(false); break;
        case WordEvent::WRITE:
          word.writes += weight;
          first(false);
          break;
        case WordEvent::FLOAT_USE: word.floatVotes += weight; break;
        case WordEvent::INT_USE: word.intVotes += weight; break;
        case WordEvent::FLOAT_ARGUMENT:
        case WordEvent::INT_ARGUMENT:
          word.writes += weight;
          (events[e].kind == WordEvent::FLOAT_ARGUMENT ? word.floatVotes : word.intVotes) += weight;
          first(false);
          break;
      }
    }
    if (word.read) words->push_back(word);
  }
}

struct WordUse {
  int32_t offset = 0;
  int64_t score = 0;
  int64_t writes = 0;
  int64_t floatVotes = 0;
  int64_t intVotes = 0;
};

// How a loop uses its frame words, found by following the operand stack through its straight
// runs of code, with frame addresses (plus or minus a literal) told apart from other values:
// the words read where compiled code would otherwise load them (not those it remembers from
// an earlier read in the same run), the words stored, the stores through computed addresses
// (each then costs a check whether it hit a kept word), how many values other than float
// results the stack holds at most, and which words' values float operations take, and which
// integer ones.
struct LoopAccess {
  std::vector<WordAccess> words;  // the words that may be kept, read in the loop
  int64_t checks = 0;
  // reads through computed addresses, as tests against the kept words cost them where these
  // reach the image only at the loop's exits: the fields of one pointer word read since the
  // last store, entry point or change of the word take one test together
  int64_t tests = 0;
  // reads through pointer words that hold a frame word plus a literal, which compiled code
  // tests once at the loop's head where it can (Codegen::StartProven)
  int64_t headTests = 0;
  int64_t roots = 0;  // of the reloads, the square roots' calls (compiled code reads no word again)
  bool jumpsComputed = false;  // a GOTO to a computed target, or a breakpoint
  int64_t reloads = 0;  // calls and block copies, after which every kept word is read again
  size_t deepest = 0;   // values that may take general registers (not literals, frame addresses or float results)
};

// A value on the operand stack as FollowLoop sees it.
struct Slot {
  enum Kind : uint8_t { OTHER, FRAME, LITERAL, FLOAT } kind;  // FLOAT: a float result, in an xmm register
  int32_t value;  // the frame offset or the literal
  int32_t word = -1;  // the frame word whose value this is, read from the frame
  int32_t base = -1;  // the frame word whose value plus a literal this is
};

// The buffers of one module's loop analysis, used again for each loop.
struct LoopScratch {
  std::vector<int64_t> shares;
  std::vector<Slot> stack;
  std::vector<int32_t> remembered;
  std::vector<int32_t> tested;  // pointer words whose fields were tested (LoopAccess::tests)
  std::vector<std::pair<int32_t, int32_t>> made;  // pointer words holding a frame word (second) plus a literal
  int32_t sqrtCall = -1;  // the square root's system call, answered in place
  std::vector<WordEvent> events;
  std::vector<WordUse> ranked;
  std::vector<uint8_t> chosen;  // per ranked word
  LoopAccess access;
};

// The words that may be kept are those among lowest..highest, 4-aligned.
void FollowLoop(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries,
                const std::vector<int>& depth, size_t first, size_t end, const Holes& holes, int32_t lowest,
                int32_t highest, LoopScratch* scratch) {
  const std::vector<int64_t>& shares = scratch->shares;
  // (each instruction pushes one value at most: the stack never holds more than the loop has)
  std::vector<Slot>& stack = scratch->stack;
  if (stack.size() < end - first) stack.resize(end - first);
  size_t height = 0;
  std::vector<int32_t>& remembered = scratch->remembered;  // words read since the last store, call or entry point
  std::vector<int32_t>& tested = scratch->tested;
  std::vector<std::pair<int32_t, int32_t>>& made = scratch->made;
  std::vector<WordEvent>& events = scratch->events;
  LoopAccess& access = scratch->access;
  remembered.clear();
  tested.clear();
  made.clear();
  events.clear();
  access.checks = 0;
  access.tests = 0;
  access.headTests = 0;
  access.roots = 0;
  access.jumpsComputed = false;
  access.reloads = 0;
  access.deepest = 0;
  // (values on the stack the templates keep in general registers: literals and frame addresses
  // are constants to them, float results live in xmm registers)
  size_t general = 0;
  auto push = [&](const Slot& slot) {
    stack[height++] = slot;
    general += slot.kind == Slot::OTHER;
  };
  auto pop = [&]() {
    if (height == 0) return Slot{Slot::OTHER, 0};
    const Slot top = stack[--height];
    general -= top.kind == Slot::OTHER;
    return top;
  };
  auto clear = [&]() {
    height = 0;
    general = 0;
    remembered.clear();
    tested.clear();
    made.clear();
  };
  auto madeWord = [&](int32_t word) {
    return word >= 0 && std::any_of(made.begin(), made.end(), [&](const auto& m) { return m.first == word; });
  };
  // A read through a computed address (not a frame address nor a literal).
  auto test = [&](Slot address, int64_t weight) {
    if (address.kind == Slot::FRAME || address.kind == Slot::LITERAL) return;
    if (madeWord(address.word)) {
      access.headTests += weight;
      return;
    }
    if (address.word < 0) address.word = address.base;  // (the pointer word)
    if (address.word >= 0 && std::find(tested.begin(), tested.end(), address.word) != tested.end()) return;
    if (address.word >= 0) tested.resize(tested.size() + 1, address.word);
    access.tests += weight;
  };
  auto forget = [&](int32_t offset) { std::erase(remembered, offset); };
  auto note = [&](int32_t offset, WordEvent::Kind kind, int64_t weight) {
    if (offset >= lowest && offset <= highest && (offset & 3) == 0) {
      events.push_back({offset, static_cast<int32_t>(events.size()), weight, kind});
    }
  };
  // The operation taking a value read from a frame word votes for the word's kind.
  auto use = [&](const Slot& slot, bool isFloat, int64_t weight) {
    if (slot.word >= 0) note(slot.word, isFloat ? WordEvent::FLOAT_USE : WordEvent::INT_USE, weight);
  };
  for (size_t j = first; j < end; j++) {
    if (const auto* hole = HoleAt(holes, j)) {
      // An inner loop with words of its own: they take the registers, and where control comes
      // back every kept word is read again, as after a call.
      const size_t back = static_cast<size_t>(hole->second) + 1;
      access.reloads += Weight(depth[back]) * shares[j - first];
      clear();
      j = back - 1;
      continue;
    }
    access.deepest = std::max(access.deepest, general);
    if (entries[j]) {
      clear();  // values below are not known here
    }
    const int opcode = instrs[j].opcode;
    const int32_t operand = instrs[j].operand;
    const int64_t weight = Weight(depth[j]) * shares[j - first];
    switch (opcode) {
      case OP_LITERAL: push({Slot::LITERAL, operand}); break;
      case OP_FRAME_ADDR: push({Slot::FRAME, operand}); break;
      case OP_PUSH_UNDEF: push({Slot::OTHER, 0}); break;
      case OP_ARGUMENT: {
        const Slot value = pop();
        std::erase_if(made, [&](const auto& m) { return m.first == operand || m.second == operand; });
        if (value.kind == Slot::OTHER && value.word < 0 && value.base >= 0 && value.base != operand) {
          made.push_back({operand, value.base});
        }
        // (the value stored votes for the word's kind too)
        const bool floatResult = j > first && IsFloatResult(instrs[j - 1].opcode);
        note(operand, floatResult ? WordEvent::FLOAT_ARGUMENT : WordEvent::INT_ARGUMENT, weight);
        forget(operand);
        std::erase(tested, operand);
        break;
      }
      case OP_DROP:
        pop();
        break;
      case OP_GOTO:
        access.jumpsComputed |= pop().kind != Slot::LITERAL;
        break;
      case OP_BREAKPOINT:
        access.jumpsComputed = true;
        break;
      case OP_READ32: {
        const Slot address = pop();
        use(address, false, weight);
        test(address, weight);
        if (address.kind == Slot::FRAME) {
          // (a remembered word's read is noted already)
          if (std::find(remembered.begin(), remembered.end(), address.value) == remembered.end()) {
            note(address.value, WordEvent::READ, weight);
            remembered.push_back(address.value);
          }
          push({Slot::OTHER, 0, address.value});
        } else {
          push({Slot::OTHER, 0});
        }
        break;
      }
      case OP_WRITE8:
      case OP_WRITE16:
      case OP_WRITE32: {
        pop();
        const Slot address = pop();
        use(address, false, weight);
        tested.clear();
        if (!madeWord(address.word)) made.clear();  // (the head's test covers the stores through those only)
        if (address.kind != Slot::FRAME) {
          access.checks += weight;
          remembered.clear();
        } else {
          note(address.value, opcode == OP_WRITE32 ? WordEvent::WRITE : WordEvent::STORE, weight);
          forget(address.value);
          if (opcode != OP_WRITE32 || (address.value & 3)) remembered.clear();
        }
        break;
      }
      case OP_BLOCK_COPY:
      case OP_CALL: {
        const Slot target = pop();
        made.clear();
        if (opcode == OP_CALL && target.kind == Slot::LITERAL && scratch->sqrtCall >= 0 && target.value == -1 - scratch->sqrtCall) {
          access.roots += weight;  // (answered in place: no reload, but scored as one)
        }
        if (opcode == OP_BLOCK_COPY) {
          pop();
        } else {
          push({Slot::OTHER, 0});
        }
        access.reloads += weight;
        remembered.clear();
        break;
      }
      case OP_IADD:
      case OP_ISUB: {
        const Slot t = pop(), n = pop();
        use(t, false, weight);
        use(n, false, weight);
        const bool frame = n.kind == Slot::FRAME && t.kind == Slot::LITERAL;
        const int32_t offset = static_cast<int32_t>(opcode == OP_IADD ? static_cast<uint32_t>(n.value) + static_cast<uint32_t>(t.value)
                                                                      : static_cast<uint32_t>(n.value) - static_cast<uint32_t>(t.value));
        const int32_t base = opcode == OP_IADD && t.kind == Slot::LITERAL ? n.word : -1;  // (a field's address)
        push(frame ? Slot{Slot::FRAME, offset} : Slot{Slot::OTHER, 0, -1, base});
        break;
      }
      default: {
        const bool isFloat = IsFloatUse(opcode);
        if (VM_IsBranch(opcode)) {
          use(pop(), isFloat, weight);
          use(pop(), isFloat, weight);
        } else if ((opcode >= OP_IDIV && opcode <= OP_XOR) || (opcode >= OP_SHL && opcode <= OP_SHR) ||
                   (opcode >= OP_FADD && opcode <= OP_FMUL)) {
          use(pop(), isFloat, weight);
          use(pop(), isFloat, weight);
          push({IsFloatResult(opcode) ? Slot::FLOAT : Slot::OTHER, 0});
        } else if (opcode == OP_READ8 || opcode == OP_READ16 || (opcode >= OP_EXTEND8 && opcode <= OP_INEG) ||
                   opcode == OP_NOT || (opcode >= OP_FNEG && opcode < VM_OPCODE_COUNT)) {
          const Slot value = pop();
          use(value, isFloat, weight);
          if (opcode == OP_READ8 || opcode == OP_READ16) test(value, weight);
          push({IsFloatResult(opcode) ? Slot::FLOAT : Slot::OTHER, 0});
        }
        break;
      }
    }
  }
  GatherWords(events, &access.words);
}

void ChooseWords(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries,
                 const std::vector<int32_t>& back, const std::vector<int>& depth, int32_t lowest, int32_t highest,
                 vmloop_t* loop, LoopScratch* scratch) {
  const size_t first = static_cast<size_t>(loop->first), end = static_cast<size_t>(loop->last) + 1;
  PassShares(instrs, entries, back, first, end, loop->holes, &scratch->shares);
  const std::vector<int64_t>& shares = scratch->shares;
  FollowLoop(instrs, entries, depth, first, end, loop->holes, lowest, highest, scratch);
  const LoopAccess& access = scratch->access;
  // Each general register a word takes is one the templates lack for the values they keep
  // back (six at most); a loop with deep expressions keeps fewer words there.
  const int gprRoom = std::max<int>(0, 6 - static_cast<int>(access.deepest));
  const int gprLimit = std::min<int>(VM_KEPT_GPRS_THROUGH, gprRoom);
  // A kept word saves the loads of its reads, and costs a load at each reload (and one at each
  // entry into the loop) and a move at each store (counted half: the value no longer goes
  // from the store to the next pass's load, which is what a loop's sum waits for).
  std::vector<WordUse>& ranked = scratch->ranked;
  ranked.clear();
  const int64_t entering = Weight(depth[first] - 1) * kOnce;
  for (const WordAccess& word : access.words) {
    // (a word each pass reads before it stores it carries its value from pass to pass: kept, the
    // next pass no longer waits for the store and the load, where no call runs between them)
    const bool carried = word.readFirst && access.reloads == 0;
    const int64_t score = word.reads + (carried ? word.writes / 2 : -word.writes / 2) - access.reloads - entering;
    ranked.push_back({word.offset, score, word.writes, word.floatVotes, word.intVotes});
  }
  const int64_t checks = access.checks;
  loop->storesThrough = checks > 0;
  // (the higher score first, and of equal ones the lower offset)
  std::sort(ranked.begin(), ranked.end(), [](const WordUse& a, const WordUse& b) {
    return a.score != b.score ? a.score > b.score : a.offset < b.offset;
  });
  int gprs = 0, xmms = 0;
  int64_t gain = 0, keptWrites = 0;
  std::vector<uint8_t>& chosen = scratch->chosen;
  chosen.assign(ranked.size(), 0);
  // (the words of the higher scores up to gprCap and xmmCap words, past those chosen already)
  auto choose = [&](int gprCap, int xmmCap) {
    for (size_t u = 0; u < ranked.size() && ranked[u].score > 0; u++) {
      const WordUse& use = ranked[u];
      const bool isFloat = use.floatVotes > use.intVotes;
      int& taken = isFloat ? xmms : gprs;
      if (!chosen[u] && taken < (isFloat ? xmmCap : gprCap)) {
        chosen[u] = 1;
        taken++;
        loop->words.push_back({use.offset, isFloat});
        gain += use.score;
        keptWrites += use.writes;
      }
    }
  };
  choose(gprLimit, VM_KEPT_XMMS_THROUGH);
  // A check after each store through a computed address costs about one instruction (a
  // comparison and a jump, for stores outside the stack), and the bound they compare with
  // five at each entry into the loop (where control comes back from a hole too).
  int64_t returns = 0;
  for (const auto& hole : loop->holes) {
    returns += Weight(depth[static_cast<size_t>(hole.second) + 1]) * shares[static_cast<size_t>(hole.first) - first];
  }
  if (gain <= checks + (checks > 0 ? 5 * (entering + returns) : 0)) {
    loop->words.clear();
  }
  // Kept words written back at the exits only save their stores; each test of a read costs
  // about two instructions (vm_frames.h). A store through a computed address is tested either
  // way: after it where the words are written through, before it where they are written back.
  // (square roots read no word again; they count as calls elsewhere, but not where the reads
  // through pointer words are tested at the loop's head)
  const bool calls = access.reloads > (access.headTests > 0 ? access.roots : 0);
  loop->writesBack = !loop->words.empty() && !calls && !access.jumpsComputed && loop->holes.empty() &&
                     keptWrites > 2 * access.tests;
  loop->testsReads = access.tests > 0 || access.headTests > 0;
  // (a general register the words leave free holds the bound of the written-through words'
  // store tests: no load at each)
  loop->floorInRegister = loop->storesThrough && !loop->writesBack && !loop->words.empty() && gprs < gprLimit;
  // Where the stores go to the registers only, every word more saves its stores too.
  if (loop->writesBack) {
    choose(std::min<int>(VM_KEPT_GPRS, gprRoom), VM_KEPT_XMMS);
  }
}

}  // namespace

std::vector<vmloop_t> VM_FindLoops(const std::vector<vminstr_t>& instrs, const std::vector<uint8_t>& entries,
                                   bool alignedStack, int32_t lowest, int32_t highest, int32_t sqrtCall) {
  std::vector<vmloop_t> loops;
  if (!alignedStack) {
    return loops;
  }
  // Transfers back, as ranges of instructions: one per loop start, to its last transfer back.
  const std::vector<int32_t> back = BackTargets(instrs);
  std::vector<std::pair<int32_t, int32_t>> ranges;
  for (size_t i = 0; i < instrs.size(); i++) {
    if (back[i] >= 0) ranges.push_back({back[i], static_cast<int32_t>(i)});
  }
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<int32_t, int32_t>> heads;
  for (const auto& range : ranges) {
    if (!heads.empty() && heads.back().first == range.first) {
      heads.back().second = range.second;
    } else {
      heads.push_back(range);
    }
  }
  // Innermost loops first: each has its own words. Loops that overlap without nesting are one.
  std::vector<std::pair<int32_t, int32_t>> inner, outers;
  for (size_t r = 0; r < heads.size(); r++) {
    bool outer = false;
    for (size_t s = r + 1; s < heads.size() && s < r + 64 && heads[s].first <= heads[r].second && !outer; s++) {
      outer = heads[s].second <= heads[r].second;
    }
    (outer ? outers : inner).push_back(heads[r]);
  }
  std::vector<std::pair<int32_t, int32_t>> merged;
  for (const auto& range : inner) {
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  const std::vector<int> depth = LoopDepths(back);
  LoopScratch scratch;
  scratch.sqrtCall = sqrtCall;
  // programStack must stay put inside, and entry points must be few: each one that is not
  // the loop's start (or where control comes back from a hole) costs a jump on the way through.
  auto admits = [&](const vmloop_t& loop) {
    if (!entries[static_cast<size_t>(loop.first)]) {
      return false;
    }
    int enterings = 0, own = 0;
    for (int32_t j = loop.first; j <= loop.last; j++) {
      const size_t at = static_cast<size_t>(j);
      if (instrs[at].opcode == OP_ENTER || instrs[at].opcode == OP_LEAVE) {
        return false;
      }
      if (const auto* hole = HoleAt(loop.holes, at)) {
        j = hole->second;
        continue;
      }
      own++;
      if (j == loop.first || !entries[at]) {
        continue;
      }
      // (a return point is reached through the reload after its call)
      const bool returnPoint = instrs[at - 1].opcode == OP_CALL;
      const bool holeExit = std::any_of(loop.holes.begin(), loop.holes.end(), [&](const auto& hole) { return hole.second + 1 == j; });
      enterings += !returnPoint && !holeExit;
    }
    return enterings <= std::max(4, own / 4);
  };
  for (const auto& [first, last] : merged) {
    vmloop_t loop;
    loop.first = first;
    loop.last = last;
    loop.nesting = depth[static_cast<size_t>(first)];
    if (!admits(loop)) continue;
    ChooseWords(instrs, entries, back, depth, lowest, highest, &loop, &scratch);
    if (!loop.words.empty()) {
      loops.push_back(std::move(loop));
    }
  }
  // Then outer loops, inner ones first, where every loop crossing their range nests: the loops
  // already keeping words inside are their holes, each followed by an entry point (where the
  // outer loop's words are read again) or by another hole.
  std::stable_sort(outers.begin(), outers.end(), [](const auto& a, const auto& b) { return a.second - a.first < b.second - b.first; });
  if (heads.size() > 20000) outers.clear();  // (the test below is quadratic)
  for (const auto& range : outers) {
    const int32_t first = range.first, last = range.second;  // (named: lambdas take them)
    const bool nests = std::all_of(heads.begin(), heads.end(), [&](const auto& h) {
      const bool inside = h.first >= first && h.second <= last;
      const bool around = h.first <= first && h.second >= last;
      return inside || around || h.second < first || h.first > last;
    });
    if (!nests) continue;
    vmloop_t loop;
    loop.first = first;
    loop.last = last;
    loop.nesting = depth[static_cast<size_t>(first)];
    loop.outer = true;
    Holes inside;
    for (const vmloop_t& other : loops) {
      if (other.first > first && other.last <= last) inside.push_back({other.first, other.last});
    }
    std::sort(inside.begin(), inside.end());
    for (const auto& hole : inside) {  // (the outermost of those inside: they nest)
      if (loop.holes.empty() || hole.first > loop.holes.back().second) loop.holes.push_back(hole);
    }
    const bool exits = std::all_of(loop.holes.begin(), loop.holes.end(), [&](const auto& hole) {
      const size_t back = static_cast<size_t>(hole.second) + 1;
      return entries[back] || HoleAt(loop.holes, back) != nullptr;
    });
    if (!exits || !admits(loop)) continue;
    ChooseWords(instrs, entries, back, depth, lowest, highest, &loop, &scratch);
    if (!loop.words.empty()) {
      loops.push_back(std::move(loop));
    }
  }
  std::sort(loops.begin(), loops.end(), [](const vmloop_t& a, const vmloop_t& b) { return a.first < b.first; });
  return loops;
}
