#!/usr/bin/env python3
"""A plain Dijkstra over a navigation file's reachabilities, written from the file format
and the travel-time rules alone, to hold the library's cached routing against.

A state is "in area X, entered by reachability e" (at e's end point); leaving X by
reachability r costs the in-area time from e's end to r's start plus r's travel time; the
start area is left at no in-area cost, and reaching the goal adds 1. An area disabled for
routing or carrying a travel flag outside the allowed set passes nothing on (the goal
then has no route at all); only the first 128 reachabilities of an area are used. Times
stop at 65535.

usage: route_reference.py FILE.aas [--flags N] [--pairs S:G,...]
Prints "S G TIME" (0 no route) for every pair of different areas whose goal has
reachabilities, or for the given pairs only.
"""
import argparse
import heapq
import math
import os
import re
import struct

TYPE_FLAGS = [0x1, 0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000,
              0x8000, 0x10000, 0x20000, 0x40000, 0x1000000] + [0x1] * 12


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def scramble_multiplier():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, '..', '..', 'code', 'botlib', 'aas_file.h')) as f:
        return int(re.search(r'AAS_HEADER_SCRAMBLE\s*=\s*(\d+)', f.read()).group(1))


def read_world(path):
    with open(path, 'rb') as f:
        data = f.read()
    header = bytearray(data[:124])
    if struct.unpack_from('<i', header, 4)[0] == 5:
        m = scramble_multiplier()
        for i in range(116):
            header[8 + i] ^= (i * m) & 0xFF
    lumps = []
    for n in range(14):
        offset, length = struct.unpack_from('<2i', header, 12 + n * 8)
        lumps.append(data[offset:offset + length])
    areas = [struct.unpack_from('<3i9f', lumps[7], i) for i in range(0, len(lumps[7]), 48)]
    settings = [struct.unpack_from('<7i', lumps[8], i) for i in range(0, len(lumps[8]), 28)]
    reach = [struct.unpack_from('<3i6fIH2x', lumps[9], i) for i in range(0, len(lumps[9]), 44)]
    return areas, settings, reach


def area_travel_flags(contents, area_flags):
    if contents & 0x1:
        flags = 0x100000
    elif contents & 0x4:
        flags = 0x200000
    elif contents & 0x2:
        flags = 0x400000
    else:
        flags = 0x80000
    if contents & 0x100:
        flags |= 0x800000
    if contents & 0x800:
        flags |= 0x8000000
    if contents & 0x1000:
        flags |= 0x10000000
    if area_flags & 0x10:
        flags |= 0x4000000
    return flags


def in_area_time(setting, a, b):
    d = [f32(a[i] - b[i]) for i in range(3)]
    s = f32(f32(f32(d[0] * d[0]) + f32(d[1] * d[1])) + f32(d[2] * d[2]))
    dist = f32(math.sqrt(s))
    if not setting[2] & 0x2:
        dist = f32(dist * f32(1.3))
    elif not setting[1] & 0x4:
        dist = f32(dist * f32(0.33))
    t = int(dist)
    return min(t, 65535) if t > 0 else 1


class Router:
    def __init__(self, path, flags):
        self.areas, self.settings, self.reach = read_world(path)
        self.bad = ~flags & 0xFFFFFFFF
        self.out = []
        for s in self.settings:
            first, count = s[6], min(s[5], 128)
            self.out.append([first + k for k in range(count)])

    def reach_ok(self, r):
        t = self.reach[r][9] & 0xFFFFFF
        return not (TYPE_FLAGS[t] if t < 32 else 1) & self.bad

    def passes(self, area):
        s = self.settings[area]
        return not s[1] & 0x8 and not area_travel_flags(s[0], s[1]) & self.bad

    def times_from(self, start):
        """The best time from the start area to every area (index: area)."""
        best = {}
        queue = []
        for r in self.out[start]:
            if self.reach_ok(r):
                heapq.heappush(queue, (self.reach[r][10], r))
        done = {}
        while queue:
            cost, e = heapq.heappop(queue)
            if e in done:
                continue
            done[e] = cost
            x = self.reach[e][0]
            if x not in best or cost + 1 < best[x]:
                best[x] = cost + 1
            if not self.passes(x):
                continue
            end = self.reach[e][6:9]
            for r in self.out[x]:
                if r in done or not self.reach_ok(r):
                    continue
                c = cost + in_area_time(self.settings[x], end, self.reach[r][3:6]) + self.reach[r][10]
                heapq.heappush(queue, (c, r))
        return best

    def time(self, start, goal, cache):
        if start == goal:
            return 1
        if not self.passes(goal):
            return 0
        if start not in cache:
            cache[start] = self.times_from(start)
        t = cache[start].get(goal, 0)
        return min(t, 65535)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('file')
    parser.add_argument('--flags', type=lambda x: int(x, 0), default=0xFFFFFFFF)
    parser.add_argument('--pairs', default='')
    args = parser.parse_args()
    router = Router(args.file, args.flags)
    cache = {}
    if args.pairs:
        pairs = [tuple(int(x) for x in p.split(':')) for p in args.pairs.split(',')]
    else:
        n = len(router.areas)
        pairs = [(s, g) for s in range(1, n) for g in range(1, n) if s != g and router.settings[g][5] > 0]
    for s, g in pairs:
        print(s, g, router.time(s, g, cache))


if __name__ == '__main__':
    main()
