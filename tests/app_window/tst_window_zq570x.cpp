// The window driving the product's ZQ570X engine against its virtual boot
// loader: a ZQ460X burn over a serial port, and the factory restore offered
// with the ZQSPI family, which this engine carries out whatever is current.

#include "MainWindow.h"
#include "PtyRunner.h"
#include "VirtualChipApplication.h"
#include "VirtualSerialCatalogue.h"
#include "VirtualZQ570XChip.h"
#include "WindowTestSupport.h"
#include "Zq570xChipFixture.h"
#include "Zq570xImages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

constexpr int kRunTimeoutMs = 60000;
constexpr quint32 kBase = 0x180000;

} // namespace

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
        QFile restore(":/res/ZQ4602_reset_spi.bin");
        QVERIFY(restore.open(QIODevice::ReadOnly));
        const QByteArray restoreImage = restore.readAll();
        QVERIFY(app.bootRunner());
        const auto lock = app.bootRunner()->lockChip();
        QVERIFY(chip->flashAt(kBase, restoreImage.size()) == asFlashed(restoreImage));
    }
};

QTEST_MAIN(WindowZq570xTest)
#include "tst_window_zq570x.moc"
