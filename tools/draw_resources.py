#!/usr/bin/env python3
"""Draws the installer's images (PNG) and its application icon (ICO), and
writes the resource-script fragment that names them, into one folder.

Standard library only: shapes are rasterised from signed distance functions
(one pixel of anti-aliasing at every edge), PNG is written with zlib, ICO with
32-bit DIB frames (no PNG frames, which Windows XP cannot read).

    draw_resources.py --out DIR [--rc images.inc] [--icon zminst.ico]
"""
import argparse
import math
import os
import struct
import sys
import zlib

# --------------------------------------------------------------------------
# Palette: one calm blue accent, a lighter blue for links and focus, the
# light panel colour of the lower window half, and neutral greys.
ACCENT = (0x1D, 0x58, 0xA0)
ACCENT_DARK = (0x17, 0x47, 0x84)
ACCENT_MID = (0x2E, 0x7F, 0xD9)
ACCENT_LIGHT = (0x2E, 0x8B, 0xF5)
LINK = (0x7D, 0xB5, 0xF5)
EDGE = (0x86, 0xA6, 0xD1)
PANEL = (0xF3, 0xF6, 0xFA)
WHITE = (0xFF, 0xFF, 0xFF)
GREY_TEXT = (0x5A, 0x64, 0x72)
RED = (0xE5, 0x48, 0x4D)
RED_DARK = (0xC7, 0x3A, 0x3F)
AMBER = (0xF5, 0xA6, 0x23)
AMBER_INK = (0x3A, 0x2A, 0x00)


def rgba(c, a=1.0):
    return (c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, a)


def mix(c0, c1, t):
    return tuple(c0[i] + (c1[i] - c0[i]) * t for i in range(len(c0)))


# --------------------------------------------------------------------------
# Signed distance functions: negative inside, in pixels.

def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def rrect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r

    def f(x, y):
        qx = abs(x - cx) - hx
        qy = abs(y - cy) - hy
        out = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return out + min(max(qx, qy), 0.0) - r
    return f


def segment(ax, ay, bx, by, r):
    """A line of width 2r with round caps."""
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy

    def f(x, y):
        t = 0.0 if ll == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - r
    return f


def polyline(points, r):
    return union(*[segment(*points[i], *points[i + 1], r) for i in range(len(points) - 1)])


def polygon(points):
    n = len(points)

    def f(x, y):
        d = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            ll = ex * ex + ey * ey
            t = max(0.0, min(1.0, (wx * ex + wy * ey) / ll))
            d = min(d, math.hypot(wx - ex * t, wy - ey * t))
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
                inside = not inside
        return -d if inside else d
    return f


def arc(cx, cy, radius, a0, a1, r):
    """A round-capped arc from angle a0 to a1 (degrees, clockwise on screen
    from the positive x axis), stroke width 2r."""
    t0, t1 = math.radians(a0), math.radians(a1)
    p0 = (cx + radius * math.cos(t0), cy + radius * math.sin(t0))
    p1 = (cx + radius * math.cos(t1), cy + radius * math.sin(t1))

    def f(x, y):
        t = math.atan2(y - cy, x - cx)
        while t < t0:
            t += 2 * math.pi
        if t <= t1:
            return abs(math.hypot(x - cx, y - cy) - radius) - r
        return min(math.hypot(x - p0[0], y - p0[1]), math.hypot(x - p1[0], y - p1[1])) - r
    return f


def ellipse_ring(cx, cy, rx, ry, r):
    """An ellipse outline of stroke width 2r (distance approximated)."""
    k = min(rx, ry)
    return lambda x, y: abs(math.hypot((x - cx) / rx, (y - cy) / ry) - 1.0) * k - r


def ring(shape, r):
    """The outline of a shape, stroke width 2r, centred on its edge."""
    return lambda x, y: abs(shape(x, y)) - r


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def grow(shape, r):
    return lambda x, y: shape(x, y) - r


