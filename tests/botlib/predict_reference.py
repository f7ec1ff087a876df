#!/usr/bin/env python3
"""An independent frame-by-frame movement prediction for the bot library's tests.

The world is the level description of the navigation-file writer: each area a box of
standing origins (its presence), solid elsewhere; liquids fill the bodies of liquid areas
from the feet to the origins' top. Traces stop 1/8 unit before the plane they would cross
into solid or into an area the body does not fit, then back off 1/8 along the move, as the
navigation's box traces do. The movement update is the library's, written out again.

  predict_reference.py DESCRIPTION ox oy oz presence onground vx vy vz cx cy cz
                       cmdframes maxframes frametime stopevent stoparea
prints "end x y z", "frames n", "event e", "velocity x y z", "result r".
"""
import math
import shlex
import sys

SETTINGS = dict(friction=6, stopspeed=100, gravity=800, waterfriction=1, watergravity=400,
                maxwalkvelocity=320, maxcrouchvelocity=100, maxswimvelocity=150, walkaccelerate=10,
                airaccelerate=1, swimaccelerate=4, maxstep=19, maxsteepness=0.7, maxbarrier=33,
                jumpvel=270)
LIQUIDS = {'water': (0x20, 0x1), 'slime': (0x10, 0x4), 'lava': (0x8, 0x2)}


class Area:
    def __init__(self, number, lo, hi, words):
        self.number, self.lo, self.hi = number, lo, hi
        self.presence = 4 if 'crouch' in words else 6
        self.liquid = next((w for w in LIQUIDS if w in words), None)
        self.contents = LIQUIDS[self.liquid][1] if self.liquid else 0
        if 'jumppad' in words:
            self.contents |= 0x80
        if 'teleporter' in words:
            self.contents |= 0x40
        if 'portal' in words:
            self.contents |= 0x8


def read_areas(path):
    areas = []
    for line in open(path):
        words = shlex.split(line.split('#', 1)[0])
        if words and words[0] == 'area':
            nums = [float(x) for x in words[2:8]]
            areas.append(Area(len(areas) + 1, nums[:3], nums[3:6], words[8:]))
    return areas


class World:
    def __init__(self, areas):
        self.areas = areas

    def area_at(self, p):
        """The area of a point: a point on a boundary belongs to the lower side."""
        for a in self.areas:
            if all(a.lo[i] < p[i] <= a.hi[i] for i in range(3)):
                return a
        return None

    def point_contents(self, p):
        contents = 0
        for a in self.areas:
            if a.liquid:
                lo = (a.lo[0] - 15, a.lo[1] - 15, a.lo[2] - 24)
                top = 8 if a.presence == 4 else 32
                hi = (a.hi[0] + 15, a.hi[1] + 15, a.hi[2])
                if all(lo[i] <= p[i] <= hi[i] for i in range(3)):
                    contents |= LIQUIDS[a.liquid][0]
        return contents

    def entry_point(self, start, end, number):
        """Where the segment enters the area (its start when it starts inside), or None."""
        a = self.areas[number - 1] if 0 < number <= len(self.areas) else None
        if a is None:
            return None
        t0, t1 = 0.0, 1.0
        for i in range(3):
            d = end[i] - start[i]
            if d == 0:
                if not (a.lo[i] <= start[i] <= a.hi[i]):
                    return None
                continue
            ta, tb = (a.lo[i] - start[i]) / d, (a.hi[i] - start[i]) / d
            t0, t1 = max(t0, min(ta, tb)), min(t1, max(ta, tb))
        if t0 > t1:
            return None
        return [start[i] + (end[i] - start[i]) * t0 for i in range(3)]

    def free_area(self, p, presence):
        a = self.area_at(p)
        return a if a and (a.presence & presence) else None

    def trace(self, start, end, presence):
        """(startsolid, fraction, end point, hit normal or None)."""
        d = [end[i] - start[i] for i in range(3)]
        length = math.sqrt(sum(x * x for x in d))
        if not self.free_area(start, presence):
            return True, 0.0, list(start), None
        if length == 0:
            return False, 1.0, list(end), None
        t = 0.0
        eps = 1e-6
        while True:
            p = [start[i] + d[i] * (t + eps / length) for i in range(3)]
            a = self.free_area(p, presence)
            if a is None:  # only at t = 0 on a boundary moving out of the start's area
                a = self.free_area(start, presence)
            # Where the segment leaves this area.
            t_exit, axis = 1.0, None
            for i in range(3):
                if d[i] > 0:
                    te = (a.hi[i] - start[i]) / d[i]
                elif d[i] < 0:
                    te = (a.lo[i] - start[i]) / d[i]
                else:
                    continue
                if te < t_exit:
                    t_exit, axis = te, i
            if axis is None:
                return False, 1.0, list(end), None
            beyond = [start[j] + d[j] * t_exit for j in range(3)]
            beyond[axis] += 0.001 * (1 if d[axis] > 0 else -1)
            if self.free_area(beyond, presence):
                t = t_exit
                continue
            # Stopped by the plane on `axis`: 1/8 before it, then 1/8 back along the move.
            c = a.hi[axis] if d[axis] > 0 else a.lo[axis]
            sign = 1 if d[axis] > 0 else -1
            front = (start[axis] - c) * sign  # negative on the free side
            back = (end[axis] - c) * sign
            f = (front + 0.125) / (front - back)
            f = min(max(f, 0.001), 0.999)
            mid = [start[j] + d[j] * f for j in range(3)]
            fraction = math.sqrt(sum((mid[j] - start[j]) ** 2 for j in range(3))) / length
            stop = [mid[j] - d[j] / length * 0.125 for j in range(3)]
            normal = [0.0, 0.0, 0.0]
            normal[axis] = -float(sign)
            return False, fraction, stop, normal


