/*
 * Drives a PtyRunner, which offers a pty line that the tool side opens with QSerialPort, while a
 * VirtualSerialChip on the runner's side answers. Each test starts a runner, opens its portName()
 * through openLine, then checks one behaviour: baud changes reaching the chip, opening despite a
 * held lock file, paced and unpaced transfers, split and delayed replies, and hang-ups seen by the
 * tool. The runner's counters bytesToTool and bytesFromTool and its receivedFromTool buffer let
 * the tests check both directions without a second port.
 */
#include "PtyRunner.h"

#include <QElapsedTimer>
#include <QLockFile>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Echoes every chunk the tool sends straight back through the link and records the last baud rate
// the runner reports, so one chip serves checks of both the data path and baud propagation.
class EchoChip : public VirtualSerialChip
{
public:
    void received(const QByteArray &bytes, ChipLink &link) override { link.send(bytes); }
    void baudChanged(qint32 baud, ChipLink &) override { lastBaud = baud; }
    // Zero until the first baudChanged call; the tests read it only while holding the runner's
    // chip lock.
    qint32 lastBaud = 0;
};

// Builds test data whose byte i is (i*7+3) mod 256: 3, 10, 17, ... 255 at i=36, then 6 at i=37.
// Because 7 is odd, the values run through all 256 bytes before repeating, so a lost, doubled or
// swapped byte makes the comparison fail instead of hiding in a run of equal bytes.
QByteArray pattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + 3) & 0xFF);
    return data;
}

// Opens the tool's side of the runner's line and sets its baud rate; returns false if either the
// open or the rate change fails, leaving the reason in serial.errorString().
bool openLine(QSerialPort &serial, const PtyRunner &runner, qint32 baud)
{
    serial.setPortName(runner.portName());
    if (!serial.open(QIODevice::ReadWrite))
        return false;
    return serial.setBaudRate(baud);
}

} // namespace

class TestPtyRunner : public QObject
{
    Q_OBJECT

private slots:
    void readsNonStandardBaudAndTellsTheChip()
    {
        auto chip = std::make_shared<EchoChip>();
        PtyRunner runner(chip);
        QVERIFY2(runner.start(), qPrintable(runner.errorString()));
        QSerialPort serial;
        QVERIFY(openLine(serial, runner, 128000));
        // The runner learns the new rate asynchronously, so QTRY_COMPARE polls until it matches;
        // 128000 is not one of QSerialPort's named standard rates.
        QTRY_COMPARE(runner.lineBaud(), 128000);
        // QTRY_COMPARE re-evaluates the lambda on every retry, and the guard from lockChip() lives
        // only inside it, so the lock is released before each comparison and between polls.
        QTRY_COMPARE(
            [&] {
                auto lock = runner.lockChip();
                return chip->lastBaud;
            }(),
            128000);
        // Changing the rate on an already open port must reach the runner too, not only the rate
        // set right after opening.
        QVERIFY(serial.setBaudRate(921600));
        QTRY_COMPARE(runner.lineBaud(), 921600);
    }

    void opensWhileAnotherProgramLocksThePtyNumber()
    {
        // Another test program that just let go of the same pty number may
        // still hold its serial-port lock under that number.
        PtyRunner runner;
        QVERIFY(runner.start());
        // portName() may be a symbolic link; the lock file is named after the device it points to,
        // so the link is followed first.
        const QFileInfo name(runner.portName());
        const QString device = name.isSymLink() ? name.symLinkTarget() : name.filePath();
        QVERIFY2(device.startsWith(QLatin1String("/dev/")), qPrintable(device));
        // Builds the lock-file name from the device path: "/dev/" (5 characters) is cut off and
        // the remaining slashes become underscores, so /dev/pts/3 gives /var/lock/LCK..pts_3. The
        // lock stays held for the rest of the test while the port is opened.
        QLockFile otherProgram(QStringLiteral("/var/lock/LCK..") +
                               device.mid(5).replace(QLatin1Char('/'), QLatin1Char('_')));
        // tryLock(0) returns at once; without write access to that folder the situation cannot be
        // staged.
        if (!otherProgram.tryLock(0))
            QSKIP("the serial-port lock folder is not writable here");
        QSerialPort serial;
        QVERIFY2(openLine(serial, runner, 115200), qPrintable(serial.errorString()));
    }

