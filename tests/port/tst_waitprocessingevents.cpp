#include "WaitProcessingEvents.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

class TestWaitProcessingEvents : public QObject
{
    Q_OBJECT

private slots:
    void processesEventsAndLastsItsTime()
    {
        bool timerRan = false;
        bool queuedRan = false;
        QTimer::singleShot(20, this, [&] { timerRan = true; });
        QMetaObject::invokeMethod(
            this, [&] { queuedRan = true; }, Qt::QueuedConnection);
        QElapsedTimer clock;
        clock.start();
        waitProcessingEvents(250); // more than one 100 ms slice
        const qint64 took = clock.elapsed();
        QVERIFY(timerRan);
        QVERIFY(queuedRan);
        QVERIFY2(took >= 250, qPrintable(QString::number(took)));
        QVERIFY2(took < 250 + 150, qPrintable(QString::number(took)));
    }

    void nonPositiveWaitReturnsAtOnceWithoutProcessing()
    {
        bool queuedRan = false;
        QMetaObject::invokeMethod(
            this, [&] { queuedRan = true; }, Qt::QueuedConnection);
        QElapsedTimer clock;
        clock.start();
        waitProcessingEvents(0);
        waitProcessingEvents(-5);
        QVERIFY(clock.elapsed() < 20);
        QVERIFY(!queuedRan);
        QCoreApplication::processEvents();
        QVERIFY(queuedRan);
    }

    void longHandlerInsideWaitDoesNotExtendIt()
    {
        // An event handled inside the wait takes 150 ms; the wait still ends
        // once its own time has passed, not a whole slice (100 ms) after the
        // handler. Held against the moment the handler ended, which a busy
        // machine may push back, rather than against the start.
        QElapsedTimer clock;
        qint64 handlerEnded = -1;
        QTimer::singleShot(0, this, [&] {
            QThread::msleep(150);
            handlerEnded = clock.elapsed();
        });
        clock.start();
        waitProcessingEvents(180);
        const qint64 took = clock.elapsed();
        QVERIFY(handlerEnded >= 150);
        QVERIFY2(
            took >= 180 && took < handlerEnded + 100,
            qPrintable(
                QStringLiteral("%1 ms, the handler ended at %2 ms").arg(took).arg(handlerEnded)));
    }
};

QTEST_GUILESS_MAIN(TestWaitProcessingEvents)
#include "tst_waitprocessingevents.moc"
