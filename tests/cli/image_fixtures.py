"""Picture files for the image decoder tests, made with ImageMagick and with python's struct
and zlib, each with the pixels an independent decoder gives for it (RGBA, top row first)."""
import random
import struct
import subprocess
import zlib

from xdisplay import imagemagick


def source_pixels(width, height, seed, alpha=True):
    """A noisy picture with flat patches, so that both run-length coders and filters get work."""
    rng = random.Random(seed)
    out = bytearray()
    for y in range(height):
        for x in range(width):
            if (x // 5 + y // 4) % 3 == 0:
                px = [(x * 7) & 255, (y * 11) & 255, 90, 255]
            else:
                px = [rng.randrange(256) for _ in range(4)]
            if not alpha:
                px[3] = 255
            out += bytes(px)
    return bytes(out)


def convert(*args):
    subprocess.run([imagemagick("convert")] + list(args), check=True, capture_output=True)


def convert_rgba(path):
    """ImageMagick's reading of a file, as 8-bit RGBA in display orientation."""
    return subprocess.run([imagemagick("convert"), "-auto-orient", path, "-depth", "8", "rgba:-"], check=True,
                          capture_output=True).stdout


def imagemagick_file(path, source, width, height, *options):
    """Writes source (RGBA pixels) to path through ImageMagick with the options."""
    with open(path + ".rgba", "wb") as f:
        f.write(source)
    convert("-size", "%dx%d" % (width, height), "-depth", "8", "rgba:" + path + ".rgba", *options, path)


def djpeg_rgba(path):
    """The system JPEG library's own decoding (djpeg), as RGBA."""
    out = subprocess.run(["djpeg", "-pnm", path], capture_output=True).stdout
    magic, rest = out[:2], out[2:]
    fields = rest.split(None, 3)
    width, height, data = int(fields[0]), int(fields[1]), fields[3]
    rgba = bytearray()
    step = 1 if magic == b"P5" else 3
    for i in range(width * height):
        px = data[i * step:i * step + step]
        rgba += (px * 3 if step == 1 else px) + b"\xff"
    return width, height, bytes(rgba)


def flip_rows(pixels, width, height):
    row = width * 4
    return b"".join(pixels[(height - 1 - y) * row:(height - y) * row] for y in range(height))


# Targa written by hand: bottom-up rows, optionally run-length coded across rows.

def tga(width, height, pixels, bits=24, image_type=2, attributes=0, runs=None):
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, image_type, 0, 0, 0, 0, 0, width, height, bits, attributes)
    rows = flip_rows(pixels, width, height)
    def encode(px):
        return bytes([px[2], px[1], px[0]] + ([px[3]] if bits == 32 else []))
    texels = [rows[i * 4:i * 4 + 4] for i in range(width * height)]
    if image_type == 2:
        return header + b"".join(encode(t) for t in texels)
    out = bytearray(header)
    for kind, count, start in runs:
        if kind == "run":
            out += bytes([0x80 | (count - 1)]) + encode(texels[start])
        else:
            out += bytes([count - 1]) + b"".join(encode(t) for t in texels[start:start + count])
    return bytes(out)


# BMP written by hand: 16 and 32 bits, padded rows, either row order.

def bmp(width, height, pixels, bits, top_down=False, magic=b"BM", compression=0, pad=True):
    bpp = bits // 8
    stride = (width * bpp + 3) // 4 * 4 if pad else width * bpp
    data = bytearray()
    order = range(height) if top_down else range(height - 1, -1, -1)
    for y in order:
        row = bytearray()
        for x in range(width):
            r, g, b, a = pixels[(y * width + x) * 4:(y * width + x) * 4 + 4]
            if bits == 16:
                row += struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))
            elif bits == 24:
                row += bytes([b, g, r])
            else:
                row += bytes([b, g, r, a])
        data += row + b"\0" * (stride - len(row))
    offset = 54
    header = magic + struct.pack("<IIIIiiHHIIiiII", offset + len(data), 0, offset, 40, width,
                                 -height if top_down else height, 1, bits, compression, len(data), 2835, 2835, 0, 0)
    return header + bytes(data)


def bmp_expected(width, height, pixels, bits):
    out = bytearray()
    for i in range(width * height):
        r, g, b, a = pixels[i * 4:i * 4 + 4]
        if bits == 16:
            out += bytes([r & 0xF8, g & 0xF8, b & 0xF8, 255])
        elif bits == 24:
            out += bytes([r, g, b, 255])
        else:
            out += bytes([r, g, b, a])
    return bytes(out)


# PCX written by hand: one plane of indexes, run-length coded, the palette at the end.

