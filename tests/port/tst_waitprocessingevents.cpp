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
        // once its own time has passed, not a whole slice later.
        QTimer::singleShot(0, this, [] { QThread::msleep(150); });
        QElapsedTimer clock;
        clock.start();
        waitProcessingEvents(180);
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= 180 && took < 180 + 120, qPrintable(QString::number(took)));
    }
};

QTEST_GUILESS_MAIN(TestWaitProcessingEvents)
#include "tst_waitprocessingevents.moc"
