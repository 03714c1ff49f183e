/*
 * Checks HidPort against the hidfake device table, which is reset before every test. Tests plug
 * devices with a chosen identity, open them by path or by vendor and product ID, and read back
 * what the port sent through outputReports and featureReports. Output handlers let a device answer
 * a request by queueing an input report, and failWrites and failReads make the next calls fail.
 * Memory reads send one 11-byte request per 4-byte word and take an 11-byte reply starting with
 * 0x4B, from whose bytes the text is put together.
 */
#include "BootGuard.h"
#include "HidFake.h"
#include "HidPort.h"

#include <QElapsedTimer>
#include <QtTest>

using hidfake::HidIdentity;
using hidfake::VirtualHidDevicePtr;

namespace {

// Fills every identity field; the manufacturer is always "Maker", which enumerationFilters expects
// back, and the serial is "SN0001" unless another is given.
HidIdentity identity(const char *path, quint16 vid, quint16 pid, const char *product,
                     const char *serial = "SN0001")
{
    HidIdentity id;
    id.path = QString::fromLatin1(path);
    id.vid = vid;
    id.pid = pid;
    id.product = QString::fromLatin1(product);
    id.manufacturer = QStringLiteral("Maker");
    id.serial = QString::fromLatin1(serial);
    return id;
}

// A memory-read reply with `word` at offset 1 (address forms) or 7 (index form).
QByteArray reply(const QByteArray &word, int offset)
{
    // For example, reply("V1.2", 1) gives 0x4B, then the four bytes of V1.2, then six zero bytes.
    QByteArray r(11, '\0');
    r[0] = char(0x4B);
    r.replace(offset, 4, word);
    return r;
}

// A device that answers each memory-read request with the next queued reply.
VirtualHidDevicePtr answeringDevice(const QList<QByteArray> &replies)
{
    // The reply list sits behind a shared pointer, so the handler keeps taking from one list
    // across calls. Each output report takes the next reply; once the list is empty nothing
    // answers, and the read waits until it times out.
    auto device = hidfake::makeDevice(identity("/dev/hidraw0", 0x1234, 0x5678, "Chip"));
    auto pending = std::make_shared<QList<QByteArray>>(replies);
    device->setOutputHandler([pending](hidfake::VirtualHidDevice &dev, const QByteArray &) {
        if (!pending->isEmpty())
            dev.queueInput(pending->takeFirst());
    });
    hidfake::plug(device);
    return device;
}

} // namespace

class TestHidPort : public QObject
{
    Q_OBJECT

private slots:
    void init() { hidfake::reset(); }

    // Constructing calls the library's init exactly once and registers the object as
    // HidPort::instance(), with nothing open.
    void constructorInitialisesAndRegisters()
    {
        HidPort port;
        QCOMPARE(HidPort::instance(), &port);
        QCOMPARE(hidfake::initCalls(), 1);
        QVERIFY(!port.isOpen());
    }

    // With no device open, every call returns false and leaves its output arguments as they were,
    // while close still returns true.
    void nothingOpenFailsWithoutTouchingOutputs()
    {
        HidPort port;
        QByteArray report("keep");
        QString text = QStringLiteral("keep");
        QVERIFY(!port.write(QByteArray("\x01", 1)));
        QVERIFY(!port.writeChunked(QByteArray()));
        QVERIFY(!port.switchToBoot());
        QVERIFY(!port.readReport(report));
        QVERIFY(!port.readTextAtAddress(0, 0x08, 4, text));
        QVERIFY(!port.readTextByIndex(0, 0x08, 4, text));
        QVERIFY(!port.readUtf8TextAtAddress(0, 4, text));
        const quint8 feature[2] = {0x02, 0x00};
        QVERIFY(!port.sendFeatureReport(feature, 2));
        QCOMPARE(report, QByteArray("keep"));
        QCOMPARE(text, QStringLiteral("keep"));
        QVERIFY(port.close());
    }

