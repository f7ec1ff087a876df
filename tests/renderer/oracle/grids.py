"""Curved-surface grids as a level load builds them, for the renderer tests: every patch of a
level file subdivided where it bends more than the subdivision setting, put on its curve,
rid of straight rows and columns, turned wide, given normals; then the world passes that
stitch the grids of each LoD group and share the errors of the vertexes they have in
common. Written from the description of the algorithm, in doubles.

  grids.py LEVEL.bsp SUBDIVISIONS SHIFT   prints every grid of the level in surface order
  (SHIFT: the power of two the loader scales colour bytes by before the grid is built):
      stitched N
      grid SURFACE WIDTH HEIGHT
      columns E0 E1 ...
      rows E0 E1 ...
      v X Y Z S T LS LT NX NY NZ R G B A      (WIDTH x HEIGHT lines, row by row)
"""

import math
import sys

from level_file import SURFACE_PATCH, Level, Vertex

MAX = 65


def sub(a, b):
    return [a[0] - b[0], a[1] - b[1], a[2] - b[2]]


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def normalized(v):
    length = math.sqrt(dot(v, v))
    if length == 0:
        return [0.0, 0.0, 0.0], 0.0
    return [c / length for c in v], length


def mid(a, b):
    """Halfway between two vertexes; the normal is left for the normal pass."""
    return Vertex([(x + y) * 0.5 for x, y in zip(a.xyz, b.xyz)], [(x + y) * 0.5 for x, y in zip(a.st, b.st)],
                  [(x + y) * 0.5 for x, y in zip(a.lm, b.lm)], [0.0, 0.0, 0.0],
                  [(x + y) >> 1 for x, y in zip(a.color, b.color)])


def transpose(rows):
    return [[rows[j][i] for j in range(len(rows))] for i in range(len(rows[0]))] if rows else rows


class Grid:
    def __init__(self, rows, column_errors, row_errors):
        self.rows = rows  # rows[j][i]: row j, column i
        self.width = len(rows[0])
        self.height = len(rows)
        self.column_errors = list(column_errors)
        self.row_errors = list(row_errors)
        lo = [min(v.xyz[k] for r in rows for v in r) for k in range(3)]
        hi = [max(v.xyz[k] for r in rows for v in r) for k in range(3)]
        self.center = [(a + b) * 0.5 for a, b in zip(lo, hi)]
        self.radius = math.sqrt(dot(sub(lo, self.center), sub(lo, self.center)))
        self.lod_center, self.lod_extent = self.center, self.radius
        self.stitched = False
        self.shared = False

    def at(self, i, j):
        return self.rows[j][i]


def subdivide_columns(rows, limit):
    """One pass over the columns; returns the rows and the 65-entry error table."""
    errors = [0.0] * MAX
    width = len(rows[0])
    j = 0
    while j + 2 < width:
        worst = 0.0
        for row in rows:
            c0, c1, c2 = row[j].xyz, row[j + 1].xyz, row[j + 2].xyz
            curve = [(a + 2 * b + c) * 0.25 for a, b, c in zip(c0, c1, c2)]
            direction, _ = normalized(sub(c2, c0))
            off = sub(curve, c0)
            along = dot(off, direction)
            off = [o - d * along for o, d in zip(off, direction)]
            worst = max(worst, dot(off, off))
        worst = math.sqrt(worst)
        if worst < 0.1:
            errors[j + 1] = 999
        elif width + 2 > MAX or worst <= limit:
            errors[j + 1] = 1.0 / worst
        else:
            errors[j + 2] = 1.0 / worst
            width += 2
            for r, row in enumerate(rows):
                prev = mid(row[j], row[j + 1])
                nxt = mid(row[j + 1], row[j + 2])
                rows[r] = row[:j + 1] + [prev, mid(prev, nxt), nxt] + row[j + 2:]
            j -= 2
        j += 2
    return rows, errors


def put_on_curve(line):
    for j in range(1, len(line), 2):
        if j + 1 < len(line):
            line[j] = mid(mid(line[j], line[j + 1]), mid(line[j], line[j - 1]))


