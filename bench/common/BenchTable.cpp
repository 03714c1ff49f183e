#include "BenchTable.h"

#include <cstdio>
#include <utility>

namespace bench {

namespace {

struct Range
{
    char32_t first;
    char32_t last;
};

// East Asian Wide and Fullwidth characters (two columns).
constexpr Range kWide[] = {
    {0x1100, 0x115F},   // Hangul Jamo initial consonants
    {0x2329, 0x232A},   // angle brackets
    {0x2E80, 0x303E},   // CJK radicals, Kangxi, ideographic description, CJK punctuation
    {0x3041, 0x33FF},   // kana, Bopomofo, Hangul compatibility Jamo, CJK compatibility
    {0x3400, 0x4DBF},   // CJK extension A
    {0x4E00, 0x9FFF},   // CJK unified ideographs
    {0xA000, 0xA4CF},   // Yi
    {0xA960, 0xA97F},   // Hangul Jamo extended A
    {0xAC00, 0xD7A3},   // Hangul syllables
    {0xF900, 0xFAFF},   // CJK compatibility ideographs
    {0xFE10, 0xFE19},   // vertical forms
    {0xFE30, 0xFE6F},   // CJK compatibility forms, small form variants
    {0xFF00, 0xFF60},   // fullwidth forms
    {0xFFE0, 0xFFE6},   // fullwidth signs
    {0x1F300, 0x1F64F}, // pictographs, emoticons
    {0x1F900, 0x1F9FF}, // supplemental pictographs
    {0x20000, 0x2FFFD}, // CJK extensions B..F, compatibility supplement
    {0x30000, 0x3FFFD}, // CJK extension G and later
};

bool isWide(char32_t c)
{
    for (const Range &r : kWide) {
        if (c >= r.first && c <= r.last)
            return true;
    }
    return false;
}

int charWidth(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
        return 0;
    switch (QChar::category(uint(c))) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return 0;
    default:
        break;
    }
    return isWide(c) ? 2 : 1;
}

} // namespace

int displayWidth(const QString &text)
{
    int width = 0;
    for (const uint c : text.toUcs4())
        width += charWidth(char32_t(c));
    return width;
}

QString padded(const QString &text, int width, Align align)
{
    const int gap = width - displayWidth(text);
    if (gap <= 0)
        return text;
    const QString spaces(gap, QLatin1Char(' '));
    return align == Align::Left ? text + spaces : spaces + text;
}

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

Table::Table(std::vector<Column> columns)
    : cols(std::move(columns))
{
    for (Column &c : cols)
        c.width = qMax(c.width, displayWidth(c.title));
}

Table flashTable(std::vector<Table::Column> leading, const QString &tx, const QString &rx)
{
    std::vector<Table::Column> columns = std::move(leading);
    columns.insert(columns.end(), {{QStringLiteral("wall s"), 10},
                                   {QStringLiteral("tool cpu s"), 10},
                                   {tx, 12},
                                   {rx, 12},
                                   {QStringLiteral("line bound s"), 12},
                                   {QStringLiteral("ratio"), 8},
                                   {QStringLiteral("floor s"), 10},
                                   {QStringLiteral("wall/floor"), 10},
                                   {QStringLiteral("result"), 0, Align::Left}});
    return Table(std::move(columns));
}

QString Table::header() const
{
    QStringList titles;
    for (const Column &c : cols)
        titles.append(c.title);
    return row(titles);
}

QString Table::row(const QStringList &cells) const
{
    QStringList out;
    for (int i = 0; i < cells.size(); ++i) {
        // The last cell is not padded after it: no trailing spaces.
        const bool last = i == cells.size() - 1;
        const Column c = i < int(cols.size()) ? cols[std::size_t(i)] : Column{};
        out.append(last && c.align == Align::Left ? cells[i] : padded(cells[i], c.width, c.align));
    }
    return out.join(QLatin1Char(' '));
}

void Table::printHeader() const { printLine(header()); }

void Table::printRow(const QStringList &cells) const { printLine(row(cells)); }

void printLine(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace bench
