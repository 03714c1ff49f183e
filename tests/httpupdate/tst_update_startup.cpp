// Start-up around the update check: the descriptor URL of the settings file, no window before
// the check has ended, then the update dialog or the main window, never both.

#include "HttpStatusText.h"
#include "MainWindow.h"
#include "QuestionBoxAnswerer.h"
#include "Settings.h"
#include "Startup.h"
#include "StartupUpdateCheck.h"
#include "UpdateTestCase.h"
#include "WindowTestSupport.h"
#include "httpupdate.h"

#include <QApplication>
#include <QLabel>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

class UpdateStartupTest : public WindowTestCase
{
    Q_OBJECT

    RecordingFactory engines;
    LocalHttpServer *server = nullptr;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<HttpUpdate> dialog;
    std::unique_ptr<QuestionBoxAnswerer> answerer;

    static void configureUrl(const QString &url)
    {
        setIniString(QString::fromLatin1(IniKey::UpdateUrl), url);
    }

    // Start-up as main runs it, from the support folder on: the question box is answered with
    // `reply`, and the answerer watches the windows until the check has returned.
    void start(QuestionBoxAnswerer::Reply reply)
    {
        unpackResources();
        window = std::make_unique<MainWindow>(nullptr, engines.factory());
        dialog = std::make_unique<HttpUpdate>();
        answerer = std::make_unique<QuestionBoxAnswerer>(reply);
        showAfterUpdateCheck(*window, *dialog);
        answerer->stop();
    }

    // The same with `url` in the settings file.
    void startWith(const QString &url, QuestionBoxAnswerer::Reply reply)
    {
        configureUrl(url);
        start(reply);
    }

    // A built-in address where nothing answers.
    RefusingPort refusing;
    QString silentBuiltInUrl() const
    {
        if (!refusing.isValid())
            qFatal("no local port");
        return refusing.url(QStringLiteral("/"));
    }

    void startWith(const LocalHttpServer::Answer &descriptor, QuestionBoxAnswerer::Reply reply)
    {
        server->answer(kDescriptorPath, descriptor);
        startWith(server->url(kDescriptorPath).toString(), reply);
    }

    QString statusBarText() const
    {
        QLabel *status = window->findChild<QLabel *>(QStringLiteral("label_httpStatus"));
        return status ? status->text() : QStringLiteral("<no status label>");
    }

    // The descriptor publishes the tool's own version: the check asks nothing.
    void publishOwnVersion()
    {
        server->answer(kDescriptorPath, answerWith(descriptorXml(
                                            "1.0.73", "true", "http://127.0.0.1/n.bin", "n.bin")));
    }

    static LocalHttpServer::Answer answerWith(const QByteArray &body)
    {
        LocalHttpServer::Answer a;
        a.body = body;
        return a;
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
        ::chmod("zqRES", 0755);
        answerer.reset();
        dialog.reset();
        window.reset();
        delete server;
        server = nullptr;
        updateDescriptorUrl = QString::fromLatin1(kDefaultUpdateDescriptorUrl);
        WindowTestCase::cleanup();
    }

    void settingsKeyReplacesTheBuiltInUrl()
    {
        unpackResources();
        useConfiguredUpdateUrl();
        QCOMPARE(updateDescriptorUrl, QString::fromLatin1(kDefaultUpdateDescriptorUrl));
        configureUrl("  ");
        unpackResources();
        useConfiguredUpdateUrl();
        QCOMPARE(updateDescriptorUrl, QString::fromLatin1(kDefaultUpdateDescriptorUrl));
        configureUrl("http://127.0.0.1:8080/a/b.xml");
        unpackResources();
        useConfiguredUpdateUrl();
        QCOMPARE(updateDescriptorUrl, QString("http://127.0.0.1:8080/a/b.xml"));
    }

