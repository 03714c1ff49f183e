// The resource bundle: every entry is there, the generated chip images follow their
// documented layout and pattern, the scripts are the platform's own, the logo and the manual
// are usable files.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QtEndian>
#include <QtTest>

namespace {

// One expected resource entry: its file name under ":/res" and its exact byte size, or -1 when the
// entry only has to be non-empty.
struct BundleEntry
{
    const char *name;
    int size; // -1: any non-empty size
};
// Everything under ":/res".
const BundleEntry kBundle[] = {
    {"driver-install.sh", -1},
    {"doc.pdf", -1},
    {"devcon", -1},
    {"devcon.sh", -1},
    {"uinstall_hidden_devices.sh", -1},
    {"pnpclean.sh", -1},
    {"rundll.sh", -1},
    {"tubiao.png", -1},
    {"ram_flashload.bin", 224},
    {"ZQ4602_reset_spi.bin", 160400},
    {"eflash.bin", 37840},
    {"ram_getcid.bin", 32},
};

// Returns the whole file, or an empty array when it cannot be opened, so the tests see a missing
// entry and an empty one the same way.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The generator's documented stream: xorshift32 (13, 17, 5) from the seed, low byte per step.
QByteArray xorshiftBytes(int size, quint32 seed)
{
    QByteArray bytes;
    bytes.reserve(size);
    // Each step applies the three shifts to the running state and keeps its low eight bits. With
    // seed 1 the state goes 0x2001, 0x2001, then 0x42021, so the first byte is 0x21.
    quint32 x = seed;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes.append(char(x & 0xFF));
    }
    return bytes;
}

} // namespace

class ResourceBundleTest : public QObject
{
    Q_OBJECT

private slots:
    // Registers the "res" resource collection before any test reads from ":/res".
    void initTestCase() { Q_INIT_RESOURCE(res); }

    void everyEntryIsThere_data();
    void everyEntryIsThere();
    void nothingElseIsBundled();
    void restoreImageLayout();
    void chipImagesFollowTheirPattern_data();
    void chipImagesFollowTheirPattern();
    void scriptsAreThePlatformsOwn_data();
    void scriptsAreThePlatformsOwn();
    void logoIsAnImage();
    void manualIsAPdf();
};

void ResourceBundleTest::everyEntryIsThere_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("size"); // -1: any non-empty size
    // One row per bundle entry, named after the file, so a failure names the entry.
    for (const BundleEntry &entry : kBundle)
        QTest::newRow(entry.name) << QString::fromLatin1(entry.name) << entry.size;
}

void ResourceBundleTest::everyEntryIsThere()
{
    QFETCH(QString, entry);
    QFETCH(int, size);
    const QByteArray content = readAll(QStringLiteral(":/res/") + entry);
    QVERIFY2(!content.isEmpty(), qPrintable(entry));
    // Entries marked -1 only need to be non-empty; every other entry must have exactly the listed
    // length.
    if (size >= 0)
        QCOMPARE(content.size(), size);
}

void ResourceBundleTest::nothingElseIsBundled()
{
    QStringList expected;
    for (const BundleEntry &entry : kBundle)
        expected << QString::fromLatin1(entry.name);
    expected.sort();
    // Both lists are sorted, so order does not matter. An extra entry, a missing one or a
    // duplicate name in kBundle still makes them differ.
    QStringList entries = QDir(QStringLiteral(":/res")).entryList(QDir::AllEntries);
    entries.sort();
    QCOMPARE(entries, expected);
}

void ResourceBundleTest::restoreImageLayout()
{
    const QByteArray image = readAll(QStringLiteral(":/res/ZQ4602_reset_spi.bin"));
    QCOMPARE(image.size(), 160400);
    // Bytes 0–15 hold this fixed text and bytes 16–23 the model name padded with a NUL. Bytes
    // 28–31 hold a little-endian 32-bit count equal to the file's own size.
    QCOMPARE(image.left(16), QByteArray("ZQM_QQ_V6_flash_"));
    QCOMPARE(image.mid(16, 8), QByteArray("ZQ4602A\0", 8));
    QCOMPARE(QString::fromLatin1(image.mid(16, 6)), QStringLiteral("ZQ4602"));
    QCOMPARE(qFromLittleEndian<quint32>(image.constData() + 28), 160400u);
}

void ResourceBundleTest::chipImagesFollowTheirPattern_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("headerSize");
    QTest::addColumn<uint>("seed");
    QTest::newRow("RAM loader") << "ram_flashload.bin" << 0 << 0x5A4C0001u;
    QTest::newRow("restore image") << "ZQ4602_reset_spi.bin" << 32 << 0x46020001u;
    QTest::newRow("firmware image") << "eflash.bin" << 0 << 0xEF1A5401u;
    QTest::newRow("RAM code") << "ram_getcid.bin" << 0 << 0xC1D00001u;
}

void ResourceBundleTest::chipImagesFollowTheirPattern()
{
    QFETCH(QString, entry);
    QFETCH(int, headerSize);
    QFETCH(uint, seed);
    const QByteArray image = readAll(QStringLiteral(":/res/") + entry);
    QVERIFY(image.size() > headerSize);
    // Everything after the header must equal the xorshift stream from that row's seed, at exactly
    // the remaining length. The restore image has a 32-byte header; the others have none.
    QVERIFY(image.mid(headerSize) == xorshiftBytes(image.size() - headerSize, seed));
    // When there is a header, bytes 24–27, between the model name and the size field, must be
    // zero.
    if (headerSize > 0)
        QCOMPARE(image.mid(24, 4), QByteArray(4, '\0'));
}

void ResourceBundleTest::scriptsAreThePlatformsOwn_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"driver-install.sh", "devcon", "devcon.sh",
                             "uinstall_hidden_devices.sh", "pnpclean.sh", "rundll.sh"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void ResourceBundleTest::scriptsAreThePlatformsOwn()
{
    QFETCH(QString, name);
    // ZQ_SCRIPTS_DIR comes from the build. The source must be non-empty so that two unreadable
    // files cannot pass as equal.
    const QByteArray source = readAll(QStringLiteral(ZQ_SCRIPTS_DIR "/") + name);
    QVERIFY(!source.isEmpty());
    QCOMPARE(readAll(QStringLiteral(":/res/") + name), source);
}

void ResourceBundleTest::logoIsAnImage()
{
    QImage logo;
    QVERIFY(logo.loadFromData(readAll(QStringLiteral(":/res/tubiao.png")), "PNG"));
    // Both probe points used below lie inside the 402×122 frame checked here.
    QCOMPARE(logo.size(), QSize(402, 122));
    // Not blank: the band and the lettering differ in colour.
    QVERIFY(logo.pixel(200, 10) != logo.pixel(60, 60));
}

void ResourceBundleTest::manualIsAPdf()
{
    const QByteArray pdf = readAll(QStringLiteral(":/res/doc.pdf"));
    QVERIFY(pdf.startsWith("%PDF-"));
    // trimmed() lets a trailing newline after the end marker pass.
    QVERIFY(pdf.trimmed().endsWith("%%EOF"));
    // Several pages, with the fonts embedded (the Chinese texts need a CJK font).
    QVERIFY(pdf.count("/Type /Page\n") >= 2);
    // Matching the "/FontFile" prefix accepts each of the PDF's embedded font stream keys
    // (FontFile, FontFile2, FontFile3).
    QVERIFY(pdf.contains("/FontFile"));
}

QTEST_MAIN(ResourceBundleTest)
#include "tst_resource_bundle.moc"
