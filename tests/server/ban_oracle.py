#!/usr/bin/env python3
"""Random ban lists and addresses with the answer Python's ipaddress gives: is the address
banned (it lies in a ban's network and in no exception's)? Lines:
    entry <exception 0/1> <address> <bits>     (bits may lie outside the family's range)
    query <address> <0/1>
Usage: ban_oracle.py <seed> <entries> <queries>"""
import ipaddress
import random
import sys


def random_address(rng, family):
    if family == 4:
        return ipaddress.IPv4Address(rng.getrandbits(32))
    return ipaddress.IPv6Address(rng.getrandbits(128))


def near(rng, address, bits):
    """An address that shares the first bits with the given one (most of the time)."""
    width = address.max_prefixlen
    keep = max(0, min(width, bits + rng.choice([-3, -1, 0, 0, 0, 2])))
    value = int(address)
    noise = rng.getrandbits(width) & ((1 << (width - keep)) - 1) if keep < width else 0
    value = (value >> (width - keep) << (width - keep)) | noise if keep < width else value
    return type(address)(value)


def main():
    seed, entry_count, query_count = (int(a) for a in sys.argv[1:4])
    rng = random.Random(seed)
    entries = []
    for _ in range(entry_count):
        family = rng.choice([4, 4, 6])
        address = random_address(rng, family)
        width = address.max_prefixlen
        bits = rng.choice([rng.randint(0, width), rng.randint(width // 2, width), width, width + 9, -1])
        stored = width if bits < 0 or bits > width else bits
        exception = 1 if rng.random() < 0.3 else 0
        entries.append((exception, address, bits, ipaddress.ip_network((address, stored), strict=False)))
        print("entry %d %s %d" % (exception, address, bits))
    for _ in range(query_count):
        if entries and rng.random() < 0.8:
            e = rng.choice(entries)
            address = near(rng, e[1], e[3].prefixlen)
        else:
            address = random_address(rng, rng.choice([4, 6]))
        excepted = any(ex and address in net for ex, _, _, net in entries if net.version == address.version)
        banned = any(not ex and address in net for ex, _, _, net in entries if net.version == address.version)
        print("query %s %d" % (address, 1 if banned and not excepted else 0))


if __name__ == "__main__":
    main()
