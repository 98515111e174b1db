#!/usr/bin/env python3
# Makes the image-service test files and their table (file,width,height,error,hash). Good
# files come from ImageMagick; their hashes are FNV-1a 64 of ImageMagick's own RGBA decoding,
# so the table is an independent reference. Corrupt files are derived here byte by byte.
# Run from this folder; the outputs are committed.
import struct, subprocess, zlib, os

def run(*args): subprocess.run(args, check=True)

def fnv(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
    return '%016x' % h

def rgba_of(name):
    return subprocess.run(['convert', name, '-depth', '8', 'RGBA:-'], check=True,
                          capture_output=True).stdout

def size_of(name):
    out = subprocess.run(['identify', '-format', '%w %h', name], check=True,
                         capture_output=True, text=True).stdout.split()
    return int(out[0]), int(out[1])

def gray16_samples(name):
    # Reads a non-interlaced 16-bit greyscale PNG with the five row filters.
    d = open(name, 'rb').read()
    pos, idat, w, h = 8, b'', 0, 0
    while pos < len(d):
        n = struct.unpack('>I', d[pos:pos + 4])[0]
        kind, body = d[pos + 4:pos + 8], d[pos + 8:pos + 8 + n]
        if kind == b'IHDR': w, h = struct.unpack('>II', body[:8])
        if kind == b'IDAT': idat += body
        pos += 12 + n
    raw, bpp, stride = zlib.decompress(idat), 2, w * 2
    prev, out = bytearray(stride), []
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pr) & 255
        out += struct.unpack('>%dH' % w, bytes(line))
        prev = line
    return out

src = 'plasma_src.png'
run('convert', '-size', '23x17', 'gradient:#ff2040-#20a0ff', '-swirl', '90',
    '(', '-size', '23x17', 'gradient:white-black', '-rotate', '90', ')', '-resize', '23x17!',
    '-alpha', 'off', '-compose', 'CopyOpacity', '-composite', 'PNG32:' + src)

good = [
    ('rgba.png', ['PNG32:rgba.png']),
    ('rgb.png', ['-alpha', 'off', 'PNG24:rgb.png']),
    ('palette.png', ['-alpha', 'off', '-colors', '16', 'PNG8:palette.png']),
    ('gray16.png', ['-alpha', 'off', '-colorspace', 'Gray', '-depth', '16', 'PNG:gray16.png']),
    ('interlaced.png', ['-interlace', 'PNG', 'PNG32:interlaced.png']),
    ('onerow.png', ['-crop', '23x1+0+0', '+repage', 'PNG32:onerow.png']),
    ('rgb24.bmp', ['-alpha', 'off', '-type', 'TrueColor', 'BMP3:rgb24.bmp']),
    ('palette8.bmp', ['-alpha', 'off', '-type', 'Palette', '-colors', '16', 'BMP3:palette8.bmp']),
    ('photo.jpg', ['-alpha', 'off', '-quality', '90', 'photo.jpg']),
    ('gray.jpg', ['-alpha', 'off', '-colorspace', 'Gray', 'gray.jpg']),
    ('progressive.jpg', ['-alpha', 'off', '-interlace', 'JPEG', 'progressive.jpg']),
]
rows = []
for name, args in good:
    run('convert', src, *args)
    w, h = size_of(name)
    data = rgba_of(name)
    if name == 'gray16.png':
        # ImageMagick treats 16-bit grey as linear light and converts it on output; the
        # reference here is the stored sample rounded to 8 bits, as a decoder reads it.
        data = b''.join(bytes([round(v / 257)] * 3 + [255]) for v in gray16_samples(name))
    rows.append((name, w, h, 0, fnv(data)))

def write(name, data):
    with open(name, 'wb') as f: f.write(data)

def png_chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

def png_of(w, h, rows_data):
    raw = b''.join(b'\x00' + r for r in rows_data)
    return (b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
            + png_chunk(b'IDAT', zlib.compress(raw)) + png_chunk(b'IEND', b''))

# A CMYK JPEG (Adobe's inverted convention), compared with rgb.png by the test itself.
run('convert', 'rgb.png', '-colorspace', 'CMYK', '-quality', '95', 'cmyk.jpg')

rgba = open('rgba.png', 'rb').read()
bmp = open('rgb24.bmp', 'rb').read()
jpg = open('photo.jpg', 'rb').read()
bad = {
    'empty.bin': b'',
    'garbage.bin': bytes((i * 37 + 11) % 256 for i in range(300)),
    'truncated.png': rgba[:len(rgba) // 2],
    'badcrc.png': rgba[:40] + bytes([rgba[40] ^ 0xff]) + rgba[41:],
    'signature_only.png': rgba[:8],
    # A valid stream whose header claims 9000 x 1: refused before any pixel is allocated.
    'wide.png': png_of(9000, 1, [b'\x00' * 36000]),
    # One pixel over the largest side accepted.
    'over4096.png': png_of(4097, 1, [b'\x00' * 4097 * 4]),
    'zero.png': png_of(0, 0, []),
    'truncated.bmp': bmp[:len(bmp) - 40],
    'header_only.bmp': bmp[:54],
    'wide.bmp': bmp[:18] + struct.pack('<i', 9000) + bmp[22:],
    'truncated.jpg': jpg[:len(jpg) // 2],
    'soi_only.jpg': jpg[:2],
}
# The JPEG frame header (SOF0) with a width of 9000.
sof = jpg.find(b'\xff\xc0')
bad['wide.jpg'] = jpg[:sof + 7] + struct.pack('>H', 9000) + jpg[sof + 9:]
bad['over4096.jpg'] = jpg[:sof + 5] + struct.pack('>H', 4097) + jpg[sof + 7:]  # the height
for name, data in bad.items():
    write(name, data)
    rows.append((name, 0, 0, 1, '-'))

# The largest side accepted.
write('edge4096.png', png_of(4096, 1, [bytes((i * 7) % 256 for i in range(4096 * 4))]))
rows.append(('edge4096.png', 4096, 1, 0, fnv(rgba_of('edge4096.png'))))

# A 1 x 1 picture of each kind.
run('convert', '-size', '1x1', 'xc:#336699', 'PNG32:one.png')
run('convert', '-size', '1x1', 'xc:#336699', '-type', 'TrueColor', 'BMP3:one.bmp')
for name in ('one.png', 'one.bmp'):
    rows.append((name, 1, 1, 0, fnv(rgba_of(name))))

os.remove(src)
with open('images.csv', 'w') as f:
    f.write('file,width,height,error,hash\n')
    for r in rows: f.write('%s,%d,%d,%d,%s\n' % r)
