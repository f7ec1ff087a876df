// The view front end's operations: drawing one view (its orientation, projection, frustum and
// far clip, the surfaces of the world, the scene's polygons and entities, the sort and the
// one level of portals), queueing draw surfaces by packed key, the culls and transforms the
// world and model code use, and the world walk itself.
#pragma once

#include <cstdint>

#include "renderer/r_scene.h"

struct shaderrec_t;
struct brushmodel_t;

// Cull results.
enum : int { CULL_IN = 0, CULL_CLIP = 1, CULL_OUT = 2 };

// Draws the view: the surfaces it sees go to the frame's draw-surface list and one draw
// command (a portal seen in it draws its own view first).
void R_DrawView(const viewdef_t* view);
// The eye's orientation and model matrix as the current orientation and the world's.
void R_ViewerOrientation();
// The projection's depth terms from r_znear and the view's far clip.
void R_BuildProjectionDepth(viewdef_t* view);
// The far clip: the farthest corner of what the world walk found visible.
void R_ComputeFarClip();

// Queues one surface for the current entity; refused once the frame holds
// MAX_FRAME_DRAWSURFS surfaces, so that no view's slice of the list wraps.
void R_PushDrawSurface(int32_t* surface, const shaderrec_t* shader, int fogIndex, int dlightFlag);
void R_SplitSortKey(uint32_t key, int* entity, shaderrec_t** shader, int* fogIndex, int* dlightFlag);
// Sorts the view's surfaces, draws a portal seen among them, and queues the view.
void R_SortAndQueueSurfaces(sortedsurf_t* list, int count);

// Culls against the view's frustum: a box in the current orientation's space, a sphere in
// world space and one in the current orientation's space.
int R_CullLocalBounds(const vec3f_t bounds[2]);
int R_CullSphere(const vec3f_t point, float radius);
int R_CullLocalSphere(const vec3f_t point, float radius);
// A direction and a point of the current orientation's space in world space.
void R_LocalDirToWorld(const vec3f_t local, vec3f_t world);
void R_PointToWorld(const vec3f_t local, vec3f_t world);
// A point through a model matrix (eye space) and a projection (clip space).
void R_ToClipSpace(const vec3f_t point, const float* modelMatrix, const float* projection, float eye[4],
                   float clip[4]);
// Clip coordinates to normalized ones and to the view's window pixels (x, y, and depth).
void R_ClipToWindow(const float clip[4], const viewdef_t* view, float normalized[4], float window[4]);
// The fog a sprite-like entity's radius box is in; 0 for none.
int R_SpriteFog(const rentity_t* entity);

// The scene's entities and polygons as draw surfaces.
void R_AddEntitySurfaces();
void R_AddScenePolys();
// The collision model's debug polygons, drawn over the view.
void R_DebugPolygonCallback(int colour, int pointCount, float* points);

// A portal or mirror surface of the view drawn as a view of its own; false when it is not.
bool R_ViewThroughPortal(const sortedsurf_t* drawSurf, int entityNumber);

// The world: the leaves the view's cluster can see, the walk of the tree, brush models.
void R_AddWorld();
void R_MarkVisibleLeaves();
// Whether node n of the tree is in the visible set of the last rebuild.
bool R_NodeMarked(int nodeNumber);
void R_AddBrushModel(rentity_t* entity);
