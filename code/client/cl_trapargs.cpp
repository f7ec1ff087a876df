/*
 * Turns the raw numbers a module passes in a system call into host pointers and texts, and serves
 * the calls that the module hosts share. Pointer arguments pass through Buffer, with Record adding
 * the rule that address 0 is refused; texts pass through TextOrNull. A failed check ends in
 * Refuse, which does not return, so the code after a check can rely on it. Addresses are resolved
 * against VM_CurrentModule, so a TrapCall must be used while its own module is the current one.
 * The precompiler calls share the botLibrary accessor, which has to be set before they can answer
 * anything but 0.
 */
#include "client/cl_trapargs.h"

#include <cmath>
#include <cstring>

#include "botlib/botlib.h"
#include "client/client.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/vm/vm.h"

namespace {

// Holds the accessor and not the record itself, so Library asks again on each call and sees when
// the library goes away.
botlibaccessfn_t botLibrary;

// The bound library's record, or null.
const botlib_api_t* Library() { return botLibrary ? botLibrary() : nullptr; }

// A module without a native entry point runs as bytecode. The image range checks apply to such
// modules, as a native one has no image to measure against.
bool IsBytecode(const vm_t* vm) { return vm && !vm->vmMainFn; }

// Bytes of the module's memory from the (masked) address to the end of its image.
intptr_t BytesToImageEnd(const vm_t* vm, intptr_t address) {
  // The mask wraps the address into the module's memory. With a mask of 0xFFFF and an image of
  // 65536 bytes, address 0x1FFF0 becomes 0xFFF0 and leaves 16 bytes.
  const uint32_t start = static_cast<uint32_t>(address) & static_cast<uint32_t>(vm->addrMask);
  return vm->imageSize - static_cast<intptr_t>(start);
}

}  // namespace

void TrapCall::Refuse(const char* problem) const {
  Com_RaiseError(ERRC_DROP, "%s system call %ld: %s", moduleName_, static_cast<long>(args_[0]), problem);
}

void* TrapCall::Buffer(int i, intptr_t length, size_t align) const {
  const intptr_t address = args_[i];
  if (!address) {
    return nullptr;
  }
  vm_t* vm = VM_CurrentModule();
  // A negative length would pass the comparison with the image end below, so it has to be refused
  // first.
  if (length < 0) {
    Refuse(Com_TempFormat("argument %d asks for %ld bytes", i, static_cast<long>(length)));
  }
  if (IsBytecode(vm) && length > BytesToImageEnd(vm, address)) {
    Refuse(Com_TempFormat("argument %d names %ld bytes at 0x%lx, past the end of the module's memory", i,
                          static_cast<long>(length), static_cast<unsigned long>(static_cast<uint32_t>(address))));
  }
  void* host = VM_HostPointerFor(vm, address);
  // Alignment is tested on the host pointer, since that is the address the host code will read
  // through, and it is tested for native modules too.
  if (reinterpret_cast<uintptr_t>(host) % align) {
    Refuse(Com_TempFormat("argument %d is not aligned to %d bytes", i, static_cast<int>(align)));
  }
  return host;
}

void* TrapCall::Record(int i, intptr_t length, size_t align) const {
  void* host = Buffer(i, length, align);
  if (!host) {
    Refuse(Com_TempFormat("argument %d names no memory", i));
  }
  return host;
}

const char* TrapCall::TextOrNull(int i) const {
  const intptr_t address = args_[i];
  if (!address) {
    return nullptr;
  }
  vm_t* vm = VM_CurrentModule();
  const char* text = static_cast<const char*>(VM_HostPointerFor(vm, address));
  // The search stops at the image end, so a text without a terminator is refused before host code
  // could read beyond it.
  if (IsBytecode(vm) && !memchr(text, 0, static_cast<size_t>(BytesToImageEnd(vm, address)))) {
    Refuse(Com_TempFormat("the text of argument %d runs past the end of the module's memory", i));
  }
  return text;
}

const char* TrapCall::Text(int i) const {
  const char* text = TextOrNull(i);
  return text ? text : "";
}