def normals(rows):
    width, height = len(rows[0]), len(rows)
    wrap_width = all(dot(sub(r[0].xyz, r[-1].xyz), sub(r[0].xyz, r[-1].xyz)) <= 1.0 for r in rows)
    wrap_height = all(dot(sub(rows[0][i].xyz, rows[-1][i].xyz), sub(rows[0][i].xyz, rows[-1][i].xyz)) <= 1.0
                      for i in range(width))
    steps = [(0, 1), (1, 1), (1, 0), (1, -1), (0, -1), (-1, -1), (-1, 0), (-1, 1)]
    for j in range(height):
        for i in range(width):
            base = rows[j][i].xyz
            around = [None] * 8
            for k, (di, dj) in enumerate(steps):
                for distance in (1, 2, 3):
                    x, y = i + di * distance, j + dj * distance
                    if wrap_width:
                        x = x + width - 1 if x < 0 else x + 1 - width if x >= width else x
                    if wrap_height:
                        y = y + height - 1 if y < 0 else y + 1 - height if y >= height else y
                    if x < 0 or x >= width or y < 0 or y >= height:
                        break
                    d, length = normalized(sub(rows[y][x].xyz, base))
                    if length == 0:
                        continue
                    around[k] = d
                    break
            total = [0.0, 0.0, 0.0]
            for k in range(8):
                if around[k] is None or around[(k + 1) % 8] is None:
                    continue
                n, length = normalized(cross(around[(k + 1) % 8], around[k]))
                if length == 0:
                    continue
                total = [a + b for a, b in zip(total, n)]
            rows[j][i].normal = normalized(total)[0]


def build(width, height, points, limit):
    rows = [[points[j * width + i].copy() for i in range(width)] for j in range(height)]
    rows, width_errors = subdivide_columns(rows, limit)
    rows = transpose(rows)
    rows, height_errors = subdivide_columns(rows, limit)
    rows = transpose(rows)
    for i in range(len(rows[0])):
        column = [r[i] for r in rows]
        put_on_curve(column)
        for r, v in zip(rows, column):
            r[i] = v
    for r in rows:
        put_on_curve(r)
    # Straight columns, then rows (a removed one's successor is not looked at).
    width = len(rows[0])
    i = 1
    while i < width - 1:
        if width_errors[i] == 999:
            for r in rows:
                del r[i]
            del width_errors[i]
            width_errors.append(0.0)
            width -= 1
        i += 1
    height = len(rows)
    i = 1
    while i < height - 1:
        if height_errors[i] == 999:
            del rows[i]
            del height_errors[i]
            height_errors.append(0.0)
            height -= 1
        i += 1
    width, height = len(rows[0]), len(rows)
    if height > width:
        rows = [list(reversed(column)) for column in transpose(rows)]
        width_errors, height_errors = [height_errors[height - 1 - i] for i in range(height)], width_errors
        width, height = height, width
    normals(rows)
    return Grid(rows, width_errors[:width], height_errors[:height])


def near(a, b, within):
    return all(abs(x - y) <= within for x, y in zip(a, b))


def add_column(grid, c, r, point, error):
    if grid.width + 1 > MAX:
        return None
    rows = []
    for j, row in enumerate(grid.rows):
        m = mid(row[c - 1], row[c])
        if j == r:
            m.xyz = list(point)
        rows.append([v.copy() for v in row[:c]] + [m] + [v.copy() for v in row[c:]])
    normals(rows)
    new = Grid(rows, grid.column_errors[:c] + [error] + grid.column_errors[c:], grid.row_errors)
    new.lod_center, new.lod_extent = grid.lod_center, grid.lod_extent
    return new


def add_row(grid, r, c, point, error):
    if grid.height + 1 > MAX:
        return None
    m = [mid(a, b) for a, b in zip(grid.rows[r - 1], grid.rows[r])]
    m[c].xyz = list(point)
    rows = [[v.copy() for v in row] for row in grid.rows[:r]] + [m] + [[v.copy() for v in row] for row in grid.rows[r:]]
    normals(rows)
    new = Grid(rows, grid.column_errors, grid.row_errors[:r] + [error] + grid.row_errors[r:])
    new.lod_center, new.lod_extent = grid.lod_center, grid.lod_extent
    return new


def row_line(grid, j):
    return grid.rows[j]


def column_line(grid, i):
    return [r[i] for r in grid.rows]


def merged(line):
    inner = line[1:-1]
    return any(near(inner[a].xyz, inner[b].xyz, 0.1) for a in range(len(inner)) for b in range(a + 1, len(inner)))


