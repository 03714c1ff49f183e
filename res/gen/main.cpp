// Writes the generated files of the resource bundle into one folder:
//   zq_resgen <output folder> <manual.html>
// Run it with QT_QPA_PLATFORM=offscreen; it needs fonts but no display.

#include "ChipImages.h"
#include "Logo.h"
#include "Manual.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

namespace {

// Truncates any existing file; a short write returns false, just as a failed open does.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object is made first because the logo and the manual both paint text with
    // fonts.
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Exactly two arguments are required after the program name; anything else exits with 2, which
    // is distinct from the 1 of a file failure.
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: zq_resgen <output folder> <manual.html>\n");
        return 2;
    }
    const QDir out(args.at(1));
    // An existing folder is used as it is; mkpath also creates any missing parent folders.
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "zq_resgen: cannot create %s\n", qPrintable(out.path()));
        return 1;
    }

    const struct
    {
        const char *name;
        QByteArray content;
    } images[] = {
        {"ram_flashload.bin", ramFlashLoader()},
        {"ZQ4602_reset_spi.bin", restoreImage()},
        {"eflash.bin", eflashImage()},
        {"ram_getcid.bin", ramGetCid()},
    };
    // Stops at the first file that cannot be written and leaves the files already written in
    // place.
    for (const auto &image : images) {
        if (!writeFile(out.filePath(QString::fromLatin1(image.name)), image.content)) {
            std::fprintf(stderr, "zq_resgen: cannot write %s\n", image.name);
            return 1;
        }
    }

    // The image is saved explicitly in PNG format under the name tubiao.png.
    if (!drawLogo().save(out.filePath(QStringLiteral("tubiao.png")), "PNG")) {
        std::fprintf(stderr, "zq_resgen: cannot write tubiao.png\n");
        return 1;
    }

    QFile manual(args.at(2));
    if (!manual.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "zq_resgen: cannot read %s\n", qPrintable(args.at(2)));
        return 1;
    }
    // The manual is decoded as UTF-8, whatever the locale.
    const QString html = QString::fromUtf8(manual.readAll());
    if (!renderManual(html, out.filePath(QStringLiteral("doc.pdf")))) {
        std::fprintf(stderr, "zq_resgen: cannot write doc.pdf\n");
        return 1;
    }
    return 0;
}
