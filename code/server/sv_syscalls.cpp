// The game module's system calls: one table from call number to operation for the engine
// calls (0-45), the C-library and math calls (100-111) and, through sv_botcalls.cpp, the bot
// calls (200-581); the dispatcher, and the checks that turn module arguments into host values.
#include <cmath>
#include <cstring>

#include "collision/cm.h"
#include "collision/cm_trace.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/mathlib.h"
#include "common/lib/text.h"
#include "common/print.h"
#include "common/vm/vm.h"
#include "server/sv_local.h"
#include "server/sv_syscall_args.h"
#include "sys/sys.h"

namespace svcall {

namespace {

// Null when no call is running, in which case CallName falls back to a general name. It points at
// a table record, so the name stays valid after the call ends.
const gamecall_t* callInProgress;

// A module with a vmMainFn is native and its addresses are already host pointers. One without it
// hands over addresses inside its own image, which VM_HostPointerFor has to translate. No module
// at all counts as not bytecode.
bool IsBytecode(const vm_t* vm) { return vm && !vm->vmMainFn; }

}  // namespace

// Keeps the name of the running call for error texts; calls nest when the module is
// re-entered from inside one (a command run at once, say).
class CallScope {
 public:
  // Remembering the outer call lets the destructor bring its name back, so an error raised later
  // in the outer call still names the right operation.
  explicit CallScope(const gamecall_t* call) : previous_(callInProgress) { callInProgress = call; }
  ~CallScope() { callInProgress = previous_; }
  // A copy would run the destructor a second time and could put back a call that has since ended.
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  const gamecall_t* previous_;
};

// Asked afresh for each check. The result can be null, so IsBytecode and the strncpy entry test it
// before reading its fields.
vm_t* Caller() { return VM_CurrentModule(); }

const char* CallName() { return callInProgress ? callInProgress->name : "SV_GameSystemCall"; }

// The index i counts as the module passes them: args[0] is the call number, so argument 1 is the
// first real one. The checks that call this have no return of their own afterwards and rely on
// Com_RaiseError not coming back.
void BadArgument(int i, const char* problem) {
  Com_RaiseError(ERRC_DROP, "%s: argument %i %s", CallName(), i, problem);
}

namespace {

// True for address 0, which only a nullable argument may be.
bool IsNull(const intptr_t* args, int i, bool nullable) {
  if (args[i]) {
    return false;
  }
  if (!nullable) {
    BadArgument(i, "is null");
  }
  return true;
}

}  // namespace

// Turns argument i into a host pointer once the whole span of length bytes is known to lie in the
// module. A null address is settled first: it gives nullptr if allowed and an error otherwise,
// even for length 0. The span is tested before the alignment, so an address that fails both is
// reported as outside the module.
void* Range(const intptr_t* args, int i, int64_t length, bool nullable, int alignment) {
  if (IsNull(args, i, nullable)) {
    return nullptr;
  }
  const intptr_t address = args[i];
  vm_t* vm = Caller();
  // Lengths arrive as 64-bit values because callers scale counts before this test. Where intptr_t
  // has 32 bits, the upper limit stops the cast further down from cutting a big length to a small
  // one: 4 * 2147483647 is 8589934588 and is refused here.
  if (length < 0 || length > INTPTR_MAX) {
    BadArgument(i, Com_TempFormat("has a negative or huge length (%lld)", static_cast<long long>(length)));
  }
  void* host = IsBytecode(vm) ? VM_HostPointerFor(vm, address) : reinterpret_cast<void*>(address);
  if (!VM_RangeInImage(vm, address, static_cast<intptr_t>(length))) {
    BadArgument(i, Com_TempFormat("(%lld bytes at %ld) lies outside the module", static_cast<long long>(length),
                                  static_cast<long>(address)));
  }
  // Alignment is tested on the host address, since that is what the engine will read through; the
  // message gives the module's own address, which is the one its programmer can look up.
  if (reinterpret_cast<uintptr_t>(host) % static_cast<uintptr_t>(alignment)) {
    BadArgument(i, Com_TempFormat("(at %ld) is not on a %i-byte boundary", static_cast<long>(address), alignment));
  }
  return host;
}

// The length of a text is not known beforehand, so Range cannot check it. For bytecode the
// terminator itself is searched for, no further than the end of the image.
const char* Text(const intptr_t* args, int i, bool nullable) {
  if (IsNull(args, i, nullable)) {
    return nullptr;
  }
  const intptr_t address = args[i];
  vm_t* vm = Caller();
  if (!IsBytecode(vm)) {
    return reinterpret_cast<const char*>(address);
  }
  const auto* text = static_cast<const uint8_t*>(VM_HostPointerFor(vm, address));
  // The search covers the bytes from the text to the image's end. In an image of 1000 bytes, a
  // text at 990 has 10 bytes in which its zero must turn up.
  if (!memchr(text, 0, static_cast<size_t>(vm->dataImage + vm->imageSize - text))) {
    BadArgument(i, "is a text that runs past the module's image");
  }
  return reinterpret_cast<const char*>(text);
}

// The size comes from the argument at sizeIndex, so a bad size is reported against that argument
// and not against the buffer. Sizes below 1 are refused because they leave no room even for a
// terminator.
char* Buffer(const intptr_t* args, int i, int sizeIndex) {
  const int size = Int(args, sizeIndex);
  if (size < 1) {
    BadArgument(sizeIndex, Com_TempFormat("is a buffer size below 1 (%i)", size));
  }
  return static_cast<char*>(Range(args, i, size));
}

}  // namespace svcall

