#!/usr/bin/env python3
"""aasgen: writes navigation files ("maps/<name>.aas") and the level around them.

From one short description of axis-aligned areas (each a box of the positions a player's
origin can take), it writes:
  <out>.aas    the navigation file (version 4, or 5 with the scrambled header)
  <out>.level.txt  the level for bspgen: solid boxes around the space the areas' bodies fill
  <out>.ent    the level's entity text
  <out>.world  the same solids, liquids and inline models for the bot library's test host
Written from the file format alone, independently of the engine's reader.

Description, one statement a line ('#' starts a comment):
  area NAME x0 y0 z0 x1 y1 z1 [crouch] [water|slime|lava] [ladder=+x|-x|+y|-y]
                              [portal] [jumppad] [teleporter] [donotenter]
  reach FROM TO TYPE [time=N] [start=x,y,z] [end=x,y,z] [face=N] [edge=N] [flags=N]
  reaches none|empty      the reachability lump left out (length 0) or record 0 alone
  clusters none|empty|auto  the cluster lumps left out, record 0 alone, or made from the
                          reachabilities
  entity key=value key="a value" ...
  model N x0 y0 z0 x1 y1 z1   inline model N's bounds (for the test host)
  version 4|5             (4 by default)
  checksum N              the map checksum in the header (0 by default; --checksum-of takes
                          it from a level file)
  break KIND              a deliberately broken file: ident, version3, version6, reverse,
                          ragged, truncate, cycle, badplane, badarea, badedge, badreach,
                          badsettings, noroot, bigcluster
"""
import argparse
import os
import re
import shlex
import struct
import subprocess
import sys

NORMAL_MINS = (-15, -15, -24)
NORMAL_MAXS = (15, 15, 32)
CROUCH_MAXS = (15, 15, 8)

TRAVEL_TYPES = {
    'invalid': 1, 'walk': 2, 'crouch': 3, 'barrierjump': 4, 'jump': 5, 'ladder': 6,
    'walkoffledge': 7, 'swim': 8, 'waterjump': 9, 'teleport': 10, 'elevator': 11,
    'rocketjump': 12, 'dvkjump': 13, 'grapple': 14, 'jumppad': 18, 'funcbob': 19,
}

CONTENTS = {'water': 0x1, 'lava': 0x2, 'slime': 0x4, 'portal': 0x8, 'teleporter': 0x40,
            'jumppad': 0x80, 'donotenter': 0x100}
LIQUID_POINT_CONTENTS = {'water': 0x20, 'slime': 0x10, 'lava': 0x8}

FACE_SOLID, FACE_LADDER, FACE_GROUND = 0x1, 0x2, 0x4
AREA_GROUNDED, AREA_LADDER, AREA_LIQUID = 0x1, 0x2, 0x4


def scramble_multiplier(default=None):
    """The header scramble's multiplier, read from the library's file format header."""
    if default is not None:
        return default
    here = os.path.dirname(os.path.abspath(__file__))
    header = os.path.join(here, '..', '..', 'code', 'botlib', 'aas_file.h')
    with open(header) as f:
        m = re.search(r'AAS_HEADER_SCRAMBLE\s*=\s*(\d+)', f.read())
    return int(m.group(1))


class Area:
    def __init__(self, number, name, lo, hi, words):
        self.number = number
        self.name = name
        self.lo = lo
        self.hi = hi
        self.crouch = 'crouch' in words
        self.liquid = next((w for w in ('water', 'slime', 'lava') if w in words), None)
        self.contents = 0
        for w in words:
            if w in CONTENTS:
                self.contents |= CONTENTS[w]
        self.ladder = None
        for w in words:
            if w.startswith('ladder='):
                self.ladder = w[7:]
        self.faces = []  # signed face numbers
        self.reaches = []

    def presence(self):
        return 4 if self.crouch else 6

    def body_box(self):
        """The space the body fills from every origin of the area."""
        maxs = CROUCH_MAXS if self.crouch else NORMAL_MAXS
        return (tuple(self.lo[i] + NORMAL_MINS[i] for i in range(3)),
                tuple(self.hi[i] + maxs[i] for i in range(3)))


class Description:
    def __init__(self):
        self.areas = []
        self.by_name = {}
        self.reaches = []  # (from, to, type, options)
        self.reach_mode = 'given'
        self.cluster_mode = 'none'
        self.entities = []
        self.models = {}
        self.version = 4
        self.checksum = 0
        self.breaks = []