# --------------------------------------------------------------------------
# Canvas: premultiplied RGBA in floats, painted with "over".

class Canvas:
    def __init__(self, w, h, fill=(0.0, 0.0, 0.0, 0.0)):
        self.w, self.h = w, h
        r, g, b, a = fill
        self.px = [r * a, g * a, b * a, a] * (w * h)

    def blend(self, i, c, cover):
        a = c[3] * cover
        if a <= 0.0:
            return
        px = self.px
        k = 1.0 - a
        px[i] = c[0] * a + px[i] * k
        px[i + 1] = c[1] * a + px[i + 1] * k
        px[i + 2] = c[2] * a + px[i + 2] * k
        px[i + 3] = a + px[i + 3] * k

    def fill(self, shape, colour, box=None, clip=None):
        """Paints shape with colour (an RGBA tuple or a function of x, y);
        box limits the pixels visited, clip is a further shape."""
        x0, y0, x1, y1 = box if box else (0, 0, self.w, self.h)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        for y in range(y0, y1):
            cy = y + 0.5
            for x in range(x0, x1):
                cx = x + 0.5
                d = shape(cx, cy)
                if clip is not None:
                    d = max(d, clip(cx, cy))
                cover = 0.5 - d
                if cover <= 0.0:
                    continue
                c = colour(cx, cy) if callable(colour) else colour
                self.blend((y * self.w + x) * 4, c, min(cover, 1.0))

    def rgba8(self):
        out = bytearray(self.w * self.h * 4)
        px = self.px
        for i in range(0, len(px), 4):
            a = px[i + 3]
            if a > 0.0:
                for k in range(3):
                    out[i + k] = max(0, min(255, int(px[i + k] / a * 255.0 + 0.5)))
                out[i + 3] = max(0, min(255, int(a * 255.0 + 0.5)))
        return bytes(out)


# --------------------------------------------------------------------------
# File formats.

def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(w, h, rgba, opaque=False):
    """PNG of 8-bit RGBA data; opaque images are stored as RGB."""
    bpp = 3 if opaque else 4
    if opaque:
        rgb = bytearray(w * h * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = rgba[0::4], rgba[1::4], rgba[2::4]
        data = bytes(rgb)
    else:
        data = rgba
    stride = w * bpp
    rows = [data[y * stride:(y + 1) * stride] for y in range(h)]

    def filtered(kind):
        out = bytearray()
        prev = bytes(stride)
        for row in rows:
            out.append(kind)
            if kind == 0:
                out += row
            elif kind == 1:
                out += bytes((row[i] - (row[i - bpp] if i >= bpp else 0)) & 0xFF for i in range(stride))
            else:
                out += bytes((row[i] - prev[i]) & 0xFF for i in range(stride))
            prev = row
        return zlib.compress(bytes(out), 9)

    idat = min((filtered(k) for k in (0, 1, 2)), key=len)
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 2 if opaque else 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b"")


# Frames up to this size are the ones Windows XP shows, and it reads DIB
# frames only; the larger ones are stored as PNG, which later systems read,
# at a tenth of the size.
ICON_DIB_MAX = 48