    // Each report is 0x01, a count byte, then up to 63 payload bytes, so 64 bytes go as a 65-byte
    // report and a 3-byte one. An empty buffer sends no report at all and still succeeds.
    void writeChunked_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<int>>("reportSizes");
        QTest::newRow("empty") << 0 << QList<int>{};
        QTest::newRow("63") << 63 << QList<int>{65};
        QTest::newRow("64") << 64 << QList<int>{65, 3};
        QTest::newRow("127") << 127 << QList<int>{65, 65, 3};
    }

    void writeChunked()
    {
        QFETCH(int, size);
        QFETCH(QList<int>, reportSizes);
        auto device = hidfake::makeDevice(identity("/dev/hidraw1", 0x5AD7, 0xFFF8, "Boot"));
        hidfake::plug(device);
        HidPort port;
        QVERIFY(port.openByIds(0x5AD7, 0xFFF8));
        QByteArray data;
        for (int i = 0; i < size; ++i)
            data.append(char(i + 1));
        QVERIFY(port.writeChunked(data));

        const auto reports = device->outputReports();
        QCOMPARE(reports.size(), reportSizes.size());
        QByteArray joined;
        for (int i = 0; i < reports.size(); ++i) {
            QCOMPARE(reports[i].size(), reportSizes[i]);
            QCOMPARE(quint8(reports[i][0]), quint8(0x01));
            // The count byte is the report size less its two header bytes, e.g. 3 - 2 = 1 for the
            // last byte of 64.
            QCOMPARE(int(quint8(reports[i][1])), reportSizes[i] - 2);
            joined += reports[i].mid(2);
        }
        QCOMPARE(joined, data);
    }

    // The first write fails, so writeChunked returns false and sends no further reports; the
    // failed write itself is not recorded either.
    void writeChunkedStopsAtFailedWrite()
    {
        auto device = hidfake::makeDevice(identity("/dev/hidraw1", 0x5AD7, 0xFFF8, "Boot"));
        hidfake::plug(device);
        HidPort port;
        QVERIFY(port.openByIds(0x5AD7, 0xFFF8));
        device->failWrites(1);
        QVERIFY(!port.writeChunked(QByteArray(200, 'x')));
        QVERIFY(device->outputReports().isEmpty());
    }

    // switchToBoot returns true even when its write fails, so only the second call's report is
    // recorded: 'T', the 8 bytes of kBootGuardCode and a zero, 10 bytes in all.
    void switchToBootSendsGuardedReport()
    {
        auto device = hidfake::makeDevice(identity("/dev/hidraw2", 0x1234, 0x0001, "App"));
        hidfake::plug(device);
        HidPort port;
        QVERIFY(port.openByPath(QStringLiteral("/dev/hidraw2")));
        device->failWrites(1);
        QVERIFY(port.switchToBoot()); // the write's own result does not matter
        QVERIFY(port.switchToBoot());
        const QByteArray expected =
            QByteArray(1, 'T') + QByteArray(kBootGuardCode, 8) + QByteArray(1, '\0');
        QCOMPARE(device->outputReports(), QList<QByteArray>{expected});
    }

    // readReport returns true on both a time-out and a read error, appending nothing; a report
    // that does arrive is appended after what the buffer already holds.
    void readReportAppendsWhatArrives()
    {
        auto device = hidfake::makeDevice(identity("/dev/hidraw3", 0x1234, 0x0002, "Dev"));
        hidfake::plug(device);
        HidPort port;
        QVERIFY(port.openByPath(QStringLiteral("/dev/hidraw3")));
        QByteArray report("x");
        QVERIFY(port.readReport(report)); // nothing sent: time-out appends nothing
        QCOMPARE(report, QByteArray("x"));
        device->queueInput(QByteArray("\x05\x01\x02", 3));
        QVERIFY(port.readReport(report));
        QCOMPARE(report, QByteArray("x\x05\x01\x02", 4));
        device->failReads(1);
        QVERIFY(port.readReport(report)); // a read error appends nothing either
        QCOMPARE(report.size(), 4);
    }

    void memoryRead_data()
    {
        QTest::addColumn<int>("form"); // 0 address, 1 index, 2 UTF-8 address
        QTest::addColumn<QList<QByteArray>>("words");
        QTest::addColumn<QString>("expected");
        // Four words per row, one for each of the four requests that memoryRead asks for.
        const QList<QByteArray> fourThenZeros{"V1.2", QByteArray(4, '\0'), QByteArray(4, '\0'),
                                              QByteArray(4, '\0')};
        QTest::newRow("address: text ends at zero word") << 0 << fourThenZeros << "V1.2";
        QTest::newRow("index: text ends at zero word") << 1 << fourThenZeros << "V1.2";
        QTest::newRow("index: 16 characters without zero")
            << 1 << QList<QByteArray>{"ABCD", "EFGH", "IJKL", "MNOP"} << "ABCDEFGHIJKLMNOP";
        // A zero byte inside a word ends the text there, even though later words hold letters.
        QTest::newRow("address: zero inside a word")
            << 0 << QList<QByteArray>{"AB\0D", "EFGH", "IJKL", "MNOP"} << "AB";
        // A multi-byte UTF-8 sequence and "1" share the first word, so the text has to be decoded
        // from all the collected bytes together rather than word by word.
        QTest::newRow("utf8 text")
            << 2
            << QList<QByteArray>{"\xe7\x89\x88"
                                 "1",
                                 "05\0\0", QByteArray(4, '\0'), QByteArray(4, '\0')}
            << QString::fromUtf8("\xe7\x89\x88"
                                 "105");
    }

    void memoryRead()
    {
        QFETCH(int, form);
        QFETCH(QList<QByteArray>, words);
        QFETCH(QString, expected);
        // Index replies carry their word at offset 7, the address forms at offset 1.
        const int offset = form == 1 ? 7 : 1;
        QList<QByteArray> replies;
        for (const auto &w : words)
            replies << reply(w, offset);
        auto device = answeringDevice(replies);
        HidPort port;
        QVERIFY(port.openByPath(QStringLiteral("/dev/hidraw0")));
        QString text = QStringLiteral("old");
        bool ok = false;
        if (form == 0)
            ok = port.readTextAtAddress(0x00180020, 0x08, 4, text);
        else if (form == 1)
            ok = port.readTextByIndex(5, 0x52, 4, text);
        else
            ok = port.readUtf8TextAtAddress(0x801F0, 4, text);
        QVERIFY(ok);
        QCOMPARE(text, expected);

        // The requests: 0x4B, LE field stepping by 4 (address) or 1 (index), type.
        const auto requests = device->outputReports();
        // Four requests are sent even when the text ends at the first word, so the word count
        // alone decides how many are sent.
        QCOMPARE(requests.size(), 4);
        for (int i = 0; i < 4; ++i) {
            const QByteArray &r = requests[i];
            QCOMPARE(r.size(), 11);
            QCOMPARE(quint8(r[0]), quint8(0x4B));
            // Bytes 1 to 4 hold the address or index in little-endian order, stepping by 4 per
            // word for addresses and by 1 for indexes. Byte 5 holds the type, always 0x08 in the
            // UTF-8 form, and bytes 6 to 10 stay zero.
            const quint32 field = qFromLittleEndian<quint32>(r.constData() + 1);
            if (form == 0)
                QCOMPARE(field, quint32(0x00180020 + 4 * i));
            else if (form == 1)
                QCOMPARE(field, quint32(5 + i));
            else
                QCOMPARE(field, quint32(0x801F0 + 4 * i));
            QCOMPARE(quint8(r[5]), quint8(form == 0 ? 0x08 : form == 1 ? 0x52 : 0x08));
            QCOMPARE(r.mid(6), QByteArray(5, '\0'));
        }
    }

    // Zero words succeed without any request and still clear the text.
    void memoryReadOfZeroWordsSendsNothing()
    {
        auto device = answeringDevice({});
        HidPort port;
        QVERIFY(port.openByPath(QStringLiteral("/dev/hidraw0")));
        QString text = QStringLiteral("old");
        QVERIFY(port.readTextByIndex(1, 0x21, 0, text));
        QVERIFY(text.isEmpty());
        QVERIFY(device->outputReports().isEmpty());
    }

    // Each unanswered word costs the 1000 ms time-out and reuses the previous reply's bytes, which
    // gives "ab12ab12".
    void memoryReadTimeoutReusesPreviousReply()
    {
        // Only the first request is answered; the second word times out
        // after 1000 ms and repeats the first reply's bytes.
        auto device = answeringDevice({reply("ab12", 7)});
        HidPort port;
        QVERIFY(port.openByPath(QStringLiteral("/dev/hidraw0")));
        QString text;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(port.readTextByIndex(3, 0x21, 2, text));
        QVERIFY(clock.elapsed() >= 1000);
        QCOMPARE(text, QStringLiteral("ab12ab12"));
    }

    void memoryReadFailureLeavesTextUnchanged_data()
    {
        QTest::addColumn<bool>("failWrite");
        QTest::newRow("write -1") << true;
        QTest::newRow("read -1") << false;
    }

    // The handler from answeringDevice is replaced. In the read case, the first request gets a
    // reply and the second arms a read failure, so two reports are recorded. In the write case,
    // each request queues a reply and arms a write failure, so the second write fails and only one
    // report is recorded. Either way the read must fail within 500 ms and keep the old text.
    void memoryReadFailureLeavesTextUnchanged()
    {
        QFETCH(bool, failWrite);
        auto device = answeringDevice({reply("ABCD", 1), reply("EFGH", 1)});
        HidPort port;
        QVERIFY(port.openByPath(QStringLiteral("/dev/hidraw0")));
        // The first word goes through; the second fails at once.
        device->setOutputHandler([](hidfake::VirtualHidDevice &dev, const QByteArray &) {
            if (dev.outputReports().size() == 1)
                dev.queueInput(reply("ABCD", 1));
            else if (dev.outputReports().size() == 2)
                dev.failReads(1);
        });
        if (failWrite)
            device->setOutputHandler([](hidfake::VirtualHidDevice &dev, const QByteArray &) {
                dev.queueInput(reply("ABCD", 1));
                dev.failWrites(1);
            });
        QString text = QStringLiteral("unchanged");
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!port.readTextAtAddress(0, 0x08, 4, text));
        QVERIFY2(clock.elapsed() < 500, "a failure ends the read at once");
        QCOMPARE(text, QStringLiteral("unchanged"));
        QCOMPARE(device->outputReports().size(), failWrite ? 1 : 2);
    }

    // A device is dropped when its path or product contains "Rapoo", "USB Receiver", "kbd" or
    // "keyboard", matched case by case, so "Keyboard" is kept. "OrayV" drops a device only in the
    // product. With a serial required, serials of fewer than two characters are dropped.
    void enumerationFilters_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("requireSerial");
        QTest::addColumn<bool>("kept");
        QTest::newRow("plain device") << "/dev/hidraw0"
                                      << "ZQ Chip"
                                      << "" << false << true;
        QTest::newRow("Rapoo in path") << "/x/Rapoo/0"
                                       << "ZQ Chip"
                                       << "SN1" << false << false;
        QTest::newRow("USB Receiver in path") << "/USB Receiver/0"
                                              << "Dev"
                                              << "SN" << false << false;
        QTest::newRow("kbd in path") << "/dev/kbd0"
                                     << "Dev"
                                     << "SN" << false << false;
        QTest::newRow("keyboard in path") << "/a/keyboard"
                                          << "Dev"
                                          << "SN" << false << false;
        QTest::newRow("Keyboard in path kept") << "/a/Keyboard"
                                               << "Dev"
                                               << "SN" << false << true;
        QTest::newRow("Rapoo product") << "/dev/h1"
                                       << "Rapoo Mouse"
                                       << "SN" << false << false;
        QTest::newRow("Receiver product") << "/dev/h1"
                                          << "USB Receiver"
                                          << "SN" << false << false;
        QTest::newRow("kbd product") << "/dev/h1"
                                     << "my kbd"
                                     << "SN" << false << false;
        QTest::newRow("keyboard product") << "/dev/h1"
                                          << "a keyboard"
                                          << "SN" << false << false;
        QTest::newRow("Keyboard product kept") << "/dev/h1"
                                               << "Keyboard"
                                               << "SN" << false << true;
        QTest::newRow("OrayV product") << "/dev/h1"
                                       << "OrayV hid"
                                       << "SN" << false << false;
        QTest::newRow("OrayV in path kept") << "/dev/OrayV"
                                            << "Chip"
                                            << "SN" << false << true;
        QTest::newRow("serial required, empty") << "/dev/h1"
                                                << "Chip"
                                                << "" << true << false;
        QTest::newRow("serial required, one char") << "/dev/h1"
                                                   << "Chip"
                                                   << "1" << true << false;
        QTest::newRow("serial required, two chars") << "/dev/h1"
                                                    << "Chip"
                                                    << "12" << true << true;
        QTest::newRow("one char, not required") << "/dev/h1"
                                                << "Chip"
                                                << "1" << false << true;
    }

    void enumerationFilters()
    {
        QFETCH(QString, path);
        QFETCH(QString, product);
        QFETCH(QString, serial);
        QFETCH(bool, requireSerial);
        QFETCH(bool, kept);
        // The identity starts with empty strings, and the row's path, product and serial replace
        // them.
        HidIdentity id = identity("", 0x1234, 0x4321, "");
        id.path = path;
        id.product = product;
        id.serial = serial;
        hidfake::plug(hidfake::makeDevice(id));
        HidPort port;
        // A vendor of 0 lists every vendor, as enumerationKeepsOrderAndFiltersVendor also shows.
        const auto entries = port.enumerateDevices(0, requireSerial);
        QCOMPARE(entries.size(), kept ? 1 : 0);
        if (kept) {
            QCOMPARE(entries[0].path, path);
            QCOMPARE(entries[0].vid, quint16(0x1234));
            QCOMPARE(entries[0].pid, quint16(0x4321));
            QCOMPARE(entries[0].product, product);
            QCOMPARE(entries[0].manufacturer, QStringLiteral("Maker"));
            QCOMPARE(entries[0].serial, serial);
        }
    }

    // Entries keep the order in which devices were plugged, not path order, since hidraw5 comes
    // before hidraw2. deviceNames gives "product|path" for each device of the vendor.
    void enumerationKeepsOrderAndFiltersVendor()
    {
        hidfake::plug(hidfake::makeDevice(identity("/dev/hidraw5", 0x1111, 1, "B")));
        hidfake::plug(hidfake::makeDevice(identity("/dev/hidraw2", 0x2222, 1, "A")));
        hidfake::plug(hidfake::makeDevice(identity("/dev/hidraw9", 0x1111, 2, "C")));
        HidPort port;
        auto entries = port.enumerateDevices(0, false);
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0].product, QStringLiteral("B"));
        QCOMPARE(entries[2].product, QStringLiteral("C"));
        entries = port.enumerateDevices(0x1111, false);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[1].path, QStringLiteral("/dev/hidraw9"));
        QCOMPARE(port.deviceNames(0x2222), QStringList{"A|/dev/hidraw2"});
    }

    // Opening a second device closes the first, so at most one handle is held. A failed open by
    // path closes the device that was open, and a failed open by IDs leaves nothing open.
    void oneDeviceOpenAtATime()
    {
        hidfake::plug(hidfake::makeDevice(identity("/dev/hidraw0", 0x5AD7, 0xFFF8, "Boot")));
        hidfake::plug(hidfake::makeDevice(identity("/dev/hidraw1", 0x1234, 0x0001, "App")));
        HidPort port;
        QVERIFY(port.openByIds(0x5AD7, 0xFFF8));
        QCOMPARE(hidfake::openHandles(), 1);
        QVERIFY(port.openByPath(QStringLiteral("/dev/hidraw1")));
        QCOMPARE(hidfake::openHandles(), 1);
        QVERIFY(!port.openByPath(QStringLiteral("/dev/missing")));
        QVERIFY(!port.isOpen());
        QCOMPARE(hidfake::openHandles(), 0);
        QVERIFY(!port.openByIds(0x9999, 0x9999));
        QVERIFY(!port.isOpen());
    }

    // After unplugging, write and memory reads fail and the text is kept, yet the handle is held
    // until close releases it.
    void unpluggedDeviceFailsWrites()
    {
        auto device = hidfake::makeDevice(identity("/dev/hidraw0", 0x1234, 0x0001, "App"));
        hidfake::plug(device);
        HidPort port;
        QVERIFY(port.openByPath(QStringLiteral("/dev/hidraw0")));
        device->unplug();
        QVERIFY(!port.write(QByteArray("\x01\x02", 2)));
        QString text = QStringLiteral("same");
        QVERIFY(!port.readTextByIndex(0, 0x21, 4, text));
        QCOMPARE(text, QStringLiteral("same"));
        // The handle to the vanished device is still held until closed.
        QCOMPARE(hidfake::openHandles(), 1);
        QVERIFY(port.close());
        QCOMPARE(hidfake::openHandles(), 0);
    }

    // The feature report goes out exactly as given, first byte included.
    void featureReportPassesThrough()
    {
        auto device = hidfake::makeDevice(identity("/dev/hidraw0", 0x1234, 0x0001, "App"));
        hidfake::plug(device);
        HidPort port;
        QVERIFY(port.openByPath(QStringLiteral("/dev/hidraw0")));
        const quint8 feature[3] = {0x03, 0xAA, 0x55};
        QVERIFY(port.sendFeatureReport(feature, 3));
        QCOMPARE(device->featureReports(), QList<QByteArray>{QByteArray("\x03\xaa\x55", 3)});
    }
};

QTEST_GUILESS_MAIN(TestHidPort)
#include "tst_hidport.moc"
