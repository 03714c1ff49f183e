// The window driving the product's ZQ350X engine against its virtual boot
// loaders: an erase-all burn over a serial port, and a USB burn through the
// boot-mode port picked from the device list.

#include "MainWindow.h"
#include "PtyRunner.h"
#include "VirtualSerialCatalogue.h"
#include "VirtualZQ350XConsole.h"
#include "VirtualZQ350XUartLoader.h"
#include "WindowTestSupport.h"
#include "Zq350xImages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// Upper bound for each burn. The QTRY waits below keep processing events while they poll the
// engine's busy flag, and fail the slot once this limit passes.
constexpr int kRunTimeoutMs = 60000;

} // namespace

class WindowZq350xTest : public WindowTestCase
{
    Q_OBJECT

private slots:
    // Serial burn with erase-all at 921600 baud. It checks one success, no failure, the success
    // line in the log, the size field, the baud the chip was commanded to, the frame count, and
    // the flash across the whole checked range.
    void serialEraseAllBurn()
    {
        auto chip = std::make_shared<VirtualZQ350XUartLoader>();
        // The runner serves the virtual loader on a pseudo-terminal. Adding its name to the
        // catalogue as a plain port makes it selectable in the window's device list.
        PtyRunner runner(chip);
        QVERIFY2(runner.start(), qPrintable(runner.errorString()));
        VirtualSerialCatalogue::addPlainPort(runner.portName());
        // Builds a 6000-byte image, which is why the size field must later read "6000".
        const QByteArray image = zq350xImage(6000, false);
        const QString file = scratch->writeFile("zq3500.bin", image);

        MainWindow w; // the product's engines
        chooseBurn(w, "ZQ350X", "ZQ3500", "串口", runner.portName(), file);
        box(w, "comboBox_baund")->setCurrentText("921600");
        widget<QCheckBox>(&w, "checkBox_erase_all")->setChecked(true);

        // The busy check comes right after the click, so the burn must still be running when the
        // click returns. The timed wait then lets it finish.
        click(w, "pushButton_burn");
        QVERIFY(w.selectedEngine()->isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!w.selectedEngine()->isBusy(), kRunTimeoutMs);
        QCOMPARE(successes(w), 1);
        QCOMPARE(failures(w), 0);
        QVERIFY(log(w).contains(QStringLiteral("更新固件成功 !!!!!!! ")));
        QCOMPARE(widget<QLineEdit>(&w, "lineEdit_SIZE")->text(), QString("6000"));
        // Holds the runner's chip lock while the chip's recorded state is read.
        const auto lock = runner.lockChip();
        QCOMPARE(chip->commandedBaud(), 921600);
        QCOMPARE(chip->frames().size(), 257);
        // Compares the whole range up to 0x3FFFF, not just the 6000 written bytes. Whatever
        // erase-all leaves beyond the image is therefore checked as well.
        QVERIFY(chip->flash().at(0, 0x3FFFF) == expectedEraseAllImage(image, false, true));
    }

    // The pty is listed as a USB port here. Choosing the USB interface alone must select it,
    // because no port is set by hand.
    void usbBurnThroughTheBootPort()
    {
        auto console = std::make_shared<VirtualZQ350XConsole>();
        PtyRunner runner(console);
        QVERIFY(runner.start());
        VirtualSerialCatalogue::addUsbPort(runner.portName(), 0x8888, 0xCDC0);
        const QByteArray image = zq350xImage(5000, false);
        const QString file = scratch->writeFile("zq3503n.bin", image);

        MainWindow w;
        box(w, "comboBox_ChipType")->setCurrentText("ZQ350X");
        box(w, "comboBox_ChipNum")->setCurrentText("ZQ3503N");
        box(w, "comboBox_Interface")->setCurrentText("USB");
        QCOMPARE(box(w, "comboBox_List")->currentText(), runner.portName());
        // Checked here so the run goes through the devcon step as well.
        widget<QCheckBox>(&w, "checkBox_devcon")->setChecked(true);
        widget<QLineEdit>(&w, "lineEdit_Path")->setText(file);

        click(w, "pushButton_burn");
        QTRY_VERIFY_WITH_TIMEOUT(!w.selectedEngine()->isBusy(), kRunTimeoutMs);
        QCOMPARE(successes(w), 1);
        // Here the success text must be the very last log line. The serial test above only needs
        // its own success line to appear somewhere in the log.
        QCOMPARE(log(w).last(), QStringLiteral("更新固件成功"));
        const auto lock = runner.lockChip();
        // The console's recorded key bytes must match exactly, and the flash must equal the image
        // over its length.
        QVERIFY(console->flash().at(0, image.size()) == image);
        QCOMPARE(console->keys(), QByteArray("zq\r0\r"));
    }
};

// Creates the application object the window needs and runs each private slot.
QTEST_MAIN(WindowZq350xTest)
#include "tst_window_zq350x.moc"
