#!/usr/bin/env python3
"""Writes workbook.xls, the small BIFF8 workbook of the spreadsheet tests:
a compound file with one Workbook stream of three sheets. The third holds
formulas of each result kind, packed numbers of one row in one record, a
date-time with a fraction of a second, and shared strings that run over into
a continuation record."""
import struct

def record(kind, payload=b""):
    return struct.pack("<HH", kind, len(payload)) + payload

def bof(dt):
    return record(0x0809, struct.pack("<HHHHII", 0x0600, dt, 0x0DBB, 0x07CC, 0, 0x0206))

def short_name(text):
    return struct.pack("<BB", len(text), 0) + text.encode("latin-1")

def wide_name(text):
    return struct.pack("<BB", len(text), 1) + text.encode("utf-16-le")

def sst_item(text):
    return struct.pack("<HB", len(text), 0) + text.encode("latin-1")

def xf(numfmt, style):
    # font 0, the number format, locked; a style XF or a cell XF under style 0
    kind = 0xFFF5 if style else 0x0001
    return record(0x00E0, struct.pack("<HHHBBBBIIH", 0, numfmt, kind, 0x20, 0, 0, 0, 0, 0, 0x20C0))

GENERAL, DATE = 15, 16  # the cell XFs after the 15 style XFs

def cell(rw, col, ixfe):
    return struct.pack("<HHH", rw, col, ixfe)

def number(rw, col, value, ixfe=GENERAL):
    return record(0x0203, cell(rw, col, ixfe) + struct.pack("<d", value))

def rk(rw, col, raw):
    return record(0x027E, cell(rw, col, GENERAL) + struct.pack("<I", raw & 0xFFFFFFFF))

def label(rw, col, index):
    return record(0x00FD, cell(rw, col, GENERAL) + struct.pack("<I", index))

def boolerr(rw, col, value, is_error):
    return record(0x0205, cell(rw, col, GENERAL) + struct.pack("<BB", value, is_error))

FORMULA_TOKENS = struct.pack("<H", 3) + b"\x1E\x01\x00"  # =1; the stored result is what counts

def formula(rw, col, result):
    return record(0x0006, cell(rw, col, GENERAL) + result + struct.pack("<HI", 0, 0) + FORMULA_TOKENS)

def special_result(kind, value=0):
    return struct.pack("<BBBBBBBB", kind, 0, value, 0, 0, 0, 0xFF, 0xFF)

def mulrk(rw, first_col, raws):
    body = b"".join(struct.pack("<HI", GENERAL, raw & 0xFFFFFFFF) for raw in raws)
    return record(0x00BD, struct.pack("<HH", rw, first_col) + body + struct.pack("<H", first_col + len(raws) - 1))

def units(text):
    return len(text.encode("utf-16-le")) // 2

# The text of a string formula, its first part one byte a character and the
# rest, after a new flags byte, two.
def formula_text(first, rest):
    return (record(0x0207, struct.pack("<HB", units(first + rest), 0) + first.encode("latin-1"))
            + record(0x003C, b"\x01" + rest.encode("utf-16-le")))

DATE_TIME = 45292.5 + 0.25 / 86400  # noon and a quarter of a second

def dimensions(rows, cols):
    return record(0x0200, struct.pack("<IIHHH", 0, rows, 0, cols, 0))

strings = ["date", "a|b", "x\ny"]
# Shared strings after the plain ones: one split over the continuation record,
# one that starts there, one with formatting runs and one with phonetic data.
SPLIT_FIRST, SPLIT_REST = "Grüße, sp", "lit ☃ 😀"
SPLIT_INDEX, AFTER_INDEX, RICH_INDEX, PHONETIC_INDEX = 3, 4, 5, 6

sheets = [
    ("Kinds", [dimensions(6, 5),
               label(2, 2, 0), number(2, 3, 45292, DATE), number(2, 4, 45292.5),
               boolerr(3, 2, 0, 0), boolerr(3, 3, 0x07, 1), label(3, 4, 1),
               label(4, 2, 2), boolerr(4, 3, 0x2A, 1), number(4, 4, 1e-7),
               rk(5, 3, (-7 << 2) | 2), number(5, 4, 1e20)]),
    ("Second", [dimensions(2, 2),
                rk(0, 0, (1234 << 2) | 3), boolerr(0, 1, 1, 0),
                number(1, 0, 45292.5, DATE)]),
    ("Données", [formula(0, 0, struct.pack("<d", 3.5)),
                 formula(0, 1, special_result(0)), record(0x04BC, b"\0" * 10), formula_text("joined|", "text ✓"),
                 formula(0, 2, special_result(1, 0)), formula(0, 3, special_result(2, 0x07)),
                 formula(0, 4, special_result(3)),
                 mulrk(1, 0, [(1 << 2) | 2, 0xC0040000, (1234 << 2) | 3, (1000000 << 2) | 2]),
                 label(2, 0, SPLIT_INDEX), number(2, 1, DATE_TIME, DATE), label(2, 2, AFTER_INDEX),
                 label(2, 3, RICH_INDEX), label(2, 4, PHONETIC_INDEX)]),
]

