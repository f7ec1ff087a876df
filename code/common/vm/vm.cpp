// The module manager: the three module slots, creation (native library, compiled or
// interpreted bytecode) with its fallbacks, VM_Call and both directions of the system-call
// convention, address translation with range checks, freeing, restarting and "vminfo".
#include "common/vm/vm.h"

#include <cstdarg>
#include <cstring>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/lib/endian.h"
#include "common/lib/digest.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/memory/hunk.h"
#include "common/print.h"
#include "common/lib/text.h"
#include "common/vm/vm_compile.h"
#include "common/vm/vm_image.h"
#include "common/vm/vm_interp.h"
#include "common/vm/vm_local.h"

namespace {

vm_t slots[MAX_VM_SLOTS];
vm_t* currentVM;
vm_t* lastVM;
bool forcedUnload;
int debugLevel;
uint32_t lastSerial;

// A module freed while its code is still on the call stack (the error path frees it before
// unwinding): its library or compiled code stays mapped until the last of its VM_Call frames
// has unwound, since the unwind passes through that code.
struct pendingrelease_t {
  uint32_t serial;
  int remainingCalls;
  vm_t record;
};
constexpr int MAX_PENDING_RELEASES = 8;
pendingrelease_t pendingReleases[MAX_PENDING_RELEASES];

const vmfilesource_t* fileSource;

void ReleaseImage(vm_t* record) {
  vmimagemap_t map = {record->dataImage, record->imageMappedBytes, record->frameView};
  VM_UnmapImage(&map);
  record->dataImage = nullptr;
}

void ReleaseResources(vm_t* record) {
  ReleaseImage(record);
  if (record->releaseCode) {
    record->releaseCode(record);
  }
  if (record->libHandle) {
    Sys_UnloadDll(record->libHandle);
  }
}

void DeferRelease(vm_t* vm) {
  for (pendingrelease_t& pending : pendingReleases) {
    if (pending.serial == 0) {
      pending.serial = vm->serial;
      pending.remainingCalls = vm->callDepth;
      pending.record = *vm;
      return;
    }
  }
  ReleaseResources(vm);  // cannot happen: at most one pending release per slot and call level
}

// One of the freed module's VM_Call frames has unwound.
void FinishCallOfFreedModule(uint32_t serial) {
  for (pendingrelease_t& pending : pendingReleases) {
    if (pending.serial == serial && --pending.remainingCalls <= 0) {
      ReleaseResources(&pending.record);
      pending = pendingrelease_t{};
    }
  }
}

// Marks a module running for the length of one VM_Call, also when an error unwinds through it.
class CallScope {
 public:
  explicit CallScope(vm_t* vm)
      : vm_(vm), serial_(vm->serial), previous_(currentVM), previousSerial_(currentVM ? currentVM->serial : 0),
        savedStack_(vm->programStack) {
    currentVM = vm;
    lastVM = vm;
    vm->callDepth++;
  }
  ~CallScope() {
    if (vm_->serial == serial_) {
      vm_->callDepth--;
      vm_->programStack = savedStack_;
    } else {
      FinishCallOfFreedModule(serial_);
    }
    if (previous_) {
      currentVM = previous_->serial == previousSerial_ ? previous_ : nullptr;
    }
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  vm_t* vm_;
  uint32_t serial_;
  vm_t* previous_;
  uint32_t previousSerial_;
  int32_t savedStack_;
};

bool IsNative(const vm_t* vm) { return vm->vmMainFn != nullptr; }

// A host that frees the module it is serving (outside the error path, which unwinds instead
// of returning) must not return into its code.
void CheckStillLoaded(const vm_t* vm, uint32_t serial) {
  if (vm->serial != serial) {
    Com_RaiseError(ERRC_DROP, "VM: a module was freed during its own system call");
  }
}

// Reads "vm/<name>.yvm" and its header into `file`, `path` and `header`. False when the file
// is missing; a bad header is a drop error.
bool ReadBytecodeFile(const char* name, char* path, std::vector<uint8_t>* file, vmfileheader_t* header) {
  Com_sprintf(path, MAX_YPATH, "vm/%s.yvm", name);
  Com_Print("Loading vm file %s...\n", path);
  if (!VM_LoadModuleFile(path, file)) {
    Com_Print("Failed.\n");
    return false;
  }
  VM_ReadFileHeader(path, file->data(), static_cast<int>(file->size()), header);
  return true;
}

// Copies the data and literals into the zeroed image and loads the jump-target table; the
// image and the table already have the sizes the header asks for.
void FillImage(vm_t* vm, const char* path, const vmfileheader_t& h, const uint8_t* file) {
  memcpy(vm->dataImage, file + h.dataStart, static_cast<size_t>(h.dataSize) + h.litSize);
  const uint8_t* table = file + h.dataStart + h.dataSize + h.litSize;
  for (int i = 0; i < vm->jumpTargetCount; i++) {
    const int32_t target = LE_ReadInt32(table + 4 * i);
    if (target < 0 || target >= h.instrCount) {
      Com_RaiseError(ERRC_DROP, "%s: jump target %d out of range", path, target);
    }
    vm->jumpTargets[i] = target;
  }
}

// The code and the jump-target table, which together decide where jumps may land.
int32_t CodeChecksum(const vmfileheader_t& h, const uint8_t* file) {
  const int32_t code = Com_Md4Checksum(file + h.codeStart, static_cast<size_t>(h.codeLength));
  if (h.jumpTargetSize <= 0) {
    return code;
  }
  const size_t targets = static_cast<size_t>(h.dataStart) + static_cast<size_t>(h.dataSize) + static_cast<size_t>(h.litSize);
  return code ^ static_cast<int32_t>(static_cast<uint32_t>(Com_Md4Checksum(file + targets, static_cast<size_t>(h.jumpTargetSize))) * 31u);
}

bool SameLayout(const vmfileheader_t& a, const vmfileheader_t& b) {
  return a.vmMagic == b.vmMagic && a.instrCount == b.instrCount && a.codeLength == b.codeLength &&
         a.dataSize == b.dataSize && a.litSize == b.litSize && a.bssSize == b.bssSize &&
         a.jumpTargetSize == b.jumpTargetSize;
}

// The rest of the load, once the image is mapped.
void PrepareBytecodeModule(vm_t* vm, const char* name, const char* path, const vmfileheader_t& h,
                           const std::vector<uint8_t>& file, int mode) {
  if (h.vmMagic == VM_MAGIC_VER2) {
    vm->jumpTargetCount = h.jumpTargetSize / 4;
    Com_Print("Loading %d jump table targets\n", vm->jumpTargetCount);
    vm->jumpTargets = static_cast<int32_t*>(Hunk_Alloc(static_cast<size_t>(h.jumpTargetSize), HUNKPREF_HIGH));
  }
  FillImage(vm, path, h, file.data());

  vm->instrCount = h.instrCount;
  vm->codeLength = h.codeLength;
  vm->tableLength = h.instrCount * 4;
  vm->instrOffsets = static_cast<int32_t*>(Hunk_Alloc(static_cast<size_t>(vm->tableLength), HUNKPREF_HIGH));
  vm->stackBottom = h.dataSize + h.litSize;
  vm->header = h;
  vm->codeChecksum = CodeChecksum(h, file.data());

  const uint8_t* code = file.data() + h.codeStart;
  if (mode >= VMMODE_COMPILED && VM_Compile(vm, name, h, code)) {
    vm->isCompiled = 1;
  }
  if (!vm->isCompiled) {
    VM_PrepareInterpreter(vm, h, code);
  }
}

// Loads "vm/<name>.yvm" into the slot and prepares its code. False when the file is missing;
// a bad file is a drop error. The slot's name is set by the caller only once this succeeded,
// so an error part way leaves the slot free.
bool LoadBytecodeModule(vm_t* vm, const char* name, int mode) {
  char path[MAX_YPATH];
  std::vector<uint8_t> file;
  vmfileheader_t h;
  if (!ReadBytecodeFile(name, path, &file, &h)) {
    return false;
  }

  vm->imageSize = VM_ImageSizeFor(h);
  vm->addrMask = vm->imageSize - 1;
  vmimagemap_t map;
  if (!VM_MapImage(vm->imageSize, &map)) {
    Com_RaiseError(ERRC_DROP, "%s: no memory for an image of %d bytes", path, vm->imageSize);
  }
  vm->dataImage = map.image;
  vm->imageMappedBytes = map.mappedBytes;
  vm->frameView = map.frameView;
  try {
    PrepareBytecodeModule(vm, name, path, h, file, mode);
  } catch (...) {
    ReleaseResources(vm);  // the slot stays free
    throw;
  }
  return true;
}

void ClearSlot(vm_t* vm) {
  *vm = vm_t{};
  if (currentVM == vm) currentVM = nullptr;
  if (lastVM == vm) lastVM = nullptr;
}

void InfoCommand() {
  Com_Print("Registered virtual machines:\n");
  for (vm_t& vm : slots) {
    if (!vm.moduleName[0]) {
      continue;
    }
    Com_Print("%s : ", vm.moduleName);
    if (IsNative(&vm)) {
      Com_Print("native\n");
      continue;
    }
    Com_Print(vm.isCompiled ? "compiled on load\n" : "interpreted\n");
    Com_Print("    code length : %7i\n", vm.codeLength);
    Com_Print("    table length: %7i\n", vm.tableLength);
    Com_Print("    data length : %7i\n", vm.imageSize);
  }
}

// Native modules come from the base path only, never from the working folder or the home
// path, where downloads land.
void NativeModulePath(const char* moduleName, char* path, int size) {
  char fileName[MAX_OSPATH];
  Com_sprintf(fileName, sizeof(fileName), "%sx86_64.so", moduleName);
  Y_strncpyz(path, FS_MakeOSPath(Cvar_ReadString("fs_basepath"), FS_GameFolder(), fileName), size);
}

}  // namespace

void VM_Startup() {
  Cvar_Get("vm_cgame", "2", CVF_CONFIG);
  Cvar_Get("vm_game", "2", CVF_CONFIG);
  Cvar_Get("vm_ui", "2", CVF_CONFIG);
  Cmd_AddCommand("vmprofile", VM_ProfileCommand);
  Cmd_AddCommand("vminfo", InfoCommand);
  for (vm_t& vm : slots) {
    vm = vm_t{};
  }
  currentVM = nullptr;
  lastVM = nullptr;
}

vm_t* VM_Create(const char* name, systrapfn_t systemTrap, int mode, int32_t sqrtCall) {
  if (!name || !name[0] || !systemTrap) {
    Com_RaiseError(ERRC_FATAL, "VM_Create: bad parms");
  }
  const int hunkBefore = Hunk_BytesLeft();
  for (vm_t& vm : slots) {
    if (!Y_CompareNoCase(vm.moduleName, name)) {
      return &vm;
    }
  }
  vm_t* vm = nullptr;
  for (vm_t& slot : slots) {
    if (!slot.moduleName[0]) {
      vm = &slot;
      break;
    }
  }
  if (!vm) {
    Com_RaiseError(ERRC_FATAL, "VM_Create: no free vm_t");
  }
  ClearSlot(vm);
  vm->serial = ++lastSerial;
  vm->systemTrap = systemTrap;
  vm->sqrtCall = sqrtCall;
  char moduleName[MAX_YPATH];
  Y_strncpyz(moduleName, name, sizeof(moduleName));

  if (mode == VMMODE_NATIVE) {
    Com_Print("Loading dll file %s.\n", moduleName);
    char path[MAX_OSPATH];
    NativeModulePath(moduleName, path, sizeof(path));
    vm->libHandle = Sys_LoadDll(moduleName, path, vm->dllPath, &vm->vmMainFn, VM_DllSystemCall);
    if (vm->libHandle) {
      Y_strncpyz(vm->moduleName, moduleName, sizeof(vm->moduleName));
      return vm;
    }
    vm->vmMainFn = nullptr;
    Com_Print("Failed to load dll, looking for yvm.\n");
    mode = VMMODE_COMPILED;
  }

  if (!LoadBytecodeModule(vm, moduleName, mode)) {
    ClearSlot(vm);
    return nullptr;
  }
  Y_strncpyz(vm->moduleName, moduleName, sizeof(vm->moduleName));
  VM_ReadSymbolFile(vm);
  vm->programStack = vm->imageSize;
  Com_Print("%s loaded in %d bytes on the hunk\n", vm->moduleName, hunkBefore - Hunk_BytesLeft());
  return vm;
}

void VM_Free(vm_t* vm) {
  if (!vm) {
    return;
  }
  if (vm->callDepth > 0) {
    // The error path may free a running module: the server's shutdown runs before the
    // forced-unload bracket, so an error raised inside a game system call gets here too.
    if (!forcedUnload && !Com_InError()) {
      Com_RaiseError(ERRC_FATAL, "VM_Free(%s) on running vm", vm->moduleName);
    }
    Com_Print("forcefully unloading %s vm\n", vm->moduleName);
    DeferRelease(vm);
  } else {
    ReleaseResources(vm);
  }
  ClearSlot(vm);
}

void VM_FreeAll() {
  for (vm_t& vm : slots) {
    VM_Free(&vm);
  }
}

vm_t* VM_Restart(vm_t* vm) {
  char name[MAX_YPATH];
  Y_strncpyz(name, vm->moduleName, sizeof(name));
  const systrapfn_t systemTrap = vm->systemTrap;
  const int32_t sqrtCall = vm->sqrtCall;
  if (IsNative(vm)) {
    VM_Free(vm);
    return VM_Create(name, systemTrap, VMMODE_NATIVE, sqrtCall);
  }

  Com_Print("VM_Restart()\n");
  char path[MAX_YPATH];
  std::vector<uint8_t> file;
  vmfileheader_t h;
  if (!ReadBytecodeFile(name, path, &file, &h)) {
    VM_Free(vm);
    Com_RaiseError(ERRC_DROP, "VM_Restart failed.\n");
  }

  // Refilling the image in place is only sound for the same layout and the same code; a file
  // that changed (a pure list or a game folder switch) gets a fresh module.
  if (!SameLayout(h, vm->header) || CodeChecksum(h, file.data()) != vm->codeChecksum) {
    const int mode = vm->isCompiled ? VMMODE_COMPILED : VMMODE_INTERPRETED;
    VM_Free(vm);
    return VM_Create(name, systemTrap, mode, sqrtCall);
  }
  memset(vm->dataImage, 0, static_cast<size_t>(vm->imageSize) + VM_IMAGE_GUARD);
  FillImage(vm, path, h, file.data());
  vm->header = h;
  if (vm->callDepth == 0) {
    vm->programStack = vm->imageSize;  // a running module's frames keep their place
  }
  return vm;
}

intptr_t VM_Call(vm_t* vm, int callNumber, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5,
                 intptr_t a6, intptr_t a7, intptr_t a8, intptr_t a9, intptr_t a10) {
  if (!vm || !vm->moduleName[0]) {
    Com_RaiseError(ERRC_FATAL, "VM_Call with NULL vm");
  }
  if (debugLevel) {
    Com_Print("VM_Call( %d )\n", callNumber);
  }
  CallScope scope(vm);
  if (IsNative(vm)) {
    return vm->vmMainFn(callNumber, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10);
  }
  const int32_t args[10] = {
      callNumber,
      static_cast<int32_t>(a1),
      static_cast<int32_t>(a2),
      static_cast<int32_t>(a3),
      static_cast<int32_t>(a4),
      static_cast<int32_t>(a5),
      static_cast<int32_t>(a6),
      static_cast<int32_t>(a7),
      static_cast<int32_t>(a8),
      static_cast<int32_t>(a9),
  };
  return vm->isCompiled ? VM_RunCompiled(vm, args) : VM_RunInterpreted(vm, args);
}

int32_t VM_BytecodeSystemCall(vm_t* vm, int32_t programStack, int32_t number) {
  vm->programStack = programStack - 4;
  VM_WriteStackWord(vm, programStack + 4, number);
  intptr_t args[VM_SYSCALL_ARGS + 1];  // and room for a 16th word widened with the others
  args[0] = number;
  const uint32_t first = static_cast<uint32_t>(programStack) + 8;
  if ((first & 3) == 0 && int64_t{first} + 4 * (VM_SYSCALL_ARGS - 1) <= vm->imageSize) {
    // The usual case, the whole argument area inside the image: widened four words at a
    // time straight from there (the image's guard bytes cover the 16th).
    const uint8_t* words = vm->dataImage + first;
    for (int i = 0; i < VM_SYSCALL_ARGS; i += 4) {
      const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * i));
      const __m128i signs = _mm_srai_epi32(four, 31);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(args + 1 + i), _mm_unpacklo_epi32(four, signs));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(args + 3 + i), _mm_unpackhi_epi32(four, signs));
    }
  } else {
    for (int i = 1; i < VM_SYSCALL_ARGS; i++) {
      args[i] = VM_ReadStackWord(vm, programStack + 4 + 4 * i);
    }
  }
  if (number == vm->sqrtCall) {
    return VM_SquareRootBits(static_cast<int32_t>(args[1]));
  }
  const uint32_t serial = vm->serial;
  const intptr_t result = vm->systemTrap(args);
  CheckStillLoaded(vm, serial);
  return static_cast<int32_t>(result);
}

