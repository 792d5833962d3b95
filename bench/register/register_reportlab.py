#!/usr/bin/python3
# The register of bench/register/register.fr3 as a Linux user would write it with ReportLab:
# platypus tables, a group of rows an agent, the column titles on every page and "Страница N из M"
# from the usual two-pass numbered canvas.
# Usage: register_reportlab.py DATA.csv OUT.pdf
import csv
import sys

from reportlab.lib import colors
from reportlab.lib.pagesizes import A4
from reportlab.lib.units import mm
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas
from reportlab.platypus import SimpleDocTemplate, Table, TableStyle

FONTS = "/usr/share/fonts/truetype/liberation2/"
pdfmetrics.registerFont(TTFont("Sans", FONTS + "LiberationSans-Regular.ttf"))
pdfmetrics.registerFont(TTFont("Sans-Bold", FONTS + "LiberationSans-Bold.ttf"))

COLUMNS = [("№", 30), ("Номер", 70), ("Страхователь", 150), ("Вид", 60), ("Начало", 55), ("Окончание", 55),
           ("Страх. сумма", 75), ("Премия", 65), ("Агент", 79), ("Статус", 60.213)]
PX = 25.4 / 96 * mm  # the template's pixels
WIDTHS = [w * PX for _, w in COLUMNS]
ROW = 17 * PX
LEFT, TOP, BOTTOM = 15 * mm, 10 * mm, 10 * mm


def money(v):
    whole, cents = divmod(round(v * 100), 100)
    return "{:,}".format(whole).replace(",", "\u00a0") + ",%02d" % cents


def number(text):
    return float(text.replace(",", "."))


class NumberedCanvas(canvas.Canvas):
    def __init__(self, *args, **kwargs):
        canvas.Canvas.__init__(self, *args, **kwargs)
        self.pages = []

    def showPage(self):
        self.pages.append(dict(self.__dict__))
        self._startPage()

    def save(self):
        total = len(self.pages)
        for state in self.pages:
            self.__dict__.update(state)
            self.setFont("Sans", 7)
            self.drawRightString(A4[0] - 10 * mm, BOTTOM, "Страница %d из %d" % (self._pageNumber, total))
            canvas.Canvas.showPage(self)
        canvas.Canvas.save(self)


def titles(c, doc):
    table = Table([[t for t, _ in COLUMNS]], colWidths=WIDTHS, rowHeights=ROW)
    table.setStyle(TableStyle([("FONT", (0, 0), (-1, -1), "Sans-Bold", 7), ("GRID", (0, 0), (-1, -1), 0.5, colors.black),
                               ("ALIGN", (0, 0), (-1, -1), "CENTER"), ("VALIGN", (0, 0), (-1, -1), "MIDDLE")]))
    table.wrapOn(c, A4[0], A4[1])
    table.drawOn(c, LEFT, A4[1] - TOP - ROW)


def main():
    data, out = sys.argv[1], sys.argv[2]
    with open(data, encoding="utf-8") as f:
        rows = list(csv.DictReader(f, delimiter=";"))
    story = []
    title = Table([["Реестр договоров страхования"]], colWidths=[sum(WIDTHS)])
    title.setStyle(TableStyle([("FONT", (0, 0), (-1, -1), "Sans-Bold", 12), ("ALIGN", (0, 0), (-1, -1), "CENTER")]))
    story.append(title)
    body_style = [("FONT", (0, 0), (-1, -1), "Sans", 7), ("GRID", (0, 1), (-1, -2), 0.5, colors.black),
                  ("VALIGN", (0, 0), (-1, -1), "MIDDLE"), ("ALIGN", (0, 0), (0, -1), "RIGHT"),
                  ("ALIGN", (6, 0), (7, -1), "RIGHT"), ("SPAN", (0, 0), (-1, 0)), ("FONT", (0, 0), (-1, 0), "Sans-Bold", 7),
                  ("SPAN", (0, -1), (5, -1)), ("FONT", (0, -1), (-1, -1), "Sans-Bold", 7),
                  ("ALIGN", (0, 0), (0, 0), "LEFT"), ("ALIGN", (0, -1), (0, -1), "LEFT")]
    total_amount = total_premium = 0.0
    i = 0
    while i < len(rows):
        agent = rows[i]["AGENT"]
        group = []
        amount = premium = 0.0
        while i < len(rows) and rows[i]["AGENT"] == agent:
            r = rows[i]
            group.append([r["ROWNO"], r["NUMBER"], r["CLIENT"], r["KIND"], r["STARTS"], r["ENDS"], r["AMOUNT"], r["PREMIUM"],
                          r["AGENT"], r["STATUS"]])
            amount += number(r["AMOUNT"])
            premium += number(r["PREMIUM"])
            i += 1
        total_amount += amount
        total_premium += premium
        table = Table([["Агент: " + agent] + [""] * 9] + group +
                      [["Итого по агенту: договоров %d" % len(group), "", "", "", "", "", money(amount), money(premium), "", ""]],
                      colWidths=WIDTHS, rowHeights=ROW)
        table.setStyle(TableStyle(body_style))
        story.append(table)
    summary = Table([["Всего договоров: %d" % len(rows), "", "", "", "", "", money(total_amount), money(total_premium), "", ""]],
                    colWidths=WIDTHS, rowHeights=ROW)
    summary.setStyle(TableStyle([("FONT", (0, 0), (-1, -1), "Sans-Bold", 7), ("SPAN", (0, 0), (5, 0)),
                                 ("ALIGN", (6, 0), (7, 0), "RIGHT")]))
    story.append(summary)
    doc = SimpleDocTemplate(out, pagesize=A4, leftMargin=LEFT, rightMargin=10 * mm, topMargin=TOP + ROW,
                            bottomMargin=BOTTOM + ROW, title="Реестр договоров")
    doc.build(story, onFirstPage=titles, onLaterPages=titles, canvasmaker=NumberedCanvas)


main()
