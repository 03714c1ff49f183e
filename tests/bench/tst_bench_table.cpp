/*
 * Checks bench::displayWidth, which counts terminal columns per code point. Ideographs, Hangul,
 * CJK punctuation and fullwidth forms count two, ASCII, accented Latin and halfwidth forms one,
 * and combining marks none. It also checks that bench::Table pads by that width, so later columns
 * line up after Chinese cells.
 */
#include "BenchTable.h"

#include <QtTest>

using bench::Align;

class TstBenchTable : public QObject
{
    Q_OBJECT

private slots:
    void displayWidth_data();
    void displayWidth();
    void rowsWithChineseLabelsLineUp();
};

void TstBenchTable::displayWidth_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");

    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("ascii") << QStringLiteral("USB_HID") << 7;
    QTest::newRow("ideographs") << QStringLiteral("串口") << 4;
    QTest::newRow("mixed") << QStringLiteral("USB串口") << 7;
    QTest::newRow("CJK punctuation") << QStringLiteral("成功。") << 6;
    QTest::newRow("fullwidth forms") << QStringLiteral("ＵＳＢ！") << 8;
    QTest::newRow("halfwidth katakana") << QStringLiteral("ｶﾅ") << 2;
    QTest::newRow("Hangul") << QStringLiteral("한글") << 4;
    // A letter followed by a combining acute counts as 1: the mark adds no column.
    QTest::newRow("combining mark") << QStringLiteral("e\u0301") << 1;
    // U+20000 is a surrogate pair in UTF-16 but counts 2 as one wide character. With 'a' that
    // gives 3, not the 4 a per-unit count would.
    QTest::newRow("outside the BMP") << QString::fromUcs4(U"\U00020000a") << 3;
    QTest::newRow("accented latin") << QStringLiteral("é") << 1;
}

void TstBenchTable::displayWidth()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QCOMPARE(bench::displayWidth(text), width);
}

void TstBenchTable::rowsWithChineseLabelsLineUp()
{
    // A Chinese label takes two columns a character: it gets fewer spaces
    // than an ASCII one, so that every later cell starts in the same column.
    const bench::Table table({{QStringLiteral("link"), 6, Align::Left},
                              {QStringLiteral("wall s"), 8},
                              {QStringLiteral("result"), 0, Align::Left}});
    // "link" is padded to 6 columns, then one separator, then "wall s" right-aligned in 8. The
    // width-0 last column gets no padding.
    QCOMPARE(table.header(), QStringLiteral("link     wall s result"));
    QCOMPARE(table.row({QStringLiteral("USB"), QStringLiteral("1.00"), QStringLiteral("ok")}),
             QStringLiteral("USB        1.00 ok"));
    // "串口" is 4 columns wide, so it gets 2 pad spaces, then the separator, then 3 spaces before
    // "12.00" in 8: six spaces in all. "USB" gets eight.
    QCOMPARE(table.row({QStringLiteral("串口"), QStringLiteral("12.00"), QStringLiteral("ok")}),
             QStringLiteral("串口      12.00 ok"));
}

// Runs without any application object, since only strings are formatted.
QTEST_APPLESS_MAIN(TstBenchTable)
#include "tst_bench_table.moc"
