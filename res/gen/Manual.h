#pragma once

#include <QString>

// Renders the user manual, written as HTML, to an A4 PDF file. Returns false when the file
// cannot be written.
bool renderManual(const QString &html, const QString &pdfPath);