def font():
    return record(0x0031, struct.pack("<HHHHHBBBB", 200, 0, 0x7FFF, 400, 0, 0, 0, 0, 0) + short_name("Arial"))

def shared_strings():
    count = len(strings) + 4
    first = (struct.pack("<II", count, count) + b"".join(sst_item(s) for s in strings)
             + struct.pack("<HB", units(SPLIT_FIRST + SPLIT_REST), 0) + SPLIT_FIRST.encode("latin-1"))
    rest = (b"\x01" + SPLIT_REST.encode("utf-16-le") + sst_item("after")
            + struct.pack("<HBH", 4, 0x08, 1) + b"rich" + struct.pack("<HH", 1, 0)
            + struct.pack("<HBHi", 8, 0x0C, 1, 6) + b"phonetic" + struct.pack("<HH", 0, 0) + b"\0" * 6)
    return record(0x00FC, first) + record(0x003C, rest)

def globals_part(offsets, padding):
    out = bof(0x0005) + record(0x0042, struct.pack("<H", 1200)) + record(0x0022, struct.pack("<H", 0))
    out += font() * 5
    out += b"".join(xf(0, True) for _ in range(15)) + xf(0, False) + xf(14, False)
    for (name, _), offset in zip(sheets, offsets):
        encoded = short_name(name) if name.isascii() else wide_name(name)
        out += record(0x0085, struct.pack("<IBB", offset, 0, 0) + encoded)
    out += shared_strings()
    # Filler the readers skip, so the stream is long enough for the regular sectors.
    out += record(0x005C, b" " * 112) * padding
    return out + record(0x000A)

def sheet_part(cells):
    return bof(0x0010) + b"".join(cells) + record(0x000A)

sheet_parts = [sheet_part(cells) for _, cells in sheets]
padding = 0
while True:
    size = len(globals_part([0] * len(sheets), padding))
    offsets, at = [], size
    for part in sheet_parts:
        offsets.append(at)
        at += len(part)
    if at >= 4096:
        break
    padding += 1
stream = globals_part(offsets, padding) + b"".join(sheet_parts)

SECTOR = 512
ENDOFCHAIN, FREESECT, FATSECT, NOSTREAM = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFF
stream_sectors = (len(stream) + SECTOR - 1) // SECTOR
dir_sector = 1 + stream_sectors
fat = [FATSECT] + [i + 2 for i in range(stream_sectors - 1)] + [ENDOFCHAIN, ENDOFCHAIN]
fat += [FREESECT] * (128 - len(fat))

header = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16
header += struct.pack("<HHHHH", 0x003E, 0x0003, 0xFFFE, 9, 6) + b"\0" * 6
header += struct.pack("<IIIIIIIII", 0, 1, dir_sector, 0, 4096, ENDOFCHAIN, 0, ENDOFCHAIN, 0)
header += struct.pack("<I", 0) + struct.pack("<I", FREESECT) * 108

def entry(name, kind, child, start, size):
    encoded = (name + "\0").encode("utf-16-le") if name else b""
    return (encoded.ljust(64, b"\0") + struct.pack("<HBB", len(encoded), kind, 1 if name else 0)
            + struct.pack("<III", NOSTREAM, NOSTREAM, child) + b"\0" * 16 + struct.pack("<I", 0)
            + b"\0" * 16 + struct.pack("<IIi", start, size, 0))

directory = (entry("Root Entry", 5, 1, ENDOFCHAIN, 0) + entry("Workbook", 2, NOSTREAM, 1, len(stream))
             + entry("", 0, NOSTREAM, 0, 0) * 2)

data = header + struct.pack("<128I", *fat) + stream.ljust(stream_sectors * SECTOR, b"\0") + directory
with open("workbook.xls", "wb") as f:
    f.write(data)
