/*
 * Exercises a VirtualChipApplication that plugs in as a HID device on the hidfake and usbfake
 * layers, is told to switch to boot mode, and reappears either as a serial port in the
 * VirtualSerialCatalogue or as a second HID device. The switch is sent two ways, as a HID report
 * through HidPort and as a control transfer through libusbSwitch, and the tests cover both
 * accepted and rejected switches. init resets both fakes and installs the catalogue before each
 * test and cleanup removes it, so no device, failure or call log carries over between tests.
 * usbfake's call log and its counts of contexts, handles and claimed interfaces show whether every
 * libusb resource was released.
 */
#include "BootGuard.h"
#include "COMPORT.h"
#include "HidFake.h"
#include "HidPort.h"
#include "PlusOneChip.h"
#include "UsbFake.h"
#include "VirtualChipApplication.h"
#include "VirtualSerialCatalogue.h"

#include <QSerialPort>
#include <QtTest>

#include <libusb.h>

namespace {

// Fixed identity of the application device; the tests find it by the path /dev/hidraw7 and by
// 1234:0001.
hidfake::HidIdentity appIdentity()
{
    hidfake::HidIdentity id;
    id.path = QStringLiteral("/dev/hidraw7");
    id.vid = 0x1234;
    id.pid = 0x0001;
    id.product = QStringLiteral("ZQ App");
    id.manufacturer = QStringLiteral("ZQ");
    id.serial = QStringLiteral("0001");
    return id;
}

// True if any device HidPort enumerates has this vendor and product id.
bool listed(HidPort &port, quint16 vid, quint16 pid)
{
    const auto entries = port.enumerateDevices(0, false);
    for (const auto &entry : entries) {
        if (entry.vid == vid && entry.pid == pid)
            return true;
    }
    return false;
}

// Builds a 64-byte mode-switch payload: byte 0 is 0x01, bytes 1 to 8 take the code and the rest
// stay zero, so "ZZZZZZZZ" gives 0x01, eight 'Z' and 55 zeros. A code of other than 8 bytes
// changes the length, since replace swaps those 8 bytes for the whole code.
QByteArray modeSwitchBuffer(const QByteArray &code)
{
    QByteArray buffer(64, '\0');
    buffer[0] = 0x01;
    buffer.replace(1, 8, code);
    return buffer;
}

// The libusb mode switch as a host would issue it; returns the transfer's result.
int libusbSwitch(quint16 vid, quint16 pid, QByteArray buffer)
{
    libusb_context *context = nullptr;
    libusb_init(&context);
    libusb_set_option(context, LIBUSB_OPTION_LOG_LEVEL, 4);
    // If no device matches, the context is still freed before returning.
    libusb_device_handle *handle = libusb_open_device_with_vid_pid(context, vid, pid);
    if (!handle) {
        libusb_exit(context);
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // A claim failure becomes the return value and the transfer is skipped; the handle and context
    // are freed either way.
    int result = libusb_claim_interface(handle, 4);
    if (result == 0) {
        // On success this yields the number of bytes transferred, 64 for a modeSwitchBuffer, which
        // the tests compare against.
        result = libusb_control_transfer(handle, 0x21, 9, 0x0201, 4,
                                         reinterpret_cast<unsigned char *>(buffer.data()),
                                         quint16(buffer.size()), 1000);
        libusb_release_interface(handle, 4);
    }
    libusb_close(handle);
    libusb_exit(context);
    return result;
}

} // namespace

class TestReenumeration : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        hidfake::reset();
        usbfake::reset();
        VirtualSerialCatalogue::install();
    }
    void cleanup() { VirtualSerialCatalogue::uninstall(); }

    void applicationAnswersMemoryReads()
    {
        VirtualChipApplication app(appIdentity());
        // HidPort's readers below take these arguments in the other order: readTextByIndex takes 5
        // before 0x52, readTextAtAddress the address before 0x08.
        app.setTextAtIndex(0x52, 5, "V2.05-b");
        app.setTextAtAddress(0x08, 0x00180020, "BOOT1");
        app.plug();
        HidPort port;
        QVERIFY(port.openByPath(QStringLiteral("/dev/hidraw7")));
        QString text;
        QVERIFY(port.readTextByIndex(5, 0x52, 4, text));
        QCOMPARE(text, QStringLiteral("V2.05-b"));
        QVERIFY(port.readTextAtAddress(0x00180020, 0x08, 4, text));
        QCOMPARE(text, QStringLiteral("BOOT1"));
        // An index with nothing stored still reads successfully and yields empty text.
        QVERIFY(port.readTextByIndex(100, 0x52, 4, text)); // nothing there: zeros
        QVERIFY(text.isEmpty());
    }

    void hidApplicationComesBackAsBootModeCdcPort_data()
    {
        QTest::addColumn<int>("bootPid");
        QTest::addColumn<int>("bootVid");
        // Row names read vid:pid while the columns take pid first, so 0xCDC0 goes to bootPid and
        // 0x8888 to bootVid.
        QTest::newRow("8888:CDC0") << 0xCDC0 << 0x8888;
        QTest::newRow("5AD7:FFF8") << 0xFFF8 << 0x5AD7;
    }

    void hidApplicationComesBackAsBootModeCdcPort()
    {
        QFETCH(int, bootVid);
        QFETCH(int, bootPid);
        VirtualChipApplication app(appIdentity());
        app.setBootToSerial(quint16(bootVid), quint16(bootPid), std::make_shared<PlusOneChip>());
        app.setSwitchDelay(100);
        app.plug();
        HidPort hid;
        COMPORT com;
        QVERIFY(listed(hid, 0x1234, 0x0001));
        // Before the switch no boot port exists, reported as the text "NULL".
        QCOMPARE(com.findBootPort(), QStringLiteral("NULL"));

        QVERIFY(hid.openByPath(QStringLiteral("/dev/hidraw7")));
        // After the switch the application disappears at once, while the boot port appears only
        // after the 100 ms switch delay, polled for up to 3 s.
        QVERIFY(hid.switchToBoot());
        QVERIFY(app.switchRequested());
        QVERIFY(!listed(hid, 0x1234, 0x0001)); // the application is gone at once
        QVERIFY(!hid.write(QByteArray("\x01", 1)));

        QTRY_COMPARE_WITH_TIMEOUT(com.findBootPort(), app.bootPortName(), 3000);
        QVERIFY(app.inBootMode());
        QVERIFY(com.open(app.bootPortName()));
        QVERIFY(com.write(QByteArray("01")));
        QByteArray reply;
        // Each poll appends what has arrived until two bytes are in; the answer to "01" must be
        // "12", each byte one higher.
        QTRY_VERIFY((reply += com.serialPort->readAll()).size() >= 2);
        QCOMPARE(reply, QByteArray("12"));
    }

    void wrongSwitchReportDoesNothing_data()
    {
        QTest::addColumn<QByteArray>("report");
        // Each row departs in one way from "T", the eight guard bytes and a zero byte: the fourth
        // guard byte with its 0x20 bit flipped, a non-zero last byte, or only seven guard bytes
        // and no trailing byte.
        const QByteArray code(kBootGuardCode, 8);
        QByteArray wrongCode = code;
        wrongCode[3] = char(wrongCode[3] ^ 0x20);
        QTest::newRow("wrong code") << QByteArray("T") + wrongCode + QByteArray(1, '\0');
        QTest::newRow("last byte not zero") << QByteArray("T") + code + QByteArray("\x01", 1);
        QTest::newRow("cut short") << QByteArray("T") + code.left(7);
    }

    void wrongSwitchReportDoesNothing()
    {
        QFETCH(QByteArray, report);
        VirtualChipApplication app(appIdentity());
        app.setBootToSerial(0x8888, 0xCDC0, std::make_shared<PlusOneChip>());
        app.setSwitchDelay(0);
        app.plug();
        HidPort hid;
        QVERIFY(hid.openByPath(QStringLiteral("/dev/hidraw7")));
        // The write itself succeeds; the rejection shows only in the application's counter and in
        // nothing else changing.
        QVERIFY(hid.write(report));
        QCOMPARE(app.rejectedSwitches(), 1);
        QVERIFY(!app.switchRequested());
        QVERIFY(listed(hid, 0x1234, 0x0001));
        QVERIFY(VirtualSerialCatalogue::entries().isEmpty());
    }

    void libusbModeSwitchToBootModeHid()
    {
        VirtualChipApplication app(appIdentity());
        hidfake::HidIdentity boot;
        boot.path = QStringLiteral("/dev/hidraw8");
        boot.vid = 0x5AD7;
        boot.pid = 0xFFF8;
        boot.product = QStringLiteral("ZQ Boot");
        // The boot-mode device answers every report with one byte holding that report's length.
        app.setBootToHid(boot, [](hidfake::VirtualHidDevice &device, const QByteArray &report) {
            device.queueInput(QByteArray(1, char(report.size())));
        });
        app.setSwitchDelay(20);
        app.plug();

        // The switch travels as a libusb control transfer, which reports all 64 bytes sent.
        QCOMPARE(libusbSwitch(0x1234, 0x0001, modeSwitchBuffer(QByteArray(kBootGuardCode, 8))), 64);
        QVERIFY(app.waitForBootMode(2000));
        HidPort hid;
        QVERIFY(!listed(hid, 0x1234, 0x0001));
        QVERIFY(listed(hid, 0x5AD7, 0xFFF8));
        QVERIFY(hid.openByIds(0x5AD7, 0xFFF8));
        QVERIFY(hid.writeChunked(QByteArray(10, 'x')));
        QByteArray answer;
        QVERIFY(hid.readReport(answer));
        // 12 for 10 bytes of data means the first report the device got was two bytes longer than
        // the data.
        QCOMPARE(answer, QByteArray(1, char(12)));

        // The log records each libusb call with its arguments in hex, in exactly the order
        // libusbSwitch makes them.
        const QStringList expected{"libusb_init",
                                   "libusb_set_option 0 4",
                                   "libusb_open_device_with_vid_pid 1234:0001",
                                   "libusb_claim_interface 4",
                                   "libusb_control_transfer 21 09 0201 0004 64",
                                   "libusb_release_interface 4",
                                   "libusb_close",
                                   "libusb_exit"};
        QCOMPARE(usbfake::calls(), expected);
        // All three counts back at zero show that every context, handle and interface libusbSwitch
        // acquired was released.
        QCOMPARE(usbfake::liveContexts(), 0);
        QCOMPARE(usbfake::openHandles(), 0);
        QCOMPARE(usbfake::claimedInterfaces(), 0);
    }

    void libusbWrongGuardDoesNothing()
    {
        VirtualChipApplication app(appIdentity());
        app.setBootToSerial(0x8888, 0xCDC0, std::make_shared<PlusOneChip>());
        app.setSwitchDelay(0);
        app.plug();
        // The transfer goes through in full; only the application refuses the switch, so the
        // device stays present and no serial port appears.
        QCOMPARE(libusbSwitch(0x1234, 0x0001, modeSwitchBuffer("ZZZZZZZZ")), 64);
        QCOMPARE(app.rejectedSwitches(), 1);
        QVERIFY(!app.switchRequested());
        QVERIFY(usbfake::hasDevice(0x1234, 0x0001));
        QVERIFY(VirtualSerialCatalogue::entries().isEmpty());
    }

    void libusbStepsCanFail()
    {
        VirtualChipApplication app(appIdentity());
        app.plug();
        // Makes claiming the interface fail with LIBUSB_ERROR_BUSY; libusbSwitch must return that
        // code, send no transfer and still close the handle.
        usbfake::failStep(usbfake::Step::Claim, LIBUSB_ERROR_BUSY);
        QCOMPARE(libusbSwitch(0x1234, 0x0001, modeSwitchBuffer(QByteArray(kBootGuardCode, 8))),
                 int(LIBUSB_ERROR_BUSY));
        QVERIFY(!app.switchRequested());
        QVERIFY(usbfake::controlTransfers().isEmpty());
        QCOMPARE(usbfake::openHandles(), 0);
        // Failures are cleared before the next one is set, so only the open step fails in the
        // second call, which must still end with the context freed.
        usbfake::clearFailures();
        usbfake::failStep(usbfake::Step::Open);
        QCOMPARE(libusbSwitch(0x1234, 0x0001, modeSwitchBuffer(QByteArray(kBootGuardCode, 8))),
                 int(LIBUSB_ERROR_NO_DEVICE));
        QCOMPARE(usbfake::liveContexts(), 0);
    }
};

QTEST_GUILESS_MAIN(TestReenumeration)
#include "tst_reenumeration.moc"
