// The window driving the product's ZQ570X engine against its virtual boot
// loader: a ZQ460X burn over a serial port, the factory restore offered with
// the ZQSPI family, which this engine carries out whatever is current, and
// requests that come while a start still waits for the chip's boot port.

#include "MainWindow.h"
#include "MainWindowTexts.h"
#include "PtyRunner.h"
#include "VirtualChipApplication.h"
#include "VirtualSerialCatalogue.h"
#include "VirtualZQ570XChip.h"
#include "WindowTestSupport.h"
#include "ZQ570Xboot.h"
#include "Zq570xChipFixture.h"
#include "Zq570xImages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

constexpr int kRunTimeoutMs = 60000;
constexpr quint32 kBase = 0x180000;

// What the user asks for while a start still runs.
enum class Request {
    Burn,
    LoadOtherFile,
    QueryOverUsb,     // the link switched to USB first, a HID device chosen
    EraseWithZqspi,   // the family switched to ZQSPI first, a HID device chosen
    RestoreWithZqspi, // the family switched to ZQSPI first, the link kept
    Restore,
};

QByteArray restoreImage()
{
    QFile restore(":/res/ZQ4602_reset_spi.bin");
    if (!restore.open(QIODevice::ReadOnly))
        qFatal("no restore image");
    return restore.readAll();
}

} // namespace

Q_DECLARE_METATYPE(Request)