def predict(world, origin, presence, onground, velocity, cmdmove, cmdframes, maxframes, frametime, stopevent,
            stoparea):
    s = SETTINGS
    if frametime <= 0:
        frametime = 0.1
    jump = s['jumpvel'] * frametime
    org = [origin[0], origin[1], origin[2] + 0.25]
    vel = [v * frametime for v in velocity]
    jump_frame = -1

    def result(end, n, event):
        return end, n, event, [v / frametime for v in vel], 1

    def contents_below(p, depth):
        return world.point_contents([p[0], p[1], p[2] - depth])

    for n in range(maxframes):
        swimming = (contents_below(org, 2) & 0x38) != 0
        gravity = s['watergravity'] if swimming else s['gravity']
        vel[2] -= gravity * 0.1 * frametime
        if onground or swimming:
            friction = s['friction'] if swimming else s['waterfriction']
            v = [x / frametime for x in vel]
            speed = math.sqrt(v[0] ** 2 + v[1] ** 2)
            if speed:
                control = max(speed, s['stopspeed'])
                newspeed = max(speed - control * frametime * friction, 0) / speed
                v[0] *= newspeed
                v[1] *= newspeed
            vel = [x * frametime for x in v]
        crouch = False
        if n < cmdframes:
            maxvel, accelerate = s['maxwalkvelocity'], s['airaccelerate']
            wish = list(cmdmove)
            if onground:
                if cmdmove[2] < -300:
                    crouch, maxvel = True, s['maxcrouchvelocity']
                if not swimming and cmdmove[2] > 1:
                    vel[2] = jump - gravity * 0.1 * frametime + 5
                    jump_frame = n
                else:
                    accelerate = s['walkaccelerate']
            if swimming:
                maxvel, accelerate = s['maxswimvelocity'], s['swimaccelerate']
            else:
                wish[2] = 0
            wishspeed = math.sqrt(sum(x * x for x in wish))
            if wishspeed:
                wish = [x / wishspeed for x in wish]
            wishspeed = min(wishspeed, maxvel)
            v = [x / frametime for x in vel]
            current = sum(v[i] * wish[i] for i in range(3))
            add = wishspeed - current
            if add > 0:
                a = min(accelerate * frametime * wishspeed, add)
                v = [v[i] + a * wish[i] for i in range(3)]
            vel = [x * frametime for x in v]
        if crouch:
            presence = 4
        elif presence == 4:
            a = world.area_at(org)
            if a and a.presence & 2:
                presence = 2
        last_org = list(org)
        left = list(vel)
        bounces = 0
        while True:
            end = [org[i] + left[i] for i in range(3)]
            startsolid, fraction, stop, normal = world.trace(org, end, presence)
            if stopevent & 0x200:
                entry = world.entry_point(org, stop, stoparea)
                if entry is not None:
                    return result(entry, n, 0x200)
            org = stop
            if fraction < 1 and normal is not None:
                if (stopevent & 0x400) and normal[2] > s['maxsteepness']:
                    above = [org[0], org[1], org[2] + 0.5]
                    a = world.area_at(above)
                    if a and a.number == stoparea:
                        return result(above, n, 0x400)
                stepped = False
                if normal[2] == 0 and (jump_frame < 0 or n - jump_frame > 2):
                    base = [org[i] - normal[i] * 0.25 for i in range(3)]
                    top = [base[0], base[1], base[2] + s['maxstep']]
                    ssolid, sfraction, send, snormal = world.trace(top, base, presence)
                    if not ssolid and snormal is not None and snormal[2] > s['maxsteepness']:
                        left = [end[i] - send[i] for i in range(3)]
                        left[2] = 0
                        vel[2] = 0
                        org[2] = send[2]
                        stepped = True
                if not stepped:
                    for vec in (left, vel):
                        if vec is vel:
                            old_vz = vel[2]
                        for i in range(3):
                            vec[i] -= sum(vec[j] * normal[j] for j in range(3)) * normal[i]
                    if normal[2] > s['maxsteepness']:
                        onground = 1
                    if stopevent & 0x20:
                        delta = 0
                        if old_vz < 0 and vel[2] > old_vz and not onground:
                            delta = old_vz
                        elif onground:
                            delta = vel[2] - old_vz
                        if delta:
                            delta = (delta * 10) ** 2 * 0.0001
                            if swimming:
                                delta = 0
                            if delta > 40:
                                return result(org, n, 0x20)
            bounces += 1
            if bounces > 20:
                return [0, 0, 0], 0, 0, [0, 0, 0], 0
            if not (fraction < 1):
                break
        if vel[2] <= 10:
            pc = contents_below(org, 22)
            a = world.area_at(org)
            ac = a.contents if a else 0
            event = 0
            event |= 0x10 if pc & 0x8 else 0
            event |= 0x8 if pc & 0x10 else 0
            event |= 0x4 if pc & 0x20 else 0
            event |= 0x10 if ac & 0x2 else 0
            event |= 0x8 if ac & 0x4 else 0
            event |= 0x4 if ac & 0x1 else 0
            if event & stopevent:
                return result(org, n, event & stopevent)
        down = [org[0], org[1], org[2] - 10]
        gsolid, gfraction, gend, gnormal = world.trace(org, down, presence)
        onground = int(not gsolid and gfraction < 1 and gnormal is not None and gnormal[2] >= s['maxsteepness'])
        if onground:
            if stopevent & 0x1:
                return result(org, n, 0x1)
        elif stopevent & 0x2:
            return result(org, n, 0x2)
        elif stopevent & 0x40:
            bottom = [org[0], org[1], org[2] - 48 - s['maxbarrier']]
            gsolid, _, gend, _ = world.trace(org, bottom, 4)
            if not gsolid and gend[2] < org[2] - s['maxstep'] - 1 and not (world.point_contents(bottom) & 0x20):
                return result(last_org, n, 0x40)
    return result(org, maxframes, 0)


def main():
    args = sys.argv[1:]
    world = World(read_areas(args[0]))
    nums = [float(x) for x in args[1:]]
    origin = nums[0:3]
    presence, onground = int(nums[3]), int(nums[4])
    velocity, cmdmove = nums[5:8], nums[8:11]
    cmdframes, maxframes = int(nums[11]), int(nums[12])
    frametime, stopevent, stoparea = nums[13], int(nums[14]), int(nums[15])
    end, frames, event, vel, ok = predict(world, origin, presence, onground, velocity, cmdmove, cmdframes,
                                          maxframes, frametime, stopevent, stoparea)
    print('end %.4f %.4f %.4f' % tuple(end))
    print('frames %d' % frames)
    print('event %d' % event)
    print('velocity %.4f %.4f %.4f' % tuple(vel))
    print('result %d' % ok)


if __name__ == '__main__':
    main()
