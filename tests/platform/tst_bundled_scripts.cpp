// The default source of the scripts that run with administrator rights: the
// program's resource bundle, which holds the script sources unchanged.

#include "ScriptFixture.h"
#include "SupportTools.h"

#include <QtTest>

using namespace scriptfixture;

class BundledScriptsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(res); }

    void elevatedScriptsComeFromTheBundle_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"rundll.sh", "pnpclean.sh", "driver-install.sh"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void elevatedScriptsComeFromTheBundle()
    {
        QFETCH(QString, name);
        // A different file of that name in ./zqRES/ changes nothing.
        QVERIFY(writeFile("zqRES/" + name, "#!/bin/sh\ntouch tampered\n"));
        const QByteArray text = ElevationOptions().loadScript(name);
        QVERIFY(!text.isEmpty());
        QCOMPARE(text, sourceScript(name));
    }

    void unknownNameGivesNothing() { QVERIFY(bundledScript("no-such-script.sh").isEmpty()); }
};

QTEST_GUILESS_MAIN(BundledScriptsTest)
#include "tst_bundled_scripts.moc"