def parse_vector(text):
    return tuple(float(x) for x in text.split(','))


def parse(text):
    d = Description()
    for number, line in enumerate(text.splitlines(), 1):
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        words = shlex.split(line)
        kind = words[0]
        try:
            if kind == 'area':
                nums = [float(x) for x in words[2:8]]
                area = Area(len(d.areas) + 1, words[1], tuple(nums[:3]), tuple(nums[3:6]), words[8:])
                d.areas.append(area)
                d.by_name[area.name] = area
            elif kind == 'reach':
                options = dict(w.split('=', 1) for w in words[4:])
                d.reaches.append((words[1], words[2], words[3], options))
            elif kind == 'reaches':
                d.reach_mode = words[1]
            elif kind == 'clusters':
                d.cluster_mode = words[1]
            elif kind == 'entity':
                d.entities.append([tuple(w.split('=', 1)) for w in words[1:]])
            elif kind == 'model':
                nums = [float(x) for x in words[2:8]]
                d.models[int(words[1])] = (tuple(nums[:3]), tuple(nums[3:6]))
            elif kind == 'version':
                d.version = int(words[1])
            elif kind == 'checksum':
                d.checksum = int(words[1])
            elif kind == 'break':
                d.breaks.append(words[1])
            else:
                raise ValueError('unknown statement ' + kind)
        except (IndexError, ValueError, KeyError) as e:
            sys.exit('line %d: %s' % (number, e))
    return d


