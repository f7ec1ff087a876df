// The bytecode compiler's driver and runner: decodes the module and marks where control can
// arrive, has the code generator translate it, lays out the executable region (header, jump
// table, return table, stubs and code), and runs module calls in it. Errors
// never unwind through compiled code: the system-call gate catches what the host raises,
// compiled code returns to the runner, and the runner raises or rethrows it.
#include "common/vm/vm_compile.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/error.h"
#include "common/print.h"
#include "common/vm/vm_jit.h"
#include "common/vm/vm_local.h"
#include "common/vm/vm_opcodes.h"

namespace {

// (all pages at once: the code and the tables are written into nearly every one of them next)
void* MapWritable(size_t bytes) {
  void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return region == MAP_FAILED ? nullptr : region;
}
bool ProtectExecutable(void* region, size_t bytes) { return mprotect(region, bytes, PROT_READ | PROT_EXEC) == 0; }
void Unmap(void* region, size_t bytes) { munmap(region, bytes); }

const vmcodememory_t kSystemMemory = {MapWritable, ProtectExecutable, Unmap};
const vmcodememory_t* codeMemory = &kSystemMemory;

// Code reaches the tables with 32-bit displacements.
constexpr size_t kMaxRegion = size_t{1} << 30;
// Host stack left for the engine below the deepest compiled run (nested through system calls).
constexpr uintptr_t kHostStackReserve = 256 * 1024;

const compiledheader_t* HeaderOf(const vm_t* vm) { return static_cast<const compiledheader_t*>(vm->code); }

// The last region given back is kept, its pages in place, for the next module compiled:
// mapping and populating them anew costs more than clearing its tables. Only the system's
// memory is kept (other memory sees every map and unmap).
struct SpareRegion {
  std::mutex lock;
  void* region = nullptr;
  size_t bytes = 0;  // whole pages
};
SpareRegion spare;

size_t WholePages(size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// A kept region of at least `bytes`, writable again and no longer than needed, or null.
uint8_t* TakeSpareRegion(size_t bytes) {
  if (codeMemory != &kSystemMemory) return nullptr;
  const size_t wanted = WholePages(bytes);
  std::lock_guard<std::mutex> hold(spare.lock);
  if (!spare.region || spare.bytes < wanted) return nullptr;
  auto* region = static_cast<uint8_t*>(spare.region);
  if (spare.bytes > wanted) munmap(region + wanted, spare.bytes - wanted);
  spare.region = nullptr;
  if (mprotect(region, wanted, PROT_READ | PROT_WRITE) != 0) {
    munmap(region, wanted);
    return nullptr;
  }
  return region;
}

// Keeps the region in place of the one kept before (a module is most often loaded again
// as it was, at the next level).
void GiveBackRegion(void* region, size_t bytes) {
  if (codeMemory != &kSystemMemory) {
    codeMemory->unmap(region, bytes);
    return;
  }
  bytes = WholePages(bytes);
  std::lock_guard<std::mutex> hold(spare.lock);
  if (spare.region) munmap(spare.region, spare.bytes);
  spare.region = region;
  spare.bytes = bytes;
}

void ReleaseCompiledCode(vm_t* record) {
  if (record->code) {
    GiveBackRegion(record->code, HeaderOf(record)->regionSize);
    record->code = nullptr;
  }
}

// The engine's side of the system-call gate. Whatever the host raises is kept for the
// runner: compiled frames have no unwind information, so nothing may unwind through them.
int32_t CompiledSystemCall(compiledrun_t* run, int32_t programStack, int32_t number) noexcept {
  try {
    return VM_BytecodeSystemCall(run->vm, programStack, number);
  } catch (...) {
    *run->pending = std::current_exception();
    run->error = CERR_SYSTEM_CALL;
    return 0;
  }
}

void CompiledBlockCopy(compiledrun_t* run, uint32_t destination, uint32_t source, int32_t count) noexcept {
  try {
    VM_BlockCopy(run->vm, destination, source, count);
  } catch (...) {
    *run->pending = std::current_exception();
    run->error = CERR_SYSTEM_CALL;
  }
}

// The lowest host stack address a compiled run may start at.
uintptr_t HostStackLimit() {
  thread_local const uintptr_t limit = [] {
    pthread_attr_t attributes;
    uintptr_t low = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      void* address = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
        low = reinterpret_cast<uintptr_t>(address) + kHostStackReserve;
      }
      pthread_attr_destroy(&attributes);
    }
    return low;
  }();
  return limit;
}