def stitch(grids, first, second):
    """One insertion into the second grid where the first has a vertex on their shared edge."""
    g1 = grids[first]
    edges1 = [("row", j) for j in (0, g1.height - 1)], [("column", i) for i in (0, g1.width - 1)]
    for backward in (False, True):
        for kind_edges in edges1:
            for kind, at in kind_edges:
                line = row_line(g1, at) if kind == "row" else column_line(g1, at)
                errors = g1.column_errors if kind == "row" else g1.row_errors
                if merged(line):
                    continue
                ks = range(len(line) - 1, 1, -2) if backward else range(0, len(line) - 2, 2)
                for k in ks:
                    step = -1 if backward else 1
                    v1, v2 = line[k].xyz, line[k + 2 * step].xyz
                    point, error = line[k + step].xyz, errors[k + step]
                    g2 = grids[second]
                    if g2.width < MAX:
                        for row in (0, g2.height - 1):
                            other = row_line(g2, row)
                            for l in range(len(other) - 1):
                                if (near(other[l].xyz, v1, 0.1) and near(other[l + 1].xyz, v2, 0.1)
                                        and not near(other[l].xyz, other[l + 1].xyz, 0.01)):
                                    grids[second] = add_column(g2, l + 1, row, point, error)
                                    return True
                    if g2.height < MAX:
                        for column in (0, g2.width - 1):
                            other = column_line(g2, column)
                            for l in range(len(other) - 1):
                                if (near(other[l].xyz, v1, 0.1) and near(other[l + 1].xyz, v2, 0.1)
                                        and not near(other[l].xyz, other[l + 1].xyz, 0.01)):
                                    grids[second] = add_row(g2, l + 1, column, point, error)
                                    return True
    return False


def same_group(a, b):
    return a.lod_extent == b.lod_extent and a.lod_center == b.lod_center


def stitch_groups(grids):
    total = 0
    while True:
        any_taken = False
        for s in sorted(grids):
            if grids[s].stitched:
                continue
            grids[s].stitched = True
            any_taken = True
            for t in sorted(grids):
                while same_group(grids[s], grids[t]) and stitch(grids, s, t):
                    total += 1
        if not any_taken:
            return total


def share_errors(grids):
    order = sorted(grids)

    def share_from(start, g1):
        for t in order:
            if t < start:
                continue
            g2 = grids[t]
            if g2.shared or not same_group(g1, g2):
                continue
            touched = False
            for kind1 in ("row", "column"):
                for at1 in ((0, g1.height - 1) if kind1 == "row" else (0, g1.width - 1)):
                    line1 = row_line(g1, at1) if kind1 == "row" else column_line(g1, at1)
                    errors1 = g1.column_errors if kind1 == "row" else g1.row_errors
                    if merged(line1):
                        continue
                    for k in range(1, len(line1) - 1):
                        for kind2 in ("row", "column"):
                            for at2 in ((0, g2.height - 1) if kind2 == "row" else (0, g2.width - 1)):
                                line2 = row_line(g2, at2) if kind2 == "row" else column_line(g2, at2)
                                errors2 = g2.column_errors if kind2 == "row" else g2.row_errors
                                if merged(line2):
                                    continue
                                for l in range(1, len(line2) - 1):
                                    if near(line1[k].xyz, line2[l].xyz, 0.1):
                                        errors2[l] = errors1[k]
                                        touched = True
            if touched:
                g2.shared = True
                share_from(start, g2)

    for s in order:
        if not grids[s].shared:
            grids[s].shared = True
            share_from(s + 1, grids[s])


def shifted(color, shift):
    """Colour bytes scaled by 2^shift (right for a negative shift), kept under 256 in ratio."""
    rgb = [c << shift if shift >= 0 else c >> -shift for c in color[:3]]
    largest = max(rgb)
    if largest > 255:
        rgb = [c * 255 // largest for c in rgb]
    return rgb + [color[3]]


def level_grids(path, limit, shift):
    """The grids of a level's patches after the world passes, by surface number, and the
    number of stitches."""
    level = Level(path)
    shaders = level.shaders()
    vertexes = level.vertexes()
    for v in vertexes:
        v.color = shifted(v.color, shift)
    grids = {}
    for n, s in enumerate(level.surfaces()):
        if s.kind != SURFACE_PATCH or shaders[s.shader][1] & 0x80:
            continue
        grid = build(s.patch_width, s.patch_height, vertexes[s.first_vertex:s.first_vertex + s.vertex_count], limit)
        a, b = s.lightmap_vectors[0], s.lightmap_vectors[1]
        grid.lod_center = [(x + y) * 0.5 for x, y in zip(a, b)]
        grid.lod_extent = math.sqrt(dot(sub(a, grid.lod_center), sub(a, grid.lod_center)))
        grids[n] = grid
    stitched = stitch_groups(grids)
    share_errors(grids)
    return grids, stitched


def main():
    grids, stitched = level_grids(sys.argv[1], float(sys.argv[2]), int(sys.argv[3]))
    print("stitched", stitched)
    for n in sorted(grids):
        g = grids[n]
        print("grid", n, g.width, g.height)
        print("columns", *("%.9g" % e for e in g.column_errors))
        print("rows", *("%.9g" % e for e in g.row_errors))
        for row in g.rows:
            for v in row:
                print("v", *("%.9g" % c for c in v.xyz + v.st + v.lm + v.normal), *v.color)


if __name__ == "__main__":
    main()
