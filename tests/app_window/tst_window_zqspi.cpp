// The window driving the product's SPI-flash engine against the virtual
// SPI-flash device: a burn whose job runs on a worker thread, requests of the
// user while it runs, and a close that waits for it.

#include "HidFake.h"
#include "MainWindow.h"
#include "MainWindowTexts.h"
#include "VirtualSpiFlashDevice.h"
#include "WindowTestSupport.h"
#include "ZqspiFixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QtTest>

namespace {

constexpr int kRunTimeoutMs = 60000;

QString text(const char *utf8) { return QString::fromUtf8(utf8); }

} // namespace

class WindowZqspiTest : public WindowTestCase
{
    Q_OBJECT

private:
    // A slow enough device (one report each way per millisecond) and the
    // window set up to burn it.
    void prepare(MainWindow &w, VirtualSpiFlashDevice &device, const QByteArray &image)
    {
        device.setKnobs(pacedKnobs());
        device.plug();
        box(w, "comboBox_ChipType")->setCurrentText("ZQSPI");
        click(w, "pushButton_flush");
        QCOMPARE(box(w, "comboBox_List")->currentText(), QString("ZQSPI flash"));
        widget<QLineEdit>(&w, "lineEdit_Path")->setText(scratch->writeFile("spi.bin", image));
    }

private slots:
    void burnWhileTheUserAsksForMore()
    {
        VirtualSpiFlashDevice device;
        const QByteArray image = zqspiImage(60000);
        MainWindow w;
        prepare(w, device, image);

        click(w, "pushButton_burn");
        QVERIFY(w.selectedEngine()->isBusy());
        QVERIFY(QTest::qWaitFor([&] { return device.commandCodes().size() > 10; }, kRunTimeoutMs));
        const int opens = hidfake::openCalls();
        const int linesBefore = log(w).size();
        click(w, "pushButton_burn");
        click(w, "pushButton_query_ver");
        click(w, "pushButton_erase");
        click(w, "pushButton_restore");
        // Another family's engine would open its device through the same
        // transport, closing the job's: refused as well.
        box(w, "comboBox_ChipType")->setCurrentText("ZQ360X");
        QVERIFY(w.selectedEngine()->isBusy() == false);
        click(w, "pushButton_query_ver");
        click(w, "pushButton_burn");
        QCOMPARE(log(w).mid(linesBefore), QVector<QString>(6, text(WindowText::busy)).toList());
        QCOMPARE(hidfake::openCalls(), opens);
        box(w, "comboBox_ChipType")->setCurrentText("ZQSPI");

        QTRY_VERIFY_WITH_TIMEOUT(!w.selectedEngine()->isBusy(), kRunTimeoutMs);
        QCOMPARE(successes(w), 1);
        QCOMPARE(failures(w), 0);
        const int chunks = (image.size() + 55) / 56;
        QCOMPARE(widget<QProgressBar>(&w, "progressBar")->maximum(), chunks + 4);
        QCOMPARE(widget<QProgressBar>(&w, "progressBar")->value(), chunks + 4);
        QCOMPARE(widget<QLineEdit>(&w, "lineEdit_SIZE")->text(), QString::number(image.size()));
        QCOMPARE(device.flashAt(0, image.size()), image);
        const QList<quint8> codes = device.commandCodes();
        QCOMPARE(codes.count(0xFD), 1);
        QCOMPARE(codes.last(), quint8(0xFF));
    }

    void closeWaitsForTheJob()
    {
        VirtualSpiFlashDevice device;
        const QByteArray image = zqspiImage(30000);
        auto *w = new MainWindow;
        prepare(*w, device, image);
        w->show();
        click(*w, "pushButton_burn");
        QVERIFY(w->selectedEngine()->isBusy());

        QVERIFY(!w->close());
        QVERIFY(w->isVisible());
        QVERIFY(log(*w).contains(text(WindowText::closeWhenIdle)));
        // It closes by itself once the job has ended, with its outcome counted.
        QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), kRunTimeoutMs);
        QVERIFY(!w->selectedEngine()->isBusy());
        QCOMPARE(successes(*w), 1);
        QCOMPARE(device.commandCodes().last(), quint8(0xFF));
        delete w;
    }

    void windowDeletedDuringTheJob()
    {
        // Deleting the window (the engine with it) waits for the job before
        // the transports go: no use of a closed HID port, no crash.
        VirtualSpiFlashDevice device;
        const QByteArray image = zqspiImage(20000);
        auto *w = new MainWindow;
        prepare(*w, device, image);
        click(*w, "pushButton_burn");
        QVERIFY(QTest::qWaitFor([&] { return device.commandCodes().size() > 3; }, kRunTimeoutMs));
        delete w;
        QCOMPARE(device.commandCodes().last(), quint8(0xFF));
        QCOMPARE(device.flashAt(0, image.size()), image);
        QCOMPARE(hidfake::openHandles(), 0);
    }
};

QTEST_MAIN(WindowZqspiTest)
#include "tst_window_zqspi.moc"