[[noreturn]] void RaiseRunError(const vm_t* vm, const compiledrun_t& run) {
  switch (run.error) {
    case CERR_DIVISION: VM_DivisionError();
    case CERR_CALL_RANGE: VM_ProgramCounterError("OP_CALL");
    case CERR_GOTO_RANGE: VM_ProgramCounterError("OP_GOTO");
    case CERR_LEAVE_PC: VM_ProgramCounterError("OP_LEAVE");
    case CERR_STACK_OVERFLOW: VM_StackOverflowError(vm);
    case CERR_ENTER_RANGE: VM_StackRangeError("OP_ENTER");
    case CERR_LEAVE_RANGE: VM_StackRangeError("OP_LEAVE");
    case CERR_CODE_END: VM_CodeEndError(vm);
    case CERR_RUN_LIMIT: VM_RunLimitError(vm);
    case CERR_RUN_LIMIT_AT: {
      // The interpreter refuses a target that cannot be entered before it counts the jump.
      const auto* region = static_cast<const uint8_t*>(vm->code);
      uint64_t entry;
      memcpy(&entry, region + HeaderOf(vm)->jumpTableOffset + 8 * static_cast<size_t>(run.errorDetail), 8);
      if (entry == reinterpret_cast<uint64_t>(region + HeaderOf(vm)->notTargetOffset)) {
        VM_NotATargetError(vm, run.errorDetail);
      }
      VM_RunLimitError(vm);
    }
    case CERR_RUN_LIMIT_LEAVE: {
      // The interpreter refuses a return address that names no return point before it counts.
      const auto* region = static_cast<const uint8_t*>(vm->code);
      int32_t relative = 0;
      if (static_cast<uint32_t>(run.errorDetail) < static_cast<uint32_t>(HeaderOf(vm)->bytecodeLength)) {
        memcpy(&relative, region + HeaderOf(vm)->returnTableOffset + 4 * static_cast<size_t>(run.errorDetail), 4);
      }
      if (relative == 0) {
        VM_ProgramCounterError("OP_LEAVE");
      }
      VM_RunLimitError(vm);
    }
    case CERR_NOT_A_TARGET: VM_NotATargetError(vm, run.errorDetail);
    case CERR_OPERAND_STACK: VM_OperandStackError(vm);
    default:
      Com_RaiseError(ERRC_DROP, "VM: %s stopped with error %d", vm->moduleName, run.error);
  }
}

}  // namespace

void VM_SetCodeMemory(const vmcodememory_t* memory) { codeMemory = memory ? memory : &kSystemMemory; }

namespace {
bool threeOperandFloatsAllowed = true;
}

void VM_AllowThreeOperandFloats(bool allowed) { threeOperandFloatsAllowed = allowed; }