intptr_t VM_DllSystemCall(intptr_t number, ...) {
  intptr_t args[VM_SYSCALL_ARGS];
  args[0] = number;
  va_list list;
  va_start(list, number);
  for (int i = 1; i < VM_SYSCALL_ARGS; i++) {
    args[i] = va_arg(list, intptr_t);
  }
  va_end(list);
  if (!currentVM) {
    Com_RaiseError(ERRC_DROP, "VM_DllSystemCall: no module is running");
  }
  vm_t* vm = currentVM;
  const uint32_t serial = vm->serial;
  const intptr_t result = vm->systemTrap(args);
  CheckStillLoaded(vm, serial);
  return result;
}

void* VM_HostPointer(intptr_t address) { return VM_HostPointerFor(currentVM, address); }

void* VM_HostPointerFor(vm_t* vm, intptr_t address) {
  if (!address || !vm) {
    return nullptr;
  }
  if (IsNative(vm)) {
    return reinterpret_cast<void*>(address);
  }
  if (!vm->dataImage) {
    return nullptr;
  }
  return vm->dataImage + (static_cast<uint32_t>(address) & static_cast<uint32_t>(vm->addrMask));
}

bool VM_RangeInImage(const vm_t* vm, intptr_t address, intptr_t length) {
  if (!vm || IsNative(vm)) {
    return true;
  }
  const intptr_t start = static_cast<uint32_t>(address) & static_cast<uint32_t>(vm->addrMask);
  return length >= 0 && length <= vm->imageSize - start;
}

