/* A client-game module's frame as the benchmark measures it: the current snapshot fetched,
   a scene of one sprite per snapshot entity submitted and rendered. Entry call 3 runs one
   frame and returns the number of system calls it made. */
#include "cgame_api.h"
#include "yvm_module.h"

YVM_SYSCALL_VOID(CGTRAP_CURRENT_SNAPSHOT_NUMBER, trap_CurrentSnapshotNumber, (int* number, int* serverTime), number,
                 serverTime)
YVM_SYSCALL(CGTRAP_SNAPSHOT, int, trap_Snapshot, (int number, cgamesnapshot_t* snapshot), number, snapshot)
YVM_SYSCALL_VOID(CGTRAP_CLEAR_SCENE, trap_ClearScene, (void))
YVM_SYSCALL_VOID(CGTRAP_ADD_ENTITY, trap_AddEntity, (const sceneentity_t* entity), entity)
YVM_SYSCALL_VOID(CGTRAP_RENDER_SCENE, trap_RenderScene, (const sceneview_t* view), view)

static cgamesnapshot_t snapshot;

static int Frame(int serverTime) {
  int number = 0;
  int snapshotTime = 0;
  trap_CurrentSnapshotNumber(&number, &snapshotTime);
  int calls = 2;
  if (!trap_Snapshot(number, &snapshot)) return calls;
  trap_ClearScene();
  calls++;
  for (int i = 0; i < snapshot.entityCount; i++) {
    sceneentity_t entity = {0};
    entity.reType = RTYPE_SPRITE;
    for (int k = 0; k < 3; k++) {
      entity.origin[k] = snapshot.entities[i].pos.trBase[k];
      entity.axis[k][k] = 1.0f;
    }
    entity.radius = 8.0f;
    trap_AddEntity(&entity);
    calls++;
  }
  sceneview_t view = {0};
  view.width = 640;
  view.height = 480;
  view.fovX = 90.0f;
  view.fovY = 73.74f;
  view.time = serverTime;
  for (int k = 0; k < 3; k++) view.viewOrigin[k] = snapshot.playerState.origin[k];
  trap_RenderScene(&view);
  return calls + 1;
}

static intptr_t Run(int command, const intptr_t* arguments) {
  return command == CGCALL_DRAW_ACTIVE_FRAME ? Frame((int)arguments[0]) : 0;
}

YVM_MAIN(Run)