bool VM_Compile(vm_t* vm, const char* name, const vmfileheader_t& header, const uint8_t* bytecode) {
  // The region is addressed with 32-bit displacements; no template takes 128 bytes.
  if (int64_t{header.codeLength} * (4 + 8 + 128) > int64_t{kMaxRegion}) {
    Com_Print("VM_CompileX86: %s is too large to compile, it runs interpreted\n", name);
    return false;
  }
  vmcodegeninput_t in;
  in.instrs = VM_DecodeInstructions(header, bytecode, "VM_CompileX86");
  in.targets = VM_EntryPoints(vm, header, in.instrs);
  in.codeLength = header.codeLength;
  in.addrMask = vm->addrMask;
  in.alignedStack = VM_StackStaysAligned(in.instrs, vm->imageSize);
  in.stackBottom = vm->stackBottom;
  in.sqrtCall = vm->sqrtCall;
  in.frameView = vm->frameView;
  // (the processor's and the system's support: the check includes the saved register state)
  in.threeOperandFloats = threeOperandFloatsAllowed && __builtin_cpu_supports("avx");
  vmcodegenoutput_t out;
  VM_GenerateCode(in, &out);

  const size_t count = in.instrs.size();
  const size_t regionSize = out.code.size();
  const size_t tablesEnd = static_cast<size_t>(out.returnTableOffset) + 4 * static_cast<size_t>(header.codeLength);
  auto* region = TakeSpareRegion(regionSize);
  if (region) {
    // as if newly mapped wherever the writes below leave bytes alone
    memset(region, 0, static_cast<size_t>(out.jumpTableOffset));
    memset(region + out.returnTableOffset, 0, tablesEnd - static_cast<size_t>(out.returnTableOffset));
    memset(region + regionSize, 0, WholePages(regionSize) - regionSize);
  } else {
    region = static_cast<uint8_t*>(codeMemory->map(regionSize));
  }
  if (!region) {
    Com_Print("VM_CompileX86: VirtualAlloc failed (mmap: %s), %s runs interpreted\n", strerror(errno), name);
    return false;
  }
  // The header and the tables are written in place below; the rest of the return table stays
  // as mapped, zeros.
  memcpy(region + tablesEnd, out.code.data() + tablesEnd, regionSize - tablesEnd);

  compiledheader_t header64{};
  header64.regionSize = regionSize;
  header64.systemCall = CompiledSystemCall;
  header64.blockCopy = CompiledBlockCopy;
  header64.entryOffset = out.entryOffset;
  header64.stubsStart = out.stubsStart;
  header64.codeStart = out.codeStart;
  header64.codeEnd = out.codeEnd;
  header64.jumpTableOffset = out.jumpTableOffset;
  header64.returnTableOffset = out.returnTableOffset;
  header64.bytecodeLength = header.codeLength;
  header64.notTargetOffset = out.notTargetStub;
  memcpy(region, &header64, sizeof(header64));
  for (const int32_t slot : out.absoluteSlots) {
    uint64_t address;
    memcpy(&address, region + slot, 8);
    address += reinterpret_cast<uint64_t>(region);
    memcpy(region + slot, &address, 8);
  }

  // Jump table: every instruction's code, or an error for one that cannot be entered.
  // Return table: per bytecode byte, the code of the instruction that begins there relative
  // to the table, or 0 (no instruction, or one that cannot be entered).
  uint8_t* jumpTable = region + out.jumpTableOffset;
  uint8_t* returnTable = region + out.returnTableOffset;
  for (size_t i = 0; i < count; i++) {
    const bool enterable = out.enterable[i];
    const uint64_t address = reinterpret_cast<uint64_t>(region + (enterable ? out.starts[i] : out.notTargetStub));
    memcpy(jumpTable + 8 * i, &address, 8);
    if (enterable) {
      const int32_t relative = out.starts[i] - out.returnTableOffset;
      memcpy(returnTable + 4 * static_cast<size_t>(in.instrs[i].offset), &relative, 4);
    }
    vm->instrOffsets[i] = out.starts[i];
  }

  if (!codeMemory->protect(region, regionSize)) {
    Com_Print("VM_CompileX86: VirtualProtect failed (mprotect: %s), %s runs interpreted\n", strerror(errno), name);
    codeMemory->unmap(region, regionSize);
    return false;
  }
  vm->code = region;
  vm->codeLength = out.codeEnd - out.codeStart;
  vm->releaseCode = ReleaseCompiledCode;
  Com_Print("VM file %s compiled to %i bytes of code\n", name, vm->codeLength);
  return true;
}

int32_t VM_RunCompiled(vm_t* vm, const int32_t* args) {
  VM_SetDebugLevel(0);
  const int32_t frameBase = vm->programStack - VM_CALL_FRAME;
  if (frameBase < vm->stackBottom) {
    VM_StackOverflowError(vm);
  }
  // Module recursion through system calls nests host frames; stop it before the host stack ends.
  if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < HostStackLimit()) {
    Com_RaiseError(ERRC_DROP, "VM: %s nests too deeply through system calls", vm->moduleName);
  }
  const int32_t frame[VM_CALL_FRAME / 4] = {-1, 0, args[0], args[1], args[2], args[3],
                                            args[4], args[5], args[6], args[7], args[8], args[9]};
  memcpy(vm->dataImage + frameBase, frame, sizeof(frame));

  const compiledheader_t* header = HeaderOf(vm);
  const auto* region = static_cast<const uint8_t*>(vm->code);
  std::exception_ptr pending;
  compiledrunroom_t room;
  compiledrun_t& run = room.run;
  run.image = vm->dataImage;
  run.frameBase = frameBase;
  run.stackBottom = vm->stackBottom;
  run.transfersLeft = vm->runLimit ? vm->runLimit : UINT64_MAX;
  run.vm = vm;
  run.pending = &pending;
  auto* entry = reinterpret_cast<void (*)(compiledrun_t*)>(const_cast<uint8_t*>(region) + header->entryOffset);
  entry(&run);

  if (pending) {
    std::rethrow_exception(pending);  // the module may be gone: nothing of it is touched
  }
  if (run.error != CERR_NONE) {
    RaiseRunError(vm, run);
  }
  // (The program stack may end elsewhere than at the frame, as the interpreter allows.)
  if (run.endDepth != 1) {
    Com_RaiseError(ERRC_DROP, "opStack corrupted in compiled code");
  }
  vm->programStack = frameBase + VM_CALL_FRAME;
  return run.endTop;
}
