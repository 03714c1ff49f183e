// The update dialog: its form, and downloads from a real HTTP server on 127.0.0.1 that
// complete, are cut, stall, or are refused; the file under APPNAME is replaced only by a whole
// file, and nothing another user planted in the folder is written through.

#include "OtherUser.h"
#include "PlantedEntries.h"
#include "QuestionBoxAnswerer.h"
#include "UpdateTestCase.h"
#include "httpupdate.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(LocalHttpServer::Answer)

namespace {

const QString kFilePath = QStringLiteral("/download/ZQ_FLASH_KIT_1.0.74");

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void writeAll(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// Content that shows where a cut fell.
QByteArray programBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// While it lives, no file of this process grows past `bytes`: a write beyond fails as on a full
// disk (the signal the kernel sends then is ignored).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limited = old;
        limited.rlim_cur = bytes;
        set = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool set = false;

private:
    rlimit old{};
    void (*oldHandler)(int) = SIG_DFL;
};

template <typename T> T *child(QObject *parent, const char *name)
{
    return parent->findChild<T *>(QString::fromLatin1(name));
}

} // namespace

class UpdateDownloadTest : public UpdateTestCase
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> scratch;
    QString folder; // where the downloads go

    // A dialog whose check found a newer version, published under `appName`, and was agreed.
    std::unique_ptr<HttpUpdate> acceptedOffer(const QString &appName,
                                              const QStringList &logLines = {})
    {
        server->answerBody(
            kDescriptorPath,
            descriptorXml("1.0.74", "true", server->url(kFilePath).toString(), appName, logLines));
        QuestionBoxAnswerer yes(QuestionBoxAnswerer::Reply::Yes);
        auto dialog = std::make_unique<HttpUpdate>();
        dialog->downloadFolder = folder;
        if (!dialog->checkForUpdate())
            return nullptr;
        return dialog;
    }

    static QLabel *label(HttpUpdate &d, const char *name) { return child<QLabel>(&d, name); }
    static QProgressBar *bar(HttpUpdate &d) { return child<QProgressBar>(&d, "progressBar"); }
    static QPushButton *closeButton(HttpUpdate &d)
    {
        return child<QPushButton>(&d, "pushButton_close");
    }

    // Waits until the dialog shows the close button, which ends every started download.
    static bool waitForEnd(HttpUpdate &d)
    {
        d.show();
        return QTest::qWaitFor([&] { return closeButton(d)->isVisible(); }, 30000);
    }

