// The UI module's system calls, by number. Every address is checked over the whole range
// the call reads or writes before it is used.
#include <cstring>

#include "client/cl_browser.h"
#include "client/cl_cinematic.h"
#include "client/cl_keys.h"
#include "client/cl_local.h"
#include "client/cl_screen.h"
#include "client/snd_api.h"
#include "client/cl_trapargs.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/memory/hunk.h"
#include "common/memory/zone.h"
#include "common/print.h"
#include "shared/ui_api.h"
#include "sys/sys.h"

namespace {

// A restart or quit asked for at once would pull the module out from under its own call:
// it runs after the call returns instead.
intptr_t ExecuteText(const TrapCall& call) {
  int mode = call.Int(1);
  const char* text = call.Text(2);
  // The mode is a bare number from the module, so it is checked before the command buffer acts on
  // it.
  if (mode < EXEC_NOW || mode > EXEC_LATER) {
    call.Refuse(Com_TempFormat("bad execution mode %d", mode));
  }
  // The restart commands are compared by their first 11 characters, so they match with arguments
  // behind them too.
  if (mode == EXEC_NOW &&
      (!strncmp(text, "snd_restart", 11) || !strncmp(text, "vid_restart", 11) || !strncmp(text, "quit", 5))) {
    Com_Print("^3turning EXEC_NOW '%.11s' into EXEC_INSERT\n", text);
    mode = EXEC_INSERT;
  }
  Cbuf_ExecuteText(mode, text);
  return 0;
}

intptr_t ConfigString(const TrapCall& call) {
  const int index = call.Int(1);
  if (index < 0 || index >= MAX_CONFIGSTRINGS) {
    // An index out of range answers 0 and leaves the module's buffer as it was.
    return 0;
  }
  const char* text = CL_ConfigString(index);
  call.CopyText(2, 3, text);
  // An empty string is still copied, as a lone terminator, and the 0 tells the module that nothing
  // is set there.
  return text[0] ? 1 : 0;
}

intptr_t Clipboard(const TrapCall& call) {
  // The text belongs to this function, which must copy it out before handing it back to the zone.
  // With no clipboard text the module gets an empty string.
  char* text = Sys_ReadClipboard();
  call.CopyText(1, 2, text ? text : "");
  if (text) {
    Z_Free(text);
  }
  return 0;
}

// Picks the service by call number and reads its arguments by position, so the indexes in each
// case must match the order in which the module passes them. Services with no result answer 0,
// which the module can ignore. Pointer arguments are checked as they are fetched, so a bad one
// stops the call before the service runs.
intptr_t Serve(const TrapCall& call) {
  switch (call.Number()) {
    case UITRAP_ERROR:
      // No return is needed because the error does not come back. The "%s" keeps percent signs in
      // the module's text from being taken as format directives.
      Com_RaiseError(ERRC_DROP, "%s", call.Text(1));
    case UITRAP_PRINT:
      Com_Print("%s", call.Text(1));
      return 0;
    case UITRAP_MILLISECONDS:
      return Sys_ClockMsec();
    case UITRAP_CVAR_SET:
      Cvar_SetForced(call.Text(1), call.Text(2));
      return 0;
    case UITRAP_CVAR_VALUE: {
      const cvarrec_t* cvar = Cvar_Lookup(call.Text(1));
      // A missing or secret cvar gives 0. The value goes back as its bit pattern, since a plain
      // conversion to an integer would lose the fraction: 0.5 would arrive as 0.
      return FloatResult(cvar && !(cvar->flags & CVF_SECRET) ? cvar->valueFloat : 0.0f);
    }
    case UITRAP_CVAR_TEXT:
      call.CopyText(2, 3, CL_ModuleCvarText(call.Text(1)));
      return 0;
    case UITRAP_CVAR_SET_NUMBER:
      Cvar_SetNumber(call.Text(1), call.Float(2));
      return 0;
    case UITRAP_CVAR_RESET:
      Cvar_ResetChecked(call.Text(1));
      return 0;
    case UITRAP_CVAR_CREATE:
      Cvar_Get(call.Text(1), call.Text(2), call.Int(3));
      return 0;
    case UITRAP_CVAR_INFO: {
      int size = 0;
      // TextBuffer also sets size. A module size of 0 turns into 1 with a scratch byte, so size
      // must be passed on as it stands after this call and not read again from the argument.
      char* buffer = call.TextBuffer(2, 3, &size);
      Cvar_CopyInfo(call.Int(1), buffer, size);
      return 0;
    }
    case UITRAP_ARGUMENT_COUNT:
      return Cmd_ArgumentCount();
    case UITRAP_ARGUMENT:
      // The argument's text is cut to the module's buffer, and a size below 1 copies nothing.
      call.CopyText(2, 3, Cmd_Argument(call.Int(1)));
      return 0;
    case UITRAP_EXECUTE_TEXT:
      return ExecuteText(call);
    case UITRAP_FILE_OPEN:
      return CL_TrapFileOpen(call);
    case UITRAP_FILE_READ:
      return CL_TrapFileRead(call);
    case UITRAP_FILE_WRITE:
      return CL_TrapFileWrite(call);
    case UITRAP_FILE_CLOSE:
      return CL_TrapFileClose(call);
    case UITRAP_FILE_SEEK:
      return CL_TrapFileSeek(call);
    case UITRAP_FILE_LIST: {
      int size = 0;
      // The buffer is fetched in its own statement because size must be set before it is passed on
      // to the service.
      char* buffer = call.TextBuffer(3, 4, &size);
      return FS_FillFileList(call.Text(1), call.Text(2), buffer, size);
    }
    case UITRAP_REGISTER_MODEL:
      return cls.renderer.registerModel(call.Text(1));
    case UITRAP_REGISTER_SKIN:
      return cls.renderer.registerSkin(call.Text(1));
    case UITRAP_REGISTER_PICTURE:
      return cls.renderer.registerShaderUnmipped(call.Text(1));
    case UITRAP_CLEAR_SCENE:
      cls.renderer.resetScene();
      return 0;
    case UITRAP_ADD_ENTITY:
      // RecordOf refuses address 0 and misaligned records, as the renderer reads the structure in
      // place.
      cls.renderer.addRefEntityToScene(call.RecordOf<const sceneentity_t>(1));
      return 0;
    case UITRAP_ADD_POLYGON: {
      const int vertices = call.Int(2);
      // The same count sizes the checked range and tells the renderer how many vertices to read,
      // so it must not read past what was checked. A negative count is refused, and with 0
      // vertices the address may be 0. The last argument submits a single polygon.
      cls.renderer.addPolyToScene(call.Int(1), vertices, call.ArrayOf<const polyvertex_t>(3, vertices), 1);
      return 0;
    }
    case UITRAP_ADD_LIGHT:
      // Vector checks 12 bytes, three floats, at argument 1; the remaining values are floats
      // passed directly in the argument slots.
      cls.renderer.addDynamicLight(call.Vector(1), call.Float(2), call.Float(3), call.Float(4), call.Float(5));
      return 0;
    case UITRAP_RENDER_SCENE:
      cls.renderer.renderScene(call.RecordOf<const sceneview_t>(1));
      return 0;
    case UITRAP_SET_COLOR:
      // Address 0 is allowed and reaches the renderer as null; otherwise 16 bytes, four floats,
      // must lie in the module's memory.
      cls.renderer.setDrawColor(static_cast<const float*>(call.Buffer(1, 4 * sizeof(float), alignof(float))));
      return 0;
    case UITRAP_DRAW_PICTURE:
      // Eight floats come first and the picture's handle last, as an integer.
      cls.renderer.drawPicRect(call.Float(1), call.Float(2), call.Float(3), call.Float(4), call.Float(5),
                               call.Float(6), call.Float(7), call.Float(8), call.Int(9));
      return 0;
    case UITRAP_UPDATE_SCREEN:
      SCR_UpdateScreen();
      return 0;
    case UITRAP_INTERPOLATE_TAG:
      cls.renderer.interpolateTag(call.RecordOf<tagorientation_t>(1), call.Int(2), call.Int(3), call.Int(4),
                                  call.Float(5), call.Text(6));
      return 0;
    case UITRAP_REGISTER_SOUND:
      return S_RegisterSfx(call.Text(1), call.Int(2));
    case UITRAP_PLAY_LOCAL_SOUND:
      S_PlayLocalSound(call.Int(1), call.Int(2));
      return 0;
    case UITRAP_KEY_NAME:
      call.CopyText(2, 3, CL_KeyCodeToName(call.Int(1)));
      return 0;
    case UITRAP_KEY_BINDING:
      call.CopyText(2, 3, CL_GetBinding(call.Int(1)));
      return 0;
    case UITRAP_SET_BINDING:
      CL_SetBinding(call.Int(1), call.Text(2));
      return 0;
    case UITRAP_KEY_IS_DOWN:
      return CL_KeyIsDown(call.Int(1));
    case UITRAP_GET_OVERSTRIKE:
      return CL_GetOverstrike();
    case UITRAP_SET_OVERSTRIKE:
      CL_SetOverstrike(call.Int(1));
      return 0;
    case UITRAP_RELEASE_ALL_KEYS:
      CL_ReleaseAllKeys();
      return 0;
    case UITRAP_GET_KEY_CATCHERS:
      return CL_GetKeyCatchers();
    case UITRAP_SET_KEY_CATCHERS:
      // A console bit that is already set survives whatever mask the module passes, so the UI
      // cannot take the keyboard from an open console.
      CL_SetKeyCatchers(call.Int(1) | (CL_GetKeyCatchers() & CATCH_CONSOLE));
      return 0;
    case UITRAP_CLIPBOARD:
      return Clipboard(call);
    case UITRAP_GFX_CONFIG:
      // Copied as bytes, so the module's record needs no particular alignment, but its layout must
      // equal the host's gfxconfig_t.
      memcpy(call.Record(1, sizeof(gfxconfig_t)), &cls.gfxConfig, sizeof(gfxconfig_t));
      return 0;
    case UITRAP_CLIENT_STATE: {
      uiclientstate_t state;
      // The state is gathered in a host record first and then copied in one piece, which keeps
      // alignment demands off the module's address.
      CL_FillUIClientState(&state);
      memcpy(call.Record(1, sizeof(state)), &state, sizeof(state));
      return 0;
    }
    case UITRAP_CONFIG_STRING:
      return ConfigString(call);
    case UITRAP_COUNT_PINGS:
      return BRW_CountPings();
    case UITRAP_CLEAR_PING:
      BRW_ClearPing(call.Int(1));
      return 0;
    case UITRAP_READ_PING: {
      int size = 0;
      char* buffer = call.TextBuffer(2, 3, &size);
      // The buffer may be missing when its size is below 1, but the integer at argument 4 must
      // name aligned memory.
      BRW_ReadPing(call.Int(1), buffer, size, call.RecordOf<int32_t>(4));
      return 0;
    }
    case UITRAP_READ_PING_INFO: {
      int size = 0;
      char* buffer = call.TextBuffer(2, 3, &size);
      BRW_ReadPingInfo(call.Int(1), buffer, size);
      return 0;
    }
    case UITRAP_BIND_CVAR_MIRROR:
      // Address 0 is let through here as null, while the update call below refuses it, since
      // updating needs a mirror to write to.
      Cvar_BindMirror(static_cast<cvarmirror_t*>(call.Buffer(1, sizeof(cvarmirror_t), alignof(cvarmirror_t))),
                      call.Text(2), call.Text(3), call.Int(4));
      return 0;
    case UITRAP_UPDATE_CVAR_MIRROR:
      Cvar_Update(call.RecordOf<cvarmirror_t>(1));
      return 0;
    case UITRAP_HUNK_BYTES_LEFT:
      return Hunk_BytesLeft();
    case UITRAP_REGISTER_FONT:
      // TextOrNull hands a missing font name on as null, where the other register calls turn
      // address 0 into an empty text.
      cls.renderer.registerFont(call.TextOrNull(1), call.Int(2), call.RecordOf<fontdesc_t>(3));
      return 0;
    case UITRAP_MODEL_BOUNDS:
      // Each bound is written as three floats, so both arguments are checked for 12 writable bytes
      // before the renderer fills them.
      cls.renderer.getModelBounds(call.Int(1), call.VectorOut(2), call.VectorOut(3));
      return 0;
    case UITRAP_PRECOMP_ADD_DEFINE:
      return CL_TrapPrecompAddDefine(call);
    case UITRAP_PRECOMP_OPEN:
      return CL_TrapPrecompOpen(call);
    case UITRAP_PRECOMP_CLOSE:
      return CL_TrapPrecompClose(call);
    case UITRAP_PRECOMP_READ_TOKEN:
      return CL_TrapPrecompReadToken(call);
    case UITRAP_PRECOMP_FILE_AND_LINE:
      return CL_TrapPrecompFileAndLine(call);
    case UITRAP_END_BACKGROUND_TRACK:
      S_EndBackgroundTrack();
      return 0;
    case UITRAP_PLAY_BACKGROUND_TRACK:
      S_PlayBackgroundTrack(call.Text(1), call.Text(2));
      return 0;
    case UITRAP_LOCAL_TIME:
      // The record may be absent: address 0 goes on as null, and the call's result is returned
      // either way.
      return Com_LocalTime(static_cast<datetime_t*>(call.Buffer(1, sizeof(datetime_t), alignof(datetime_t))));
    case UITRAP_SERVER_COUNT:
      return BRW_ServerCount(call.Int(1));
    case UITRAP_SERVER_ADDRESS: {
      int size = 0;
      // Arguments 1 and 2 pick the server and arguments 3 and 4 give the buffer, one position
      // later than in the ping calls.
      char* buffer = call.TextBuffer(3, 4, &size);
      BRW_AddressText(call.Int(1), call.Int(2), buffer, size);
      return 0;
    }
    case UITRAP_SERVER_INFO: {
      int size = 0;
      char* buffer = call.TextBuffer(3, 4, &size);
      BRW_InfoText(call.Int(1), call.Int(2), buffer, size);
      return 0;
    }
    case UITRAP_SET_SERVER_VISIBLE:
      BRW_SetVisible(call.Int(1), call.Int(2), call.Int(3));
      return 0;
    case UITRAP_PING_VISIBLE:
      return BRW_PingVisible(call.Int(1));
    case UITRAP_FORGET_PINGS:
      BRW_ForgetPings(call.Int(1));
      return 0;
    case UITRAP_LOAD_SERVER_CACHE:
      BRW_LoadCache();
      return 0;
    case UITRAP_SAVE_SERVER_CACHE:
      BRW_SaveCache();
      return 0;
    case UITRAP_ADD_SERVER:
      return BRW_AddServer(call.Int(1), call.Text(2), call.Text(3));
    case UITRAP_REMOVE_SERVER:
      BRW_RemoveServer(call.Int(1), call.Text(2));
      return 0;
    case UITRAP_QUERY_SERVER_STATUS: {
      int size = 0;
      char* buffer = call.TextBuffer(2, 3, &size);
      // The status text goes into the buffer, while the service's own result is what the module
      // gets back.
      return BRW_QueryStatus(call.Text(1), buffer, size);
    }
    case UITRAP_SERVER_PING:
      return BRW_Ping(call.Int(1), call.Int(2));
    case UITRAP_SERVER_IS_VISIBLE:
      return BRW_IsVisible(call.Int(1), call.Int(2));
    case UITRAP_COMPARE_SERVERS:
      return BRW_Compare(call.Int(1), call.Int(2), call.Int(3), call.Int(4), call.Int(5));
    case UITRAP_PLAY_CINEMATIC:
      Com_DevPrint("UI_CIN_PlayCinematic\n");
      // The name is followed by five integers that are passed on unchanged, in the module's order.
      return SCR_PlayCinematic(call.Text(1), call.Int(2), call.Int(3), call.Int(4), call.Int(5), call.Int(6));
    case UITRAP_STOP_CINEMATIC:
      return CIN_StopCinematic(call.Int(1));
    case UITRAP_RUN_CINEMATIC:
      return CIN_AdvanceFrame(call.Int(1));
    case UITRAP_DRAW_CINEMATIC:
      CIN_ShowFrame(call.Int(1));
      return 0;
    case UITRAP_PLACE_CINEMATIC:
      CIN_SetPlacement(call.Int(1), call.Int(2), call.Int(3), call.Int(4), call.Int(5));
      return 0;
    case UITRAP_REMAP_SHADER:
      cls.renderer.remapShader(call.Text(1), call.Text(2), call.Text(3));
      return 0;
    case UITRAP_NOTHING:
      // The number is accepted without effect, so a module that uses it does not end in the error
      // for unknown calls.
      return 0;
    default: {
      intptr_t result = 0;
      // The memory and math helpers, numbers 100 to 108, are tried last. The result is read only
      // when the helper took the call; any other number is a drop error, so a module built for
      // more calls than this switch knows stops at its first unknown one.
      if (CL_ServeRuntimeTrap(call, &result)) {
        return result;
      }
      Com_RaiseError(ERRC_DROP, "Bad UI system trap: %ld", static_cast<long>(call.Number()));
    }
  }
}

}  // namespace

// The TrapCall keeps only a pointer to args, which therefore has to stay valid until Serve
// returns. The name "UI" shows up in refusal messages, and FSOWNER_UI limits the file calls to
// handles this module owns.
intptr_t CL_UISystemCall(const intptr_t* args) { return Serve(TrapCall("UI", FSOWNER_UI, args)); }
