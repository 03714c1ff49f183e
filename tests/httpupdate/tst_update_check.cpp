// The update check against a real HTTP server on 127.0.0.1: the status text it leaves, when it
// asks the user, and the 3000 ms cap.

#include "HttpStatusText.h"
#include "QuestionBoxAnswerer.h"
#include "UpdateTestCase.h"
#include "httpupdate.h"

#include <QElapsedTimer>
#include <QtTest>

class UpdateCheckTest : public UpdateTestCase
{
    Q_OBJECT

private slots:
    // The built-in descriptor URL must be https, name a host and carry exactly the descriptor path
    // that the local server answers on.
    void builtInUrlIsHttpsWithTheFixedPath()
    {
        const QUrl url(QString::fromLatin1(kDefaultUpdateDescriptorUrl));
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), QString("https"));
        QVERIFY(!url.host().isEmpty());
        QCOMPARE(url.path(), kDescriptorPath);
    }

    void publishedVersionAgainstOwn_data()
    {
        QTest::addColumn<QString>("published");
        QTest::addColumn<bool>("newer");
        QTest::newRow("1.0.74") << "1.0.74" << true;
        QTest::newRow("equal 1.0.73") << "1.0.73" << false;
        QTest::newRow("older 1.0.7") << "1.0.7" << false;
        QTest::newRow("older 1.0.72.9") << "1.0.72.9" << false;
        QTest::newRow("1.0.73.1") << "1.0.73.1" << true;
        QTest::newRow("1.1") << "1.1" << true;
        QTest::newRow("2") << "2" << true;
        QTest::newRow("1.0.100") << "1.0.100" << true;
        QTest::newRow("trailing text") << "1.0.74-beta" << true;
        QTest::newRow("begins with a letter") << "v1.0.80" << false;
    }

    void publishedVersionAgainstOwn()
    {
        QFETCH(QString, published);
        QFETCH(bool, newer);
        // Created before the check, so its 20 ms timer is already running when the box appears.
        QuestionBoxAnswerer answerer(QuestionBoxAnswerer::Reply::Yes);
        server->answerBody(kDescriptorPath,
                           descriptorXml(published, "true", "http://127.0.0.1/new.bin", "new.bin"));
        HttpUpdate dialog;
        // Yes is clicked, so the result is true exactly when the box came up.
        QCOMPARE(dialog.checkForUpdate(), newer);
        QCOMPARE(answerer.shown, newer ? 1 : 0);
        // With ISUPDATE true and the three values present the text is replaced, not appended.
        QCOMPARE(httpStatusText, QString("网络连接成功   "));
        // Exactly one request: no retry and no second fetch.
        QCOMPARE(server->requests, QStringList({kDescriptorPath}));
    }

    void questionBoxAnswers_data()
    {
        QTest::addColumn<int>("reply");
        QTest::addColumn<bool>("result");
        QTest::newRow("Yes") << int(QuestionBoxAnswerer::Reply::Yes) << true;
        QTest::newRow("Cancel") << int(QuestionBoxAnswerer::Reply::Cancel) << false;
        QTest::newRow("box closed") << int(QuestionBoxAnswerer::Reply::CloseBox) << false;
    }

    void questionBoxAnswers()
    {
        QFETCH(int, reply);
        QFETCH(bool, result);
        QuestionBoxAnswerer answerer{QuestionBoxAnswerer::Reply(reply)};
        server->answerBody(kDescriptorPath,
                           descriptorXml("1.0.74", "true", "http://127.0.0.1/n.bin", "n.bin"));
        HttpUpdate dialog;
        QCOMPARE(dialog.checkForUpdate(), result);
        // Each reply sees the box exactly once, with this title, this text and the Yes and Cancel
        // buttons.
        QCOMPARE(answerer.shown, 1);
        QCOMPARE(answerer.title, QString("版本更新"));
        QCOMPARE(answerer.text, QString("已发布新版工具，是否需要更新"));
        QCOMPARE(answerer.buttons, QMessageBox::Yes | QMessageBox::Cancel);
        // The box is the only window while the check runs.
        QCOMPARE(answerer.otherVisibleWindows, QStringList());
    }

    void isUpdateTexts_data()
    {
        QTest::addColumn<QString>("isUpdate");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("status");
        // Only these four values skip the question and leave the no-update text with its leading
        // space; any other value, even no, asks.
        QTest::newRow("FALSE") << "FALSE" << false << " 网络连接成功，无需更新   ";
        QTest::newRow("false") << "false" << false << " 网络连接成功，无需更新   ";
        QTest::newRow("0") << "0" << false << " 网络连接成功，无需更新   ";
        QTest::newRow("empty") << "" << false << " 网络连接成功，无需更新   ";
        QTest::newRow("no") << "no" << true << "网络连接成功   ";
        QTest::newRow("yes") << "yes" << true << "网络连接成功   ";
        QTest::newRow("true") << "true" << true << "网络连接成功   ";
    }

    void isUpdateTexts()
    {
        QFETCH(QString, isUpdate);
        QFETCH(bool, asked);
        QFETCH(QString, status);
        QuestionBoxAnswerer answerer(QuestionBoxAnswerer::Reply::Cancel);
        server->answerBody(kDescriptorPath,
                           descriptorXml("1.0.74", isUpdate, "http://127.0.0.1/n.bin", "n.bin"));
        HttpUpdate dialog;
        // Cancel is the reply, so the check returns false whether or not it asked.
        QVERIFY(!dialog.checkForUpdate());
        QCOMPARE(answerer.shown, asked ? 1 : 0);
        QCOMPARE(httpStatusText, status);
    }

    // VERSION is read as VER and LOGPATH as PATH, so such a descriptor offers an update.
    void longerElementNamesCount()
    {
        QuestionBoxAnswerer answerer(QuestionBoxAnswerer::Reply::Yes);
        // A bare descriptor with no XML declaration and the longer element names.
        server->answerBody(kDescriptorPath,
                           "<ZQ><information><VERSION>1.0.74</VERSION>"
                           "<ISUPDATE>true</ISUPDATE><LOGPATH>http://127.0.0.1/n.bin"
                           "</LOGPATH><APPNAME>n.bin</APPNAME></information></ZQ>");
        HttpUpdate dialog;
        QVERIFY(dialog.checkForUpdate());
        QCOMPARE(answerer.shown, 1);
    }

    void incompleteOrForeignAnswer_data()
    {
        // Every row must end as a failed check with no box: a missing or empty value, an empty
        // body, a 404 page, XML cut off inside a tag, or a zero byte ahead of APPNAME.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("no APPNAME") << QByteArray("<ZQ><VER>1.0.74</VER><ISUPDATE>true</ISUPDATE>"
                                                  "<PATH>http://127.0.0.1/n.bin</PATH></ZQ>")
                                    << 200;
        QTest::newRow("no VER") << QByteArray("<ZQ><ISUPDATE>true</ISUPDATE>"
                                              "<PATH>http://127.0.0.1/n.bin</PATH>"
                                              "<APPNAME>n.bin</APPNAME></ZQ>")
                                << 200;
        QTest::newRow("no PATH") << QByteArray("<ZQ><VER>1.0.74</VER><ISUPDATE>true</ISUPDATE>"
                                               "<APPNAME>n.bin</APPNAME></ZQ>")
                                 << 200;
        QTest::newRow("empty APPNAME")
            << QByteArray("<ZQ><VER>1.0.74</VER><ISUPDATE>true</ISUPDATE>"
                          "<PATH>http://127.0.0.1/n.bin</PATH><APPNAME></APPNAME></ZQ>")
            << 200;
        QTest::newRow("empty body") << QByteArray() << 200;
        QTest::newRow("error page") << QByteArray("<html><body>Not Found</body></html>") << 404;
        QTest::newRow("malformed")
            << QByteArray("<ZQ><VER>1.0.74</VER><ISUPDATE>true</ISUPDATE><PATH>x</PA") << 200;
        QTest::newRow("zero byte before APPNAME")
            << QByteArray("<ZQ><VER>1.0.74</VER><ISUPDATE>true</ISUPDATE><PATH>x</PATH>") + '\0' +
                   QByteArray("<APPNAME>n.bin</APPNAME></ZQ>")
            << 200;
    }

    void incompleteOrForeignAnswer()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QuestionBoxAnswerer answerer(QuestionBoxAnswerer::Reply::Yes);
        // Built by hand because answerBody always answers 200.
        LocalHttpServer::Answer a;
        a.status = status;
        a.body = body;
        server->answer(kDescriptorPath, a);
        HttpUpdate dialog;
        QVERIFY(!dialog.checkForUpdate());
        QCOMPARE(answerer.shown, 0);
        QCOMPARE(httpStatusText, QString(" 网络连接失败，无法更新   "));
    }

    void nothingListensThere()
    {
        // Kept alive for the whole test so that the port stays bound and the connection is refused
        // at once rather than left to time out.
        const RefusingPort closed;
        QVERIFY(closed.isValid());
        // cleanup puts the built-in URL back after this test.
        updateDescriptorUrl = closed.url(kDescriptorPath);
        HttpUpdate dialog;
        QVERIFY(!dialog.checkForUpdate());
        QCOMPARE(httpStatusText, QString(" 网络连接失败，无法更新   "));
    }

    // A server that takes the request and never answers: the check gives up after its
    // 3000 ms, says so, and drops the connection.
    void serverThatNeverAnswers()
    {
        LocalHttpServer::Answer silent;
        silent.silent = true;
        server->answer(kDescriptorPath, silent);
        QuestionBoxAnswerer answerer(QuestionBoxAnswerer::Reply::Yes);
        HttpUpdate dialog;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!dialog.checkForUpdate());
        // Only a lower bound, with 100 ms of slack for timer granularity.
        QVERIFY2(clock.elapsed() >= kUpdateCheckTimeoutMs - 100,
                 qPrintable(QString::number(clock.elapsed())));
        // Pins the constant so that the 3000 ms in the comments stays true.
        QCOMPARE(kUpdateCheckTimeoutMs, 3000);
        QCOMPARE(httpStatusText, QString(" 网络连接超时   "));
        QCOMPARE(server->requests, QStringList({kDescriptorPath}));
        QCOMPARE(answerer.shown, 0);
        // Up to 10 s for the client to drop the connection; the server marks its own closes, so
        // this counts only the client's.
        QTRY_COMPARE_WITH_TIMEOUT(server->closedByClient, 1, 10000);
    }

    // A descriptor is a few hundred bytes. A body that never ends, plain or as a gzip bomb, is
    // given up once it passes the bound, as a failed check: neither read (nor decoded) for the
    // whole wait nor taken for a timeout.
    void bodyPastTheBound_data()
    {
        QTest::addColumn<int>("endless");
        QTest::newRow("endless body") << int(LocalHttpServer::Endless::Plain);
        QTest::newRow("gzip bomb") << int(LocalHttpServer::Endless::Gzip);
    }

    void bodyPastTheBound()
    {
        QFETCH(int, endless);
        LocalHttpServer::Answer a;
        // A valid descriptor leads the body, so the failure comes from the length and not from the
        // content.
        a.body = descriptorXml("1.0.74", "true", "http://127.0.0.1/n.bin", "n.bin");
        a.endless = LocalHttpServer::Endless(endless);
        server->answer(kDescriptorPath, a);
        QuestionBoxAnswerer answerer(QuestionBoxAnswerer::Reply::Yes);
        HttpUpdate dialog;
        QVERIFY(!dialog.checkForUpdate());
        QCOMPARE(httpStatusText, QString(" 网络连接失败，无法更新   "));
        QCOMPARE(answerer.shown, 0);
        QTRY_COMPARE_WITH_TIMEOUT(server->closedByClient, 1, 10000);
        // Before the client hung up the server got rid of the bound and what the system buffers
        // on the way, not of what reading for the whole wait takes (hundreds of megabytes).
        QVERIFY2(server->bytesSent < 16 * 1024 * 1024,
                 qPrintable(QString::number(server->bytesSent)));
    }

    // An answer that arrives inside the 3000 ms, although late, is taken.
    void lateAnswerWithinTheCap()
    {
        // 300 ms is well inside the 3000 ms cap.
        LocalHttpServer::Answer late;
        late.delayMs = 300;
        // Version 1.0.73 is not newer, so the check returns false but still leaves the success
        // text, which shows that the answer was read.
        late.body = descriptorXml("1.0.73", "true", "http://127.0.0.1/n.bin", "n.bin");
        server->answer(kDescriptorPath, late);
        HttpUpdate dialog;
        QVERIFY(!dialog.checkForUpdate());
        QCOMPARE(httpStatusText, QString("网络连接成功   "));
    }
};

// QTEST_MAIN rather than the appless form, because message boxes and top-level widgets need a
// QApplication.
QTEST_MAIN(UpdateCheckTest)
#include "tst_update_check.moc"
