#!/usr/bin/python3
"""Word files for the Word-file tests, made with python-docx.

  word_fixture.py make OUT.docx      a report: a heading, paragraphs, a
                                     bulleted list, a table with merged
                                     cells and a picture
  word_fixture.py dump IN.docx       the body as python-docx sees it, as
                                     JSON: [["p", style, text] | ["table", text]]
"""
import copy
import json
import struct
import sys
import zlib

import docx
import docx.table
import docx.text.paragraph
from docx.shared import Inches


def png(width, height, rgb):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    row = b"\x00" + bytes(rgb) * width
    raw = zlib.compress(row * height)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", raw) + chunk(b"IEND", b""))


def make(out):
    import io
    d = docx.Document()
    d.add_heading("Quarterly report", level=1)
    d.add_paragraph("Sales grew twelve per cent this quarter.")
    for item in ("Hire two people", "Open the second shop"):
        p = d.add_paragraph(item, style="List Bullet")
        # The list as Word writes it: the style's numbering on the paragraph.
        num = p.style.element.pPr.numPr
        p.paragraph_format.element.get_or_add_pPr().append(copy.deepcopy(num))
    t = d.add_table(rows=3, cols=2)
    t.cell(0, 0).text = "Region"
    t.cell(0, 1).text = "Sales"
    t.cell(1, 0).text = "North"
    t.cell(1, 1).text = "120"
    t.cell(2, 0).merge(t.cell(2, 1)).text = "Total 120"
    d.add_heading("Outlook", level=2)
    d.add_picture(io.BytesIO(png(64, 32, (40, 120, 200))), width=Inches(2))
    d.add_paragraph("Next quarter looks steady.")
    d.save(out)


def dump(path):
    d = docx.Document(path)
    body = []
    for el in d.element.body.iterchildren():
        tag = el.tag.split("}")[1]
        if tag == "p":
            p = docx.text.paragraph.Paragraph(el, d)
            body.append(["p", p.style.name if p.style is not None else "", p.text])
        elif tag == "tbl":
            t = docx.table.Table(el, d)
            body.append(["table", " | ".join(c.text for r in t.rows for c in r.cells)])
    print(json.dumps(body))


if __name__ == "__main__":
    {"make": make, "dump": dump}[sys.argv[1]](sys.argv[2])