    void pacedTransferTakesTenBitTimesPerByte_data()
    {
        QTest::addColumn<bool>("toTool");
        QTest::newRow("chip to tool") << true;
        QTest::newRow("tool to chip") << false;
    }

    // Sends 5000 bytes at 128000 baud in one direction and requires at least 90 % of the line
    // time: 5000 × 10 × 1000 / 128000 = 390.6 ms, so anything under about 351.6 ms fails.
    void pacedTransferTakesTenBitTimesPerByte()
    {
        QFETCH(bool, toTool);
        const int size = 5000; // 391 ms at 128000 baud
        const double expectedMs = size * 10.0 * 1000.0 / 128000;
        PtyRunner runner;
        runner.setPacing(true);
        QVERIFY(runner.start());
        QSerialPort serial;
        QVERIFY(openLine(serial, runner, 128000));
        QTRY_COMPARE(runner.lineBaud(), 128000);
        const QByteArray data = pattern(size);

        QElapsedTimer clock;
        clock.start();
        QByteArray got;
        if (toTool) {
            runner.send(data);
            // Reads in 50 ms waits until every byte has arrived or 3 s have passed; the limit only
            // keeps a stuck runner from hanging the test, and the comparison below then reports
            // the short data.
            while (got.size() < size && clock.elapsed() < 3000) {
                serial.waitForReadyRead(50);
                got += serial.readAll();
            }
        } else {
            serial.write(data);
            // waitForBytesWritten lets QSerialPort push its buffered data onto the line while the
            // loop polls the runner's count of bytes received from the tool.
            while (runner.bytesFromTool() < quint64(size) && clock.elapsed() < 3000)
                serial.waitForBytesWritten(10);
            got = runner.receivedFromTool();
        }
        const double took = clock.elapsed();
        QCOMPARE(got, data);
        // Never quicker than the line. How much slower says only how busy the
        // machine was, so that is not held against the runner.
        QVERIFY2(
            took > expectedMs * 0.9,
            qPrintable(QStringLiteral("%1 ms for %2 ms of line time").arg(took).arg(expectedMs)));
        // The runner's counter for the tested direction must equal the bytes sent exactly.
        QCOMPARE(toTool ? runner.bytesToTool() : runner.bytesFromTool(), quint64(size));
    }