def ico_bytes(frames):
    """ICO of (size, rgba) frames: 32-bit DIBs with their AND masks up to
    ICON_DIB_MAX pixels, PNG above."""
    images = []
    for size, data in frames:
        if size > ICON_DIB_MAX:
            images.append((size, png_bytes(size, size, data)))
            continue
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        xor = bytearray()
        mask_stride = ((size + 31) // 32) * 4
        mask = bytearray()
        for y in range(size - 1, -1, -1):
            bits = bytearray(mask_stride)
            for x in range(size):
                i = (y * size + x) * 4
                r, g, b, a = data[i:i + 4]
                xor += bytes((b, g, r, a))
                if a == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        images.append((size, header + bytes(xor) + bytes(mask)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    return out + b"".join(blob for _, blob in images)


# --------------------------------------------------------------------------
# Shared glyphs.

def cross(cx, cy, half, r):
    return union(segment(cx - half, cy - half, cx + half, cy + half, r),
                 segment(cx + half, cy - half, cx - half, cy + half, r))


def folder(x, y, w, h):
    """A filled folder: tab on the upper left, body below it."""
    tab = rrect(x, y, x + w * 0.45, y + h * 0.4, 1.2)
    body = rrect(x, y + h * 0.22, x + w, y + h, 1.4)
    return union(tab, body)


def check_mark(s, r):
    return polyline([(0.27 * s, 0.52 * s), (0.44 * s, 0.69 * s), (0.75 * s, 0.33 * s)], r)


def product_mark(c, size, tile):
    """The product's mark: a phone whose screen holds a circular backup
    arrow. With tile, on a blue rounded square (the application icon);
    without, on a white disc with a soft halo (the page title image)."""
    s = size / (70.0 if tile else 96.0)
    mid = size / 2.0
    if tile:
        top, bottom = rgba(ACCENT_MID), rgba(ACCENT)
        c.fill(rrect(0.5, 0.5, size - 0.5, size - 0.5, size * 0.22),
               lambda x, y: mix(top, bottom, y / size))
        ink, arrow = rgba(WHITE), rgba((0xCF, 0xE4, 0xFD))
    else:
        c.fill(circle(mid, mid, 47.5 * s), rgba(WHITE, 0.14))
        c.fill(circle(mid, mid, 40 * s), rgba(WHITE))
        ink, arrow = rgba(ACCENT), rgba(ACCENT_LIGHT)
    stroke = max(1.0, 3.6 * s) / 2.0
    body = rrect(mid - 14 * s, mid - 27 * s, mid + 14 * s, mid + 27 * s, 6 * s)
    c.fill(ring(grow(body, -stroke), stroke), ink)
    if size >= 24:
        c.fill(segment(mid - 4 * s, mid - 20 * s, mid + 4 * s, mid - 20 * s, max(0.6, 1.3 * s)), ink)
    width = max(0.9, 2.8 * s) / 2.0
    radius = 9.5 * s
    cy = mid + 2 * s
    c.fill(arc(mid, cy, radius, -35, 200, width), arrow)
    if size < 24:
        return
    # Arrowhead at the arc's end, pointing on along the turn (clockwise).
    t = math.radians(200)
    px, py = mid + radius * math.cos(t), cy + radius * math.sin(t)
    tx, ty = -math.sin(t), math.cos(t)
    nx, ny = math.cos(t), math.sin(t)
    head = 4.6 * s
    c.fill(polygon([(px + tx * head * 1.1, py + ty * head * 1.1),
                    (px + nx * head - tx * head * 0.2, py + ny * head - ty * head * 0.2),
                    (px - nx * head - tx * head * 0.2, py - ny * head - ty * head * 0.2)]), arrow)


# --------------------------------------------------------------------------
# The images. Each function returns a Canvas; its size is the one the
# windows are laid out for.

def main_background():
    w, h = 640, 420
    c = Canvas(w, h)
    top, low = rgba((0x1B, 0x4F, 0x91)), rgba((0x2C, 0x6D, 0xB8))
    panel = rgba(PANEL)

    def edge(x):
        t = (x - w / 2.0) / (w / 2.0)
        return 288.0 + 14.0 * t * t

    px = c.px
    for y in range(h):
        sky = mix(top, low, min(1.0, y / 300.0))
        for x in range(w):
            # Blue above a gentle curve, the light panel below it.
            t = max(0.0, min(1.0, y + 0.5 - edge(x + 0.5) + 0.5))
            col = mix(sky, panel, t)
            i = (y * w + x) * 4
            px[i], px[i + 1], px[i + 2], px[i + 3] = col[0], col[1], col[2], 1.0
    above = lambda x, y: y - edge(x)
    c.fill(circle(560, 40, 180), rgba(WHITE, 0.05), (380, 0, 640, 220), clip=above)
    c.fill(circle(70, 300, 150), rgba(WHITE, 0.04), (0, 150, 220, 310), clip=above)
    frame = rgba(ACCENT_DARK)
    c.fill(ring(rrect(0.5, 0.5, w - 0.5, h - 0.5, 0.01), 0.5), frame)
    return c


def title_bar_button(glyph, background=None, ink=rgba(WHITE)):
    c = Canvas(38, 38)
    if background:
        # The caption strip is 36 pixels high; the last two rows stay clear.
        c.fill(rrect(0, 0, 38, 36, 0.01), background)
    c.fill(glyph, ink)
    return c


MIN_GLYPH = segment(14, 18.5, 24, 18.5, 0.65)
CLOSE_GLYPH = cross(19, 18, 5, 0.7)


def title_download():
    c = Canvas(160, 140)
    cloud = union(circle(60, 70, 22), circle(86, 58, 30), circle(112, 74, 19),
                  rrect(38, 66, 131, 96, 15))
    c.fill(grow(cloud, 6), rgba(WHITE, 0.12))
    c.fill(cloud, rgba(WHITE))
    arrow = rgba(ACCENT_LIGHT)
    c.fill(segment(84, 52, 84, 74, 3.2), arrow)
    c.fill(grow(polygon([(73, 72), (95, 72), (84, 85)]), 0.8), arrow)
    c.fill(segment(58, 116, 110, 116, 2.4), rgba(WHITE, 0.85))
    c.fill(segment(58, 116, 58, 108, 2.4), rgba(WHITE, 0.85))
    c.fill(segment(110, 116, 110, 108, 2.4), rgba(WHITE, 0.85))
    return c


def title_product():
    c = Canvas(96, 96)
    product_mark(c, 96, tile=False)
    return c


def browse_button(background, ink):
    c = Canvas(24, 22)
    if background:
        c.fill(rrect(0, 0, 24, 22, 0.01), rgba(background))
    c.fill(rrect(0, 3, 1, 19, 0.01), rgba((0xD5, 0xDE, 0xE9)))
    c.fill(folder(6, 6, 13, 10), rgba(ink))
    return c


def path_button(ink):
    c = Canvas(16, 16)
    c.fill(folder(1, 2.5, 14, 11), rgba(ink))
    return c


def check_box(face, border, checked=False):
    c = Canvas(16, 16)
    box = rrect(1, 1, 15, 15, 2.5)
    c.fill(box, rgba(face))
    c.fill(ring(grow(box, -0.5), 0.5), rgba(border))
    if checked:
        c.fill(check_mark(16, 0.95), rgba(WHITE))
    return c


def icon_error():
    c = Canvas(48, 48)
    c.fill(circle(24, 24, 22), rgba(RED))
    c.fill(cross(24, 24, 7.5, 2.1), rgba(WHITE))
    return c


def icon_info():
    c = Canvas(48, 48)
    c.fill(circle(24, 24, 22), rgba(ACCENT_MID))
    c.fill(circle(24, 14.5, 3), rgba(WHITE))
    c.fill(segment(24, 21.5, 24, 34, 2.3), rgba(WHITE))
    return c


def icon_warning():
    c = Canvas(48, 48)
    c.fill(grow(polygon([(24, 7.5), (42.5, 40.5), (5.5, 40.5)]), 2.5), rgba(AMBER))
    ink = rgba(AMBER_INK)
    c.fill(segment(24, 17, 24, 28.5, 2.2), ink)
    c.fill(circle(24, 34.5, 2.5), ink)
    return c


def lang_background():
    w, h = 299, 152
    c = Canvas(w, h, rgba(WHITE))
    c.fill(rrect(0, 0, w, 26, 0.01), rgba((0xEE, 0xF3, 0xF9)))
    c.fill(rrect(0, 26, w, 27, 0.01), rgba((0xD9, 0xE2, 0xEE)))
    c.fill(rrect(0, 111, w, h, 0.01), rgba((0xF4, 0xF7, 0xFB)))
    c.fill(rrect(0, 111, w, 112, 0.01), rgba((0xE3, 0xE9, 0xF1)))
    # A globe beside the prompt and the list.
    ink = rgba(ACCENT_MID)
    gx, gy, gr, sw = 32.0, 60.0, 15.0, 0.8
    inside = circle(gx, gy, gr)
    c.fill(ring(inside, sw), ink, (10, 38, 56, 82))
    c.fill(ellipse_ring(gx, gy, 6.5, gr, sw), ink, (10, 38, 56, 82), clip=inside)
    c.fill(segment(gx - gr, gy, gx + gr, gy, sw), ink, (10, 38, 56, 82), clip=inside)
    c.fill(segment(gx - gr, gy - 7.5, gx + gr, gy - 7.5, sw), ink, (10, 38, 56, 82), clip=inside)
    c.fill(segment(gx - gr, gy + 7.5, gx + gr, gy + 7.5, sw), ink, (10, 38, 56, 82), clip=inside)
    c.fill(ring(rrect(0.5, 0.5, w - 0.5, h - 0.5, 0.01), 0.5), rgba(ACCENT))
    return c


def lang_button(face, border):
    c = Canvas(73, 21)
    shape = rrect(0.5, 0.5, 72.5, 20.5, 3)
    c.fill(shape, rgba(face))
    c.fill(ring(shape, 0.5), rgba(border))
    return c


def lang_close(background, ink):
    c = Canvas(31, 24)
    if background:
        c.fill(rrect(0, 0, 31, 24, 0.01), rgba(background))
    c.fill(cross(15.5, 12, 4, 0.65), rgba(ink))
    return c


def combo_arrow():
    c = Canvas(9, 5)
    c.fill(polygon([(0.2, 0.4), (8.8, 0.4), (4.5, 4.8)]), rgba((0x50, 0x5A, 0x66)))
    return c


# Name in the resource header, file name, drawing, stored without alpha.
IMAGES = [
    ("IDB_MAIN_BACKGROUND", "main_background", main_background, True),
    ("IDB_MINIMIZE_PRESSED", "minimize_pressed", lambda: title_bar_button(MIN_GLYPH, rgba(WHITE, 0.28)), False),
    ("IDB_MINIMIZE_HOVER", "minimize_hover", lambda: title_bar_button(MIN_GLYPH, rgba(WHITE, 0.16)), False),
    ("IDB_MINIMIZE_NORMAL", "minimize_normal", lambda: title_bar_button(MIN_GLYPH), False),
    ("IDB_CLOSE_PRESSED", "close_pressed", lambda: title_bar_button(CLOSE_GLYPH, rgba(RED_DARK)), False),
    ("IDB_CLOSE_HOVER", "close_hover", lambda: title_bar_button(CLOSE_GLYPH, rgba(RED)), False),
    ("IDB_CLOSE_NORMAL", "close_normal", lambda: title_bar_button(CLOSE_GLYPH), False),
    ("IDB_CLOSE_DISABLED", "close_disabled", lambda: title_bar_button(CLOSE_GLYPH, ink=rgba(WHITE, 0.35)), False),
    ("IDB_TITLE_DOWNLOAD", "title_download", title_download, False),
    ("IDB_TITLE_PRODUCT", "title_product", title_product, False),
    ("IDB_BROWSE_NORMAL", "browse_normal", lambda: browse_button(None, EDGE), False),
    ("IDB_BROWSE_HOVER", "browse_hover", lambda: browse_button((0xE8, 0xF1, 0xFC), ACCENT_LIGHT), False),
    ("IDB_BROWSE_PRESSED", "browse_pressed", lambda: browse_button((0xD2, 0xE5, 0xFA), ACCENT), False),
    ("IDB_ICON_ERROR", "icon_error", icon_error, False),
    ("IDB_ICON_INFO", "icon_info", icon_info, False),
    ("IDB_ICON_WARNING", "icon_warning", icon_warning, False),
    ("IDB_CHECK_OFF_PRESSED", "check_off_pressed", lambda: check_box((0xDC, 0xEB, 0xFB), ACCENT), False),
    ("IDB_CHECK_OFF_HOVER", "check_off_hover", lambda: check_box(WHITE, ACCENT_LIGHT), False),
    ("IDB_CHECK_OFF_NORMAL", "check_off_normal", lambda: check_box(WHITE, EDGE), False),
    ("IDB_CHECK_ON_PRESSED", "check_on_pressed", lambda: check_box((0x1D, 0x6F, 0xD0), (0x1D, 0x6F, 0xD0), True), False),
    ("IDB_CHECK_ON_HOVER", "check_on_hover", lambda: check_box((0x4A, 0x9B, 0xF7), (0x4A, 0x9B, 0xF7), True), False),
    ("IDB_CHECK_ON_NORMAL", "check_on_normal", lambda: check_box(ACCENT_LIGHT, ACCENT_LIGHT, True), False),
    ("IDB_PATH_PRESSED", "path_pressed", lambda: path_button((0x1D, 0x6F, 0xD0)), False),
    ("IDB_PATH_HOVER", "path_hover", lambda: path_button(ACCENT_LIGHT), False),
    ("IDB_PATH_NORMAL", "path_normal", lambda: path_button(LINK), False),
    ("IDB_LANG_BACKGROUND", "lang_background", lang_background, True),
    ("IDB_LANG_BUTTON_NORMAL", "lang_button_normal", lambda: lang_button(WHITE, (0xB8, 0xC4, 0xD3)), False),
    ("IDB_LANG_BUTTON_HOVER", "lang_button_hover", lambda: lang_button((0xF0, 0xF7, 0xFF), ACCENT_LIGHT), False),
    ("IDB_LANG_BUTTON_PRESSED", "lang_button_pressed", lambda: lang_button((0xD3, 0xE6, 0xFB), ACCENT), False),
    ("IDB_LANG_BUTTON_SELECTED", "lang_button_selected", lambda: lang_button((0xE4, 0xEF, 0xFC), ACCENT), False),
    ("IDB_LANG_CLOSE_NORMAL", "lang_close_normal", lambda: lang_close(None, GREY_TEXT), False),
    ("IDB_LANG_CLOSE_HOVER", "lang_close_hover", lambda: lang_close(RED, WHITE), False),
    ("IDB_LANG_CLOSE_PRESSED", "lang_close_pressed", lambda: lang_close(RED_DARK, WHITE), False),
    ("IDB_COMBO_ARROW", "combo_arrow", combo_arrow, False),
]

ICON_SIZES = (16, 20, 24, 32, 40, 48, 64)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True, help="folder for the images, the icon and the fragment")
    ap.add_argument("--rc", default="images.inc", help="name of the resource-script fragment")
    ap.add_argument("--icon", default="zminst.ico", help="name of the icon file")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)

    lines = ["// Written by tools/draw_resources.py; ids from resource.h.\n"]
    for symbol, name, draw, opaque in IMAGES:
        c = draw()
        write(os.path.join(a.out, name + ".png"), png_bytes(c.w, c.h, c.rgba8(), opaque))
        lines.append('%s PNG "%s.png"\n' % (symbol, name))
    lines.append('IDI_APP ICON "%s"\n' % a.icon)
    write(os.path.join(a.out, a.rc), "".join(lines).encode("ascii"))

    frames = []
    for size in ICON_SIZES:
        c = Canvas(size, size)
        product_mark(c, size, tile=True)
        frames.append((size, c.rgba8()))
    write(os.path.join(a.out, a.icon), ico_bytes(frames))
    return 0


if __name__ == "__main__":
    sys.exit(main())
