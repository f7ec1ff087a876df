// Module translation: which functions are needed (those reachable from vmMain, the table's
// when anything calls indirectly, the runtime helpers in use), their order (vmMain first),
// the stack checks that keep recursion out of the linear memory, the indirect-call pad, the
// data image and the file itself, written through the assembler's builder.
#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

#include "translate.h"
#include "translate_inline.h"
#include "wasm2yvm.h"

namespace wasm2yvm {

namespace {

using yvm::Op;

constexpr int32_t kGlobalsStart = 16;  // the words below stay zero, as null pointers point there
constexpr int32_t kCallFrame = 48;     // the frame the engine builds for each entry call
constexpr int64_t kMaxImage = int64_t{1} << 30;
constexpr int64_t kMaxInstructions = int64_t{1} << 26;

bool ParseSyscallName(const std::string& field, int64_t* number) {
  static const char kPrefix[] = "syscall";
  const size_t prefix = sizeof(kPrefix) - 1;
  if (field.compare(0, prefix, kPrefix) != 0 || field.size() == prefix || field.size() > prefix + 10) return false;
  int64_t value = 0;
  for (size_t i = prefix; i < field.size(); i++) {
    if (field[i] < '0' || field[i] > '9') return false;
    value = value * 10 + (field[i] - '0');
  }
  if (value > 0x7ffffffe) return false;
  *number = value;
  return true;
}

// A symbol-file name: the tokenizer reading the map wants one plain word.
std::string SymbolName(const std::string& name, std::set<std::string>* used) {
  std::string clean;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '.' || c == '$';
    clean += plain ? c : '_';
  }
  if (clean.empty()) clean = "_";
  std::string unique = clean;
  for (int n = 2; used->count(unique); n++) unique = clean + "." + std::to_string(n);
  used->insert(unique);
  return unique;
}

class ModuleTranslator {
 public:
  ModuleTranslator(const uint8_t* bytes, size_t size, const Options& options, Output* out, std::string* error)
      : bytes_(bytes), size_(size), options_(options), out_(*out), error_(*error) {}

  bool Run();

 private:
  bool Fail(const std::string& message) {
    if (error_.empty()) error_ = message;
    return false;
  }
  bool SetUpContext();
  bool TranslateReachable();
  bool InlineSmallCalls();
  void KeepReachable();
  std::vector<std::vector<int>> CallGraph() const;
  bool PlanStack();
  bool Write();
  void EmitPrologue(const TranslatedFunction& f, std::vector<VInstr>* code);

  const uint8_t* bytes_;
  size_t size_;
  Options options_;
  Output& out_;
  std::string& error_;

