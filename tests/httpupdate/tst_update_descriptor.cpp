// The descriptor reader: which element feeds which value, whatever the nesting, and what a
// malformed document leaves behind.

#include "xml.h"

#include <QtTest>

namespace {

// Every text field starts as "kept" and isUpdate as false, so a test can tell a value readXml left
// alone from one it wrote; logLines starts with a single "kept" entry so that appended lines show
// up after it.
struct Read
{
    bool isUpdate = false;
    QString version = QStringLiteral("kept");
    QString downloadUrl = QStringLiteral("kept");
    QString appName = QStringLiteral("kept");
    QString dataText = QStringLiteral("kept");
    QStringList logLines = {QStringLiteral("kept")};
};

// Runs readXml on a fresh Read, passing each field for it to fill, and returns whatever it left in
// them.
Read read(const QString &text)
{
    Read r;
    Xml::readXml(text, r.isUpdate, r.version, r.downloadUrl, r.appName, r.dataText, r.logLines);
    return r;
}

} // namespace

class DescriptorTest : public QObject
{
    Q_OBJECT

private slots:
    void publishedShape()
    {
        const Read r = read(QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZQ><information>"
            "<VER>1.0.74</VER><ISUPDATE>true</ISUPDATE>"
            "<PATH>http://host/ZQ_FLASH_KIT.exe</PATH><APPNAME>ZQ_FLASH_KIT.exe</APPNAME>"
            "<DATA>2026-12-01</DATA><LOG>修复 a</LOG><LOG>b</LOG></information></ZQ>"));
        QCOMPARE(r.version, QString("1.0.74"));
        QCOMPARE(r.isUpdate, true);
        QCOMPARE(r.downloadUrl, QString("http://host/ZQ_FLASH_KIT.exe"));
        QCOMPARE(r.appName, QString("ZQ_FLASH_KIT.exe"));
        QCOMPARE(r.dataText, QString("2026-12-01"));
        // LOG lines are appended in document order rather than replacing the list, so the starting
        // "kept" entry stays first.
        QCOMPARE(r.logLines, QStringList({"kept", "修复 a", "b"}));
    }

    // Which value an element feeds is decided by the first of VER, ISUPDATE, PATH, APPNAME,
    // DATA, LOG that its name contains.
    void elementNamesBySubstring_data()
    {
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("feeds");
        QTest::newRow("VER") << "VER"
                             << "version";
        QTest::newRow("VERSION is VER") << "VERSION"
                                        << "version";
        QTest::newRow("APPVERSION is VER") << "APPVERSION"
                                           << "version";
        QTest::newRow("LOGPATH is PATH") << "LOGPATH"
                                         << "downloadUrl";
        // PATHVER contains both PATH and VER; VER wins because it is tested first, not because of
        // where it sits in the name.
        QTest::newRow("PATHVER is VER") << "PATHVER"
                                        << "version";
        QTest::newRow("APPNAME") << "APPNAME"
                                 << "appName";
        QTest::newRow("DATALOG is DATA") << "DATALOG"
                                         << "dataText";
        QTest::newRow("CHANGELOG is LOG") << "CHANGELOG"
                                          << "logLines";
        // Matching is case-sensitive: "ver" contains none of the six upper-case words.
        QTest::newRow("lower case ver") << "ver"
                                        << "none";
        // UPDATE feeds nothing: it is part of ISUPDATE, but it contains none of the six words
        // itself.
        QTest::newRow("UPDATE") << "UPDATE"
                                << "none";
    }

    void elementNamesBySubstring()
    {
        QFETCH(QString, element);
        QFETCH(QString, feeds);
        const Read r = read(QStringLiteral("<ZQ><%1>x</%1></ZQ>").arg(element));
        // Every value the element does not feed must still read "kept", so each row also proves
        // that nothing else was written.
        QCOMPARE(r.version, QString(feeds == "version" ? "x" : "kept"));
        QCOMPARE(r.downloadUrl, QString(feeds == "downloadUrl" ? "x" : "kept"));
        QCOMPARE(r.appName, QString(feeds == "appName" ? "x" : "kept"));
        QCOMPARE(r.dataText, QString(feeds == "dataText" ? "x" : "kept"));
        QCOMPARE(r.logLines,
                 feeds == "logLines" ? QStringList({"kept", "x"}) : QStringList({"kept"}));
    }

    void isUpdateTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("flag");
        // Only "false" in any letter case, "0" and the empty text give false; anything else, even
        // " false" with a leading space or "00", gives true.
        QTest::newRow("true") << "true" << true;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("FALSE") << "FALSE" << false;
        QTest::newRow("False") << "False" << false;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("1") << "1" << true;
        QTest::newRow("no") << "no" << true;
        QTest::newRow("yes") << "yes" << true;
        QTest::newRow("padded false") << " false" << true;
        QTest::newRow("00") << "00" << true;
    }

    void isUpdateTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, flag);
        Read r;
        // The flag starts as the opposite of the expected result, so a pass proves that readXml
        // wrote it rather than leaving the start value.
        r.isUpdate = !flag;
        Xml::readXml(QStringLiteral("<ZQ><ISUPDATE>%1</ISUPDATE></ZQ>").arg(text), r.isUpdate,
                     r.version, r.downloadUrl, r.appName, r.dataText, r.logLines);
        QCOMPARE(r.isUpdate, flag);
    }

    void laterElementReplacesEarlier()
    {
        // VER appears at two depths and the later one wins, while the two LOG lines at different
        // depths both accumulate.
        const Read r = read(QStringLiteral("<ZQ><a><VER>1.0.1</VER></a><b><c><VER>2.0</VER></c>"
                                           "</b><LOG>1</LOG><x><LOG>2</LOG></x></ZQ>"));
        QCOMPARE(r.version, QString("2.0"));
        QCOMPARE(r.logLines, QStringList({"kept", "1", "2"}));
    }

    void rootAndNestingDoNotMatter()
    {
        const Read r = read(QStringLiteral("<VERSIONS><deep><deeper><APPNAME>t.bin</APPNAME>"
                                           "</deeper></deep></VERSIONS>"));
        // The root's own name contains VER, and it holds elements: reading stops there.
        QCOMPARE(r.appName, QString("kept"));
        // With a root whose name contains none of the six words, three levels of nesting still
        // reach APPNAME.
        const Read nested = read(QStringLiteral("<root><deep><deeper><APPNAME>t.bin</APPNAME>"
                                                "</deeper></deep></root>"));
        QCOMPARE(nested.appName, QString("t.bin"));
    }

    // Whatever went before the fault stays; nothing after it is read.
    void malformedDocumentKeepsWhatCameBefore_data()
    {
        QTest::addColumn<QString>("text");
        // Even PATH's text "a" before the inner element is dropped: PATH stays "kept", as does
        // APPNAME after the fault.
        QTest::newRow("value element holding an element")
            << "<ZQ><VER>1.0.80</VER><PATH>a<b/>c</PATH><APPNAME>late</APPNAME></ZQ>";
        QTest::newRow("mismatched end tag")
            << "<ZQ><VER>1.0.80</VER><DATA>d</DATAX><APPNAME>late</APPNAME></ZQ>";
        // The APPNAME element never closes, so its partial text "la" is not taken.
        QTest::newRow("cut short") << "<ZQ><VER>1.0.80</VER><APPNAME>la";
    }

    void malformedDocumentKeepsWhatCameBefore()
    {
        QFETCH(QString, text);
        const Read r = read(text);
        QCOMPARE(r.version, QString("1.0.80"));
        QCOMPARE(r.downloadUrl, QString("kept"));
        QCOMPARE(r.appName, QString("kept"));
    }

    void notXmlLeavesEverything_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        // This page is well-formed, but none of its element names contain the six words, so
        // nothing is fed.
        QTest::newRow("html error page") << "<html><body><h1>502 Bad Gateway</h1></body></html>";
        // There is no element at all here, so the VER in the plain text feeds nothing.
        QTest::newRow("plain text") << "VER=1.0.80";
    }

    void notXmlLeavesEverything()
    {
        QFETCH(QString, text);
        const Read r = read(text);
        QCOMPARE(r.version, QString("kept"));
        QCOMPARE(r.downloadUrl, QString("kept"));
        QCOMPARE(r.appName, QString("kept"));
        QCOMPARE(r.logLines, QStringList({"kept"}));
    }
};

QTEST_GUILESS_MAIN(DescriptorTest)
#include "tst_update_descriptor.moc"
