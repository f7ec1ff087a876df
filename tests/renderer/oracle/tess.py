"""What the tesselator's batches hold for each face, triangle soup and curved grid of a level,
for the renderer tests; read from the level file's layout and the grid oracle, not from the
engine. Every surface starts in an empty batch whose shader wants normals; a batch ends when
the next strip of a grid does not fit (1000 vertexes, 6000 indexes). The view looks along +x
from (VIEWX, 0, 0); the grid's allowed error is LODERROR over its distance.

  tess.py LEVEL.bsp SUBDIVISIONS SHIFT VIEWX LODERROR
      surface N
      batch
      v X Y Z NX NY NZ S T LS LT R G B A        one line a vertex
      i I0 I1 ...                                the batch's indexes
"""

import sys

from grids import level_grids, shifted
from level_file import SURFACE_FACE, SURFACE_TRIANGLES, Level

MAX_VERTEXES, MAX_INDEXES = 1000, 6000


def vertex_line(xyz, normal, st, lm, color):
    return "v " + " ".join("%.9g" % c for c in list(xyz) + list(normal) + list(st) + list(lm)) + " " + \
        " ".join(str(c) for c in color)


def grid_batches(grid, view_x, lod_error):
    if lod_error < 0:
        allowed = 0.0
    else:
        distance = max(abs(grid.lod_center[0] - view_x) - grid.lod_extent, 1.0)
        allowed = lod_error / distance
    columns = [0] + [i for i in range(1, grid.width - 1) if grid.column_errors[i] <= allowed] + [grid.width - 1]
    rows = [0] + [j for j in range(1, grid.height - 1) if grid.row_errors[j] <= allowed] + [grid.height - 1]
    batches = [([], [])]
    done = 0
    while done < len(rows) - 1:
        vertexes, indexes = batches[-1]
        vrows = (MAX_VERTEXES - len(vertexes)) // len(columns)
        irows = (MAX_INDEXES - len(indexes)) // (len(columns) * 6)
        if vrows < 2 or irows < 1:
            batches.append(([], []))
            continue
        strip = irows
        if vrows < irows + 1:
            strip = vrows - 1
        if done + strip > len(rows):
            strip = len(rows) - done
        base = len(vertexes)
        for r in range(strip):
            for c in columns:
                v = grid.rows[rows[done + r]][c]
                vertexes.append(vertex_line(v.xyz, v.normal, v.st, v.lm, v.color))
        n = len(columns)
        for r in range(strip - 1):
            for c in range(n - 1):
                p = base + r * n + c
                indexes += [p, p + n, p + 1, p + 1, p + n, p + n + 1]
        done += strip - 1
    return [b for b in batches if b[1]]


def main():
    path, limit, shift = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    view_x, lod_error = float(sys.argv[4]), float(sys.argv[5])
    level = Level(path)
    vertexes = level.vertexes()
    indexes = level.indexes()
    grids, _ = level_grids(path, limit, shift)
    for n, s in enumerate(level.surfaces()):
        if s.kind == SURFACE_FACE or s.kind == SURFACE_TRIANGLES:
            print("surface", n)
            print("batch")
            for v in vertexes[s.first_vertex:s.first_vertex + s.vertex_count]:
                normal = s.lightmap_vectors[2] if s.kind == SURFACE_FACE else v.normal
                print(vertex_line(v.xyz, normal, v.st, v.lm, shifted(v.color, shift)))
            print("i", *indexes[s.first_index:s.first_index + s.index_count])
        elif n in grids:
            print("surface", n)
            for batch_vertexes, batch_indexes in grid_batches(grids[n], view_x, lod_error):
                print("batch")
                for line in batch_vertexes:
                    print(line)
                print("i", *batch_indexes)


if __name__ == "__main__":
    main()