using namespace svcall;

namespace {

gentityhead_t* Entity(const intptr_t* args, int i) { return Record<gentityhead_t>(args, i); }

// Ownership is tested as well as the number, so the module cannot read, write, seek or close a
// file that was opened for another owner.
fshandle_t GameFile(const intptr_t* args, int i) {
  const fshandle_t handle = Int(args, i);
  if (!FS_HandleOwnedBy(handle, FSOWNER_GAME)) {
    BadArgument(i, Com_TempFormat("is not a file the game opened (%i)", handle));
  }
  return handle;
}

// With a clientCount of 8, numbers 0 to 7 pass. Needed where an operation takes a client record
// and not a number, since the index is used right here.
svclient_t* GameClient(const intptr_t* args, int i) {
  const int client = Int(args, i);
  if (client < 0 || client >= svs.clientCount) {
    BadArgument(i, Com_TempFormat("is not a client number (%i)", client));
  }
  return &svs.clients[client];
}

// Must come before a count is scaled or cast to size_t, where a negative one would turn huge. Zero
// passes, and callers then usually accept a null address too.
int Maximum(const intptr_t* args, int i) {
  const int maximum = Int(args, i);
  if (maximum < 0) {
    BadArgument(i, Com_TempFormat("is a negative count (%i)", maximum));
  }
  return maximum;
}

// Serves both trace entries, which differ only in capsule. Arguments 3 and 4, the box corners, may
// be null: SV_Trace then uses the zero vector and traces a point. The outcome goes into the record
// of argument 1, so the call itself returns 0.
intptr_t Trace(const intptr_t* a, int capsule) {
  SV_Trace(Record<traceresult_t>(a, 1), Vector(a, 2), Vector(a, 3, true), Vector(a, 4, true), Vector(a, 5), Int(a, 6),
           Int(a, 7), capsule);
  return 0;
}

intptr_t TouchesBox(const intptr_t* a, int capsule) {
  return SV_EntityTouchesBox(Vector(a, 1), Vector(a, 2), Entity(a, 3), capsule);
}

}  // namespace