void TrapCall::CopyText(int bufferArg, int sizeArg, const char* text) const {
  const int size = Int(sizeArg);
  if (size < 1) {
    return;
  }
  // Record checks the full size the module claims, not just the length of the text, because the
  // module vouches for that whole buffer.
  Y_strncpyz(static_cast<char*>(Record(bufferArg, size)), text, size);
}

char* TrapCall::TextBuffer(int bufferArg, int sizeArg, int* size) const {
  // All calls with a size below 1 share this byte, and its content is never handed to the module.
  static char scratch[1];
  *size = Int(sizeArg);
  if (*size < 1) {
    *size = 1;
    return scratch;
  }
  return static_cast<char*>(Record(bufferArg, *size));
}

bool CL_ServeRuntimeTrap(const TrapCall& call, intptr_t* result) {
  switch (call.Number()) {
    case 100: {  // fill
      const intptr_t count = call.Arg(3);
      // A count of 0 skips Record, so filling nothing is allowed even at address 0.
      if (count > 0) {
        memset(call.Record(1, count), call.Int(2), static_cast<size_t>(count));
      } else if (count < 0) {
        call.Refuse("a negative byte count");
      }
      *result = 0;
      return true;
    }
    case 101: {  // copy
      const intptr_t count = call.Arg(3);
      if (count > 0) {
        void* destination = call.Record(1, count);
        // Both ranges are checked before any byte moves, and memmove keeps the result right when
        // they overlap.
        memmove(destination, call.Record(2, count), static_cast<size_t>(count));
      } else if (count < 0) {
        call.Refuse("a negative byte count");
      }
      *result = 0;
      return true;
    }
    case 102: {  // at most n characters, zero-padded, not forcibly terminated
      const intptr_t count = call.Arg(3);
      if (count < 0) {
        call.Refuse("a negative character count");
      }
      if (count > 0) {
        char* destination = static_cast<char*>(call.Record(1, count));
        // A length of 0 resolves the address without demanding that count bytes lie behind it; the
        // readable part is worked out below.
        const char* source = static_cast<const char*>(call.Buffer(2, 0));
        if (!source) {
          call.Refuse("argument 2 names no memory");
        }
        // The source may end at its terminator before n characters; only what is read counts.
        vm_t* vm = VM_CurrentModule();
        intptr_t readable = count;
        if (IsBytecode(vm)) {
          // With count 16 and 6 bytes left in the image, the call is refused unless a terminator
          // lies in those 6, and then at most 6 are read.
          const intptr_t room = BytesToImageEnd(vm, call.Arg(2));
          if (room < count && !memchr(source, 0, static_cast<size_t>(room))) {
            call.Refuse("the text of argument 2 runs past the end of the module's memory");
          }
          readable = room < count ? room : count;
        }
        const size_t length = strnlen(source, static_cast<size_t>(readable));
        memmove(destination, source, length);
        // For count 8 and the source "abc", 3 characters are copied and 5 zeros follow. A source
        // of 8 or more characters leaves no zero at all.
        memset(destination + length, 0, static_cast<size_t>(count) - length);
      }
      *result = call.Arg(1);
      return true;
    }
    case 103:
      *result = FloatResult(sinf(call.Float(1)));
      return true;
    case 104:
      *result = FloatResult(cosf(call.Float(1)));
      return true;
    case 105:
      *result = FloatResult(atan2f(call.Float(1), call.Float(2)));
      return true;
    case 106:
      *result = FloatResult(sqrtf(call.Float(1)));
      return true;
    case 107:
      *result = FloatResult(floorf(call.Float(1)));
      return true;
    case 108:
      *result = FloatResult(ceilf(call.Float(1)));
      return true;
    default:
      return false;
  }
}

intptr_t CL_TrapFileOpen(const TrapCall& call) {
  // Buffer and not Record: a module may pass address 0 for the handle, and the null goes on to the
  // file system.
  auto* handle = static_cast<fshandle_t*>(call.Buffer(2, sizeof(fshandle_t), alignof(fshandle_t)));
  return FSH_FOpenFile(call.Text(1), handle, call.Int(3), call.FileOwner());
}