    // The address decides what may replace the program: it counts only from a settings file
    // that nobody but the user the tool runs as could have written, judged on the file as the
    // start finds it. The start's own rewrite of the file (the keys it forces) keeps who may
    // write it, so the next start judges it alike. Each row starts the tool twice.
    void settingsKeyIsTakenOnlyFromAFileNobodyElseCanWrite_data()
    {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<bool>("otherGroup");
        QTest::addColumn<bool>("taken");
        // clang-format off
        QTest::newRow("own file in own folder")         << 0755  << 0644 << false << false << true;
        QTest::newRow("own file only its user reads")   << 0755  << 0600 << false << false << true;
        QTest::newRow("file writable by its group")     << 0755  << 0664 << false << false << false;
        QTest::newRow("file writable by another group") << 0755  << 0664 << false << true  << false;
        QTest::newRow("file writable by all")           << 0755  << 0666 << false << false << false;
        QTest::newRow("folder writable by its group")   << 0775  << 0644 << false << false << false;
        QTest::newRow("folder writable by all")         << 0777  << 0644 << false << false << false;
        QTest::newRow("sticky folder writable by all")  << 01777 << 0644 << false << false << false;
        QTest::newRow("file of another user")           << 0755  << 0644 << true  << true  << false;
        // clang-format on
    }

    void settingsKeyIsTakenOnlyFromAFileNobodyElseCanWrite()
    {
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        QFETCH(bool, otherOwner);
        QFETCH(bool, otherGroup);
        QFETCH(bool, taken);
        if ((otherOwner || otherGroup) && ::geteuid() != 0)
            QSKIP("only root can give a file to another user or group");
        publishOwnVersion();
        configureUrl(server->url(kDescriptorPath).toString());
        const QByteArray ini = QFile::encodeName(iniFilePath);
        QVERIFY(::chown(ini.constData(), otherOwner ? 65534 : ::geteuid(),
                        otherGroup ? 65534 : ::getegid()) == 0);
        QVERIFY(::chmod(ini.constData(), mode_t(fileMode)) == 0);
        QVERIFY(::chmod("zqRES", mode_t(folderMode)) == 0);
        struct stat found;
        QVERIFY(::stat(ini.constData(), &found) == 0);
        const QString builtIn = silentBuiltInUrl();

        for (int run = 1; run <= 2; ++run) {
            const QString where = QStringLiteral("start %1").arg(run);
            updateDescriptorUrl = builtIn;
            server->requests.clear();
            start(QuestionBoxAnswerer::Reply::Cancel);

            QVERIFY2(server->requests.size() == (taken ? 1 : 0), qPrintable(where));
            QVERIFY2(updateDescriptorUrl ==
                         (taken ? server->url(kDescriptorPath).toString() : builtIn),
                     qPrintable(where));
            QVERIFY2(log(*window).contains(QString::fromUtf8(StartupText::updateUrlIgnored)) ==
                         !taken,
                     qPrintable(where));
            // The start did rewrite the file, as it was.
            struct stat now;
            QVERIFY(::stat(ini.constData(), &now) == 0);
            QVERIFY2(now.st_ino != found.st_ino, qPrintable(where));
            QCOMPARE(int(now.st_mode & 07777), fileMode);
            QCOMPARE(now.st_uid, found.st_uid);
            QCOMPARE(now.st_gid, found.st_gid);
            found = now;
        }
    }

    // The support folder and settings file that the start makes are its user's alone, whatever
    // the umask: a user who then puts an address into the file has it taken.
    void addressAddedToTheFileTheStartMadeIsTaken()
    {
        QVERIFY(QDir(QStringLiteral("zqRES")).removeRecursively());
        unpackResources();
        publishOwnVersion();
        QFile file(iniFilePath);
        QVERIFY(file.open(QIODevice::Append));
        file.write("UpdateUrl=" + server->url(kDescriptorPath).toEncoded() + "\n");
        file.close();

        updateDescriptorUrl = silentBuiltInUrl();
        start(QuestionBoxAnswerer::Reply::Cancel);
        QCOMPARE(server->requests, QStringList({kDescriptorPath}));
        QVERIFY(!log(*window).contains(QString::fromUtf8(StartupText::updateUrlIgnored)));
    }