  Module m_;
  FunctionContext ctx_;
  uint32_t entry_ = 0;
  int64_t memoryBytes_ = 0;
  int32_t globalsEnd_ = kGlobalsStart;
  std::vector<int> slotOf_;  // wasm function -> index in functions_, -1 when not translated
  std::vector<TranslatedFunction> functions_;
  std::vector<Body> bodies_;  // per wasm function: its decoded body, once translated
  bool usesTable_ = false;
  std::vector<bool> checked_;      // per translated function: checks the stack on entry
  std::vector<int64_t> limit_;     // per translated function: its stack limit when checked
  int64_t reserve_ = 0;
};

bool ModuleTranslator::SetUpContext() {
  ctx_.module = &m_;
  auto found = m_.functionExports.find("vmMain");
  if (found == m_.functionExports.end()) {
    return Fail("the module exports no vmMain (export it, e.g. with --export=vmMain)");
  }
  entry_ = found->second;
  if (m_.IsImport(entry_)) return Fail("vmMain is imported, not defined");

  ctx_.syscallNumber.assign(m_.imports.size(), -1);
  for (size_t i = 0; i < m_.imports.size(); i++) {
    const Import& import = m_.imports[i];
    int64_t number = 0;
    if (import.module != "yvm" || !ParseSyscallName(import.field, &number)) {
      return Fail("the module calls " + import.module + "." + import.field +
                  ", which it does not define and which is no system call (yvm.syscall<N>)");
    }
    const FuncType& type = m_.types[import.type];
    for (ValType t : type.params) {
      if (t == ValType::I64) return Fail("system call " + import.field + " takes a 64-bit integer");
    }
    if (type.params.size() > 15) return Fail("system call " + import.field + " takes more than 15 arguments");
    if (type.results.size() > 1 || (!type.results.empty() && type.results[0] == ValType::I64)) {
      return Fail("system call " + import.field + " returns something other than one 32-bit value");
    }
    ctx_.syscallNumber[i] = number;
  }

  // Mutable globals get image words just above address 0, below the data.
  ctx_.globalAddress.assign(m_.globals.size(), 0);
  for (size_t i = 0; i < m_.globals.size(); i++) {
    if (!m_.globals[i].isMutable) continue;
    if (m_.globals[i].type == ValType::I64) return Fail("a mutable 64-bit global is not supported");
    ctx_.globalAddress[i] = globalsEnd_;
    globalsEnd_ += 4;
  }
  memoryBytes_ = int64_t{m_.memoryPages} * kPageBytes;
  for (const DataSegment& d : m_.data) {
    if (int64_t{d.offset} + d.size > memoryBytes_) return Fail("a data segment lies outside the memory");
    if (d.size > 0 && d.offset < static_cast<uint32_t>(globalsEnd_)) {
      return Fail("the data starts below address " + std::to_string(globalsEnd_) +
                  ", where the globals go (link with the default --global-base)");
    }
  }
  memoryBytes_ = std::max<int64_t>(memoryBytes_, globalsEnd_);

  ctx_.helperFunction.assign(static_cast<size_t>(Helper::Count), -1);
  for (int h = 0; h < static_cast<int>(Helper::Count); h++) {
    auto helper = m_.functionExports.find(HelperName(static_cast<Helper>(h)));
    if (helper != m_.functionExports.end() && !m_.IsImport(helper->second)) {
      ctx_.helperFunction[h] = helper->second;
    }
  }

  ctx_.leavesNoValue.assign(m_.FunctionCount(), false);
  for (uint32_t f = 0; f < m_.FunctionCount(); f++) {
    ctx_.leavesNoValue[f] = !m_.IsImport(f) && f != entry_ && m_.TypeOf(f).results.empty();
  }
  for (const ElemSegment& e : m_.elems) {
    for (uint32_t f : e.functions) {
      if (f < ctx_.leavesNoValue.size()) ctx_.leavesNoValue[f] = false;
    }
  }
  for (int64_t helper : ctx_.helperFunction) {
    if (helper >= 0) ctx_.leavesNoValue[static_cast<size_t>(helper)] = false;
  }
  return true;
}

bool ModuleTranslator::TranslateReachable() {
  slotOf_.assign(m_.FunctionCount(), -1);
  bodies_.assign(m_.FunctionCount(), Body{});
  std::vector<uint32_t> pending = {entry_};
  auto want = [&](uint32_t function) {
    if (slotOf_[function] == -1) {
      slotOf_[function] = -2;  // queued
      pending.push_back(function);
    }
  };
  slotOf_[entry_] = -2;
  while (!pending.empty()) {
    const uint32_t function = pending.back();
    pending.pop_back();
    if (m_.IsImport(function)) {
      return Fail("the address of system call " + m_.NameOf(function) + " is taken; call it from a function instead");
    }
    Body body;
    TranslatedFunction translated;
    if (!DecodeBody(m_, function, &body, &error_) || !TranslateFunction(ctx_, function, body, &translated, &error_)) {
      return false;
    }
    for (int h = 0; h < static_cast<int>(Helper::Count); h++) {
      if (ctx_.helperFunction[h] != function) continue;
      // A helper must not need itself (the compiler may recognise the operation it spells out).
      for (uint32_t callee : translated.calls) {
        if (callee == function) {
          return Fail(std::string("the runtime helper ") + HelperName(static_cast<Helper>(h)) +
                      " uses the operation it stands in for");
        }
      }
    }
    for (uint32_t callee : translated.calls) want(callee);
    if (!translated.indirectTypes.empty() && !usesTable_) {
      usesTable_ = true;
      for (const ElemSegment& e : m_.elems) {
        for (uint32_t f : e.functions) want(f);
      }
    }
    slotOf_[function] = static_cast<int>(functions_.size());
    functions_.push_back(std::move(translated));
    bodies_[function] = std::move(body);
  }
  return InlineSmallCalls();
}

// Limits chosen by measuring the benchmark programs and the game modules: small callees are
// mostly vector maths and accessors, and what a call costs in the engines is worth about as
// many instructions as such a callee has. A small recursive function (a tree walk, an
// evaluator) is copied into itself up to eight levels deep where the nest stays within 400
// instructions and 48 locals (frame words below the engines' short reach).
constexpr InlineLimits kInlineLimits = {
    .maxCallee = 100,
    .minGrowth = 200,
    .growthFactor = 1,
    .maxLocals = 2000,
    .selfDepth = 2,
    .deepSelfDepth = 8,
    .selfGrowth = 400,
    .selfLocals = 48,
};

// Each function translated again with its calls to small functions inlined. The functions
// are first translated as they are, so that a fault in one is reported under its own name;
// one whose inlined form fails to translate (a frame or tree grown past a limit) stays as
// it was.
bool ModuleTranslator::InlineSmallCalls() {
  if (options_.inlineCalls) {
    std::vector<const Body*> inlinable(m_.FunctionCount(), nullptr);
    for (const TranslatedFunction& f : functions_) {
      const bool helper = std::find(ctx_.helperFunction.begin(), ctx_.helperFunction.end(), f.index) !=
                          ctx_.helperFunction.end();
      if (f.index == entry_ || helper || bodies_[f.index].code.size() > kInlineLimits.maxCallee) continue;
      inlinable[f.index] = &bodies_[f.index];
    }
    for (TranslatedFunction& f : functions_) {
      Body expanded;
      if (!InlineCalls(m_, f.index, inlinable, kInlineLimits, bodies_[f.index], &expanded)) continue;
      TranslatedFunction translated;
      std::string ignored;
      if (TranslateFunction(ctx_, f.index, expanded, &translated, &ignored)) f = std::move(translated);
    }
  }
  KeepReachable();
  return true;
}

// Drops the functions that only inlined calls reached, and puts vmMain first, then the rest
// in the module's order.
void ModuleTranslator::KeepReachable() {
  std::vector<bool> kept(m_.FunctionCount(), false);
  std::vector<uint32_t> pending = {entry_};
  kept[entry_] = true;
  usesTable_ = false;
  while (!pending.empty()) {
    const TranslatedFunction& f = functions_[static_cast<size_t>(slotOf_[pending.back()])];
    pending.pop_back();
    std::vector<uint32_t> next = f.calls;
    if (!f.indirectTypes.empty() && !usesTable_) {
      usesTable_ = true;
      for (const ElemSegment& e : m_.elems) next.insert(next.end(), e.functions.begin(), e.functions.end());
    }
    for (uint32_t callee : next) {
      if (!kept[callee]) {
        kept[callee] = true;
        pending.push_back(callee);
      }
    }
  }
  std::erase_if(functions_, [&](const TranslatedFunction& f) { return !kept[f.index]; });
  // vmMain first, then the rest in the module's order.
  std::stable_sort(functions_.begin(), functions_.end(), [&](const TranslatedFunction& a, const TranslatedFunction& b) {
    if ((a.index == entry_) != (b.index == entry_)) return a.index == entry_;
    return a.index < b.index;
  });
  slotOf_.assign(m_.FunctionCount(), -1);
  for (size_t i = 0; i < functions_.size(); i++) slotOf_[functions_[i].index] = static_cast<int>(i);
}

// Strongly connected components of a graph (Tarjan's algorithm, without recursion, since
// call graphs can be long chains). Components come out callees first.
std::vector<std::vector<int>> StrongComponents(const std::vector<std::vector<int>>& edges) {
  const size_t n = edges.size();
  std::vector<int> order(n, -1), low(n, 0);
  std::vector<bool> onStack(n, false);
  std::vector<int> stack;
  std::vector<std::pair<int, size_t>> work;  // node, next edge to follow
  std::vector<std::vector<int>> components;
  int counter = 0;
  for (size_t root = 0; root < n; root++) {
    if (order[root] >= 0) continue;
    work.push_back({static_cast<int>(root), 0});
    while (!work.empty()) {
      const int v = work.back().first;
      size_t& next = work.back().second;
      if (next == 0 && order[v] < 0) {
        order[v] = low[v] = counter++;
        stack.push_back(v);
        onStack[v] = true;
      }
      if (next < edges[v].size()) {
        const int w = edges[v][next++];
        if (order[w] < 0) {
          work.push_back({w, 0});
        } else if (onStack[w]) {
          low[v] = std::min(low[v], order[w]);
        }
        continue;
      }
      if (low[v] == order[v]) {
        std::vector<int> members;
        int w;
        do {
          w = stack.back();
          stack.pop_back();
          onStack[w] = false;
          members.push_back(w);
        } while (w != v);
        components.push_back(std::move(members));
      }
      work.pop_back();
      if (!work.empty()) low[work.back().first] = std::min(low[work.back().first], low[v]);
    }
  }
  return components;
}

// The calls each translated function may make, by index in functions_: direct ones, and for
// an indirect call every table function of the same type.
std::vector<std::vector<int>> ModuleTranslator::CallGraph() const {
  std::vector<std::vector<int>> tableByType(m_.types.size());
  if (usesTable_) {
    std::set<uint32_t> seen;
    for (const ElemSegment& e : m_.elems) {
      for (uint32_t f : e.functions) {
        if (!seen.insert(f).second) continue;
        for (size_t t = 0; t < m_.types.size(); t++) {
          if (m_.types[t] == m_.TypeOf(f)) tableByType[t].push_back(slotOf_[f]);
        }
      }
    }
  }
  std::vector<std::vector<int>> edges(functions_.size());
  for (size_t i = 0; i < functions_.size(); i++) {
    for (uint32_t callee : functions_[i].calls) edges[i].push_back(slotOf_[callee]);
    const std::set<uint32_t> types(functions_[i].indirectTypes.begin(), functions_[i].indirectTypes.end());
    for (uint32_t t : types) edges[i].insert(edges[i].end(), tableByType[t].begin(), tableByType[t].end());
  }
  return edges;
}

// Recursion must not run the program stack down into the linear memory. Functions in a call
// cycle (direct, or through the table with a matching type) and vmMain (which the engine may
// re-enter from a system call) check the stack on entry against a limit that leaves room for
// the deepest chain of unchecked calls they can make before the next check.
bool ModuleTranslator::PlanStack() {
  const size_t n = functions_.size();
  const std::vector<std::vector<int>> edges = CallGraph();
  const std::vector<std::vector<int>> components = StrongComponents(edges);

  checked_.assign(n, false);
  checked_[0] = true;  // vmMain
  for (const std::vector<int>& members : components) {
    if (members.size() > 1) {
      for (int v : members) checked_[v] = true;
    } else {
      const int v = members[0];
      if (std::find(edges[v].begin(), edges[v].end(), v) != edges[v].end()) checked_[v] = true;
    }
  }

  // need[f]: the frames from f's own down to the next check, on its deepest path. Callees'
  // components come first, and a call within a component goes to a checked function.
  std::vector<int64_t> need(n, 0);
  const int64_t reentry = kCallFrame + functions_[0].frameSize;
  for (const std::vector<int>& members : components) {
    for (int v : members) {
      int64_t below = functions_[v].makesSystemCalls ? reentry : 0;
      for (int w : edges[v]) below = std::max(below, checked_[w] ? int64_t{functions_[w].frameSize} : need[w]);
      need[v] = functions_[v].frameSize + below;
      if (need[v] > kMaxImage) return Fail("the calls from " + m_.NameOf(functions_[v].index) + " need too much stack");
    }
  }
  limit_.assign(n, 0);
  for (size_t v = 0; v < n; v++) limit_[v] = memoryBytes_ + need[v] - functions_[v].frameSize;
  // The first check after vmMain comes within need[0]; from any check on, within its need.
  int64_t deepest = 0;
  for (size_t v = 0; v < n; v++) {
    if (checked_[v]) deepest = std::max(deepest, need[v]);
  }
  reserve_ = std::max<int64_t>(options_.stackReserve, kCallFrame + need[0] + deepest + 1024);
  if (memoryBytes_ + reserve_ > kMaxImage) return Fail("the memory and the stack reserve exceed 1 GB");
  return true;
}

void ModuleTranslator::EmitPrologue(const TranslatedFunction& f, std::vector<VInstr>* code) {
  auto emit = [&](Op op, int32_t operand = 0) { code->push_back(VInstr{op, operand, Fix::None, 0, false}); };
  emit(Op::Enter, f.frameSize);
  const size_t slot = static_cast<size_t>(slotOf_[f.index]);
  if (checked_[slot]) {
    // programStack >= limit goes on; otherwise a frame no stack can hold ends the module with
    // the engine's stack-overflow error.
    emit(Op::FrameAddr, 0);
    emit(Op::Literal, static_cast<int32_t>(limit_[slot]));
    code->push_back(VInstr{Op::IfGeU, 0, Fix::StackLimit, 0, false});
    emit(Op::Enter, kHugeFrame);
  }
  for (int32_t offset : f.zeroSlots) {
    if (offset < 256) {
      emit(Op::Literal, 0);
      emit(Op::Argument, offset);
    } else {
      emit(Op::FrameAddr, offset);
      emit(Op::Literal, 0);
      emit(Op::Write32);
    }
  }
}

bool ModuleTranslator::Write() {
  // Layout: the functions in order, each with its prologue and with the NOPs that place its
  // depth checks, then the pad of two instructions per table entry.
  const size_t n = functions_.size();
  std::vector<int64_t> start(n);
  std::vector<int32_t> leading(n);
  std::vector<std::vector<VInstr>> codes(n);
  std::vector<std::vector<int32_t>> labels(n);
  // A function called inside loops runs as often as code that deep in its caller.
  std::vector<uint8_t> calledAt(n, 0);
  for (int pass = 0; pass < 3; pass++) {
    for (size_t i = 0; i < n; i++) {
      const TranslatedFunction& f = functions_[i];
      for (size_t c = 0; c < f.calls.size(); c++) {
        const size_t to = static_cast<size_t>(slotOf_[f.calls[c]]);
        if (to == i) continue;
        calledAt[to] = static_cast<uint8_t>(std::max<int>(calledAt[to], std::min(2, calledAt[i] + f.callDepth[c])));
      }
    }
  }
  int64_t next = 0;
  for (size_t i = 0; i < n; i++) {
    const TranslatedFunction& f = functions_[i];
    std::vector<VInstr>& code = codes[i];
    EmitPrologue(f, &code);
    const int32_t prologue = static_cast<int32_t>(code.size());
    code.insert(code.end(), f.body.begin(), f.body.end());
    std::vector<uint8_t> depth(static_cast<size_t>(prologue), 0);
    depth.insert(depth.end(), f.loopDepth.begin(), f.loopDepth.end());
    for (uint8_t& d : depth) d = static_cast<uint8_t>(std::min(255, d + calledAt[i]));
    labels[i] = f.labels;
    for (int32_t& label : labels[i]) label += prologue;
    leading[i] = PlaceCheckPoints(next, i != 0, &code, depth, &labels[i]);
    start[i] = next + leading[i];
    next = start[i] + static_cast<int64_t>(code.size());
    if (next > kMaxInstructions) return Fail("the module has too many instructions");
  }
  const int64_t padBase = next;
  const uint32_t padEntries = usesTable_ ? m_.tableSize : 0;
  next += 2 * int64_t{padEntries};
  if (next > kMaxInstructions || next == 0) return Fail("the module has too many instructions");

  std::vector<int32_t> tableTarget(padEntries, -1);
  for (const ElemSegment& e : m_.elems) {
    for (size_t k = 0; k < e.functions.size() && usesTable_; k++) {
      tableTarget[e.offset + k] = static_cast<int32_t>(start[static_cast<size_t>(slotOf_[e.functions[k]])]);
    }
  }

  yvm::Assembler a;
  std::set<std::string> names;
  for (size_t i = 0; i < n; i++) {
    const TranslatedFunction& f = functions_[i];
    for (int32_t k = 0; k < leading[i]; k++) a.Emit(Op::Nop);
    const std::vector<VInstr>& code = codes[i];
    a.Label(SymbolName(m_.NameOf(f.index), &names));
    a.ExtraJumpTarget(static_cast<int32_t>(start[i]));
    for (size_t k = 0; k < code.size(); k++) {
      VInstr in = code[k];
      switch (in.fix) {
        case Fix::None: break;
        case Fix::Label: in.operand = static_cast<int32_t>(start[i] + labels[i][static_cast<size_t>(in.ref)]); break;
        case Fix::FrameSize: in.operand = f.frameSize; break;
        case Fix::Param: in.operand = f.frameSize + 8 + 4 * in.ref; break;
        case Fix::Function: in.operand = static_cast<int32_t>(start[static_cast<size_t>(slotOf_[in.ref])]); break;
        case Fix::CallPad: in.operand = static_cast<int32_t>(padBase); break;
        case Fix::StackLimit: in.operand = static_cast<int32_t>(start[i] + static_cast<int64_t>(k) + 2); break;  // past the trap
      }
      if (in.jumpTarget) a.ExtraJumpTarget(static_cast<int32_t>(start[i] + static_cast<int64_t>(k)));
      if (yvm::Info(in.op).operandBytes) {
        a.Emit(in.op, in.operand);
      } else {
        a.Emit(in.op);
      }
    }
  }
  if (padEntries) {
    a.Label("yvm.function_table");
    for (uint32_t k = 0; k < padEntries; k++) {
      a.ExtraJumpTarget(static_cast<int32_t>(padBase + 2 * k));
      if (tableTarget[k] >= 0) {
        a.Emit(Op::Literal, tableTarget[k]).Emit(Op::Goto);
      } else {
        a.Emit(Op::Literal, kNoInstruction).Emit(Op::Call);  // a null or unset function pointer
      }
    }
  }

  // The data image: the linear memory's initial contents at their own addresses, with the
  // globals' words below them. The builder's data section starts with its reserved zero word.
  int64_t dataEnd = globalsEnd_;
  for (const DataSegment& d : m_.data) dataEnd = std::max<int64_t>(dataEnd, int64_t{d.offset} + d.size);
  dataEnd = (dataEnd + 3) & ~int64_t{3};
  std::vector<uint8_t> image(static_cast<size_t>(dataEnd), 0);
  for (const DataSegment& d : m_.data) memcpy(image.data() + d.offset, m_.bytes + d.start, d.size);
  for (size_t i = 0; i < m_.globals.size(); i++) {
    const Global& g = m_.globals[i];
    if (!g.isMutable) continue;
    uint32_t word = static_cast<uint32_t>(g.initBits);
    if (g.type == ValType::F64) word = std::bit_cast<uint32_t>(static_cast<float>(std::bit_cast<double>(g.initBits)));
    memcpy(image.data() + ctx_.globalAddress[i], &word, 4);
  }
  a.In(yvm::Section::Data);
  for (int64_t at = 4; at < dataEnd; at += 4) {
    a.Word(static_cast<int32_t>(image[at] | image[at + 1] << 8 | image[at + 2] << 16 |
                                static_cast<uint32_t>(image[at + 3]) << 24));
  }
  a.In(yvm::Section::Bss);
  a.Space(static_cast<int>(memoryBytes_ + reserve_ - dataEnd));

  yvm::Module built;
  std::string error;
  if (!a.Build(&built, &error)) return Fail("internal error: " + error);
  out_.file = std::move(built.file);
  out_.map = std::move(built.map);
  out_.instructionCount = built.instrCount;
  int64_t imageSize = 1;
  while (imageSize < built.imageBytes) imageSize <<= 1;
  out_.imageSize = static_cast<int32_t>(imageSize);
  return true;
}

bool ModuleTranslator::Run() {
  out_ = Output{};
  if (options_.stackReserve < 0 || options_.stackReserve > (1 << 28)) return Fail("the stack reserve is out of range");
  return ReadModule(bytes_, size_, &m_, &error_) && SetUpContext() && TranslateReachable() && PlanStack() && Write();
}

}  // namespace

bool Translate(const uint8_t* wasm, size_t size, const Options& options, Output* out, std::string* error) {
  error->clear();
  return ModuleTranslator(wasm, size, options, out, error).Run();
}

}  // namespace wasm2yvm