intptr_t CL_TrapFileRead(const TrapCall& call) {
  const int length = call.Int(2);
  const fshandle_t handle = call.Int(3);
  // Nothing will be transferred in these cases, so the call returns before the buffer address is
  // looked at.
  if (length <= 0 || !FS_HandleOwnedBy(handle, call.FileOwner())) {
    return 0;
  }
  return FS_ReadUnstreamed(call.Record(1, length), length, handle);
}

intptr_t CL_TrapFileWrite(const TrapCall& call) {
  const int length = call.Int(2);
  const fshandle_t handle = call.Int(3);
  if (length <= 0 || !FS_HandleOwnedBy(handle, call.FileOwner())) {
    return 0;
  }
  return FS_Write(call.Record(1, length), length, handle);
}

intptr_t CL_TrapFileClose(const TrapCall& call) {
  const fshandle_t handle = call.Int(1);
  if (FS_HandleOwnedBy(handle, call.FileOwner())) {
    FS_CloseHandle(handle);
  }
  return 0;
}

intptr_t CL_TrapFileSeek(const TrapCall& call) {
  const fshandle_t handle = call.Int(1);
  if (!FS_HandleOwnedBy(handle, call.FileOwner())) {
    // A seek on a foreign handle answers -1, where reads and writes answer 0.
    return -1;
  }
  return FS_Seek(handle, call.Int(2), call.Int(3));
}

const char* CL_ModuleCvarText(const char* name) {
  const cvarrec_t* cvar = Cvar_Lookup(name);
  // A secret cvar reads the same as a missing one, so the module cannot tell the two apart.
  if (!cvar || (cvar->flags & CVF_SECRET)) {
    return "";
  }
  return cvar->valueText;
}

void CL_SetBotLibraryAccess(botlibaccessfn_t access) { botLibrary = access; }

intptr_t CL_TrapPrecompAddDefine(const TrapCall& call) {
  const char* definition = call.Text(1);
  const botlib_api_t* library = Library();
  return library ? library->Precomp_AddGlobalDefine(definition) : 0;
}

intptr_t CL_TrapPrecompOpen(const TrapCall& call) {
  const char* fileName = call.Text(1);
  const botlib_api_t* library = Library();
  return library ? library->Precomp_OpenSourceHandle(fileName) : 0;
}

intptr_t CL_TrapPrecompClose(const TrapCall& call) {
  const botlib_api_t* library = Library();
  return library ? library->Precomp_CloseSourceHandle(call.Int(1)) : 0;
}

intptr_t CL_TrapPrecompReadToken(const TrapCall& call) {
  // The record is checked before the library is asked for, so a bad address is a drop error even
  // with no library bound.
  void* out = call.Record(2, sizeof(precomp_hosttoken_t));
  const botlib_api_t* library = Library();
  if (!library) {
    return 0;
  }
  // Filled on the host side first: the module's record need not be aligned.
  precomp_hosttoken_t token{};
  const int result = library->Precomp_ReadHandleToken(call.Int(1), &token);
  // Copied whatever the result is, so a failed read also overwrites the module's record.
  memcpy(out, &token, sizeof(token));
  return result;
}

intptr_t CL_TrapPrecompFileAndLine(const TrapCall& call) {
  char* fileName = static_cast<char*>(call.Record(2, PRECOMP_HANDLE_FILENAME));
  void* line = call.Record(3, sizeof(int32_t));
  const botlib_api_t* library = Library();
  if (!library) {
    return 0;
  }
  char name[1024] = {};
  int number = 0;
  const int result = library->Precomp_HandleFileAndLine(call.Int(1), name, &number);
  // The library writes into the larger host buffer, and the name is cut here to the size checked
  // in the module's memory.
  Y_strncpyz(fileName, name, PRECOMP_HANDLE_FILENAME);
  // Copied bytewise because Record was asked for no alignment.
  memcpy(line, &number, sizeof(number));
  return result;
}