    // The main window that opens after the check says why the configured address was not used.
    void windowTellsWhyTheConfiguredUrlWasIgnored()
    {
        server->answer(kDescriptorPath, answerWith(descriptorXml(
                                            "1.0.80", "true", "http://127.0.0.1/n.bin", "n.bin")));
        configureUrl(server->url(kDescriptorPath).toString());
        QVERIFY(::chmod(QFile::encodeName(iniFilePath).constData(), 0666) == 0);
        updateDescriptorUrl = silentBuiltInUrl();
        const QString builtIn = updateDescriptorUrl;

        start(QuestionBoxAnswerer::Reply::Yes);

        QCOMPARE(updateDescriptorUrl, builtIn);
        QVERIFY(server->requests.isEmpty());
        QCOMPARE(answerer->shown, 0);
        QVERIFY(window->isVisible());
        QVERIFY(log(*window).contains(QString::fromUtf8(StartupText::updateUrlIgnored)));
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
        LocalHttpServer::Answer late = answerWith(descriptor);
        late.delayMs = 500; // windows have time to show up, if anything showed them
        startWith(late, QuestionBoxAnswerer::Reply::Yes);

        QCOMPARE(server->requests, QStringList({kDescriptorPath}));
        QCOMPARE(answerer->otherVisibleWindows, QStringList());
        QCOMPARE(answerer->shown, 0);
        QVERIFY(window->isVisible());
        QVERIFY(!dialog->isVisible());
        QCOMPARE(window->windowTitle(), QString("ZQ_FLASH_KIT_1.0.73_TEST"));
        QCOMPARE(statusBarText(), status);
    }

    void declinedUpdateOpensTheMainWindow()
    {
        startWith(answerWith(descriptorXml("1.0.74", "true", "http://127.0.0.1/n.bin", "n.bin")),
                  QuestionBoxAnswerer::Reply::Cancel);
        QCOMPARE(answerer->shown, 1);
        QCOMPARE(answerer->otherVisibleWindows, QStringList());
        QVERIFY(window->isVisible());
        QVERIFY(!dialog->isVisible());
        QCOMPARE(statusBarText(), QString("网络连接成功   "));
    }

    // Accepted: the update dialog downloads and is the only window; the main window stays
    // hidden, and closing the dialog leaves no window open.
    void acceptedUpdateShowsOnlyTheDialog()
    {
        const QString file = QStringLiteral("/files/zqflash-new");
        server->answerBody(file, "new program");
        const QString name =
            QStringLiteral("tst_update_startup-%1.bin").arg(QCoreApplication::applicationPid());
        const QString target = QCoreApplication::applicationDirPath() + "/" + name;
        startWith(
            answerWith(descriptorXml("1.0.80", "true", server->url(file).toString(), name, {"a"})),
            QuestionBoxAnswerer::Reply::Yes);
        const bool landed = QTest::qWaitFor([&] { return QFile::exists(target); }, 30000);
        QFile::remove(target);

        QCOMPARE(answerer->shown, 1);
        QCOMPARE(answerer->otherVisibleWindows, QStringList());
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QString("ZQ download..."));
        QVERIFY(!window->isVisible());
        QVERIFY(landed);
        dialog->close();
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY2(!w->isVisible(), w->metaObject()->className());
    }

    // No network at all: the check ends by itself and the main window opens with the failure.
    void noServerOpensTheMainWindow()
    {
        const RefusingPort closed;
        QVERIFY(closed.isValid());
        startWith(closed.url(kDescriptorPath), QuestionBoxAnswerer::Reply::Yes);
        QCOMPARE(answerer->otherVisibleWindows, QStringList());
        QVERIFY(window->isVisible());
        QCOMPARE(statusBarText(), QString(" 网络连接失败，无法更新   "));
    }

    void silentServerOpensTheMainWindowAfterTheCap()
    {
        LocalHttpServer::Answer silent;
        silent.silent = true;
        startWith(silent, QuestionBoxAnswerer::Reply::Yes);
        QCOMPARE(answerer->otherVisibleWindows, QStringList());
        QVERIFY(window->isVisible());
        QCOMPARE(statusBarText(), QString(" 网络连接超时   "));
    }
};

QTEST_MAIN(UpdateStartupTest)
#include "tst_update_startup.moc"
