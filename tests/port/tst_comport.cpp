/*
 * Checks COMPORT, the serial-port wrapper, against a port catalogue that init installs and cleanup
 * removes around every test, so the only ports the class can list are those a test adds. The line
 * tests open the port on a PtyRunner, a pseudo-terminal whose far side records the bytes and line
 * speed that reach it, and which answers when given a PlusOneChip; the expected replies add one to
 * each byte sent. The log is cleared before each test, so every comparison of logText sees only
 * that test's writes.
 */
#include "COMPORT.h"
#include "PlusOneChip.h"
#include "PtyRunner.h"
#include "VirtualSerialCatalogue.h"
#include "logHelper.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QtTest>

// Lets QList<SerialPortEntry> serve as a column type in findBootPort_data.
Q_DECLARE_METATYPE(SerialPortEntry)

class TestComport : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        VirtualSerialCatalogue::install();
        logHelper::clearLog();
    }
    // Uninstalling after every test keeps one test's ports out of the next test's catalogue.
    void cleanup() { VirtualSerialCatalogue::uninstall(); }

    // Constructing registers the object as COMPORT::instance() and sets 115200 baud, 8 data bits,
    // no parity, one stop bit and no flow control, yet leaves the line closed until open is
    // called.
    void constructorRegistersInstanceWithLineSettings()
    {
        COMPORT port;
        QCOMPARE(COMPORT::instance(), &port);
        QCOMPARE(port.serialPort->baudRate(), 115200);
        QCOMPARE(port.serialPort->dataBits(), QSerialPort::Data8);
        QCOMPARE(port.serialPort->parity(), QSerialPort::NoParity);
        QCOMPARE(port.serialPort->stopBits(), QSerialPort::OneStop);
        QCOMPARE(port.serialPort->flowControl(), QSerialPort::NoFlowControl);
        QVERIFY(!port.serialPort->isOpen());
    }

    // Plain and USB entries alike are listed, in the order they were added.
    void portNamesFollowTheCatalogue()
    {
        VirtualSerialCatalogue::addPlainPort(QStringLiteral("ttyS0"));
        VirtualSerialCatalogue::addUsbPort(QStringLiteral("ttyACM3"), 0x8888, 0xCDC0);
        COMPORT port;
        QCOMPARE(port.portNames(), QStringList({"ttyS0", "ttyACM3"}));
    }

    // A port matches only when both IDs come from one pair, 5AD7:FFF8 or 8888:CDC0, and the first
    // match in catalogue order wins. Swapped halves of the two pairs, and an entry whose second
    // field is false despite carrying matching IDs, all give the text "NULL".
    void findBootPort_data()
    {
        QTest::addColumn<QList<SerialPortEntry>>("ports");
        QTest::addColumn<QString>("expected");
        auto usb = [](const char *name, quint16 vid, quint16 pid) {
            return SerialPortEntry{QString::fromLatin1(name), true, vid, pid};
        };
        auto plain = [](const char *name) { return SerialPortEntry{QString::fromLatin1(name)}; };
        QTest::newRow("5AD7:FFF8 listed first wins")
            << QList<SerialPortEntry>{plain("ttyS0"), usb("ttyACM1", 0x5AD7, 0xFFF8),
                                      usb("ttyACM0", 0x8888, 0xCDC0)}
            << "ttyACM1";
        QTest::newRow("8888:CDC0 listed first wins")
            << QList<SerialPortEntry>{usb("ttyACM0", 0x8888, 0xCDC0),
                                      usb("ttyACM1", 0x5AD7, 0xFFF8)}
            << "ttyACM0";
        QTest::newRow("mixed IDs do not match")
            << QList<SerialPortEntry>{usb("ttyACM0", 0x8888, 0xFFF8),
                                      usb("ttyACM1", 0x5AD7, 0xCDC0), plain("ttyS1")}
            << "NULL";
        QTest::newRow("ports without IDs never match")
            << QList<SerialPortEntry>{SerialPortEntry{"ttyS2", false, 0x8888, 0xCDC0}} << "NULL";
    }

    // The timing checks tie the result to the delay: a found port costs at least 200 ms, while no
    // match must return in under 50 ms.
    void findBootPort()
    {
        QFETCH(QList<SerialPortEntry>, ports);
        QFETCH(QString, expected);
        for (const auto &entry : ports)
            VirtualSerialCatalogue::add(entry);
        COMPORT port;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(port.findBootPort(), expected);
        if (expected == QLatin1String("NULL"))
            QVERIFY2(clock.elapsed() < 50, "no port: no wait");
        else
            QVERIFY(clock.elapsed() >= 200);
    }

    // write must log "TX : " and the bytes in lowercase hex, separated by spaces, and the line
    // must carry them unchanged. The reply 1f 00 01 shows 0xff wrapping to 0x00.
    void writeLogsBeforeWritingAndReachesTheLine()
    {
        PtyRunner runner(std::make_shared<PlusOneChip>());
        QVERIFY2(runner.start(), qPrintable(runner.errorString()));
        COMPORT port;
        QVERIFY(port.open(runner.portName()));
        QVERIFY(port.write(QByteArray::fromHex("1eff00")));
        QCOMPARE(logHelper::logText, QStringLiteral("TX : 1e ff 00\n"));
        QTRY_COMPARE(runner.receivedFromTool(), QByteArray::fromHex("1eff00"));

        QByteArray reply;
        // Each poll appends what has arrived, so a reply split across reads is still collected
        // whole.
        QTRY_VERIFY((reply += port.serialPort->readAll()).size() >= 3);
        QCOMPARE(reply, QByteArray::fromHex("1f0001"));
    }

    // An empty write still succeeds and logs the prefix with nothing after it.
    void emptyWriteLogsBareLine()
    {
        PtyRunner runner;
        QVERIFY(runner.start());
        COMPORT port;
        QVERIFY(port.open(runner.portName()));
        QVERIFY(port.write(QByteArray()));
        QCOMPARE(logHelper::logText, QStringLiteral("TX : \n"));
    }

    // On a closed port write fails before it logs anything.
    void writeOnClosedPortLogsNothing()
    {
        COMPORT port;
        QVERIFY(!port.write(QByteArray("\x01", 1)));
        QVERIFY(logHelper::logText.isEmpty());
    }

    void openOfMissingPortFails()
    {
        COMPORT port;
        QVERIFY(!port.open(QStringLiteral("/dev/does-not-exist-zq")));
        QVERIFY(!port.serialPort->isOpen());
    }

    // After the second open, the 57600 set on the first line must reach the new line, and readAll
    // must give exactly "B", so nothing from the first line is left in the buffer.
    void reopenDropsStaleBytesAndKeepsSettings()
    {
        PtyRunner first;
        PtyRunner second(std::make_shared<PlusOneChip>());
        QVERIFY(first.start());
        QVERIFY(second.start());
        COMPORT port;
        QVERIFY(port.open(first.portName()));
        QVERIFY(port.setBaudRate(57600));
        QTRY_COMPARE(first.lineBaud(), 57600);
        QVERIFY(port.open(second.portName()));
        QTRY_COMPARE(second.lineBaud(), 57600);
        QVERIFY(port.write(QByteArray("A")));
        // waitForReadyRead(10) lets the port take in new bytes between tries; bytesAvailable ends
        // the wait when they are already there.
        QTRY_VERIFY(port.serialPort->bytesAvailable() > 0 || port.serialPort->waitForReadyRead(10));
        QCOMPARE(port.serialPort->readAll(), QByteArray("B"));
        QVERIFY(port.close());
        QVERIFY(!port.serialPort->isOpen());
    }

    // The runner's line starts at 9600 so that, once the port is closed, a line speed of 57600
    // shows that setBaudRate reached it. closeWhenSent must let all 256 KiB out before closing, as
    // the byte-for-byte comparison proves.
    void closeWhenSentLetsEveryByteLeaveAtThePortsRate()
    {
        PtyRunner runner;
        QVERIFY(runner.start());
        QVERIFY(runner.setLineBaud(9600));
        COMPORT port;
        QVERIFY(port.open(runner.portName()));
        QVERIFY(port.setBaudRate(57600));
        // More than the system takes at once: most of it still waits in the
        // port when the close comes.
        QByteArray burst(256 * 1024, '\0');
        // The i/251 term shifts the pattern every 251 bytes, so it does not repeat every 256
        // bytes. A lost or doubled block then shows up in the comparison; for example, i = 1 gives
        // 7 and i = 251 gives 1758, stored as 222.
        for (int i = 0; i < burst.size(); ++i)
            burst[i] = char(i * 7 + i / 251);
        QVERIFY(port.write(burst));
        QVERIFY(port.closeWhenSent());
        QVERIFY(!port.serialPort->isOpen());
        QCOMPARE(runner.lineBaud(), 57600);
        QVERIFY(runner.waitForBytesFromTool(quint64(burst.size()), 10000));
        QVERIFY(runner.receivedFromTool() == burst);
    }

    // writeRead must send "abc" and hand back the whole "bcd" in one call.
    void writeReadCollectsUntilSilence()
    {
        PtyRunner runner(std::make_shared<PlusOneChip>());
        QVERIFY(runner.start());
        COMPORT port;
        QVERIFY(port.open(runner.portName()));
        QByteArray reply;
        QVERIFY(port.writeRead(QByteArray("abc"), reply));
        QCOMPARE(reply, QByteArray("bcd"));
    }
};

QTEST_GUILESS_MAIN(TestComport)
#include "tst_comport.moc"