class Builder:
    """The navigation world's tables, filled from the areas."""

    def __init__(self, d):
        self.d = d
        self.vertexes = [(0.0, 0.0, 0.0)]
        self.vertex_index = {}
        self.planes = []
        self.plane_index = {}
        self.edges = [(0, 0)]
        self.edge_index_of = {}
        self.edge_index = [0]
        self.faces = [(0, 0, 0, 0, 0, 0)]
        self.face_index = [0]
        self.nodes = [(0, 0, 0)]
        self.reach = []
        self.portals = []
        self.portal_index = []
        self.clusters = []
        self.cluster_of = {}
        self.cluster_area_num = {}

    # ---- tables with sharing
    def plane(self, axis, dist, positive):
        """The plane pair on axis at dist: 2k faces +axis, 2k+1 faces -axis."""
        key = (axis, dist)
        if key not in self.plane_index:
            self.plane_index[key] = len(self.planes)
            normal = [0.0, 0.0, 0.0]
            normal[axis] = 1.0
            self.planes.append((tuple(normal), dist, axis))
            normal[axis] = -1.0
            self.planes.append((tuple(normal), -dist, axis))
        return self.plane_index[key] + (0 if positive else 1)

    def vertex(self, p):
        if p not in self.vertex_index:
            self.vertex_index[p] = len(self.vertexes)
            self.vertexes.append(p)
        return self.vertex_index[p]

    def edge(self, a, b):
        """A signed edge number: + when stored a -> b."""
        if (a, b) in self.edge_index_of:
            return self.edge_index_of[(a, b)]
        if (b, a) in self.edge_index_of:
            return -self.edge_index_of[(b, a)]
        self.edges.append((a, b))
        self.edge_index_of[(a, b)] = len(self.edges) - 1
        return len(self.edges) - 1

    # ---- the tree
    def build_tree(self):
        areas = self.d.areas
        if not areas:
            self.plane(0, 0.0, True)
            self.nodes.append((0, 0, 0))
            return
        lo = tuple(min(a.lo[i] for a in areas) - 64 for i in range(3))
        hi = tuple(max(a.hi[i] for a in areas) + 64 for i in range(3))
        self.node(list(areas), lo, hi)

    def node(self, boxes, lo, hi):
        """A node splitting the boxes on a side plane that cuts none of them, the one nearest
        their middle so the tree stays shallow (the traces walk it with a bounded stack)."""
        if not boxes:
            return 0
        if len(boxes) == 1 and boxes[0].lo == lo and boxes[0].hi == hi:
            return -boxes[0].number
        best = None
        for axis in range(3):
            starts = sorted(b.lo[axis] for b in boxes)
            ends = sorted(b.hi[axis] for b in boxes)
            middle = (starts[len(starts) // 2] + ends[len(ends) // 2]) / 2
            cuts = sorted(set(c for c in starts + ends if lo[axis] < c < hi[axis]), key=lambda c: abs(c - middle))
            for c in cuts:
                # No box may straddle c: count the boxes starting below it and ending above it.
                if not any(b.lo[axis] < c < b.hi[axis] for b in boxes):
                    below = sum(1 for b in boxes if b.hi[axis] <= c)
                    balance = min(below, len(boxes) - below)
                    if best is None or balance > best[0]:
                        best = (balance, axis, c)
                    break
        if best is None:
            sys.exit('areas cannot be separated by planes of their sides')
        _, axis, c = best
        index = len(self.nodes)
        self.nodes.append(None)
        front_lo = list(lo)
        front_lo[axis] = c
        back_hi = list(hi)
        back_hi[axis] = c
        front = self.node([b for b in boxes if b.lo[axis] >= c], tuple(front_lo), hi)
        back = self.node([b for b in boxes if b.hi[axis] <= c], lo, tuple(back_hi))
        self.nodes[index] = (self.plane(axis, c, True), front, back)
        return index

    # ---- faces
    def build_faces(self):
        areas = self.d.areas
        grid = [sorted(set(c for a in areas for c in (a.lo[i], a.hi[i]))) for i in range(3)]
        planes_seen = sorted(set((axis, c) for a in areas for axis in range(3) for c in (a.lo[axis], a.hi[axis])))
        for axis, c in planes_seen:
            u, v = [i for i in range(3) if i != axis]
            on_plane = [a for a in areas if a.lo[axis] == c or a.hi[axis] == c]
            u_lo, u_hi = min(a.lo[u] for a in on_plane), max(a.hi[u] for a in on_plane)
            v_lo, v_hi = min(a.lo[v] for a in on_plane), max(a.hi[v] for a in on_plane)
            us = [x for x in grid[u] if u_lo <= x <= u_hi]
            vs = [x for x in grid[v] if v_lo <= x <= v_hi]
            for iu in range(len(us) - 1):
                for iv in range(len(vs) - 1):
                    u0, u1 = us[iu], us[iu + 1]
                    v0, v1 = vs[iv], vs[iv + 1]
                    below = self.area_at_side(axis, c, u, v, (u0 + u1) / 2, (v0 + v1) / 2, low_side=True)
                    above = self.area_at_side(axis, c, u, v, (u0 + u1) / 2, (v0 + v1) / 2, low_side=False)
                    if below is None and above is None:
                        continue
                    self.make_face(axis, c, u, v, (u0, u1, v0, v1), below, above)

    def area_at_side(self, axis, c, u, v, pu, pv, low_side):
        if not hasattr(self, 'sides'):
            self.sides = {}
            for a in self.d.areas:
                for k in range(3):
                    self.sides.setdefault((k, a.hi[k], True), []).append(a)
                    self.sides.setdefault((k, a.lo[k], False), []).append(a)
        for a in self.sides.get((axis, c, low_side), ()):
            if a.lo[u] <= pu <= a.hi[u] and a.lo[v] <= pv <= a.hi[v]:
                return a
        return None

    def make_face(self, axis, c, u, v, rect, below, above):
        u0, u1, v0, v1 = rect
        flags = 0
        if below and above:
            plane = self.plane(axis, c, True)
            front, back = above, below
        elif below:  # solid above it: the face looks down into the area below
            plane = self.plane(axis, c, False)
            front, back = below, None
            flags = FACE_SOLID
            if below.ladder == ('+' + 'xyz'[axis]):
                flags |= FACE_LADDER
        else:  # solid below it
            plane = self.plane(axis, c, True)
            front, back = above, None
            flags = FACE_SOLID
            if axis == 2:
                flags |= FACE_GROUND
            if above.ladder == ('-' + 'xyz'[axis]):
                flags |= FACE_LADDER
        corners = []
        for pu, pv in ((u0, v0), (u1, v0), (u1, v1), (u0, v1)):
            p = [0.0, 0.0, 0.0]
            p[axis], p[u], p[v] = c, pu, pv
            corners.append(tuple(p))
        normal = self.planes[plane][0]
        centre = tuple(sum(p[i] for p in corners) / 4 for i in range(3))
        # The loop runs so that (b - a) x normal points into the face.
        a, b = corners[0], corners[1]
        along = tuple(b[i] - a[i] for i in range(3))
        inward = cross(along, normal)
        if dot(inward, tuple(centre[i] - a[i] for i in range(3))) < 0:
            corners.reverse()
        first = len(self.edge_index)
        for i in range(4):
            self.edge_index.append(self.edge(self.vertex(corners[i]), self.vertex(corners[(i + 1) % 4])))
        number = len(self.faces)
        self.faces.append((plane, flags, 4, first, front.number, back.number if back else 0))
        front.faces.append(number)
        if back:
            back.faces.append(-number)

    # ---- reachabilities and clusters
    def build_reach(self):
        self.reach = [None]
        for (src, dst, kind, options) in self.d.reaches:
            a, b = self.d.by_name[src], self.d.by_name[dst]
            a.reaches.append((b, kind, options))
        for a in self.d.areas:
            a.first_reach = len(self.reach)
            for (b, kind, options) in a.reaches:
                start = parse_vector(options['start']) if 'start' in options else centre_of(a)
                end = parse_vector(options['end']) if 'end' in options else centre_of(b)
                travel = TRAVEL_TYPES[kind] | int(options.get('flags', '0'), 0)
                self.reach.append((b.number, int(options.get('face', 0)), int(options.get('edge', 0)),
                                   start, end, travel, int(options.get('time', 1))))

    def build_clusters(self):
        """Clusters as connected groups over reachabilities; portal areas join two of them."""
        areas = self.d.areas
        portal_areas = [a for a in areas if a.contents & CONTENTS['portal']]
        self.portals = [None] + [[a.number, 0, 0, 0, 0] for a in portal_areas]
        portal_of = {a.number: i + 1 for i, a in enumerate(portal_areas)}
        self.clusters = [None]
        self.portal_index = []
        cluster_of = {}
        reached_by = {a.number: [] for a in areas}  # in area order
        for other in areas:
            for target in dict.fromkeys(b.number for (b, _, _) in other.reaches):
                reached_by[target].append(other)
        for start in areas:
            if start.number in cluster_of or not start.reaches or start.number in portal_of:
                continue
            c = len(self.clusters)
            first_portal = len(self.portal_index)
            members, portals = [], []
            stack = [start]
            while stack:
                a = stack.pop()
                if a.number in portal_of:
                    p = self.portals[portal_of[a.number]]
                    if c not in (p[1], p[2]):
                        if p[1] == 0:
                            p[1] = c
                        else:
                            p[2] = c
                        portals.append(portal_of[a.number])
                    continue
                if a.number in cluster_of:
                    continue
                cluster_of[a.number] = c
                members.append(a)
                for (b, kind, options) in a.reaches:
                    stack.append(b)
                for other in reached_by[a.number]:  # areas that reach into the cluster join it
                    if other.number not in cluster_of and other.number not in portal_of:
                        stack.append(other)
            self.portal_index.extend(portals)
            # Cluster-area numbers: members with reachabilities, portals with, members
            # without, portals without.
            order = sorted((m for m in members if m.reaches), key=lambda m: m.number)
            order_portals = [p for p in portals if self.d.areas[self.portals[p][0] - 1].reaches]
            rest = sorted((m for m in members if not m.reaches), key=lambda m: m.number)
            rest_portals = [p for p in portals if not self.d.areas[self.portals[p][0] - 1].reaches]
            index = 0
            for m in order:
                self.cluster_area_num[m.number] = index
                index += 1
            for p in order_portals:
                self.portals[p][3 if self.portals[p][1] == c else 4] = index
                index += 1
            reach_count = index
            for m in rest:
                self.cluster_area_num[m.number] = index
                index += 1
            for p in rest_portals:
                self.portals[p][3 if self.portals[p][1] == c else 4] = index
                index += 1
            self.clusters.append((index, reach_count, len(portals), first_portal))
        self.cluster_of = cluster_of
        for a in portal_areas:
            self.cluster_of[a.number] = -portal_of[a.number]

    # ---- the file
    def settings(self, a):
        flags = 0
        if any(f > 0 and self.faces[f][1] & FACE_GROUND for f in a.faces):
            flags |= AREA_GROUNDED
        if a.ladder:
            flags |= AREA_LADDER
        if a.liquid:
            flags |= AREA_LIQUID
        if self.d.reach_mode == 'none':  # no reachability lump: no runs into it
            count, first = 0, 0
        else:
            count, first = len(a.reaches), a.first_reach
        return (a.contents, flags, a.presence(), self.cluster_of.get(a.number, 0),
                self.cluster_area_num.get(a.number, 0), count, first)

    def lumps(self):
        d = self.d
        lumps = [b''] * 14
        lumps[1] = b''.join(struct.pack('<3f', *v) for v in self.vertexes)
        lumps[2] = b''.join(struct.pack('<4fi', n[0], n[1], n[2], dist, axis) for (n, dist, axis) in self.planes)
        lumps[3] = b''.join(struct.pack('<2i', *e) for e in self.edges)
        lumps[4] = b''.join(struct.pack('<i', e) for e in self.edge_index)
        lumps[5] = b''.join(struct.pack('<6i', *f) for f in self.faces)
        face_index = [0]
        area_records = [struct.pack('<3i9f', *([0] * 12))]
        for a in d.areas:
            first = len(face_index)
            face_index.extend(a.faces)
            centre = centre_of(a)
            area_records.append(struct.pack('<3i9f', a.number, len(a.faces), first, *a.lo, *a.hi, *centre))
        lumps[6] = b''.join(struct.pack('<i', f) for f in face_index)
        lumps[7] = b''.join(area_records)
        lumps[8] = struct.pack('<7i', *([0] * 7)) + b''.join(struct.pack('<7i', *self.settings(a)) for a in d.areas)
        if d.reach_mode == 'given':
            lumps[9] = b''.join(pack_reach(r) for r in self.reach)
        elif d.reach_mode == 'empty':
            lumps[9] = pack_reach(None)
        lumps[10] = b''.join(struct.pack('<3i', *n) for n in self.nodes)
        if d.cluster_mode == 'auto':
            lumps[11] = b''.join(struct.pack('<5i', *(p or [0] * 5)) for p in self.portals)
            lumps[12] = b''.join(struct.pack('<i', p) for p in self.portal_index)
            lumps[13] = b''.join(struct.pack('<4i', *(c or (0, 0, 0, 0))) for c in self.clusters)
        elif d.cluster_mode == 'empty':
            lumps[11] = struct.pack('<5i', *([0] * 5))
            lumps[13] = struct.pack('<4i', 0, 0, 0, 0)
        return lumps


def pack_reach(r):
    if r is None:
        return struct.pack('<3i6fIH2x', *([0] * 9), 0, 0)
    area, face, edge, start, end, travel, time = r
    return struct.pack('<3i6fIH2x', area, face, edge, *start, *end, travel, time & 0xFFFF)


def centre_of(a):
    return tuple((a.lo[i] + a.hi[i]) / 2 for i in range(3))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return sum(a[i] * b[i] for i in range(3))


def write_aas(path, d, lumps, multiplier):
    breaks = set(d.breaks)
    if 'cycle' in breaks and len(lumps[10]) >= 24:
        node = bytearray(lumps[10][12:24])
        struct.pack_into('<i', node, 4, 1)  # the root's front child is the root
        lumps[10] = lumps[10][:12] + bytes(node) + lumps[10][24:]
    if 'noroot' in breaks:
        lumps[10] = lumps[10][:12]
    if 'badplane' in breaks:
        face = bytearray(lumps[5][24:48])
        struct.pack_into('<i', face, 0, 1000000)
        lumps[5] = lumps[5][:24] + bytes(face) + lumps[5][48:]
    if 'badarea' in breaks:
        face = bytearray(lumps[5][24:48])
        struct.pack_into('<i', face, 16, 99999)
        lumps[5] = lumps[5][:24] + bytes(face) + lumps[5][48:]
    if 'badedge' in breaks:
        lumps[4] = lumps[4][:4] + struct.pack('<i', -777777) + lumps[4][8:]
    if 'badreach' in breaks:
        lumps[9] = lumps[9] + pack_reach((4000, 0, 0, (0, 0, 0), (0, 0, 0), 2, 1))
    if 'badsettings' in breaks:
        lumps[8] = lumps[8][:-28]
    if 'bigcluster' in breaks and len(lumps[13]) >= 32:
        cluster = bytearray(lumps[13][16:32])
        struct.pack_into('<2i', cluster, 0, 200000000, 1)  # area and reachability-area counts
        lumps[13] = lumps[13][:16] + bytes(cluster) + lumps[13][32:]
    if 'ragged' in breaks:
        lumps[1] = lumps[1] + b'\x01\x02\x03'
    order = list(range(14))
    if 'reverse' in breaks:
        order.reverse()
    directory = [(0, 0)] * 14
    body = b''
    offset = 124
    for i in order:
        directory[i] = (offset, len(lumps[i]))
        body += lumps[i]
        offset += len(lumps[i])
    version = d.version
    if 'version3' in breaks:
        version = 3
    if 'version6' in breaks:
        version = 6
    header = bytearray(b'EAAS' + struct.pack('<ii', version, d.checksum))
    for (offset, length) in directory:
        header += struct.pack('<ii', offset, length)
    if version == 5:
        for i in range(116):
            header[8 + i] ^= (i * multiplier) & 0xFF
    if 'ident' in breaks:
        header[0:4] = b'XAAS'
    data = bytes(header) + body
    if 'truncate' in breaks:
        data = data[:124 + len(body) // 2]
    with open(path, 'wb') as f:
        f.write(data)


def write_route_cache(path, b, lumps):
    """A route cache file for the navigation data: a portal cache toward every area with
    reachabilities, and an area cache toward every area of every cluster, their times a
    plain pattern (for fuzzing seeds; not routes)."""
    import binascii
    clusters = b.clusters[1:]
    n_areas = len(lumps[7]) // 48
    records = []

    def record(kind, cluster, goal, count):
        centre = centre_of(b.d.areas[goal - 1])
        head = struct.pack('<B3xfiii3ffi20x', kind, 0.0, 64 + 3 * count, cluster, goal, *centre, 1.0, -1)
        times = struct.pack('<%dH' % count, *[(goal * 7 + k * 3) % 500 + 1 for k in range(count)])
        return head + times + b'\0' * 4 + bytes(count)

    goals = [a for a in b.d.areas if a.reaches]
    for a in goals:
        cl = b.cluster_of.get(a.number, 0)
        cluster = b.portals[-cl][1] if cl < 0 else cl
        records.append(record(0, cluster, a.number, len(b.portals)))
    portal_records = len(records)
    for c, (count, reach_count, _, _) in enumerate(clusters, 1):
        members = [a for a in b.d.areas if b.cluster_of.get(a.number) == c or
                   (b.cluster_of.get(a.number, 0) < 0 and c in b.portals[-b.cluster_of[a.number]][1:3])]
        for a in members:
            records.append(record(1, c, a.number, reach_count))
    header = b'MERC' + struct.pack('<7i', 2, n_areas, len(b.clusters), binascii.crc_hqx(lumps[7], 0xFFFF),
                                   binascii.crc_hqx(lumps[13], 0xFFFF), portal_records,
                                   len(records) - portal_records)
    with open(path, 'wb') as f:
        f.write(header + b''.join(records))


def write_level(out, d):
    """Solids around the space the bodies fill, for bspgen and for the test host."""
    boxes = [a.body_box() for a in d.areas]
    if boxes:
        lo = tuple(min(b[0][i] for b in boxes) - 16 for i in range(3))
        hi = tuple(max(b[1][i] for b in boxes) + 16 for i in range(3))
    else:
        lo, hi = (-64, -64, -64), (64, 64, 64)
    cuts = [sorted(set([lo[i], hi[i]] + [c for b in boxes for c in (b[0][i], b[1][i])])) for i in range(3)]
    index = [{c: n for n, c in enumerate(axis_cuts)} for axis_cuts in cuts]
    sizes = [len(c) - 1 for c in cuts]
    empty = bytearray(sizes[0] * sizes[1] * sizes[2])
    for (b_lo, b_hi) in boxes:
        r = [range(index[i][b_lo[i]], index[i][b_hi[i]]) for i in range(3)]
        for ix in r[0]:
            for iy in r[1]:
                for iz in r[2]:
                    empty[(ix * sizes[1] + iy) * sizes[2] + iz] = 1
    solids = []
    for ix in range(sizes[0]):
        for iy in range(sizes[1]):
            run = None
            for iz in range(sizes[2]):
                cell_lo = (cuts[0][ix], cuts[1][iy], cuts[2][iz])
                cell_hi = (cuts[0][ix + 1], cuts[1][iy + 1], cuts[2][iz + 1])
                if not empty[(ix * sizes[1] + iy) * sizes[2] + iz]:
                    run = (run[0], cell_hi) if run else (cell_lo, cell_hi)
                elif run:
                    solids.append(run)
                    run = None
            if run:
                solids.append(run)
    liquids = []
    for a in d.areas:
        if a.liquid:
            body_lo, body_hi = a.body_box()
            # The liquid fills the area's bodies from the feet up to the origin's height.
            liquids.append((LIQUID_POINT_CONTENTS[a.liquid], (body_lo[0], body_lo[1], body_lo[2]),
                            (body_hi[0], body_hi[1], a.hi[2])))
    with open(out + '.level.txt', 'w') as f:
        f.write('# written by aasgen\n')
        for entity in d.entities:
            f.write('entity ' + ' '.join('%s="%s"' % (k, v) for (k, v) in entity) + '\n')
        f.write('shader textures/aasgen/solid contents=1\n')
        f.write('shader textures/aasgen/water contents=0x20\n')
        f.write('shader textures/aasgen/slime contents=0x10\n')
        f.write('shader textures/aasgen/lava contents=0x8\n')
        for (s_lo, s_hi) in solids:
            f.write('box %s %s shader=textures/aasgen/solid\n' % (fmt(s_lo), fmt(s_hi)))
        names = {0x20: 'water', 0x10: 'slime', 0x8: 'lava'}
        for (contents, l_lo, l_hi) in liquids:
            f.write('box %s %s shader=textures/aasgen/%s\n' % (fmt(l_lo), fmt(l_hi), names[contents]))
        for number in sorted(d.models):
            m_lo, m_hi = d.models[number]
            f.write('model\nbox %s %s shader=textures/aasgen/solid\n' % (fmt(m_lo), fmt(m_hi)))
    with open(out + '.world', 'w') as f:
        for (s_lo, s_hi) in solids:
            f.write('solid 1 %s %s\n' % (fmt(s_lo), fmt(s_hi)))
        for (contents, l_lo, l_hi) in liquids:
            f.write('solid %d %s %s\n' % (contents, fmt(l_lo), fmt(l_hi)))
        for number in sorted(d.models):
            m_lo, m_hi = d.models[number]
            f.write('model %d %s %s\n' % (number, fmt(m_lo), fmt(m_hi)))
    with open(out + '.ent', 'w') as f:
        for entity in d.entities:
            f.write('{\n')
            for (k, v) in entity:
                f.write('"%s" "%s"\n' % (k, v))
            f.write('}\n')


def level_checksum(path):
    """The engine's checksum of a level file: the four little-endian words of its MD4
    digest XORed together, as a signed 32-bit number."""
    digest = subprocess.run(['openssl', 'dgst', '-md4', '-provider', 'legacy', '-provider', 'default', '-binary',
                             path], check=True, capture_output=True).stdout
    words = struct.unpack('<4I', digest)
    folded = words[0] ^ words[1] ^ words[2] ^ words[3]
    return folded - (1 << 32) if folded >= (1 << 31) else folded


def fmt(p):
    return ' '.join('%g' % c for c in p)


def main():
    parser = argparse.ArgumentParser(description='writes a navigation file and its level')
    parser.add_argument('description')
    parser.add_argument('out', help='output path without extension')
    parser.add_argument('--mult', type=int, default=None, help='the header scramble multiplier')
    parser.add_argument('--break', dest='breaks', action='append', default=[], help='a deliberate fault')
    parser.add_argument('--version', type=int, default=None, help='4 or 5')
    parser.add_argument('--checksum-of', default=None, help='a level file whose checksum the header takes')
    parser.add_argument('--route-cache', action='store_true', help='also <out>.rcd, a route cache file')
    args = parser.parse_args()
    with open(args.description) as f:
        d = parse(f.read())
    d.breaks += args.breaks
    if args.version:
        d.version = args.version
    if args.checksum_of:
        d.checksum = level_checksum(args.checksum_of)
    b = Builder(d)
    b.build_tree()
    b.build_faces()
    b.build_reach()
    if d.cluster_mode == 'auto':
        b.build_clusters()
    if not b.planes:
        b.plane(0, 0.0, True)
    lumps = b.lumps()
    write_aas(args.out + '.aas', d, list(lumps), scramble_multiplier(args.mult))
    write_level(args.out, d)
    if args.route_cache:
        if d.cluster_mode != 'auto':
            sys.exit('a route cache needs "clusters auto"')
        write_route_cache(args.out + '.rcd', b, lumps)


if __name__ == '__main__':
    main()
