#!/usr/bin/python3
# The register of bench/register/register_kinds.fr3 as a Linux user would write it with ReportLab
# when it must be fast: straight onto the canvas, the rows of fixed height placed on pages first so
# that "Страница N из M" is known when a page is drawn, a group of rows a kind of insurance.
# Usage: register_kinds_reportlab.py DATA.csv OUT.pdf
import csv
import sys

from reportlab.lib.pagesizes import A4
from reportlab.lib.units import mm
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

FONTS = "/usr/share/fonts/truetype/liberation2/"
pdfmetrics.registerFont(TTFont("Sans", FONTS + "LiberationSans-Regular.ttf"))
pdfmetrics.registerFont(TTFont("Sans-Bold", FONTS + "LiberationSans-Bold.ttf"))

COLUMNS = [("№", 30), ("Номер", 70), ("Страхователь", 150), ("Вид", 60), ("Начало", 55), ("Окончание", 55),
           ("Страх. сумма", 75), ("Премия", 65), ("Агент", 79), ("Статус", 60.213)]
RIGHT = {0, 6, 7}
PX = 25.4 / 96 * mm  # the template's pixels
X = [15 * mm]
for _, w in COLUMNS:
    X.append(X[-1] + w * PX)
ROW = 17 * PX
TITLE = 26.45671 * PX
TOP, BOTTOM = A4[1] - 10 * mm, 10 * mm
PAD = 2 * PX
FIELDS = ["ROWNO", "NUMBER", "CLIENT", "KIND", "STARTS", "ENDS", "AMOUNT", "PREMIUM", "AGENT", "STATUS"]


def money(v):
    whole, cents = divmod(v, 100)
    return "{:,}".format(whole).replace(",", "\u00a0") + ",%02d" % cents


def cents(text):
    whole, _, frac = text.partition(",")
    return int(whole) * 100 + int((frac + "00")[:2])


def bands(rows):
    """The register's lines in order: ("head", kind), ("row", values), ("foot", count, amount, premium), ("total", ...)."""
    total_amount = total_premium = 0
    i = 0
    while i < len(rows):
        kind = rows[i][3]
        yield ("head", kind)
        count = amount = premium = 0
        while i < len(rows) and rows[i][3] == kind:
            r = rows[i]
            yield ("row", r)
            count += 1
            amount += cents(r[6])
            premium += cents(r[7])
            i += 1
        total_amount += amount
        total_premium += premium
        yield ("foot", "Итого по виду: договоров %d" % count, amount, premium)
    yield ("total", "Всего договоров: %d" % len(rows), total_amount, total_premium)


def paginate(rows):
    pages, page = [], []
    room = TOP - TITLE - ROW - (BOTTOM + ROW)
    for band in bands(rows):
        if room < ROW:
            pages.append(page)
            page = []
            room = TOP - ROW - (BOTTOM + ROW)
        page.append(band)
        room -= ROW
    pages.append(page)
    return pages


def cell_text(c, text, left, right, y, align_right):
    if align_right:
        c.drawRightString(right - PAD, y, text)
    else:
        c.drawString(left + PAD, y, text)


def main():
    data, out = sys.argv[1], sys.argv[2]
    with open(data, encoding="utf-8", newline="") as f:
        reader = csv.reader(f, delimiter=";")
        header = next(reader)
        order = [header.index(name) for name in FIELDS]
        rows = [[r[k] for k in order] for r in reader]
    pages = paginate(rows)
    c = canvas.Canvas(out, pagesize=A4, pageCompression=1)
    c.setTitle("Реестр договоров по видам страхования")
    c.setLineWidth(0.5)
    text_dy = (ROW - 7 * 0.72) / 2
    for number, page in enumerate(pages, 1):
        y = TOP
        if number == 1:
            c.setFont("Sans-Bold", 12)
            c.drawCentredString((X[0] + X[-1]) / 2, y - TITLE + (TITLE - 12 * 0.72) / 2, "Реестр договоров страхования")
            y -= TITLE
        y -= ROW
        c.setFont("Sans-Bold", 7)
        c.grid(X, [y, y + ROW])
        for k, (title, _) in enumerate(COLUMNS):
            c.drawCentredString((X[k] + X[k + 1]) / 2, y + text_dy, title)
        for band in page:
            y -= ROW
            kind = band[0]
            if kind == "row":
                c.setFont("Sans", 7)
                c.grid(X, [y, y + ROW])
                for k, text in enumerate(band[1]):
                    cell_text(c, text, X[k], X[k + 1], y + text_dy, k in RIGHT)
            elif kind == "head":
                c.setFont("Sans-Bold", 7)
                c.drawString(X[0] + PAD, y + text_dy, "Вид страхования: " + band[1])
            else:
                c.setFont("Sans-Bold", 7)
                c.drawString(X[0] + PAD, y + text_dy, band[1])
                c.drawRightString(X[7] - PAD, y + text_dy, money(band[2]))
                c.drawRightString(X[8] - PAD, y + text_dy, money(band[3]))
        c.setFont("Sans", 7)
        c.drawRightString(A4[0] - 10 * mm, BOTTOM + text_dy, "Страница %d из %d" % (number, len(pages)))
        c.showPage()
    c.save()


main()