private slots:
    void init()
    {
        UpdateTestCase::init();
        scratch = std::make_unique<QTemporaryDir>();
        QVERIFY(scratch->isValid());
        folder = scratch->filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(folder));
    }

    void cleanup()
    {
        scratch.reset();
        UpdateTestCase::cleanup();
    }

    void formAfterConstruction()
    {
        HttpUpdate d;
        QCOMPARE(d.objectName(), QString("HttpUpdate"));
        QCOMPARE(d.size(), QSize(511, 181));
        QCOMPARE(d.windowTitle(), QString("Dialog"));
        // A dialog with only a close button in its title bar.
        QCOMPARE(d.windowType(), Qt::Dialog);
        QVERIFY(d.windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(
            !(d.windowFlags() & (Qt::WindowContextHelpButtonHint | Qt::WindowMinMaxButtonsHint)));

        QCOMPARE(bar(d)->geometry(), QRect(20, 60, 481, 23));
        QCOMPARE(bar(d)->value(), 0);
        QCOMPARE(label(d, "label_speed")->geometry(), QRect(300, 100, 171, 31));
        QCOMPARE(label(d, "label_speed")->alignment(), Qt::AlignRight | Qt::AlignVCenter);
        QCOMPARE(label(d, "label_speed")->text(), QString());
        QCOMPARE(label(d, "label")->geometry(), QRect(20, 20, 451, 31));
        QCOMPARE(label(d, "label")->alignment(), Qt::AlignCenter);
        QCOMPARE(label(d, "label")->text(), QString("更新中 请勿关闭!!!"));
        QCOMPARE(closeButton(d)->geometry(), QRect(400, 150, 75, 23));
        QCOMPARE(closeButton(d)->text(), QString("退出"));
        QVERIFY(closeButton(d)->isHidden());
        QCOMPARE(label(d, "label_log")->geometry(), QRect(20, 100, 311, 71));
        QCOMPARE(label(d, "label_log")->alignment(), Qt::AlignLeft | Qt::AlignTop);
        QCOMPARE(label(d, "label_log")->text(), QString());
    }

    // The new version arrives in pieces and replaces the old program file, keeping its
    // permissions; the dialog shows the change list, a speed and the done text. A length
    // announced twice with the same value is still one length.
    void completedDownloadReplacesTheProgram_data()
    {
        QTest::addColumn<QByteArrayList>("contentLengths"); // empty: one, the body's
        QTest::newRow("one Content-Length") << QByteArrayList();
        QTest::newRow("the same Content-Length twice") << QByteArrayList({"262144", "262144"});
    }

    void completedDownloadReplacesTheProgram()
    {
        QFETCH(QByteArrayList, contentLengths);
        const QString target = folder + "/ZQ_FLASH_KIT";
        writeAll(target, "old program");
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadGroup |
                                                  QFile::ExeGroup));
        const QByteArray published = programBytes(256 * 1024);
        LocalHttpServer::Answer a;
        a.body = published;
        a.pieceSize = 16 * 1024;
        a.pieceDelayMs = 15;
        a.contentLengths = contentLengths;
        server->answer(kFilePath, a);

        auto d = acceptedOffer("ZQ_FLASH_KIT", {"a", "b"});
        QVERIFY(d);
        d->startDownload();
        QCOMPARE(label(*d, "label_log")->text(), QString("a\nb\n"));
        QVERIFY(waitForEnd(*d));

        QCOMPARE(label(*d, "label")->text(),
                 QString("更新完成! 与当前APP相同目录 文件名：ZQ_FLASH_KIT"));
        QCOMPARE(bar(*d)->maximum(), 100);
        QCOMPARE(bar(*d)->value(), 100);
        QCOMPARE(readAll(target), published);
        QVERIFY(QFileInfo(target).isExecutable());
        QCOMPARE(QFile::permissions(target) & (QFile::ReadGroup | QFile::ExeGroup),
                 QFile::ReadGroup | QFile::ExeGroup);
        QVERIFY(!QFile::exists(target + ".part"));
        QCOMPARE(server->requests, QStringList({kDescriptorPath, kFilePath}));
        QVERIFY2(QRegularExpression("^[0-9.e+]+KB/S$")
                     .match(label(*d, "label_speed")->text())
                     .hasMatch(),
                 qPrintable(label(*d, "label_speed")->text()));

        closeButton(*d)->click();
        QVERIFY(!d->isVisible());
    }

    // While it downloads, the new program is the user's alone, whatever the umask or a default
    // ACL of the folder would give: nobody else can open it for writing, keep the descriptor and
    // write into the installed program after the rename. The download still ends whole, with
    // the old program's permissions.
    void freshDownloadIsItsUsersAloneUntilItsLastByte_data()
    {
        QTest::addColumn<int>("umask");
        QTest::addColumn<bool>("defaultAcl");
        QTest::newRow("umask 000") << 0 << false;
        QTest::newRow("default ACL for another user") << 022 << true;
    }

    void freshDownloadIsItsUsersAloneUntilItsLastByte()
    {
        QFETCH(int, umask);
        QFETCH(bool, defaultAcl);
        const bool asRoot = ::geteuid() == 0;
        const auto place = folderOtherUsersCanReach(QStringLiteral("update"));
        QVERIFY(place);
        if (defaultAcl && !grantToOtherUserByDefaultAcl(place->path()))
            QSKIP("the file system keeps no ACLs");
        folder = place->path();
        const QString target = folder + "/ZQ_FLASH_KIT";
        writeAll(target, "old program");
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0755) == 0);
        const QByteArray published = programBytes(256 * 1024);
        LocalHttpServer::Answer a;
        a.body = published;
        a.pieceSize = 16 * 1024;
        a.pieceDelayMs = 20;
        server->answer(kFilePath, a);

        const mode_t previousUmask = ::umask(mode_t(umask));
        const auto restoreUmask = qScopeGuard([&] { ::umask(previousUmask); });
        auto d = acceptedOffer("ZQ_FLASH_KIT");
        QVERIFY(d);
        // Looked at when the bar first moves: bytes of the file have been written then, and it
        // has not taken its name yet.
        QStringList fresh;
        struct stat st = {};
        bool otherUserCouldWrite = false;
        connect(bar(*d), &QProgressBar::valueChanged, d.get(), [&](int value) {
            if (!fresh.isEmpty() || value <= 0)
                return;
            fresh = QDir(folder).entryList({QStringLiteral("ZQ_FLASH_KIT.new-*")}, QDir::Files);
            const QString freshPath = folder + '/' + fresh.value(0);
            ::stat(QFile::encodeName(freshPath).constData(), &st);
            otherUserCouldWrite = asRoot && otherUserCanOpenForWriting(freshPath);
        });
        d->startDownload();
        QVERIFY(waitForEnd(*d));
        QCOMPARE(fresh.size(), 1);
        QVERIFY(st.st_size > 0);
        QCOMPARE(int(st.st_mode & 07777), 0600);
        QVERIFY(!otherUserCouldWrite);

        QCOMPARE(label(*d, "label")->text(),
                 QString("更新完成! 与当前APP相同目录 文件名：ZQ_FLASH_KIT"));
        QCOMPARE(readAll(target), published);
        QVERIFY(::stat(QFile::encodeName(target).constData(), &st) == 0);
        QCOMPARE(int(st.st_mode & 07777), 0755);
        if (asRoot)
            QVERIFY(!otherUserCanOpenForWriting(target));
    }

    // The change list and the file name come from the server: a text that looks like markup
    // shows as the characters it is, as wide as they are, not as bold letters, a picture or a
    // link.
    void serverTextShownAsPlainText_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("appName");
        QTest::newRow("change list: bold and a picture")
            << "<b>x</b><img src=\"<scratch>/picture.png\">"
            << "ZQ_FLASH_KIT";
        QTest::newRow("change list: a link") << "<a href=\"http://127.0.0.1:1/\">x</a>"
                                             << "ZQ_FLASH_KIT";
        QTest::newRow("file name: bold") << "a"
                                         << "<b>ZQ_FLASH_KIT<b>";
    }

    void serverTextShownAsPlainText()
    {
        QFETCH(QString, line);
        QFETCH(QString, appName);
        line.replace("<scratch>", scratch->path());
        server->answerBody(kFilePath, "new program");
        auto d = acceptedOffer(appName, {line});
        QVERIFY(d);
        d->startDownload();
        QVERIFY(waitForEnd(*d));

        // A few pixels of slack for how a font measures its last glyph; markup shown as
        // such is narrower by far more.
        const auto wideAs = [](const QLabel *shown, const QString &text) {
            return shown->sizeHint().width() >= shown->fontMetrics().horizontalAdvance(text) - 4;
        };
        const QLabel *log = label(*d, "label_log");
        QCOMPARE(log->text(), line + "\n");
        QVERIFY(wideAs(log, line));
        const QString done = QString("更新完成! 与当前APP相同目录 文件名：") + appName;
        QCOMPARE(label(*d, "label")->text(), done);
        QVERIFY(wideAs(label(*d, "label"), done));
    }

    // The server closes the connection after part of the file: the failure text, the old
    // program untouched, and what arrived kept beside it.
    void downloadCutMidway()
    {
        const QString target = folder + "/ZQ_FLASH_KIT";
        writeAll(target, "old program");
        const QByteArray published = programBytes(200000);
        LocalHttpServer::Answer a;
        a.body = published;
        a.cutAfter = 70000;
        a.pieceSize = 10000;
        a.pieceDelayMs = 10;
        server->answer(kFilePath, a);

        auto d = acceptedOffer("ZQ_FLASH_KIT", {"a"});
        QVERIFY(d);
        d->startDownload();
        QVERIFY(waitForEnd(*d));
        // Let any late signal of the reply arrive: nothing may turn the failure into success.
        QTest::qWait(200);

        QCOMPARE(label(*d, "label")->text(), QString("更新失败"));
        QCOMPARE(bar(*d)->maximum(), 100);
        QCOMPARE(bar(*d)->value(), 35); // 70000 of the 200000 announced
        QCOMPARE(readAll(target), QByteArray("old program"));
        const QByteArray partial = readAll(target + ".part");
        QVERIFY(!partial.isEmpty());
        QVERIFY(partial.size() <= 70000);
        QCOMPARE(partial, published.left(partial.size()));
    }

    // Only a body whose length was announced, and which arrived to the last byte, is the whole
    // file. Qt ends a body without a length at any close as if it were complete, and one in
    // chunks, depending on timing, too; an empty body is no program either. Only the plain
    // answer, status 200, is the file: not a part of it (206) or a changed copy (203). Two
    // lengths that disagree announce none: Qt reads the body by the first; nor does an empty
    // Content-Length beside a length: before it, Qt reads to the close. A chunked body is read
    // by its chunks whatever length comes with it, and no other transfer coding is decoded:
    // neither is the file as it is. Each ends as a failure with the old program untouched and
    // what arrived kept in "<APPNAME>.part". While no length of the file is announced the bar
    // shows no value, and after a failure it keeps the one it had.
    void downloadThatIsNotWhole_data()
    {
        QTest::addColumn<LocalHttpServer::Answer>("answer");
        QTest::addColumn<int>("kept");     // bytes in "<APPNAME>.part"; -1: no such file
        QTest::addColumn<int>("barValue"); // -1: no value shown

        const QByteArray published = programBytes(200000);
        LocalHttpServer::Answer pieces;
        pieces.body = published;
        pieces.pieceSize = 10000;
        pieces.pieceDelayMs = 5;

        LocalHttpServer::Answer a = pieces;
        a.http10 = true;
        a.cutAfter = 70000;
        QTest::newRow("HTTP/1.0, cut, no length") << a << 70000 << -1;
        a = pieces;
        a.announceLength = false;
        QTest::newRow("no length, closed after the last byte") << a << 200000 << -1;
        a = pieces;
        a.chunked = true;
        a.cutAfter = 70000;
        QTest::newRow("chunked, cut between chunks") << a << 70000 << -1;
        a.cutAfter = 65000;
        QTest::newRow("chunked, cut within a chunk") << a << 65000 << -1;
        a.cutAfter = -1;
        QTest::newRow("chunked, whole") << a << 200000 << -1;
        a = LocalHttpServer::Answer();
        QTest::newRow("empty, length 0") << a << -1 << -1;
        a.http10 = true;
        QTest::newRow("empty, no length") << a << -1 << -1;
        a = pieces;
        a.cutAfter = 70000;
        a.keepOpen = true;
        QTest::newRow("stalls after a part") << a << 70000 << 35;
        a = LocalHttpServer::Answer();
        a.silent = true;
        QTest::newRow("no answer") << a << -1 << -1;
        a = pieces;
        a.contentLengths = {"70000", "200000"};
        QTest::newRow("two lengths, the smaller first") << a << 70000 << -1;
        a.contentLengths = {"200000", "70000"};
        QTest::newRow("two lengths, the larger first") << a << 200000 << -1;
        a.contentLengths = {"", "200000"};
        QTest::newRow("an empty length, then the length") << a << 200000 << -1;
        a.contentLengths = {"", "", "200000"};
        QTest::newRow("two empty lengths, then the length") << a << 200000 << -1;
        a.contentLengths = {"", "200000"};
        a.cutAfter = 70000;
        QTest::newRow("an empty length, then the length, cut") << a << 70000 << -1;
        a = pieces;
        a.chunked = true;
        a.contentLengths = {"200000"};
        QTest::newRow("chunked with a length") << a << 200000 << -1;
        a.contentLengths = {"70000"};
        a.cutAfter = 70000;
        QTest::newRow("chunked with the length of a part, cut there") << a << 70000 << -1;
        a = pieces;
        a.transferEncoding = "gzip";
        QTest::newRow("transfer-coded (gzip) with a length") << a << 200000 << -1;
        a = pieces;
        a.status = 206;
        a.body = published.left(70000);
        a.contentRange = "bytes 0-69999/200000";
        QTest::newRow("206, a part with its own length") << a << 70000 << -1;
        a = pieces;
        a.status = 203;
        QTest::newRow("203, the whole body") << a << 200000 << -1;
    }

    void downloadThatIsNotWhole()
    {
        QFETCH(LocalHttpServer::Answer, answer);
        QFETCH(int, kept);
        QFETCH(int, barValue);
        const QString target = folder + "/ZQ_FLASH_KIT";
        writeAll(target, "old program");
        server->answer(kFilePath, answer);

        auto d = acceptedOffer("ZQ_FLASH_KIT");
        QVERIFY(d);
        d->stallTimeoutMs = 2000;
        d->startDownload();
        QVERIFY(waitForEnd(*d));
        QTest::qWait(200); // late signals of the reply change nothing

        QCOMPARE(label(*d, "label")->text(), QString("更新失败"));
        QCOMPARE(bar(*d)->minimum(), 0);
        QCOMPARE(bar(*d)->maximum(), 100);
        QCOMPARE(bar(*d)->value(), barValue);
        QCOMPARE(readAll(target), QByteArray("old program"));
        QStringList expected({"ZQ_FLASH_KIT"});
        if (kept >= 0) {
            expected.append("ZQ_FLASH_KIT.part");
            QCOMPARE(readAll(target + ".part"), answer.body.left(kept));
        }
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), expected);
    }

    // The disk takes all of the file but its last byte: the failure, the old program untouched,
    // nothing kept (a file that lost bytes is of no use), and the bar short of full although
    // every byte came over the network.
    void fileThatMissesItsLastByte()
    {
        const QString target = folder + "/ZQ_FLASH_KIT";
        writeAll(target, "old program");
        LocalHttpServer::Answer a;
        a.body = programBytes(200000);
        a.pieceSize = 10000;
        a.pieceDelayMs = 5;
        server->answer(kFilePath, a);

        auto d = acceptedOffer("ZQ_FLASH_KIT");
        QVERIFY(d);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("doProcessError"));
        d->show(); // its warnings written out before the limit
        bool ended = false;
        {
            const FileSizeLimit limit(200000 - 1);
            QVERIFY(limit.set);
            d->startDownload();
            ended = waitForEnd(*d);
        }
        QVERIFY(ended);
        QTest::qWait(200); // late signals of the reply change nothing

        QCOMPARE(label(*d, "label")->text(), QString("更新失败"));
        QCOMPARE(bar(*d)->value(), 99);
        QCOMPARE(readAll(target), QByteArray("old program"));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({"ZQ_FLASH_KIT"}));
    }

    // Nothing answers at PATH: the failure, with the bar as it was (Qt's closing report of
    // 0 bytes of 0 does not turn it into a busy bar).
    void nothingListensAtPath()
    {
        const RefusingPort closed;
        QVERIFY(closed.isValid());
        const QString path = closed.url(QStringLiteral("/n.bin"));
        server->answerBody(kDescriptorPath, descriptorXml("1.0.74", "true", path, "n.bin"));
        QuestionBoxAnswerer yes(QuestionBoxAnswerer::Reply::Yes);
        HttpUpdate d;
        d.downloadFolder = folder;
        QVERIFY(d.checkForUpdate());
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("doProcessError"));
        d.startDownload();
        QVERIFY(waitForEnd(d));
        QTest::qWait(200);
        QCOMPARE(label(d, "label")->text(), QString("更新失败"));
        QCOMPARE(bar(d)->maximum(), 100);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // Another user planted a link or a FIFO at "<APPNAME>" or "<APPNAME>.part". The download
    // is written to a fresh file of its own and renamed into place: a whole one replaces
    // "<APPNAME>", a cut one "<APPNAME>.part"; whatever stood there is replaced, never written
    // through, and the file it pointed at stays as it was (or absent).
    void plantedEntryIsReplacedNotFollowed_data()
    {
        QTest::addColumn<Planted>("kind");
        QTest::addColumn<QString>("at");
        QTest::addColumn<bool>("whole");
        for (const QString &at :
             {QStringLiteral("ZQ_FLASH_KIT.part"), QStringLiteral("ZQ_FLASH_KIT")})
            for (Planted kind : kEveryPlantedKind)
                for (bool whole : {true, false})
                    QTest::addRow("%s at %s, %s", plantedName(kind), qPrintable(at),
                                  whole ? "whole" : "cut")
                        << kind << at << whole;
    }

    void plantedEntryIsReplacedNotFollowed()
    {
        QFETCH(Planted, kind);
        QFETCH(QString, at);
        QFETCH(bool, whole);
        const Victim victim(scratch->path());
        const QString target = folder + "/ZQ_FLASH_KIT";
        const bool atTarget = at == QLatin1String("ZQ_FLASH_KIT");
        if (!atTarget)
            writeAll(target, "old program");
        QVERIFY(plant(kind, folder + "/" + at, victim));
        const QByteArray published = programBytes(200000);
        LocalHttpServer::Answer a;
        a.body = published;
        a.pieceSize = 10000;
        a.pieceDelayMs = 5;
        if (!whole)
            a.cutAfter = 70000;
        server->answer(kFilePath, a);

        auto d = acceptedOffer("ZQ_FLASH_KIT");
        QVERIFY(d);
        d->startDownload();
        QVERIFY(waitForEnd(*d));

        QVERIFY(victim.untouched());
        if (whole) {
            QCOMPARE(label(*d, "label")->text(),
                     QString("更新完成! 与当前APP相同目录 文件名：ZQ_FLASH_KIT"));
            QVERIFY(QFileInfo(target).isFile() && !QFileInfo(target).isSymLink());
            QCOMPARE(readAll(target), published);
        } else {
            QCOMPARE(label(*d, "label")->text(), QString("更新失败"));
            const QString part = target + ".part";
            QVERIFY(QFileInfo(part).isFile() && !QFileInfo(part).isSymLink());
            QCOMPARE(readAll(part), published.left(70000));
            if (!atTarget)
                QCOMPARE(readAll(target), QByteArray("old program"));
        }
    }

    // Answers that are not the file do not replace anything.
    void answerThatIsNotTheFile_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location");
        QTest::newRow("not found") << 404 << QByteArray();
        QTest::newRow("server error") << 500 << QByteArray();
        QTest::newRow("redirect") << 302 << QByteArray("http://127.0.0.1:1/elsewhere");
    }

    void answerThatIsNotTheFile()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        const QString target = folder + "/ZQ_FLASH_KIT";
        writeAll(target, "old program");
        LocalHttpServer::Answer a;
        a.status = status;
        a.location = location;
        a.body = "<html><body>not the program</body></html>";
        server->answer(kFilePath, a);

        auto d = acceptedOffer("ZQ_FLASH_KIT");
        QVERIFY(d);
        d->startDownload();
        QVERIFY(waitForEnd(*d));
        QTest::qWait(200);
        QCOMPARE(label(*d, "label")->text(), QString("更新失败"));
        QCOMPARE(readAll(target), QByteArray("old program"));
    }

    // The whole file arrived but cannot take its place: a failure, not the done text.
    void targetThatCannotBeReplaced()
    {
        QVERIFY(QDir(folder).mkpath("ZQ_FLASH_KIT/keep"));
        server->answerBody(kFilePath, "new program");
        auto d = acceptedOffer("ZQ_FLASH_KIT");
        QVERIFY(d);
        d->startDownload();
        QVERIFY(waitForEnd(*d));
        QCOMPARE(label(*d, "label")->text(), QString("更新失败"));
        QVERIFY(QDir(folder + "/ZQ_FLASH_KIT/keep").exists());
        QCOMPARE(readAll(folder + "/ZQ_FLASH_KIT.part"), QByteArray("new program"));
    }

    // A name that is not a plain file name downloads nothing and writes nothing anywhere.
    void appNameMustBeAPlainFileName_data()
    {
        QTest::addColumn<QString>("appName");
        QTest::newRow("../x") << "../x";
        QTest::newRow("a/b") << "a/b";
        QTest::newRow("..") << "..";
        QTest::newRow(".") << ".";
        QTest::newRow("C:x") << "C:x";
        QTest::newRow("a\\b") << "a\\b";
        QTest::newRow("/abs") << "/tmp/x";
    }

    void appNameMustBeAPlainFileName()
    {
        QFETCH(QString, appName);
        server->answerBody(kFilePath, "payload");
        QVERIFY(QDir(folder).mkdir("a"));
        auto d = acceptedOffer(appName, {"a"});
        QVERIFY(d);
        QTest::ignoreMessage(QtDebugMsg, "open failed");
        d->startDownload();
        d->show();
        QTest::qWait(300);

        QCOMPARE(server->requests, QStringList({kDescriptorPath}));
        QCOMPARE(QDir(scratch->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({"program"}));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({"a"}));
        QVERIFY(QDir(folder + "/a").isEmpty());
        // Nothing will run: a failed transfer, not an update that seems to go on for ever.
        QCOMPARE(label(*d, "label")->text(), QString("更新失败"));
        QCOMPARE(label(*d, "label_log")->text(), QString());
        QVERIFY(closeButton(*d)->isVisible());
    }

    // PATH names the file on the update server: a local file, a resource of the program or
    // inline data never becomes the new program (nor a copy of a file only the tool may read).
    void pathMustBeAnHttpUrl_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("local file") << "file://<scratch>/secret";
        QTest::newRow("local file, upper-case scheme") << "FILE://<scratch>/secret";
        QTest::newRow("program resource") << "qrc:/res/devcon.sh";
        QTest::newRow("inline data") << "data:application/octet-stream,payload";
    }

    void pathMustBeAnHttpUrl()
    {
        QFETCH(QString, path);
        const QString secret = scratch->filePath("secret");
        writeAll(secret, "only the tool may read this");
        server->answerBody(
            kDescriptorPath,
            descriptorXml("1.0.74", "true", path.replace("<scratch>", scratch->path()), "copy"));
        QuestionBoxAnswerer yes(QuestionBoxAnswerer::Reply::Yes);
        HttpUpdate d;
        d.downloadFolder = folder;
        QVERIFY(d.checkForUpdate());
        QTest::ignoreMessage(QtDebugMsg, "open failed");
        d.startDownload();
        d.show();
        QTest::qWait(300);

        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(label(d, "label")->text(), QString("更新失败"));
        QVERIFY(closeButton(d)->isVisible());
    }

    // A download folder that is not a real directory (a file, or a link to a folder elsewhere)
    // takes nothing: the failure, and nothing written where the link points.
    void folderThatIsNotADirectory_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("a file") << false;
        QTest::newRow("a link to a folder") << true;
    }

    void folderThatIsNotADirectory()
    {
        QFETCH(bool, link);
        const QString elsewhere = scratch->filePath("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        const QString notAFolder = scratch->filePath("not-a-folder");
        if (link)
            QVERIFY(plantSymlink(notAFolder, elsewhere));
        else
            writeAll(notAFolder, "a file");
        server->answerBody(kFilePath, "new program");
        auto d = acceptedOffer("ZQ_FLASH_KIT");
        QVERIFY(d);
        d->downloadFolder = notAFolder;
        QTest::ignoreMessage(QtDebugMsg, "open failed");
        d->startDownload();
        QVERIFY(waitForEnd(*d));
        QCOMPARE(label(*d, "label")->text(), QString("更新失败"));
        QCOMPARE(server->requests, QStringList({kDescriptorPath}));
        QVERIFY(QDir(elsewhere).isEmpty());
    }

    // Without a folder of its own the download lands beside the program.
    void defaultFolderIsTheProgramFolder()
    {
        const QString name =
            QStringLiteral("tst_update_download-%1.bin").arg(QCoreApplication::applicationPid());
        const QString target = QCoreApplication::applicationDirPath() + "/" + name;
        server->answerBody(kFilePath, "new program");
        auto d = acceptedOffer(name);
        QVERIFY(d);
        d->downloadFolder.clear();
        d->startDownload();
        const bool ended = waitForEnd(*d);
        const QByteArray landed = readAll(target);
        QFile::remove(target);
        QVERIFY(ended);
        QCOMPARE(landed, QByteArray("new program"));
    }

    void progressBarValue_data()
    {
        QTest::addColumn<qint64>("bytesRead");
        QTest::addColumn<qint64>("bytesTotal");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::newRow("a third") << qint64(1) << qint64(3) << 100 << 33;
        QTest::newRow("two thirds truncated") << qint64(2) << qint64(3) << 100 << 66;
        QTest::newRow("just short of all") << qint64(999) << qint64(1000) << 100 << 99;
        QTest::newRow("all") << qint64(1000) << qint64(1000) << 100 << 100;
        QTest::newRow("beyond 2 GiB")
            << qint64(3) * 1024 * 1024 * 1024 << qint64(4) * 1024 * 1024 * 1024 << 100 << 75;
        // Without a total the bar keeps its value (here the form's 0) and never turns busy.
        QTest::newRow("no total") << qint64(500) << qint64(-1) << 100 << 0;
        QTest::newRow("zero total") << qint64(0) << qint64(0) << 100 << 0;
    }

    void progressBarValue()
    {
        QFETCH(qint64, bytesRead);
        QFETCH(qint64, bytesTotal);
        QFETCH(int, maximum);
        QFETCH(int, value);
        HttpUpdate d;
        d.doProcessDownloadProgress(bytesRead, bytesTotal);
        QCOMPARE(bar(d)->maximum(), maximum);
        QCOMPARE(bar(d)->value(), value);
    }

    // A failure stops the bar where it stood, also when Qt's closing report (0 of 0) follows.
    void failureStopsTheBar_data()
    {
        QTest::addColumn<qint64>("bytesTotal");
        QTest::addColumn<int>("value");
        QTest::newRow("size known") << qint64(1000) << 50;
        QTest::newRow("no size announced") << qint64(-1) << 0;
    }

    void failureStopsTheBar()
    {
        QFETCH(qint64, bytesTotal);
        QFETCH(int, value);
        HttpUpdate d;
        d.doProcessDownloadProgress(500, bytesTotal);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("doProcessError"));
        d.doProcessError(QNetworkReply::RemoteHostClosedError);
        d.doProcessDownloadProgress(0, 0);
        QCOMPARE(label(d, "label")->text(), QString("更新失败"));
        QCOMPARE(bar(d)->maximum(), 100);
        QCOMPARE(bar(d)->value(), value);
        QVERIFY(!closeButton(d)->isHidden());
    }

    // The first report shows no speed; a later one shows bytes per millisecond, never a
    // division by a zero interval.
    void speedText()
    {
        HttpUpdate d;
        d.doProcessDownloadProgress(1000, 1000000);
        QCOMPARE(label(d, "label_speed")->text(), QString());
        for (qint64 read = 2000; read < 50000; read += 1000) {
            d.doProcessDownloadProgress(read, 1000000);
            const QString text = label(d, "label_speed")->text();
            QVERIFY2(!text.contains("inf") && !text.contains("nan"), qPrintable(text));
        }
        QTest::qWait(20);
        d.doProcessDownloadProgress(100000, 1000000);
        const QString text = label(d, "label_speed")->text();
        const QRegularExpressionMatch m = QRegularExpression("^([0-9.e+]+)KB/S$").match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        const double speed = m.captured(1).toDouble();
        QVERIFY(speed > 0);
        QVERIFY(speed <= 100000.0 / 15); // some 20 ms passed since the speed was last taken
    }
};

QTEST_MAIN(UpdateDownloadTest)
#include "tst_update_download.moc"
