// Start-up around the update check: the descriptor URL of the settings file, no window before
// the check has ended, then the update dialog or the main window, never both.

#include "HttpStatusText.h"
#include "LocalHttpServer.h"
#include "MainWindow.h"
#include "QuestionBoxAnswerer.h"
#include "Settings.h"
#include "StartupUpdateCheck.h"
#include "WindowTestSupport.h"
#include "httpupdate.h"

#include <QApplication>
#include <QLabel>
#include <QTcpServer>
#include <QtTest>

namespace {

const QString kPath = QStringLiteral("/ZQ_WORK/ZQ_FLASH_KIT/ZQ_FLASH_KIT.xml");

QString statusBarText(MainWindow &window)
{
    QLabel *status = window.findChild<QLabel *>(QStringLiteral("label_httpStatus"));
    return status ? status->text() : QStringLiteral("<no status label>");
}

} // namespace

class UpdateStartupTest : public WindowTestCase
{
    Q_OBJECT

    RecordingFactory engines;
    LocalHttpServer *server = nullptr;

    void configureUrl(const QString &url)
    {
        setIniString(QString::fromLatin1(IniKey::UpdateUrl), url);
    }

private slots:
    void init()
    {
        WindowTestCase::init();
        httpStatusText = QStringLiteral(" ");
        updateDescriptorUrl = QString::fromLatin1(kDefaultUpdateDescriptorUrl);
        server = new LocalHttpServer(this);
        QVERIFY(server->listen());
    }

    void cleanup()
    {
        delete server;
        server = nullptr;
        updateDescriptorUrl = QString::fromLatin1(kDefaultUpdateDescriptorUrl);
        WindowTestCase::cleanup();
    }

    void settingsKeyReplacesTheBuiltInUrl()
    {
        useConfiguredUpdateUrl();
        QCOMPARE(updateDescriptorUrl, QString::fromLatin1(kDefaultUpdateDescriptorUrl));
        configureUrl("  ");
        useConfiguredUpdateUrl();
        QCOMPARE(updateDescriptorUrl, QString::fromLatin1(kDefaultUpdateDescriptorUrl));
        configureUrl("http://127.0.0.1:8080/a/b.xml");
        useConfiguredUpdateUrl();
        QCOMPARE(updateDescriptorUrl, QString("http://127.0.0.1:8080/a/b.xml"));
    }

    // No newer version: the main window opens with the check's result after the check, which
    // ran while no window was visible.
    void noUpdateOpensTheMainWindowAfterTheCheck_data()
    {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<QString>("status");
        QTest::newRow("same version")
            << descriptorXml("1.0.73", "true", "http://127.0.0.1/n.bin", "n.bin")
            << "网络连接成功   ";
        QTest::newRow("no update offered")
            << descriptorXml("1.0.80", "false", "http://127.0.0.1/n.bin", "n.bin")
            << " 网络连接成功，无需更新   ";
        QTest::newRow("no APPNAME") << QByteArray("<ZQ><VER>1.0.80</VER><ISUPDATE>1</ISUPDATE>"
                                                  "<PATH>http://127.0.0.1/n.bin</PATH></ZQ>")
                                    << " 网络连接失败，无法更新   ";
    }

    void noUpdateOpensTheMainWindowAfterTheCheck()
    {
        QFETCH(QByteArray, descriptor);
        QFETCH(QString, status);
        LocalHttpServer::Answer a;
        a.body = descriptor;
        a.delayMs = 500; // windows have time to show up, if anything showed them
        server->answer(kPath, a);
        configureUrl(server->url(kPath).toString());

        MainWindow window(nullptr, engines.factory());
        HttpUpdate dialog;
        QuestionBoxAnswerer answerer(QuestionBoxAnswerer::Reply::Yes);
        showAfterUpdateCheck(window, dialog);
        answerer.stop();

        QCOMPARE(server->requests, QStringList({kPath}));
        QCOMPARE(answerer.otherVisibleWindows, QStringList());
        QCOMPARE(answerer.shown, 0);
        QVERIFY(window.isVisible());
        QVERIFY(!dialog.isVisible());
        QCOMPARE(window.windowTitle(), QString("ZQ_FLASH_KIT_1.0.73_TEST"));
        QCOMPARE(statusBarText(window), status);
    }

    void declinedUpdateOpensTheMainWindow()
    {
        server->answerBody(kPath,
                           descriptorXml("1.0.74", "true", "http://127.0.0.1/n.bin", "n.bin"));
        configureUrl(server->url(kPath).toString());
        MainWindow window(nullptr, engines.factory());
        HttpUpdate dialog;
        QuestionBoxAnswerer answerer(QuestionBoxAnswerer::Reply::Cancel);
        showAfterUpdateCheck(window, dialog);
        answerer.stop();

        QCOMPARE(answerer.shown, 1);
        QCOMPARE(answerer.otherVisibleWindows, QStringList());
        QVERIFY(window.isVisible());
        QVERIFY(!dialog.isVisible());
        QCOMPARE(statusBarText(window), QString("网络连接成功   "));
    }

    // Accepted: the update dialog downloads and is the only window; the main window stays
    // hidden, and closing the dialog leaves no window open.
    void acceptedUpdateShowsOnlyTheDialog()
    {
        const QString file = QStringLiteral("/files/zqflash-new");
        server->answerBody(file, "new program");
        const QString name =
            QStringLiteral("tst_update_startup-%1.bin").arg(QCoreApplication::applicationPid());
        server->answerBody(
            kPath, descriptorXml("1.0.80", "true", server->url(file).toString(), name, {"a"}));
        configureUrl(server->url(kPath).toString());
        const QString target = QCoreApplication::applicationDirPath() + "/" + name;

        MainWindow window(nullptr, engines.factory());
        HttpUpdate dialog;
        QuestionBoxAnswerer answerer(QuestionBoxAnswerer::Reply::Yes);
        showAfterUpdateCheck(window, dialog);
        answerer.stop();
        const bool landed = QTest::qWaitFor([&] { return QFile::exists(target); }, 30000);
        QFile::remove(target);

        QCOMPARE(answerer.shown, 1);
        QCOMPARE(answerer.otherVisibleWindows, QStringList());
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.windowTitle(), QString("ZQ download..."));
        QVERIFY(!window.isVisible());
        QVERIFY(landed);
        dialog.close();
        QVERIFY(QApplication::topLevelWidgets().size() > 0);
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY2(!w->isVisible(), w->metaObject()->className());
    }

    // No network at all: the check ends by itself and the main window opens with the failure.
    void noServerOpensTheMainWindow()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        configureUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(kPath));

        MainWindow window(nullptr, engines.factory());
        HttpUpdate dialog;
        showAfterUpdateCheck(window, dialog);
        QVERIFY(window.isVisible());
        QCOMPARE(statusBarText(window), QString(" 网络连接失败，无法更新   "));
    }

    void silentServerOpensTheMainWindowAfterTheCap()
    {
        LocalHttpServer::Answer silent;
        silent.silent = true;
        server->answer(kPath, silent);
        configureUrl(server->url(kPath).toString());

        MainWindow window(nullptr, engines.factory());
        HttpUpdate dialog;
        QuestionBoxAnswerer answerer(QuestionBoxAnswerer::Reply::Yes);
        showAfterUpdateCheck(window, dialog);
        answerer.stop();
        QCOMPARE(answerer.otherVisibleWindows, QStringList());
        QVERIFY(window.isVisible());
        QCOMPARE(statusBarText(window), QString(" 网络连接超时   "));
    }
};

QTEST_MAIN(UpdateStartupTest)
#include "tst_update_startup.moc"