    // Without setPacing, an 8192-byte echo must come back byte for byte within 2 s, and both
    // counters must equal the size, since every byte goes to the chip and back once.
    void unpacedRoundTripIsImmediateAndExact()
    {
        PtyRunner runner(std::make_shared<EchoChip>());
        QVERIFY(runner.start());
        QSerialPort serial;
        QVERIFY(openLine(serial, runner, 9600)); // no pacing: 8 KB at 9600 would take 8 s
        const QByteArray data = pattern(8192);
        serial.write(data);
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < data.size() && clock.elapsed() < 3000) {
            serial.waitForReadyRead(50);
            got += serial.readAll();
        }
        QCOMPARE(got, data);
        QVERIFY(clock.elapsed() < 2000);
        QCOMPARE(runner.bytesFromTool(), quint64(data.size()));
        QCOMPARE(runner.bytesToTool(), quint64(data.size()));
    }

    void delayedAndSplitReplies()
    {
        // Answers any input with "abcdef" through sendSplit; the checks below expect two-byte
        // pieces, the first no sooner than 80 ms after the request and each later piece at least
        // 50 ms after the one before.
        class SplitChip : public VirtualSerialChip
        {
        public:
            void received(const QByteArray &, ChipLink &link) override
            {
                link.sendSplit(QByteArray("abcdef"), 2, 60, 80);
            }
        };
        PtyRunner runner(std::make_shared<SplitChip>());
        QVERIFY(runner.start());
        QSerialPort serial;
        QVERIFY(openLine(serial, runner, 115200));
        QElapsedTimer clock;
        clock.start();
        serial.write("?");
        QList<qint64> arrivals;
        QByteArray got;
        while (got.size() < 6 && clock.elapsed() < 2000) {
            if (serial.waitForReadyRead(20)) {
                const QByteArray piece = serial.readAll();
                // Every byte of a piece is stamped with the time the piece was read, so indices 1
                // and 2 are the last byte of the first piece and the first of the second, and 3
                // and 4 likewise for the second and third.
                for (int i = 0; i < piece.size(); ++i)
                    arrivals << clock.elapsed();
                got += piece;
            }
        }
        QCOMPARE(got, QByteArray("abcdef"));
        QVERIFY(arrivals.first() >= 80);
        QVERIFY(arrivals.at(2) - arrivals.at(1) >= 50); // silence between the pieces
        QVERIFY(arrivals.at(4) - arrivals.at(3) >= 50);
    }

    void chipHangUpComesAfterItsLastReply()
    {
        // A chip that answers and then vanishes (restarts): the tool still
        // reads the answer before it sees the line go.
        class AnswerThenVanish : public VirtualSerialChip
        {
        public:
            // Sends "ok" and then hangs up within the same callback, so the hang-up comes after
            // the reply.
            void received(const QByteArray &, ChipLink &link) override
            {
                link.send(QByteArray("ok"));
                link.hangUp();
            }
        };
        // Registers the error enum with the meta-type system so the errorOccurred signal's
        // argument can be queued or recorded by QSignalSpy.
        qRegisterMetaType<QSerialPort::SerialPortError>();
        PtyRunner runner(std::make_shared<AnswerThenVanish>());
        QVERIFY(runner.start());
        QSerialPort serial;
        QVERIFY(openLine(serial, runner, 115200));
        serial.write("?");
        QVERIFY(serial.waitForBytesWritten(1000));
        // Waits until the runner has passed both reply bytes onto the line before the tool starts
        // reading.
        QVERIFY(runner.waitForBytesToTool(2, 2000));
        QThread::msleep(50); // the tool is busy elsewhere for a while
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        // readAll comes first in each round so bytes already buffered are collected even when the
        // line is gone; the loop stops at two bytes, after 2 s, or when a wait fails with an error
        // set on the port.
        for (;;) {
            got += serial.readAll();
            if (got.size() >= 2 || clock.elapsed() > 2000)
                break;
            if (!serial.waitForReadyRead(20) && serial.error() != QSerialPort::NoError)
                break;
        }
        QCOMPARE(got, QByteArray("ok"));
        QTRY_VERIFY(runner.isHungUp());
    }

    void hangUpIsAnErrorForTheTool()
    {
        qRegisterMetaType<QSerialPort::SerialPortError>();
        PtyRunner runner(std::make_shared<EchoChip>());
        QVERIFY(runner.start());
        QSerialPort serial;
        QVERIFY(openLine(serial, runner, 115200));
        QSignalSpy errors(&serial, &QSerialPort::errorOccurred);
        // The spy is attached before the hang-up so the error signal cannot be missed.
        runner.hangUp();
        QVERIFY(runner.isHungUp());
        QTRY_VERIFY(!errors.isEmpty());
        QVERIFY2(serial.error() != QSerialPort::NoError, "the vanished device is reported");
        // The vanished line must show up as a read error, not as a merely silent port.
        QCOMPARE(serial.error(), QSerialPort::ReadError);
    }

    void hangUpReachesTheToolWhileAChildProcessRuns()
    {
        // The tool starts helper programs; they must not inherit the line.
        qRegisterMetaType<QSerialPort::SerialPortError>();
        PtyRunner runner(std::make_shared<EchoChip>());
        QVERIFY(runner.start());
        QSerialPort serial;
        QVERIFY(openLine(serial, runner, 115200));
        // The child runs from before the hang-up until the end of the test, so the error is
        // checked while it is alive.
        QProcess child;
        child.start(QStringLiteral("sleep"), {QStringLiteral("10")});
        QVERIFY(child.waitForStarted());
        QSignalSpy errors(&serial, &QSerialPort::errorOccurred);
        runner.hangUp();
        QTRY_VERIFY(!errors.isEmpty());
        QVERIFY(serial.error() != QSerialPort::NoError);
        // Ends the ten-second sleep so it does not outlive the test.
        child.kill();
        child.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestPtyRunner)
#include "tst_ptyrunner.moc"
