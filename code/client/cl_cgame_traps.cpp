// The client-game module's system calls, by number. Every address is checked over the whole
// range the call reads or writes before it is used.
#include <cstring>

#include "client/cl_cinematic.h"
#include "client/cl_keys.h"
#include "client/cl_local.h"
#include "client/cl_screen.h"
#include "client/snd_api.h"
#include "client/cl_trapargs.h"
#include "collision/cm.h"
#include "collision/cm_trace.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "common/memory/hunk.h"
#include "common/print.h"
#include "shared/cgame_api.h"
#include "sys/sys.h"

namespace {

// Serves the four trace traps, which differ only in the two flags Serve passes. The outcome goes
// into the module's record in slot 1 and the trap itself answers 0. The box corners in slots 4 and
// 5 may be null; the start and end points may not. Slots 8 and 9 are read only for the transformed
// traps, since a plain trace passes nothing there.
intptr_t Trace(const TrapCall& call, bool transformed, int capsule) {
  auto* result = call.RecordOf<traceresult_t>(1);
  const float* start = call.Vector(2);
  const float* end = call.Vector(3);
  const float* mins = call.VectorOrNull(4);
  const float* maxs = call.VectorOrNull(5);
  if (transformed) {
    CM_TraceBoxTransformed(result, start, end, mins, maxs, call.Int(6), call.Int(7), call.Vector(8), call.Vector(9),
                           capsule);
  } else {
    CM_TraceBox(result, start, end, mins, maxs, call.Int(6), call.Int(7), capsule);
  }
  return 0;
}

// The single-polygon trap passes a count of 1 and the batch trap passes its slot 4, so both share
// one range check. The vertices of a batch lie in one run, polygon after polygon, each with the
// same number of vertices.
intptr_t AddPolygons(const TrapCall& call, int polygons) {
  const int vertices = call.Int(2);
  // The sign must be tested before the product is formed: -3 vertices times -2 polygons gives 6,
  // which would look like a good array length while the renderer received negative counts.
  if (polygons < 0) {
    call.Refuse("a negative polygon count");
  }
  // The vertex count is widened before multiplying. With a 64-bit intptr_t, 70000 vertices times
  // 70000 polygons stays 4,900,000,000 instead of overflowing int and being checked as a shorter
  // array.
  const auto* array = call.ArrayOf<const polyvertex_t>(3, static_cast<intptr_t>(vertices) * polygons);
  cls.renderer.addPolyToScene(call.Int(1), vertices, array, polygons);
  return 0;
}

// Passes the renderer the same counts that were used to check the arrays, so it is not told of
// more room than the module's buffers have. Slots 1 to 3 are input; slots 4 to 7 give two output
// buffers, each preceded by its capacity. The renderer's return value is the trap's answer.
intptr_t MarkDecalFragments(const TrapCall& call) {
  const int pointCount = call.Int(1);
  const int maxPoints = call.Int(4);
  const int maxFragments = call.Int(6);
  // Lengths are checked in floats, three to a point, so 4 points need 12 floats. The cast to rows
  // of three comes after that check, and the widening to intptr_t keeps the product from
  // overflowing int.
  const auto* points = reinterpret_cast<const float(*)[3]>(call.ArrayOf<const float>(2, 3 * intptr_t{pointCount}));
  const float* projection = call.Vector(3);
  auto* pointBuffer = reinterpret_cast<float(*)[3]>(call.ArrayOf<float>(5, 3 * intptr_t{maxPoints}));
  auto* fragments = call.ArrayOf<decalfragment_t>(7, maxFragments);
  return cls.renderer.markDecalFragments(pointCount, points, projection, maxPoints, pointBuffer, maxFragments,
                                         fragments);
}

// Picks the engine call by trap number and converts each argument slot, counted from 1, with the
// accessor for its type. A trap with nothing to report returns 0; larger answers are written
// through addresses the module passed. A new case must read its slots in the order the module
// fills them and take every pointer through an accessor, because the range check happens there.
intptr_t Serve(const TrapCall& call) {
  switch (call.Number()) {
    case CGTRAP_PRINT:
      // The module's text is an argument of "%s", not the format itself, so a percent sign in it
      // is printed as it stands.
      Com_Print("%s", call.Text(1));
      return 0;
    case CGTRAP_ERROR:
      // There is no return or break here: the case relies on Com_RaiseError not coming back, or
      // control would run on into the clock trap.
      Com_RaiseError(ERRC_DROP, "%s", call.Text(1));
    case CGTRAP_MILLISECONDS:
      return Sys_ClockMsec();
    case CGTRAP_BIND_CVAR_MIRROR:
      Cvar_BindMirror(static_cast<cvarmirror_t*>(call.Buffer(1, sizeof(cvarmirror_t), alignof(cvarmirror_t))),
                      call.Text(2), call.Text(3), call.Int(4));
      return 0;
    case CGTRAP_UPDATE_CVAR_MIRROR:
      Cvar_Update(call.RecordOf<cvarmirror_t>(1));
      return 0;
    case CGTRAP_CVAR_SET:
      Cvar_SetForced(call.Text(1), call.Text(2));
      return 0;
    case CGTRAP_CVAR_TEXT:
      // Slot 2 is the module's buffer and slot 3 its size, so the copy is bounded by what the
      // module says it has room for.
      call.CopyText(2, 3, CL_ModuleCvarText(call.Text(1)));
      return 0;
    case CGTRAP_ARGUMENT_COUNT:
      return Cmd_ArgumentCount();
    case CGTRAP_ARGUMENT:
      call.CopyText(2, 3, Cmd_Argument(call.Int(1)));
      return 0;
    case CGTRAP_JOINED_ARGUMENTS:
      call.CopyText(1, 2, Cmd_JoinArguments());
      return 0;
    case CGTRAP_FILE_OPEN:
      // The file traps hand on the whole call, and the helper reads the slots itself. The same
      // holds for the precompiler traps further down.
      return CL_TrapFileOpen(call);
    case CGTRAP_FILE_READ:
      return CL_TrapFileRead(call);
    case CGTRAP_FILE_WRITE:
      return CL_TrapFileWrite(call);
    case CGTRAP_FILE_CLOSE:
      return CL_TrapFileClose(call);
    case CGTRAP_ADD_COMMAND_TEXT:
      Cbuf_AddText(call.Text(1));
      return 0;
    case CGTRAP_ADD_COMMAND:
      // The command is added by name with a null handler, as the module passes no function to run.
      Cmd_AddCommand(call.Text(1), nullptr);
      return 0;
    case CGTRAP_SEND_RELIABLE_COMMAND:
      CL_QueueReliableCommand(call.Text(1));
      return 0;
    case CGTRAP_UPDATE_SCREEN:
      SCR_UpdateScreen();
      return 0;
    case CGTRAP_LOAD_COLLISION_MAP: {
      int checksum = 0;
      // CM_LoadMap reports a checksum through its last argument; it is dropped here, and the
      // module gets 0.
      CM_LoadMap(call.Text(1), true, &checksum);
      return 0;
    }
    case CGTRAP_INLINE_MODEL_COUNT:
      return CM_InlineModelCount();
    case CGTRAP_INLINE_MODEL:
      return CM_InlineModel(call.Int(1));
    case CGTRAP_TEMP_BOX_MODEL:
      // The last argument is the shape flag, 0 for a box and 1 for a capsule, as in Trace.
      return CM_MakeTempBoxModel(call.Vector(1), call.Vector(2), 0);
    case CGTRAP_TEMP_CAPSULE_MODEL:
      return CM_MakeTempBoxModel(call.Vector(1), call.Vector(2), 1);
    case CGTRAP_POINT_CONTENTS:
      return CM_ContentsAtPoint(call.Vector(1), call.Int(2));
    case CGTRAP_TRANSFORMED_POINT_CONTENTS:
      return CM_TransformedContentsAtPoint(call.Vector(1), call.Int(2), call.Vector(3), call.Vector(4));
    case CGTRAP_BOX_TRACE:
      return Trace(call, false, 0);
    case CGTRAP_TRANSFORMED_BOX_TRACE:
      return Trace(call, true, 0);
    case CGTRAP_CAPSULE_TRACE:
      return Trace(call, false, 1);
    case CGTRAP_TRANSFORMED_CAPSULE_TRACE:
      return Trace(call, true, 1);
    case CGTRAP_MARK_DECAL_FRAGMENTS:
      return MarkDecalFragments(call);
    case CGTRAP_PLAY_SOUND:
      // The origin may be null here, unlike the positions in the looping-sound and listener traps,
      // which go through Vector.
      S_PlaySound(call.VectorOrNull(1), call.Int(2), call.Int(3), call.Int(4));
      return 0;
    case CGTRAP_PLAY_LOCAL_SOUND:
      S_PlayLocalSound(call.Int(1), call.Int(2));
      return 0;
    case CGTRAP_RESET_LOOPING_SOUNDS:
      S_ResetLoopingSounds(call.Int(1));
      return 0;
    case CGTRAP_SET_LOOPING_SOUND:
      S_SetLoopingSound(call.Int(1), call.Vector(2), call.Vector(3), call.Int(4));
      return 0;
    case CGTRAP_SET_REAL_LOOPING_SOUND:
      S_SetRealLoopingSound(call.Int(1), call.Vector(2), call.Vector(3), call.Int(4));
      return 0;
    case CGTRAP_END_LOOPING_SOUND:
      S_EndLoopingSound(call.Int(1));
      return 0;
    case CGTRAP_SET_SOUND_ORIGIN:
      S_SetEntityOrigin(call.Int(1), call.Vector(2));
      return 0;
    case CGTRAP_SET_LISTENER:
      // The orientation is nine floats in a row, checked as one array and then viewed as three
      // rows of three.
      S_SetListener(call.Int(1), call.Vector(2), reinterpret_cast<const float(*)[3]>(call.ArrayOf<const float>(3, 9)),
                    call.Int(4));
      return 0;
    case CGTRAP_REGISTER_SOUND:
      return S_RegisterSfx(call.Text(1), call.Int(2));
    case CGTRAP_PLAY_BACKGROUND_TRACK:
      S_PlayBackgroundTrack(call.Text(1), call.Text(2));
      return 0;
    case CGTRAP_END_BACKGROUND_TRACK:
      S_EndBackgroundTrack();
      return 0;
    case CGTRAP_LOAD_WORLD_MAP:
      cls.renderer.loadWorldMap(call.Text(1));
      return 0;
    case CGTRAP_REGISTER_MODEL:
      return cls.renderer.registerModel(call.Text(1));
    case CGTRAP_REGISTER_SKIN:
      return cls.renderer.registerSkin(call.Text(1));
    case CGTRAP_REGISTER_SHADER:
      return cls.renderer.registerShaderMipmapped(call.Text(1));
    case CGTRAP_REGISTER_SHADER_UNMIPPED:
      return cls.renderer.registerShaderUnmipped(call.Text(1));
    case CGTRAP_CLEAR_SCENE:
      cls.renderer.resetScene();
      return 0;
    case CGTRAP_ADD_ENTITY:
      cls.renderer.addRefEntityToScene(call.RecordOf<const sceneentity_t>(1));
      return 0;
    case CGTRAP_ADD_POLYGON:
      return AddPolygons(call, 1);
    case CGTRAP_ADD_POLYGONS:
      return AddPolygons(call, call.Int(4));
    case CGTRAP_ADD_LIGHT:
      cls.renderer.addDynamicLight(call.Vector(1), call.Float(2), call.Float(3), call.Float(4), call.Float(5));
      return 0;
    case CGTRAP_ADD_ADDITIVE_LIGHT:
      cls.renderer.addAdditiveDynamicLight(call.Vector(1), call.Float(2), call.Float(3), call.Float(4),
                                           call.Float(5));
      return 0;
    case CGTRAP_RENDER_SCENE:
      cls.renderer.renderScene(call.RecordOf<const sceneview_t>(1));
      return 0;
    case CGTRAP_SET_COLOR:
      cls.renderer.setDrawColor(static_cast<const float*>(call.Buffer(1, 4 * sizeof(float), alignof(float))));
      return 0;
    case CGTRAP_DRAW_PICTURE:
      cls.renderer.drawPicRect(call.Float(1), call.Float(2), call.Float(3), call.Float(4), call.Float(5),
                               call.Float(6), call.Float(7), call.Float(8), call.Int(9));
      return 0;
    case CGTRAP_MODEL_BOUNDS:
      cls.renderer.getModelBounds(call.Int(1), call.VectorOut(2), call.VectorOut(3));
      return 0;
    case CGTRAP_INTERPOLATE_TAG:
      return cls.renderer.interpolateTag(call.RecordOf<tagorientation_t>(1), call.Int(2), call.Int(3), call.Int(4),
                                         call.Float(5), call.Text(6));
    case CGTRAP_LIGHT_AT_POINT:
      return cls.renderer.lightAtPoint(call.Vector(1), call.VectorOut(2), call.VectorOut(3), call.VectorOut(4));
    case CGTRAP_REMAP_SHADER:
      cls.renderer.remapShader(call.Text(1), call.Text(2), call.Text(3));
      return 0;
    case CGTRAP_NEXT_ENTITY_TOKEN: {
      int size = 0;
      // The buffer is fetched in its own statement because C++ does not fix the order in which
      // arguments are evaluated: inside the call below, size could be read while still 0.
      char* buffer = call.TextBuffer(1, 2, &size);
      return cls.renderer.nextEntityToken(buffer, size);
    }
    case CGTRAP_POINTS_IN_PVS:
      return cls.renderer.pointsInPVS(call.Vector(1), call.Vector(2));
    case CGTRAP_REGISTER_FONT:
      cls.renderer.registerFont(call.TextOrNull(1), call.Int(2), call.RecordOf<fontdesc_t>(3));
      return 0;
    case CGTRAP_GFX_CONFIG:
      // The module receives a copy of the whole structure, so later changes in cls.gfxConfig reach
      // it only when it asks again. The game state below works the same way.
      memcpy(call.Record(1, sizeof(gfxconfig_t)), &cls.gfxConfig, sizeof(gfxconfig_t));
      return 0;
    case CGTRAP_GAME_STATE:
      memcpy(call.Record(1, sizeof(gamestate_t)), &cl.gameState, sizeof(gamestate_t));
      return 0;
    case CGTRAP_CURRENT_SNAPSHOT_NUMBER: {
      // Both addresses are taken before either is written, so a bad second address does not leave
      // a half-filled answer.
      auto* number = call.RecordOf<int32_t>(1);
      auto* serverTime = call.RecordOf<int32_t>(2);
      *number = cl.snap.messageNum;
      *serverTime = cl.snap.serverTime;
      return 0;
    }
    case CGTRAP_SNAPSHOT: {
      // The record is checked for a full snapshot before CL_GetSnapshot sees it, since that
      // function gets a bare pointer without a size.
      void* out = call.Record(2, sizeof(cgamesnapshot_t));
      return CL_GetSnapshot(call.Int(1), out);
    }
    case CGTRAP_SERVER_COMMAND:
      return CL_GetServerCommand(call.Int(1));
    case CGTRAP_CURRENT_COMMAND_NUMBER:
      return cl.commandNumber;
    case CGTRAP_USER_COMMAND: {
      void* out = call.Record(2, sizeof(usercommand_t));
      return CL_GetUserCmd(call.Int(1), static_cast<usercommand_t*>(out));
    }
    case CGTRAP_SET_USER_COMMAND_VALUE:
      cl.cgameWeapon = call.Int(1);
      cl.cgameSensitivity = call.Float(2);
      return 0;
    case CGTRAP_HUNK_BYTES_LEFT:
      return Hunk_BytesLeft();
    case CGTRAP_KEY_IS_DOWN:
      return CL_KeyIsDown(call.Int(1));
    case CGTRAP_GET_KEY_CATCHERS:
      return CL_GetKeyCatchers();
    case CGTRAP_SET_KEY_CATCHERS:
      // The console's bit is carried over from the current catchers and the other bits are
      // replaced by the module's. If the console is open and the module passes 0, CATCH_CONSOLE
      // stays set, so the module cannot take the keys away from it.
      CL_SetKeyCatchers((CL_GetKeyCatchers() & CATCH_CONSOLE) | call.Int(1));
      return 0;
    case CGTRAP_KEY_FOR_BINDING:
      return CL_KeyForBinding(call.Text(1));
    case CGTRAP_PRECOMP_ADD_DEFINE:
      return CL_TrapPrecompAddDefine(call);
    case CGTRAP_PRECOMP_OPEN:
      return CL_TrapPrecompOpen(call);
    case CGTRAP_PRECOMP_CLOSE:
      return CL_TrapPrecompClose(call);
    case CGTRAP_PRECOMP_READ_TOKEN:
      return CL_TrapPrecompReadToken(call);
    case CGTRAP_PRECOMP_FILE_AND_LINE:
      return CL_TrapPrecompFileAndLine(call);
    case CGTRAP_LOCAL_TIME:
      return Com_LocalTime(static_cast<datetime_t*>(call.Buffer(1, sizeof(datetime_t), alignof(datetime_t))));
    case CGTRAP_ROUND_VECTOR:
      Sys_RoundVector(call.VectorOut(1));
      return 0;
    case CGTRAP_REMOVE_COMMAND:
      Cmd_DeleteCommand(call.Text(1));
      return 0;
    case CGTRAP_PLAY_CINEMATIC:
      // Answers -1 for an empty name or a film that cannot be opened. Without CINF_SYSTEM in the
      // flags, a path that is already open gives back its existing handle instead of starting a
      // second film.
      return SCR_PlayCinematic(call.Text(1), call.Int(2), call.Int(3), call.Int(4), call.Int(5), call.Int(6));
    case CGTRAP_STOP_CINEMATIC:
      return CIN_StopCinematic(call.Int(1));
    case CGTRAP_RUN_CINEMATIC:
      // A handle out of range or not in use answers CINSTATE_END, so the module's number needs no
      // check here. A film that ends gives its handle back, and a later film may get the same
      // number.
      return CIN_AdvanceFrame(call.Int(1));
    case CGTRAP_DRAW_CINEMATIC:
      // Draws the last decoded picture without decoding, so the film has to be advanced by the run
      // trap first; before its first picture nothing is drawn.
      CIN_ShowFrame(call.Int(1));
      return 0;
    case CGTRAP_PLACE_CINEMATIC:
      CIN_SetPlacement(call.Int(1), call.Int(2), call.Int(3), call.Int(4), call.Int(5));
      return 0;
    case CGTRAP_FILE_SEEK:
      return CL_TrapFileSeek(call);
    case CGTRAP_ARC_COSINE:
      // The answer travels as an integer, so FloatResult must wrap it: returned directly, the arc
      // cosine of 0, about 1.57, would be converted to 1.
      return FloatResult(Com_ArcCosine(call.Float(1)));
    default: {
      intptr_t result = 0;
      // Numbers not listed above are offered to the runtime's traps. Success is reported apart
      // from the result, so a served trap that answers 0 is not mistaken for an unknown one.
      if (CL_ServeRuntimeTrap(call, &result)) {
        return result;
      }
      Com_RaiseError(ERRC_DROP, "Bad cgame system trap: %ld", static_cast<long>(call.Number()));
    }
  }
}

}  // namespace

// Ties the module's name and its file owner to the raw arguments for this one call, so the helpers
// that receive the call can tell whose it is.
intptr_t CL_ServeCGameTrap(const intptr_t* args) { return Serve(TrapCall("cgame", FSOWNER_CGAME, args)); }
