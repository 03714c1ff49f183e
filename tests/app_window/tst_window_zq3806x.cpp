// The window driving the product's ZQ3806X engine against its virtual boot
// loader: the engine's signals reach the log view, the file fields, the
// progress bar and the counters, on a success over HID and a failure over CDC.

#include "MainWindow.h"
#include "WindowTestSupport.h"
#include "Zq3806xFixture.h"

#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QtTest>

namespace {

constexpr int kRunTimeoutMs = 60000;

} // namespace

class WindowZq3806xTest : public WindowTestCase
{
    Q_OBJECT

private:
    // Chooses the model, the link and the application device, and burns.
    void burn(MainWindow &w, const QString &link, const QString &file)
    {
        box(w, "comboBox_ChipType")->setCurrentText("ZQ380X");
        box(w, "comboBox_ChipNum")->setCurrentText("ZQ3806X");
        box(w, "comboBox_Interface")->setCurrentText(link);
        QCOMPARE(box(w, "comboBox_Interface")->currentText(), link);
        box(w, "comboBox_List")->setCurrentText("ZQ3806X app");
        QCOMPARE(box(w, "comboBox_List")->currentText(), QString("ZQ3806X app"));
        widget<QLineEdit>(&w, "lineEdit_Path")->setText(file);
        click(w, "pushButton_burn");
        QVERIFY(w.selectedEngine()->isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!w.selectedEngine()->isBusy(), kRunTimeoutMs);
    }

private slots:
    void hidBurnFromTheApplication()
    {
        Zq3806xDevice dev(Link::Hid, true);
        const QByteArray image = zq3806xImage(7000);
        const QString file = scratch->writeFile("zq3806x.bin", image);

        MainWindow w; // the product's engines
        burn(w, "USB_HID", file);
        QCOMPARE(successes(w), 1);
        QCOMPARE(failures(w), 0);
        QVERIFY(dev.record().flash.mid(0x8000, image.size()) == image);

        const QStringList lines = log(w);
        QCOMPARE(lines.mid(0, 3),
                 (QStringList{"开始更新固件   请等待！！！", "切换 HID 成功", "获取芯片型号"}));
        QCOMPARE(lines.mid(lines.size() - 4, 3),
                 (QStringList{"校验值 正确", "复位", "更新固件成功   !!!"}));
        QVERIFY(lines.last().startsWith("用时 : "));
        auto *bar = widget<QProgressBar>(&w, "progressBar");
        QCOMPARE(bar->maximum(), 7 + 30);
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(widget<QLineEdit>(&w, "lineEdit_SIZE")->text(), QString("7000"));
        QCOMPARE(widget<QLineEdit>(&w, "lineEdit_ChipNum")->text(), QString("ZQ3806X"));
        QVERIFY(!widget<QLineEdit>(&w, "lineEdit_CRC")->text().isEmpty());
        QVERIFY(QDir("Log").entryList(QDir::Files).isEmpty());
    }

    void cdcBurnOfAnotherModelFails()
    {
        Zq3806xDevice dev(Link::Cdc, true);
        dev.chip->setChipModel("ZQ3805H");
        const QString file = scratch->writeFile("zq3806x.bin", zq3806xImage(3000));

        MainWindow w;
        burn(w, "USB_CDC", file);
        QCOMPARE(successes(w), 0);
        QCOMPARE(failures(w), 1);
        const QStringList lines = log(w);
        // The red lines are shown as HTML: runs of blanks fold into one.
        QVERIFY2(lines.contains("文件芯片型号与设备芯片型号对应关系错误: BIN ZQ3806X CHIP ZQ3805H"),
                 qPrintable(lines.join('\n')));
        QCOMPARE(lines.at(lines.size() - 2).trimmed(), QString("更新固件失败 !!!"));
        QCOMPARE(QDir("Log").entryList(QDir::Files).size(), 1);
        QVERIFY(dev.record().frames.isEmpty());
    }
};

QTEST_MAIN(WindowZq3806xTest)
#include "tst_window_zq3806x.moc"