def pcx(width, height, indexes, palette, version=5, planes=1, marker=12, encoded=None):
    header = bytearray(128)
    header[0:4] = bytes([10, version, 1, 8])
    struct.pack_into("<HHHH", header, 4, 0, 0, width - 1, height - 1)
    header[65] = planes
    struct.pack_into("<H", header, 66, width)
    if encoded is None:
        encoded = bytearray()
        i = 0
        while i < len(indexes):
            run = 1
            while i + run < len(indexes) and indexes[i + run] == indexes[i] and run < 63:
                run += 1
            if run > 1 or indexes[i] >= 192:
                encoded += bytes([192 | run, indexes[i]])
            else:
                encoded.append(indexes[i])
            i += run
    return bytes(header) + bytes(encoded) + bytes([marker]) + bytes(palette)


# PNG written by hand: every colour type and depth, any row filters, Adam7, tRNS, chunks
# split or interrupted at will.

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(kind, data, good_crc=True):
    crc = zlib.crc32(kind + data) & 0xffffffff
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc if good_crc else crc ^ 1)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rows, unit, filters):
    out = bytearray()
    previous = bytes(len(rows[0])) if rows else b""
    for index, row in enumerate(rows):
        f = filters[index % len(filters)]
        out.append(f)
        for i, v in enumerate(row):
            left = row[i - unit] if i >= unit else 0
            up = previous[i]
            upper_left = previous[i - unit] if i >= unit else 0
            predictor = [0, left, up, (left + up) >> 1, paeth(left, up, upper_left)][f]
            out.append((v - predictor) & 255)
        previous = row
    return bytes(out)


def pack_row(samples, depth):
    """Packs one row of samples (ints) at the depth, high bits first."""
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out = bytearray()
    per = 8 // depth
    for i in range(0, len(samples), per):
        byte = 0
        for j, s in enumerate(samples[i:i + per]):
            byte |= s << (8 - depth * (j + 1))
        out.append(byte)
    return bytes(out)


def png(width, height, samples, color_type, depth, filters=(0,), interlace=0, palette=None, trns=None,
        idat_pieces=1, interrupt=False, good_crc=True, raw=None):
    """samples: a list of rows, each a list of per-pixel tuples of channel values."""
    channels = CHANNELS[color_type]
    unit = max(1, channels * depth // 8)

    def rows_of(xs, ys):
        return [pack_row([v for x in xs for v in samples[y][x]], depth) for y in ys]

    if raw is None:
        if not interlace:
            raw = filter_rows(rows_of(range(width), range(height)), unit, filters)
        else:
            raw = b""
            for x0, y0, dx, dy in ADAM7:
                xs, ys = range(x0, width, dx), range(y0, height, dy)
                if len(xs) and len(ys):
                    raw += filter_rows(rows_of(xs, ys), unit, filters)
    stream = zlib.compress(raw, 9)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0,
                                                                  interlace), good_crc)
    if palette is not None:
        out += chunk(b"PLTE", b"".join(bytes(p) for p in palette))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    size = (len(stream) + idat_pieces - 1) // idat_pieces
    pieces = [stream[i:i + size] for i in range(0, len(stream), size)]
    for i, piece in enumerate(pieces):
        out += chunk(b"IDAT", piece, good_crc)
        if interrupt and i == 0:
            out += chunk(b"tEXt", b"note\0between")
    return out + chunk(b"IEND", b"")


def png_expected(samples, color_type, depth, palette=None, trns=None):
    out = bytearray()
    for row in samples:
        for px in row:
            if color_type == 3:
                r, g, b = palette[px[0]] if px[0] < len(palette) else (0, 0, 0)
                a = trns[px[0]] if trns is not None and px[0] < len(trns) else 255
                out += bytes([r, g, b, a])
                continue
            high = [v >> 8 if depth == 16 else v for v in px]
            if color_type in (0, 4) and depth < 8:
                high = [v * (255 // ((1 << depth) - 1)) for v in px]
            if color_type == 0:
                a = 255
                if trns is not None:
                    t = struct.unpack(">H", trns)[0]
                    a = 0 if (px[0] == t if depth == 16 else px[0] == (t & 255)) else 255
                out += bytes([high[0]] * 3 + [a])
            elif color_type == 2:
                a = 255
                if trns is not None:
                    t = struct.unpack(">HHH", trns)
                    a = 0 if (tuple(px) == t if depth == 16 else tuple(px) == tuple(v & 255 for v in t)) else 255
                out += bytes(high + [a])
            elif color_type == 4:
                out += bytes([high[0]] * 3 + [high[1]])
            else:
                out += bytes(high)
    return bytes(out)


def random_samples(width, height, channels, depth, seed, limit=None):
    rng = random.Random(seed)
    top = limit if limit is not None else (1 << depth)
    return [[tuple(rng.randrange(top) for _ in range(channels)) for _ in range(width)] for _ in range(height)]