// Written as lambdas so that each line of the table reads as the call it makes.
namespace {

// Each record holds the number, the name for error texts and the operation. Order does not matter,
// because CallIndex files records by number. Operations without a result return 0. Where several
// checks stand in one argument list, C++ leaves open which runs first, so with two bad arguments
// either may be reported.
const gamecall_t engineCalls[] = {
    {GTRAP_PRINT, "Com_Print", [](const intptr_t* a) -> intptr_t { Com_Print("%s", Text(a, 1)); return 0; }},
    {GTRAP_ERROR, "Com_Error", [](const intptr_t* a) -> intptr_t { Com_RaiseError(ERRC_DROP, "%s", Text(a, 1)); }},
    {GTRAP_CLOCK_MSEC, "Sys_ClockMsec", [](const intptr_t*) -> intptr_t { return Sys_ClockMsec(); }},
    {GTRAP_CVAR_BIND_MIRROR, "Cvar_BindMirror", [](const intptr_t* a) -> intptr_t {
       // The engine's own flag bits above the module's (secret values) are not the module's to set.
       Cvar_BindMirror(Record<cvarmirror_t>(a, 1, true), Text(a, 2), Text(a, 3), Int(a, 4) & 0x7FF);
       return 0;
     }},
    {GTRAP_CVAR_UPDATE, "Cvar_Update", [](const intptr_t* a) -> intptr_t { Cvar_Update(Record<cvarmirror_t>(a, 1)); return 0; }},
    {GTRAP_CVAR_SET_FORCED, "Cvar_SetForced", [](const intptr_t* a) -> intptr_t { Cvar_SetForced(Text(a, 1), Text(a, 2, true)); return 0; }},
    {GTRAP_CVAR_READ_INTEGER, "Cvar_ReadInteger", [](const intptr_t* a) -> intptr_t { return Cvar_ReadInteger(Text(a, 1)); }},
    {GTRAP_CVAR_COPY_STRING, "Cvar_CopyString", [](const intptr_t* a) -> intptr_t {
       Cvar_CopyString(Text(a, 1), Buffer(a, 2, 3), Int(a, 3));
       return 0;
     }},
    {GTRAP_CMD_ARGUMENT_COUNT, "Cmd_ArgumentCount", [](const intptr_t*) -> intptr_t { return Cmd_ArgumentCount(); }},
    {GTRAP_CMD_COPY_ARGUMENT, "Cmd_CopyArgument", [](const intptr_t* a) -> intptr_t {
       Cmd_CopyArgument(Int(a, 1), Buffer(a, 2, 3), Int(a, 3));
       return 0;
     }},
    {GTRAP_FS_FOPEN_FILE, "FSH_FOpenFile", [](const intptr_t* a) -> intptr_t {
       // FSOWNER_GAME marks the file as the module's, which is what GameFile later asks for.
       return FSH_FOpenFile(Text(a, 1), Record<fshandle_t>(a, 2, true), Int(a, 3), FSOWNER_GAME);
     }},
    {GTRAP_FS_READ_UNSTREAMED, "FS_ReadUnstreamed", [](const intptr_t* a) -> intptr_t {
       // Checked in a statement of its own, so a bad handle is reported before a bad buffer.
       const fshandle_t file = GameFile(a, 3);
       return FS_ReadUnstreamed(Range(a, 1, Maximum(a, 2)), Int(a, 2), file);
     }},
    {GTRAP_FS_WRITE, "FS_Write", [](const intptr_t* a) -> intptr_t {
       const fshandle_t file = GameFile(a, 3);
       return FS_Write(Range(a, 1, Maximum(a, 2)), Int(a, 2), file);
     }},
    {GTRAP_FS_CLOSE_HANDLE, "FS_CloseHandle", [](const intptr_t* a) -> intptr_t {
       // Handle 0 means no file here and closing it does nothing; without this test it would go
       // through the ownership check.
       if (Int(a, 1)) {
         FS_CloseHandle(GameFile(a, 1));
       }
       return 0;
     }},
    {GTRAP_CBUF_EXECUTE_TEXT, "Cbuf_ExecuteText", [](const intptr_t* a) -> intptr_t {
       const int mode = Int(a, 1);
       // Relies on the EXEC_ values being consecutive, with EXEC_NOW the lowest and EXEC_LATER the
       // highest.
       if (mode < EXEC_NOW || mode > EXEC_LATER) {
         BadArgument(1, Com_TempFormat("is not an execution mode (%i)", mode));
       }
       // Only EXEC_NOW may come without a text; for the other modes a null address is an error.
       Cbuf_ExecuteText(mode, Text(a, 2, mode == EXEC_NOW));
       return 0;
     }},
    {GTRAP_SET_GAME_ENTITY_ARRAYS, "SV_SetGameEntityArrays", [](const intptr_t* a) -> intptr_t {
       // Arguments 1 and 4 are passed on as plain addresses, with no Range check or translation at
       // this point.
       SV_SetGameEntityArrays(a[1], Int(a, 2), Int(a, 3), a[4], Int(a, 5));
       return 0;
     }},
    {GTRAP_GAME_DROP_CLIENT, "SV_GameDropClient", [](const intptr_t* a) -> intptr_t { SV_GameDropClient(Int(a, 1), Text(a, 2)); return 0; }},
    {GTRAP_GAME_SERVER_COMMAND, "SV_GameServerCommand", [](const intptr_t* a) -> intptr_t {
       SV_GameServerCommand(Int(a, 1), Text(a, 2));
       return 0;
     }},
    {GTRAP_SET_CONFIGSTRING, "SV_SetConfigstring", [](const intptr_t* a) -> intptr_t {
       SV_SetConfigstring(Int(a, 1), Text(a, 2, true));
       return 0;
     }},
    {GTRAP_GET_CONFIGSTRING, "SV_GetConfigstring", [](const intptr_t* a) -> intptr_t {
       // Buffer would refuse the same sizes, but testing first gives the error this wording.
       if (Int(a, 3) < 1) {
         Com_RaiseError(ERRC_DROP, "SV_GetConfigstring: bufferSize == %i", Int(a, 3));
       }
       SV_GetConfigstring(Int(a, 1), Buffer(a, 2, 3), Int(a, 3));
       return 0;
     }},
    {GTRAP_GET_USERINFO, "SV_GetUserinfo", [](const intptr_t* a) -> intptr_t {
       if (Int(a, 3) < 1) {
         Com_RaiseError(ERRC_DROP, "SV_GetUserinfo: bufferSize == %i", Int(a, 3));
       }
       SV_GetUserinfo(Int(a, 1), Buffer(a, 2, 3), Int(a, 3));
       return 0;
     }},
    {GTRAP_SET_USERINFO, "SV_SetUserinfo", [](const intptr_t* a) -> intptr_t { SV_SetUserinfo(Int(a, 1), Text(a, 2, true)); return 0; }},
    {GTRAP_GET_SERVERINFO, "SV_GetServerinfo", [](const intptr_t* a) -> intptr_t {
       if (Int(a, 2) < 1) {
         Com_RaiseError(ERRC_DROP, "SV_GetServerinfo: bufferSize == %i", Int(a, 2));
       }
       SV_GetServerinfo(Buffer(a, 1, 2), Int(a, 2));
       return 0;
     }},
    {GTRAP_SET_BRUSH_MODEL, "SV_SetBrushModel", [](const intptr_t* a) -> intptr_t { SV_SetBrushModel(Entity(a, 1), Text(a, 2, true)); return 0; }},
    {GTRAP_TRACE, "SV_Trace", [](const intptr_t* a) -> intptr_t { return Trace(a, 0); }},
    {GTRAP_POINT_CONTENTS, "SV_PointContents", [](const intptr_t* a) -> intptr_t { return SV_PointContents(Vector(a, 1), Int(a, 2)); }},
    {GTRAP_POINTS_VISIBLE, "SV_PointsVisible", [](const intptr_t* a) -> intptr_t { return SV_PointsVisible(Vector(a, 1), Vector(a, 2)); }},
    {GTRAP_POINTS_VISIBLE_IGNORING_PORTALS, "SV_PointsVisibleIgnoringPortals", [](const intptr_t* a) -> intptr_t {
       return SV_PointsVisibleIgnoringPortals(Vector(a, 1), Vector(a, 2));
     }},
    {GTRAP_SET_ENTITY_PORTAL_STATE, "SV_SetEntityPortalState", [](const intptr_t* a) -> intptr_t {
       SV_SetEntityPortalState(Entity(a, 1), Int(a, 2));
       return 0;
     }},
    {GTRAP_CM_AREAS_ARE_CONNECTED, "CM_AreasAreConnected", [](const intptr_t* a) -> intptr_t { return CM_AreasAreConnected(Int(a, 1), Int(a, 2)); }},
    {GTRAP_LINK_ENTITY, "SV_LinkEntity", [](const intptr_t* a) -> intptr_t { SV_LinkEntity(Entity(a, 1)); return 0; }},
    {GTRAP_UNLINK_ENTITY, "SV_UnlinkEntity", [](const intptr_t* a) -> intptr_t { SV_UnlinkEntity(Entity(a, 1)); return 0; }},
    {GTRAP_ENTITIES_IN_BOX, "SV_EntitiesInBox", [](const intptr_t* a) -> intptr_t {
       const int maximum = Maximum(a, 4);
       // The product is taken in 64 bits: 1073741824 entries need 4294967296 bytes, which an int
       // cannot hold. With a maximum of 0 the list may be null, as SV_EntitiesInBox stops at the
       // first hit without writing.
       int* list = static_cast<int*>(Range(a, 3, 4 * static_cast<int64_t>(maximum), maximum == 0, 4));
       return SV_EntitiesInBox(Vector(a, 1), Vector(a, 2), list, maximum);
     }},
    {GTRAP_ENTITY_TOUCHES_BOX, "SV_EntityTouchesBox", [](const intptr_t* a) -> intptr_t { return TouchesBox(a, 0); }},
    {GTRAP_BOT_TAKE_CLIENT_SLOT, "SV_BotTakeClientSlot", [](const intptr_t*) -> intptr_t { return SV_BotTakeClientSlot(); }},
    {GTRAP_BOT_FREE_CLIENT, "SV_BotFreeClient", [](const intptr_t* a) -> intptr_t { SV_BotFreeClient(Int(a, 1)); return 0; }},
    {GTRAP_GET_USERCMD, "SV_GetUsercmd", [](const intptr_t* a) -> intptr_t {
       SV_GetUsercmd(Int(a, 1), Record<usercommand_t>(a, 2));
       return 0;
     }},
    {GTRAP_NEXT_ENTITY_TOKEN, "SV_NextEntityToken", [](const intptr_t* a) -> intptr_t { return SV_NextEntityToken(Buffer(a, 1, 2), Int(a, 2)); }},
    {GTRAP_FS_FILL_FILE_LIST, "FS_FillFileList", [](const intptr_t* a) -> intptr_t {
       return FS_FillFileList(Text(a, 1), Text(a, 2), Buffer(a, 3, 4), Int(a, 4));
     }},
    {GTRAP_CREATE_DEBUG_POLYGON, "SV_Bot_CreateDebugPolygon", [](const intptr_t* a) -> intptr_t {
       // Only the points the table keeps are read.
       const int count = Int(a, 2) < 0 ? 0 : Int(a, 2) > 128 ? 128 : Int(a, 2);
       // A point is three 4-byte floats, hence 12 bytes. A count of 200 is cut to 128, so 1536
       // bytes are checked; a count of -5 becomes 0 and the address may be null.
       const auto* points = static_cast<const float(*)[3]>(Range(a, 3, 12 * static_cast<int64_t>(count), count == 0, 4));
       return SV_Bot_CreateDebugPolygon(Int(a, 1), count, points);
     }},
    {GTRAP_DELETE_DEBUG_POLYGON, "SV_Bot_DeleteDebugPolygon", [](const intptr_t* a) -> intptr_t { SV_Bot_DeleteDebugPolygon(Int(a, 1)); return 0; }},
    {GTRAP_LOCAL_TIME, "Com_LocalTime", [](const intptr_t* a) -> intptr_t { return Com_LocalTime(Record<datetime_t>(a, 1)); }},
    {GTRAP_ROUND_VECTOR, "Sys_RoundVector", [](const intptr_t* a) -> intptr_t { Sys_RoundVector(Vector(a, 1)); return 0; }},
    {GTRAP_TRACE_CAPSULE, "SV_Trace (capsule)", [](const intptr_t* a) -> intptr_t { return Trace(a, 1); }},
    {GTRAP_ENTITY_TOUCHES_BOX_CAPSULE, "SV_EntityTouchesBox (capsule)", [](const intptr_t* a) -> intptr_t { return TouchesBox(a, 1); }},
    {GTRAP_FS_SEEK, "FS_Seek", [](const intptr_t* a) -> intptr_t { return FS_Seek(GameFile(a, 1), Int(a, 2), Int(a, 3)); }},

    {GTRAP_MEMSET, "memset", [](const intptr_t* a) -> intptr_t {
       const int count = Maximum(a, 3);
       void* destination = Range(a, 1, count, count == 0);
       // With a count of 0 the destination may be null, which memset must not be given.
       if (count) {
         memset(destination, Int(a, 2), static_cast<size_t>(count));
       }
       return 0;
     }},
    {GTRAP_MEMCPY, "memcpy", [](const intptr_t* a) -> intptr_t {
       const int count = Maximum(a, 3);
       void* destination = Range(a, 1, count, count == 0);
       const void* source = Range(a, 2, count, count == 0);
       if (count) {
         // The module's two ranges may overlap, which memcpy does not allow.
         memmove(destination, source, static_cast<size_t>(count));
       }
       return 0;
     }},
    {GTRAP_STRNCPY, "strncpy", [](const intptr_t* a) -> intptr_t {
       const int count = Maximum(a, 3);
       char* destination = static_cast<char*>(Range(a, 1, count, count == 0));
       if (count) {
         // strncpy reads the source up to its terminator or count bytes, whichever comes first.
         const char* source = static_cast<const char*>(Range(a, 2, 0));
         vm_t* vm = Caller();
         if (vm && !vm->vmMainFn) {
           const auto* end = vm->dataImage + vm->imageSize;
           const size_t room = static_cast<size_t>(end - reinterpret_cast<const uint8_t*>(source));
           // Only a count larger than the room can lead past the image, and then a terminator must
           // come first. With 10 bytes of room, a count of 8 needs no search, while a count of 32
           // needs a zero within those 10.
           if (static_cast<size_t>(count) > room && !memchr(source, 0, room)) {
             BadArgument(2, "is a text that runs past the module's image");
           }
         }
         // As strncpy, also when the module's buffers overlap: the text is read first.
         const size_t length = strnlen(source, static_cast<size_t>(count));
         memmove(destination, source, length);
         // Pads as strncpy does: "abc" with a count of 8 gives 3 characters and 5 zeros. A source
         // of 8 characters or more fills the buffer and leaves no terminator.
         memset(destination + length, 0, static_cast<size_t>(count) - length);
       }
       // The module gets its own address back, not the host pointer, which would mean nothing to
       // bytecode.
       return a[1];
     }},
    {GTRAP_SIN, "sin", [](const intptr_t* a) -> intptr_t { return FloatResult(std::sin(Float(a, 1))); }},
    {GTRAP_COS, "cos", [](const intptr_t* a) -> intptr_t { return FloatResult(std::cos(Float(a, 1))); }},
    {GTRAP_ATAN2, "atan2", [](const intptr_t* a) -> intptr_t { return FloatResult(std::atan2(Float(a, 1), Float(a, 2))); }},
    {GTRAP_SQRT, "sqrt", [](const intptr_t* a) -> intptr_t { return FloatResult(std::sqrt(Float(a, 1))); }},
    {GTRAP_MATH_MULTIPLY_MATRIX3, "Math_MultiplyMatrix3", [](const intptr_t* a) -> intptr_t {
       using matrix_t = float[3][3];
       Math_MultiplyMatrix3(*Record<matrix_t>(a, 1), *Record<matrix_t>(a, 2), *Record<matrix_t>(a, 3));
       return 0;
     }},
    {GTRAP_MATH_ANGLES_TO_VECTORS, "Math_AnglesToVectors", [](const intptr_t* a) -> intptr_t {
       // The angles are required, but each of the three output vectors may be null.
       Math_AnglesToVectors(Vector(a, 1), Vector(a, 2, true), Vector(a, 3, true), Vector(a, 4, true));
       return 0;
     }},
    {GTRAP_MATH_PERPENDICULAR_TO, "Math_PerpendicularTo", [](const intptr_t* a) -> intptr_t {
       Math_PerpendicularTo(Vector(a, 1), Vector(a, 2));
       return 0;
     }},
    {GTRAP_FLOOR, "floor", [](const intptr_t* a) -> intptr_t { return FloatResult(std::floor(Float(a, 1))); }},
    {GTRAP_CEIL, "ceil", [](const intptr_t* a) -> intptr_t { return FloatResult(std::ceil(Float(a, 1))); }},

    {GTRAP_BOT_LIB_SETUP, "SV_BotLibSetup", [](const intptr_t*) -> intptr_t { return SV_BotLibSetup(); }},
    {GTRAP_BOT_LIB_SHUTDOWN, "SV_BotLibShutdown", [](const intptr_t*) -> intptr_t { return SV_BotLibShutdown(); }},
    {GTRAP_BOT_SNAPSHOT_ENTITY, "SV_BotSnapshotEntity", [](const intptr_t* a) -> intptr_t { return SV_BotSnapshotEntity(Int(a, 1), Int(a, 2)); }},
    {GTRAP_BOT_NEXT_CONSOLE_MESSAGE, "SV_BotNextConsoleMessage", [](const intptr_t* a) -> intptr_t {
       return SV_BotNextConsoleMessage(Int(a, 1), Buffer(a, 2, 3), Int(a, 3));
     }},
    {GTRAP_RUN_USER_COMMAND_BOT, "SV_RunUserCommand (bot)", [](const intptr_t* a) -> intptr_t {
       svclient_t* client = GameClient(a, 1);
       SV_RunUserCommand(client, Record<usercommand_t>(a, 2));
       return 0;
     }},
};

// Sizes the index and bounds FindCall. It must be raised along with any higher call number,
// because CallIndex stores by number without a test.
constexpr int MAX_GAME_CALL = 581;

// Call number to operation, built once from the tables.
const gamecall_t* const* CallIndex() {
  // Static storage starts as null pointers, so a number that no table names stays null and
  // FindCall reports it as unknown.
  static const gamecall_t* index[MAX_GAME_CALL + 1];
  static bool built = false;
  if (!built) {
    built = true;
    for (const gamecall_t& call : engineCalls) {
      index[call.number] = &call;
    }
    int count = 0;
    const gamecall_t* botCalls = BotCalls(&count);
    for (int i = 0; i < count; i++) {
      // Pointers into the bot table are kept, so that table has to outlive this function. Bot
      // records are filed last and would replace an engine call of the same number.
      index[botCalls[i].number] = &botCalls[i];
    }
  }
  return index;
}

const gamecall_t* FindCall(intptr_t number) {
  // Compared at full width before indexing, so a large value is refused and not cut down to a
  // valid number.
  if (number < 0 || number > MAX_GAME_CALL) {
    return nullptr;
  }
  return CallIndex()[number];
}

}  // namespace

intptr_t SV_GameSystemCall(const intptr_t* args) {
  const gamecall_t* call = FindCall(args[0]);
  if (!call) {
    Com_RaiseError(ERRC_DROP, "Bad game system trap: %ld", static_cast<long>(args[0]));
  }
  // Has to be in place before the operation runs, since BadArgument takes the name from it. An
  // unknown number is reported above by its value, as it has no name.
  CallScope scope(call);
  return call->run(args);
}

// Returns null for a number without an operation, so callers must test the result before printing
// it.
const char* SV_GameSystemCallName(intptr_t number) {
  const gamecall_t* call = FindCall(number);
  return call ? call->name : nullptr;
}