class WindowZq570xTest : public WindowTestCase
{
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(res); }

    void zq460xBurnOverASerialPort()
    {
        auto chip = std::make_shared<VirtualZQ570XChip>();
        PtyRunner runner(chip);
        QVERIFY2(runner.start(), qPrintable(runner.errorString()));
        VirtualSerialCatalogue::addPlainPort(runner.portName());
        const QByteArray image = zq570xImage(20000);
        const QString file = scratch->writeFile("zq4602.bin", image);

        MainWindow w; // the product's engines
        chooseBurn(w, "ZQ460X", "ZQ4602", "串口", runner.portName(), file);
        box(w, "comboBox_baund")->setCurrentText("921600");
        widget<QCheckBox>(&w, "checkBox_compareChip")->setChecked(true);

        click(w, "pushButton_burn");
        QVERIFY(w.selectedEngine()->isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!w.selectedEngine()->isBusy(), kRunTimeoutMs);
        QCOMPARE(successes(w), 1);
        QCOMPARE(failures(w), 0);
        QCOMPARE(widget<QLineEdit>(&w, "lineEdit_SIZE")->text(), QString("20000"));
        QVERIFY(log(w).contains("更新固件成功"));
        const auto lock = runner.lockChip();
        QVERIFY(chip->flashAt(kBase, image.size()) == asFlashed(image));
    }

    void restoreWithTheZqspiFamily()
    {
        auto chip = std::make_shared<VirtualZQ570XChip>();
        VirtualChipApplication app(zq4602AppIdentity());
        app.setBootToSerial(0x8888, 0xCDC0, chip);
        app.plug();

        MainWindow w;
        box(w, "comboBox_ChipType")->setCurrentText("ZQSPI");
        box(w, "comboBox_Interface")->setCurrentText("USB");
        QCOMPARE(box(w, "comboBox_List")->currentText(), QString("ZQ4602 app"));
        QVERIFY(widget<QPushButton>(&w, "pushButton_restore")->isVisibleTo(&w));

        click(w, "pushButton_restore");
        QTRY_VERIFY_WITH_TIMEOUT(successes(w) + failures(w) > 0, kRunTimeoutMs);
        QCOMPARE(successes(w), 1);
        QVERIFY(app.switchRequested());
        const QByteArray restoreImage = ::restoreImage();
        QVERIFY(app.bootRunner());
        const auto lock = app.bootRunner()->lockChip();
        QVERIFY(chip->flashAt(kBase, restoreImage.size()) == asFlashed(restoreImage));
    }

    // On the serial link with the chip's boot-mode port chosen, the start
    // waits for that port's driver while it processes events: a request the
    // user makes then is refused as during the run, and the first run ends as
    // it would alone, on the port it opened once.
    void requestDuringTheStart_data()
    {
        QTest::addColumn<bool>("restoreFirst");
        QTest::addColumn<Request>("second");
        QTest::addColumn<QString>("refusal");
        const QString busy = QString::fromUtf8(WindowText::busy);
        QTest::newRow("burn, burn again") << false << Request::Burn << busy;
        QTest::newRow("burn, load another file")
            << false << Request::LoadOtherFile
            << QString::fromUtf8(WindowText::fileDeferredWhileBusy);
        QTest::newRow("burn, version query") << false << Request::QueryOverUsb << busy;
        QTest::newRow("burn, erase") << false << Request::EraseWithZqspi << busy;
        QTest::newRow("burn, restore") << false << Request::RestoreWithZqspi << busy;
        QTest::newRow("restore, restore again") << true << Request::Restore << busy;
    }

    void requestDuringTheStart()
    {
        QFETCH(bool, restoreFirst);
        QFETCH(Request, second);
        QFETCH(QString, refusal);

        auto chip = std::make_shared<VirtualZQ570XChip>();
        PtyRunner runner(chip);
        QVERIFY2(runner.start(), qPrintable(runner.errorString()));
        QVERIFY(runner.countToolOpens());
        VirtualSerialCatalogue::addUsbPort(runner.portName(), 0x8888, 0xCDC0);
        const QByteArray image = zq570xImage(20000);
        const QString file = scratch->writeFile("zq4602.bin", image);
        const QString otherFile = scratch->writeFile("other.bin", zq570xImage(12000, "ZQ4602A", 7));
        // A chip running its application, for the requests that need one.
        hidfake::plug(hidfake::makeDevice(zq4602AppIdentity()));

        MainWindow w; // the product's engines
        w.seams.getOpenFileName = [&](QWidget *, const QString &, const QString &,
                                      const QString &) { return otherFile; };
        const auto chooseRestore = [&] {
            box(w, "comboBox_ChipType")->setCurrentText("ZQSPI");
            box(w, "comboBox_Interface")->setCurrentText("串口");
            box(w, "comboBox_List")->setCurrentText(runner.portName());
        };
        if (restoreFirst)
            chooseRestore();
        else
            chooseBurn(w, "ZQ460X", "ZQ4602", "串口", runner.portName(), file);
        QCOMPARE(box(w, "comboBox_List")->currentText(), runner.portName());

        // The second request comes with the first events processed after
        // the first press: inside it when its start waits.
        bool firstPressRuns = true;
        bool cameInside = false;
        QTimer::singleShot(0, &w, [&] {
            cameInside = firstPressRuns;
            switch (second) {
            case Request::Burn:
                click(w, "pushButton_burn");
                break;
            case Request::LoadOtherFile:
                click(w, "pushButton_loadFile");
                break;
            case Request::QueryOverUsb:
                box(w, "comboBox_Interface")->setCurrentText("USB");
                click(w, "pushButton_query_ver");
                break;
            case Request::EraseWithZqspi:
                box(w, "comboBox_ChipType")->setCurrentText("ZQSPI");
                click(w, "pushButton_erase");
                break;
            case Request::RestoreWithZqspi:
                chooseRestore();
                click(w, "pushButton_restore");
                break;
            case Request::Restore:
                click(w, "pushButton_restore");
                break;
            }
        });
        click(w, restoreFirst ? "pushButton_restore" : "pushButton_burn");
        firstPressRuns = false;
        QVERIFY(cameInside);

        auto *engine = w.findChild<ZQ570Xboot *>();
        QVERIFY(engine);
        QTRY_VERIFY_WITH_TIMEOUT(!engine->isBusy(), kRunTimeoutMs);
        const QStringList lines = log(w);
        QCOMPARE(lines.count(refusal), 1);
        QCOMPARE(lines.count("开始更新固件   请等待！！！"), 1);
        QCOMPARE(successes(w), 1);
        QCOMPARE(failures(w), 0);
        QCOMPARE(runner.toolOpens(), 1);
        const QByteArray written = restoreFirst ? restoreImage() : image;
        // The reset is the run's last frame and gets no answer: the run may
        // end while the line still carries it.
        const auto resets = [&] {
            const auto lock = runner.lockChip();
            return chip->resets();
        };
        QTRY_COMPARE_WITH_TIMEOUT(resets(), 1, 5000);
        const auto lock = runner.lockChip();
        QVERIFY(chip->flashAt(kBase, written.size()) == asFlashed(written));
    }
};

QTEST_MAIN(WindowZq570xTest)
#include "tst_window_zq570x.moc"
