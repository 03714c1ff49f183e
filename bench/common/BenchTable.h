#pragma once

// The tables the benchmark programs print. A terminal gives a CJK character
// two columns, so cells are padded by display width: padding by QString
// length (or by UTF-8 bytes, as printf's "%-6s" does) leaves every row with a
// Chinese label out of line.

#include <QString>
#include <QStringList>

#include <vector>

namespace bench {

// The columns a terminal gives `text`: two for a wide character (CJK
// ideographs and punctuation, kana, Hangul syllables, fullwidth forms), none
// for a combining mark, a format or a control character, one for any other.
int displayWidth(const QString &text);

enum class Align { Left, Right };

// `text` with spaces added to take `width` columns: after it for Left, before
// it for Right. Text as wide or wider comes back as it is.
QString padded(const QString &text, int width, Align align);

// Fixed-point text of `value`.
QString fixed(double value, int decimals);

// A table on stdout: cells padded to their column's width, one space apart.
class Table
{
public:
    struct Column
    {
        QString title;
        int width = 0; // display columns; the title's width when wider
        Align align = Align::Right;
    };

    explicit Table(std::vector<Column> columns);

    QString header() const;
    QString row(const QStringList &cells) const;

    void printHeader() const;
    void printRow(const QStringList &cells) const;

private:
    std::vector<Column> cols;
};

// The columns of a flash run's row after `leading` (what tells the rows apart):
// wall and processor time, the traffic each way (titled `tx` and `rx`), the
// line bound and wall over it, the protocol floor and wall over it, the result.
Table flashTable(std::vector<Table::Column> leading, const QString &tx = QStringLiteral("bytes tx"),
                 const QString &rx = QStringLiteral("bytes rx"));

// Prints `text` and a line break on stdout, as UTF-8, and flushes.
void printLine(const QString &text = QString());

} // namespace bench
