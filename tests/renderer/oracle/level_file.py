"""Reading a level file (BSP version 46) straight from its documented layout, for the
renderer tests' expectations: the header, the lump directory and the records of the lumps
the renderer draws from. Nothing here comes from the engine's own reader."""

import struct

LUMPS = 17
SURFACE_FACE, SURFACE_PATCH, SURFACE_TRIANGLES, SURFACE_FLARE = 1, 2, 3, 4


class Vertex:
    """A 44-byte drawing vertex: position, texture and lightmap coordinates, normal, colour."""

    __slots__ = ("xyz", "st", "lm", "normal", "color")

    def __init__(self, xyz, st, lm, normal, color):
        self.xyz, self.st, self.lm, self.normal, self.color = list(xyz), list(st), list(lm), list(normal), list(color)

    def copy(self):
        return Vertex(self.xyz, self.st, self.lm, self.normal, self.color)


class Surface:
    def __init__(self, raw):
        (self.shader, self.fog, self.kind, self.first_vertex, self.vertex_count, self.first_index, self.index_count,
         self.lightmap, self.lightmap_x, self.lightmap_y, self.lightmap_width, self.lightmap_height) = raw[:12]
        self.lightmap_origin = list(raw[12:15])
        self.lightmap_vectors = [list(raw[15:18]), list(raw[18:21]), list(raw[21:24])]
        self.patch_width, self.patch_height = raw[24:26]


class Level:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.bytes = f.read()
        self.identifier = self.bytes[:4]
        self.version = struct.unpack_from("<i", self.bytes, 4)[0]
        self.lumps = [struct.unpack_from("<ii", self.bytes, 8 + 8 * i) for i in range(LUMPS)]

    def lump(self, n):
        offset, length = self.lumps[n]
        return self.bytes[offset:offset + length]

    def records(self, n, fmt):
        data = self.lump(n)
        size = struct.calcsize(fmt)
        return [struct.unpack_from(fmt, data, i * size) for i in range(len(data) // size)]

    def shaders(self):
        return [(name.split(b"\0")[0].decode(), flags, contents) for name, flags, contents in self.records(1, "<64sii")]

    def planes(self):
        return [(list(r[:3]), r[3]) for r in self.records(2, "<4f")]

    def vertexes(self):
        return [Vertex(r[0:3], r[3:5], r[5:7], r[7:10], r[10:14]) for r in self.records(10, "<3f2f2f3f4B")]

    def indexes(self):
        return [r[0] for r in self.records(11, "<i")]

    def surfaces(self):
        return [Surface(r) for r in self.records(13, "<12i12f2i")]

    def models(self):
        return [(list(r[0:3]), list(r[3:6])) + tuple(r[6:10]) for r in self.records(7, "<6f4i")]

    def fogs(self):
        return [(name.split(b"\0")[0].decode(), brush, side) for name, brush, side in self.records(12, "<64sii")]

    def brushes(self):
        return self.records(8, "<3i")

    def brush_sides(self):
        return self.records(9, "<2i")