void VM_CheckRange(vm_t* vm, intptr_t address, intptr_t length) {
  if (!VM_RangeInImage(vm, address, length)) {
    Com_RaiseError(ERRC_DROP, "VM_CheckRange: %s passed %ld bytes at %ld, outside its image", vm->moduleName,
                   static_cast<long>(length), static_cast<long>(address));
  }
}

void* VM_HostRangeFor(vm_t* vm, intptr_t address, intptr_t length) {
  if (!address || !vm) {
    return nullptr;
  }
  VM_CheckRange(vm, address, length);
  return VM_HostPointerFor(vm, address);
}

void* VM_HostRange(intptr_t address, intptr_t length) { return VM_HostRangeFor(currentVM, address, length); }

const char* VM_HostString(intptr_t address) {
  vm_t* vm = currentVM;
  const char* text = static_cast<const char*>(VM_HostPointerFor(vm, address));
  if (!text || IsNative(vm)) {
    return text;
  }
  const uint8_t* start = reinterpret_cast<const uint8_t*>(text);
  if (!memchr(start, 0, static_cast<size_t>(vm->dataImage + vm->imageSize - start))) {
    Com_RaiseError(ERRC_DROP, "VM_HostString: %s passed a text that runs past its image", vm->moduleName);
  }
  return text;
}

vm_t* VM_CurrentModule() { return currentVM; }
vm_t* VM_LastModule() { return lastVM; }

void VM_SetDebugLevel(int level) { debugLevel = level; }
int VM_DebugLevel() { return debugLevel; }
void VM_BeginForcedUnload() { forcedUnload = true; }
void VM_EndForcedUnload() { forcedUnload = false; }

void VM_SetRunLimit(vm_t* vm, uint64_t transfers) { vm->runLimit = transfers; }

void VM_SetFileSource(const vmfilesource_t* source) { fileSource = source; }

bool VM_LoadModuleFile(const char* path, std::vector<uint8_t>* out) {
  void* buffer = nullptr;
  const int length = fileSource ? fileSource->readFile(path, &buffer) : FS_ReadFile(path, &buffer);
  if (length < 0 || !buffer) {
    return false;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  out->assign(bytes, bytes + length);
  if (fileSource) {
    fileSource->freeFile(buffer);
  } else {
    FS_FreeFile(buffer);
  }
  return true;
}
