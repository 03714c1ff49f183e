// The window driving the product's ZQ360X engine against the virtual boot
// loader: a burn over a serial port, a burn over USB that ends in the
// scheduled driver removal, and a second request while the first runs.

#include "MainWindow.h"
#include "MainWindowTexts.h"
#include "PtyRunner.h"
#include "Settings.h"
#include "VirtualChipApplication.h"
#include "VirtualSerialCatalogue.h"
#include "VirtualZQ360XChip.h"
#include "WindowTestSupport.h"
#include "Zq360xChipFixture.h"
#include "Zq360xImages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// Twenty seconds per run, a third of the limit the other family tests use.
constexpr int kRunTimeoutMs = 20000;

// Converts the UTF-8 texts in WindowText so they compare equal to the log view's lines.
QString text(const char *utf8) { return QString::fromUtf8(utf8); }

} // namespace

class WindowZq360xTest : public WindowTestCase
{
    Q_OBJECT

private slots:
    // Serial burn with a second burn press and a version query made while it runs. The log after
    // the first press must hold exactly one line, the busy text. Afterwards the test checks the
    // flash and the selections stored in the ini.
    void serialBurnAndASecondRequestWhileItRuns()
    {
        auto chip = std::make_shared<VirtualZQ360XChip>();
        PtyRunner runner(chip);
        QVERIFY2(runner.start(), qPrintable(runner.errorString()));
        VirtualSerialCatalogue::addPlainPort(runner.portName());
        const QByteArray image = zq360xImage(6000, true);
        const QString file = scratch->writeFile("zq3601l.bin", image);

        MainWindow w; // the product's engines
        chooseBurn(w, "ZQ360X", "ZQ3601L", "串口", runner.portName(), file);
        QCOMPARE(box(w, "comboBox_List")->currentText(), runner.portName());

        click(w, "pushButton_burn");
        QVERIFY(w.selectedEngine()->isBusy());
        // Taken after the first press, so the slice below may hold only one line. Any line the
        // running burn logs before the comparison would make it fail.
        const int linesBefore = log(w).size();
        click(w, "pushButton_burn");
        click(w, "pushButton_query_ver");
        QCOMPARE(log(w).mid(linesBefore), QStringList({text(WindowText::busy)}));

        QTRY_VERIFY_WITH_TIMEOUT(!w.selectedEngine()->isBusy(), kRunTimeoutMs);
        QCOMPARE(successes(w), 1);
        QCOMPARE(failures(w), 0);
        QVERIFY(!widget<QLineEdit>(&w, "lineEdit_SIZE")->text().isEmpty());
        {
            const auto lock = runner.lockChip();
            // The image is expected at offset 0x8000 of the chip's flash, not at 0. The block
            // scopes the chip lock so it is released before the ini reads.
            QCOMPARE(chip->flashAt(0x8000, image.size()), image);
        }
        // The window keeps its chosen family, model and interface in the ini. They are read back
        // here as numbers.
        QCOMPARE(getIniUInt(IniKey::ChipType), 1u);
        QCOMPARE(getIniUInt(IniKey::ChipNum), 2u);
        QCOMPARE(getIniUInt(IniKey::Interface), 1u);
    }

    // USB burn from a chip running its application. The app must be asked to switch to its boot
    // port, and after the success the removal script runs. Its output and argument are then
    // checked.
    void usbBurnEndsInTheDriverRemoval()
    {

        auto chip = std::make_shared<VirtualZQ360XChip>();
        // The virtual application appears in the list as "ZQ3601L app". On a switch request it
        // presents the chip on a serial port, after a 100 ms delay.
        VirtualChipApplication app(zq3601AppIdentity());
        app.setBootToSerial(0x8888, 0xCDC0, chip);
        app.setSwitchDelay(100);
        app.plug();
        const QByteArray image = zq360xImage(3000, true);
        const QString file = scratch->writeFile("zq3601l.bin", image);

        MainWindow w;
        // Shortens the wait before the removal script runs, so the 5 s poll below is enough.
        w.devconDelayMs = 10;
        // Removal script stub: records its last argument (the vendor ID), reports one removal.
        w.seams.loadRemovalScript = [](const QString &name) {
            // Only devcon.sh gets the recording body. Any other script name gets one that just
            // exits with 0.
            return name == "devcon.sh" ? QByteArray("for a; do last=$a; done\n"
                                                    "printf '%s\\n' \"$last\" > zqRES/arg.txt\n"
                                                    "echo 'USB\\VID_5AD7: Removed'\n")
                                       : QByteArray("exit 0\n");
        };
        box(w, "comboBox_ChipType")->setCurrentText("ZQ360X");
        box(w, "comboBox_ChipNum")->setCurrentText("ZQ3601L");
        // The interface is left as it is, so the application device must already be the selected
        // list entry.
        QCOMPARE(box(w, "comboBox_List")->currentText(), QString("ZQ3601L app"));
        widget<QCheckBox>(&w, "checkBox_devcon")->setChecked(true);
        widget<QLineEdit>(&w, "lineEdit_Path")->setText(file);

        click(w, "pushButton_burn");
        QTRY_VERIFY_WITH_TIMEOUT(!w.selectedEngine()->isBusy(), kRunTimeoutMs);
        QCOMPARE(successes(w), 1);
        QVERIFY(app.switchRequested());
        // Removal happens after the run stops being busy, so the log is polled separately for the
        // replug text.
        QTRY_VERIFY_WITH_TIMEOUT(log(w).contains(text(WindowText::removedReplug)), 5000);
        const QStringList lines = log(w);
        const int prepare = lines.indexOf(text(WindowText::prepareRemoval));
        QVERIFY(prepare >= 0);
        // From the prepare line on, the log must be exactly three lines. The middle one carries
        // the vendor ID parsed from the script's "USB\VID_5AD7: Removed" output.
        QCOMPARE(lines.mid(prepare), QStringList({text(WindowText::prepareRemoval), "VID : 0x5AD7",
                                                  text(WindowText::removedReplug)}));
        QFile arg(scratch->supportDir() + "arg.txt");
        QVERIFY(arg.open(QIODevice::ReadOnly));
        // The script saves its last argument to arg.txt, so the window must pass 5AD7 as the final
        // argument.
        QCOMPARE(arg.readAll().trimmed(), QByteArray("5AD7"));
    }
};

// Creates the application object the windows need and runs each private slot.
QTEST_MAIN(WindowZq360xTest)
#include "tst_window_zq360x.moc"
