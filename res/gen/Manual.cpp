/*
 * Renders HTML into an A4 PDF with 18 mm margins at 150 dpi, through QTextDocument and QPdfWriter.
 * Success is judged only by a non-empty file existing afterwards.
 */
#include "Manual.h"

#include <QFile>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

bool renderManual(const QString &html, const QString &pdfPath)
{
    QPdfWriter writer(pdfPath);
    writer.setTitle(QStringLiteral("ZQ_FLASH_KIT user manual"));
    writer.setCreator(QStringLiteral("zqflash"));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter);
    writer.setResolution(150);

    QTextDocument document;
    // The CJK family covers the Chinese interface texts as well as Latin text.
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPointSizeF(10.5);
    document.setDefaultFont(font);
    document.setHtml(html);
    document.print(&writer);
    // print reports no failure, so the file itself is checked; an empty file counts as a failure.
    return QFile::exists(pdfPath) && QFile(pdfPath).size() > 0;
}
