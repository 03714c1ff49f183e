// The main window's form and the About dialog: object names, placement, fixed sizes, the
// read-only widgets and counters, the menus; the window set-up of start-up.

#include "Startup.h"
#include "mAbout.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QTimer>
#include <QtTest>

namespace {

// The widgets at fixed rectangles, in the order in which the form creates them.
struct PlacedWidget
{
    // Object name, class name as metaObject reports it, and the object name of the direct parent
    // widget.
    const char *name, *cls, *parent;
    QRect rect;
    const char *text; // title, label, button or check-box text
};
// Row order matters. placedWidgets uses each row as one data row named after the widget, and
// widgetsAreCreatedInOrder takes each parent's rows, in this order, as that parent's expected list
// of widget children.
const PlacedWidget kPlacedWidgets[] = {
    {"groupBox_4", "QGroupBox", "centralwidget", {10, 10, 581, 181}, "芯片选择"},
    {"comboBox_ChipType", "QComboBox", "groupBox_4", {130, 20, 101, 31}, ""},
    {"label_5", "QLabel", "groupBox_4", {10, 20, 101, 31}, "芯片系列"},
    {"label_ChipNum", "QLabel", "groupBox_4", {260, 20, 111, 31}, "芯片型号"},
    {"comboBox_ChipNum", "QComboBox", "groupBox_4", {380, 20, 101, 31}, ""},
    {"label_7", "QLabel", "groupBox_4", {10, 60, 101, 31}, "接口"},
    {"comboBox_Interface", "QComboBox", "groupBox_4", {130, 60, 101, 31}, ""},
    {"label_8", "QLabel", "groupBox_4", {10, 100, 101, 31}, "设备列表"},
    {"comboBox_List", "QComboBox", "groupBox_4", {130, 100, 291, 31}, ""},
    {"pushButton_flush", "QPushButton", "groupBox_4", {430, 100, 75, 31}, "刷新"},
    {"label_baund", "QLabel", "groupBox_4", {270, 60, 101, 31}, "波特率"},
    {"comboBox_baund", "QComboBox", "groupBox_4", {380, 60, 101, 31}, ""},
    {"checkBox_listFilter", "QCheckBox", "groupBox_4", {520, 105, 61, 21}, "过滤"},
    {"label_usb", "QLabel", "groupBox_4", {10, 150, 561, 21}, "TextLabel"},
    {"groupBox_2", "QGroupBox", "centralwidget", {610, 10, 471, 581}, "记录"},
    {"plainTextEdit", "QPlainTextEdit", "groupBox_2", {10, 20, 451, 511}, ""},
    {"pushButton_clear", "QPushButton", "groupBox_2", {10, 540, 81, 31}, "清除"},
    {"groupBox", "QGroupBox", "centralwidget", {10, 600, 1071, 51}, "烧录统计"},
    {"groupBox_3", "QGroupBox", "centralwidget", {10, 540, 591, 52}, "下载进度"},
    {"pushButton_burn", "QPushButton", "centralwidget", {510, 490, 75, 41}, "烧录"},
    {"groupBox_info", "QGroupBox", "centralwidget", {10, 200, 581, 121}, "下载文件信息"},
    {"pushButton_loadFile", "QPushButton", "groupBox_info", {500, 20, 71, 31}, "加载文件"},
    {"label_9", "QLabel", "groupBox_info", {20, 20, 71, 31}, "程序文件"},
    {"lineEdit_Path", "QLineEdit", "groupBox_info", {90, 20, 401, 31}, ""},
    {"label", "QLabel", "groupBox_info", {20, 60, 61, 21}, "文件大小"},
    {"lineEdit_SIZE", "QLineEdit", "groupBox_info", {90, 60, 71, 21}, ""},
    {"lineEdit_ChipNum", "QLineEdit", "groupBox_info", {260, 60, 151, 21}, ""},
    {"label_4", "QLabel", "groupBox_info", {190, 60, 61, 21}, "芯片型号"},
    {"lineEdit_CRC", "QLineEdit", "groupBox_info", {470, 60, 101, 21}, ""},
    {"label_10", "QLabel", "groupBox_info", {420, 60, 41, 21}, "CRC"},
    {"lineEdit_soft_ver", "QLineEdit", "groupBox_info", {90, 90, 151, 21}, ""},
    {"label_11", "QLabel", "groupBox_info", {20, 90, 61, 21}, "版本号"},
    {"groupBox_cfg", "QGroupBox", "centralwidget", {10, 330, 565, 101}, "烧录配置"},
    {"pushButton_query_ver", "QPushButton", "centralwidget", {180, 490, 101, 41}, "查询版本号"},
    {"pushButton_erase", "QPushButton", "centralwidget", {370, 490, 75, 41}, "擦除"},
    {"pushButton_restore", "QPushButton", "centralwidget", {20, 490, 81, 41}, "恢复出厂"},
};

// Where `widget` falls short of showing its text whole: "name: why", empty
// when it shows it all (or has no text to show).
QString cutText(QWidget *widget)
{
    // The object name prefixes every message, so a failing noTextIsCut lists the widgets by name.
    const QString name = widget->objectName();
    // Returns empty when `need` fits inside `room` in both directions. For example, need 80x20 in
    // room 75x31 returns "needs 80x20, has 75x31".
    const auto tooSmall = [&](const char *what, QSize need, QSize room) {
        if (need.width() <= room.width() && need.height() <= room.height())
            return QString();
        return QStringLiteral("%1 (%2): needs %3x%4, has %5x%6")
            .arg(name, QLatin1String(what))
            .arg(need.width())
            .arg(need.height())
            .arg(room.width())
            .arg(room.height());
    };
    QStyle *style = widget->style();
    // Labels compare their size hint against their actual size. Labels with empty text, such as
    // pixmap-only ones, always pass.
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        if (label->text().isEmpty())
            return QString();
        return tooSmall("label", label->sizeHint(), label->size());
    }
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        // The text against the part the style leaves for it (beside a check
        // box's indicator, inside a push button's frame).
        const bool checkBox = qobject_cast<QCheckBox *>(button) != nullptr;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // The room comes from the style, so the check follows the platform style in use, not fixed
        // margins.
        const QRect room = style->subElementRect(checkBox ? QStyle::SE_CheckBoxContents
                                                          : QStyle::SE_PushButtonContents,
                                                 &option, button);
        // TextShowMnemonic keeps an & shortcut marker out of the measured width.
        const QSize need = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
        return tooSmall(checkBox ? "check box text" : "button text", need, room.size());
    }
    // The title's rect comes from the style with the same options the group box paints with, then
    // is compared with the title's font size.
    if (auto *group = qobject_cast<QGroupBox *>(widget)) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.textAlignment = group->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        option.lineWidth = 1;
        const QRect title =
            style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        const QSize need = group->fontMetrics().size(0, group->title());
        // A title rect that leaves the box is reported before any size comparison.
        if (!group->rect().contains(title))
            return QStringLiteral("%1 (title): lies outside the box").arg(name);
        return tooSmall("title", need, title.size());
    }
    // Only the height can fail: the room's width is the hint's own width, so the bar always fits
    // sideways.
    if (auto *bar = qobject_cast<QProgressBar *>(widget))
        return tooSmall("progress bar", bar->sizeHint(),
                        QSize(bar->sizeHint().width(), bar->height()));
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        // Filled in later: one line of text must fit in height (the
        // counters' text is the line edit inside each spin box).
        QStyleOptionFrame option;
        option.initFrom(edit);
        // The style's default frame width is used only when the edit draws a frame.
        option.lineWidth = edit->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
        const QRect room = style->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                               .marginsRemoved(edit->textMargins());
        // Both widths are 0, so only one font line's height against the content rect's height can
        // fail.
        return tooSmall("text line", QSize(0, edit->fontMetrics().height()),
                        QSize(0, room.height()));
    }
    // A combo box is judged by the height of its edit field, as the style places it.
    if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        const QRect room = style->subControlRect(QStyle::CC_ComboBox, &option,
                                                 QStyle::SC_ComboBoxEditField, combo);
        return tooSmall("text line", QSize(0, combo->fontMetrics().height()),
                        QSize(0, room.height()));
    }
    // Other widget types are never reported.
    return QString();
}

// Separators become "-", so a menu's items and separators can be compared as one list of strings.
QStringList actionTexts(const QList<QAction *> &actions)
{
    QStringList texts;
    for (const QAction *action : actions)
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

} // namespace

// Checks the main window form and the About dialog. Each test gets a fresh main window from init()
// that cleanup() destroys, so tests that show the window or type into it do not affect the others.
class FormTest : public QObject
{
    Q_OBJECT

private slots:
    // Registers the res resource set once, before any test, so images the form and the dialog load
    // from it are available.
    void initTestCase() { Q_INIT_RESOURCE(res); }
    void init();
    void cleanup();

    void windowHasFixedSize();
    void placedWidgets_data();
    void placedWidgets();
    void widgetsAreCreatedInOrder();
    void labelAlignment_data();
    void labelAlignment();
    void initialCheckStates();
    void fileFieldsAndLogAreReadOnly();
    void countersAreReadOnly_data();
    void countersAreReadOnly();
    void counterLayout();
    void menus();
    void comboBoxesUseLargerFont();
    void noTextIsCut();

    void aboutDialog();
    void aboutDialogClosesOnOk();
    void mainWindowPresentation();

private:
    // Created in init() and deleted in cleanup() for every test function.
    QMainWindow *window = nullptr;
    Ui::MainWindow *ui = nullptr;
};

// setupUi builds every widget, layout and action onto the new window and fills ui with pointers to
// them.
void FormTest::init()
{
    window = new QMainWindow;
    ui = new Ui::MainWindow;
    ui->setupUi(window);
}

// ui holds only pointers, so it is deleted first; the widgets belong to window and are deleted
// with it.
void FormTest::cleanup()
{
    delete ui;
    delete window;
}

// Equal size, minimum and maximum mean the window cannot be resized.
void FormTest::windowHasFixedSize()
{
    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window->size(), QSize(1094, 710));
    QCOMPARE(window->minimumSize(), QSize(1094, 710));
    QCOMPARE(window->maximumSize(), QSize(1094, 710));
    QCOMPARE(window->windowTitle(), QStringLiteral("MainWindow"));
    QCOMPARE(window->centralWidget(), ui->centralwidget);
    QCOMPARE(window->menuBar(), ui->menubar);
    QCOMPARE(window->statusBar(), ui->statusbar);
    // The menu bar spans the full 1094-pixel width at the top.
    QCOMPARE(ui->menubar->geometry(), QRect(0, 0, 1094, 23));
}

// One data row per kPlacedWidgets entry, named after the object. Texts go through fromUtf8 because
// many of them are not Latin-1.
void FormTest::placedWidgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QString>("text"); // title, label, button or check-box text

    for (const PlacedWidget &row : kPlacedWidgets)
        QTest::newRow(row.name) << QString::fromLatin1(row.name) << QString::fromLatin1(row.cls)
                                << QString::fromLatin1(row.parent) << row.rect
                                << QString::fromUtf8(row.text);
}

void FormTest::placedWidgets()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, rect);
    QFETCH(QString, text);

    // findChild searches all descendants, so the parent check below is what catches a widget that
    // moved into another container.
    auto *widget = window->findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    QCOMPARE(widget->geometry(), rect);

    // Only group boxes, labels and buttons (check boxes included) have their text compared. Any
    // other class must have "" in its row, because `shown` stays empty.
    QString shown;
    if (auto *box = qobject_cast<QGroupBox *>(widget))
        shown = box->title();
    else if (auto *label = qobject_cast<QLabel *>(widget))
        shown = label->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        shown = button->text();
    QCOMPARE(shown, text);
}

// For each of the four parents, the widget children in creation order must equal that parent's
// rows in the table.
void FormTest::widgetsAreCreatedInOrder()
{
    // Creation order is the keyboard focus order of the fixed-place widgets.
    for (const char *parentName : {"centralwidget", "groupBox_4", "groupBox_2", "groupBox_info"}) {
        QStringList expected;
        for (const PlacedWidget &row : kPlacedWidgets) {
            if (qstrcmp(row.parent, parentName) == 0)
                expected << QString::fromLatin1(row.name);
        }
        auto *parent = window->findChild<QWidget *>(QString::fromLatin1(parentName));
        QVERIFY(parent);
        QStringList created;
        // QObject keeps its children in creation order. Layouts and other non-widget children are
        // skipped.
        for (const QObject *child : parent->children()) {
            if (child->isWidgetType())
                created << child->objectName();
        }
        // Every widget child of these parents must therefore appear in the table; an unlisted
        // extra child fails here.
        QCOMPARE(created, expected);
    }
}

// Seven labels are centred, two are right-aligned, and four are left-aligned, each with vertical
// centring.
void FormTest::labelAlignment_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("alignment");
    // Alignments are stored as int so they can go in a QTest data column.
    const int centred = Qt::AlignCenter;
    const int right = Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter;
    const int left = Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter;
    for (const char *name :
         {"label_5", "label_ChipNum", "label_7", "label_8", "label_baund", "label_usb", "label_10"})
        QTest::newRow(name) << QString::fromLatin1(name) << centred;
    QTest::newRow("label_2") << "label_2" << right;
    QTest::newRow("label_3") << "label_3" << right;
    for (const char *name : {"label_9", "label", "label_4", "label_11"})
        QTest::newRow(name) << QString::fromLatin1(name) << left;
}

void FormTest::labelAlignment()
{
    QFETCH(QString, name);
    QFETCH(int, alignment);
    auto *label = window->findChild<QLabel *>(name);
    QVERIFY(label);
    // The whole flag set must match: AlignLeft alone would not equal `left`, which also carries
    // AlignVCenter.
    QCOMPARE(int(label->alignment()), alignment);
}

// Two options start checked and two start unchecked. The driver-removal box must also be
// checkable.
void FormTest::initialCheckStates()
{
    QVERIFY(ui->checkBox_listFilter->isChecked());
    QVERIFY(ui->checkBox_compareChip->isChecked());
    QVERIFY(!ui->checkBox_erase_all->isChecked());
    QVERIFY(!ui->checkBox_zqspi_test->isChecked());
    QVERIFY(!ui->checkBox_devcon->isChecked());
    QVERIFY(ui->checkBox_devcon->isCheckable());
    QCOMPARE(ui->checkBox_compareChip->text(), QStringLiteral("校验芯片型号"));
    QCOMPARE(ui->checkBox_erase_all->text(), QStringLiteral("整片擦除"));
    QCOMPARE(ui->checkBox_zqspi_test->text(), QStringLiteral("ZQSPI flash read"));
    QCOMPARE(ui->checkBox_devcon->text(),
             QStringLiteral("更新固件后卸载驱动(需要管理员模式运行此软件,卸载后需要重新插拔或重启"
                            "电脑,仅支持USB烧录)"));

    // The three options share a row above the driver-removal box.
    QCOMPARE(ui->groupBox_cfg->layout(), ui->verticalLayout);
    // Exactly two items: the row of three options first, then the driver-removal box below it.
    QCOMPARE(ui->verticalLayout->count(), 2);
    QCOMPARE(ui->verticalLayout->itemAt(0)->layout(), ui->horizontalLayout);
    QCOMPARE(ui->verticalLayout->itemAt(1)->widget(), ui->checkBox_devcon);
    const QWidget *row[] = {ui->checkBox_compareChip, ui->checkBox_erase_all,
                            ui->checkBox_zqspi_test};
    QCOMPARE(ui->horizontalLayout->count(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(ui->horizontalLayout->itemAt(i)->widget(), row[i]);
}

// The log and all five file-information fields must be read-only.
void FormTest::fileFieldsAndLogAreReadOnly()
{
    QVERIFY(ui->plainTextEdit->isReadOnly());
    for (QLineEdit *edit : {ui->lineEdit_Path, ui->lineEdit_SIZE, ui->lineEdit_ChipNum,
                            ui->lineEdit_CRC, ui->lineEdit_soft_ver})
        QVERIFY2(edit->isReadOnly(), qPrintable(edit->objectName()));

    // Key events need a shown, exposed window. After typing, the CRC field must still be empty.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    ui->lineEdit_CRC->setFocus();
    QTest::keyClicks(ui->lineEdit_CRC, QStringLiteral("1234"));
    QCOMPARE(ui->lineEdit_CRC->text(), QString());
}

// Only the failure counter carries a style sheet, which colours its text red.
void FormTest::countersAreReadOnly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("styleSheet");
    QTest::newRow("success") << "spinBox_sucess"
                             << "";
    QTest::newRow("failure") << "spinBox_Fail"
                             << "color: rgb(255, 0, 0);";
}

void FormTest::countersAreReadOnly()
{
    QFETCH(QString, name);
    QFETCH(QString, styleSheet);
    auto *counter = window->findChild<QSpinBox *>(name);
    QVERIFY(counter);
    QVERIFY(counter->isReadOnly());
    QCOMPARE(counter->buttonSymbols(), QAbstractSpinBox::NoButtons);
    QVERIFY(!counter->keyboardTracking());
    QCOMPARE(counter->alignment(), Qt::Alignment(Qt::AlignCenter));
    QCOMPARE(counter->minimum(), 0);
    QCOMPARE(counter->maximum(), 999999999);
    QCOMPARE(counter->styleSheet(), styleSheet);

    // QSpinBox clamps to its maximum, so adding 1 at 999999999 leaves the value unchanged.
    counter->setValue(999999999);
    counter->setValue(counter->value() + 1);
    QCOMPARE(counter->value(), 999999999);

    // Neither typing nor the arrow keys change it.
    counter->setValue(5);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    counter->setFocus();
    QTest::keyClick(counter, Qt::Key_Up);
    QTest::keyClick(counter, Qt::Key_Down);
    QTest::keyClick(counter, Qt::Key_Down);
    QTest::keyClicks(counter, QStringLiteral("9"));
    // Enter after the typed digit would commit an edit if one had been accepted, so the value
    // staying 5 proves none was.
    QTest::keyClick(counter, Qt::Key_Enter);
    QCOMPARE(counter->value(), 5);
}

// The statistics box uses a one-row grid with no vertical spacing and 5 pixels of right margin.
void FormTest::counterLayout()
{
    auto *grid = qobject_cast<QGridLayout *>(ui->groupBox->layout());
    QVERIFY(grid);
    QCOMPARE(grid, ui->_2);
    QCOMPARE(grid->objectName(), QStringLiteral("_2"));
    QCOMPARE(grid->horizontalSpacing(), 10);
    QCOMPARE(grid->verticalSpacing(), 0);
    QCOMPARE(grid->contentsMargins(), QMargins(0, 0, 5, 0));
    QCOMPARE(ui->groupBox->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);

    // Column 0 holds an expanding spacer, which pushes the five cells in columns 1..5 to the
    // right.
    QSpacerItem *spacer = grid->itemAtPosition(0, 0)->spacerItem();
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), QSize(40, 20));
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    const QWidget *cells[] = {ui->label_2, ui->spinBox_sucess, ui->label_3, ui->spinBox_Fail,
                              ui->pushButton_clearcnt};
    for (int column = 1; column <= 5; ++column)
        QCOMPARE(grid->itemAtPosition(0, column)->widget(), cells[column - 1]);
    QCOMPARE(ui->label_2->text(), QStringLiteral("成功 ："));
    QCOMPARE(ui->label_3->text(), QStringLiteral("失败 ："));
    QCOMPARE(ui->label_2->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    QCOMPARE(ui->pushButton_clearcnt->text(), QStringLiteral("清除"));

    // The download-progress box contains only the progress bar, which starts at 0 with centred,
    // visible text.
    QCOMPARE(ui->groupBox_3->layout(), ui->horizontalLayout_2);
    QCOMPARE(ui->horizontalLayout_2->count(), 1);
    QCOMPARE(ui->horizontalLayout_2->itemAt(0)->widget(), ui->progressBar);
    QCOMPARE(ui->progressBar->value(), 0);
    QVERIFY(ui->progressBar->isTextVisible());
    QVERIFY(!ui->progressBar->invertedAppearance());
    QCOMPARE(ui->progressBar->alignment(), Qt::Alignment(Qt::AlignCenter));
}

// The menu bar holds three menus. The help menu's items are interleaved with separators, and each
// named action is checked at its index.
void FormTest::menus()
{
    QCOMPARE(actionTexts(ui->menubar->actions()),
             (QStringList{QStringLiteral("文件"), QStringLiteral("工具"), QStringLiteral("帮助")}));
    QCOMPARE(ui->menubar->actions().at(0)->menu(), ui->menu_2);
    QCOMPARE(ui->menubar->actions().at(2)->menu(), ui->menu);
    QCOMPARE(
        actionTexts(ui->menu->actions()),
        (QStringList{QStringLiteral("-"), QStringLiteral("说明文档"), QStringLiteral("-"),
                     QStringLiteral("win7驱动安装"), QStringLiteral("-"), QStringLiteral("关于")}));
    QCOMPARE(ui->menu->actions().at(5), ui->action_about);
    QCOMPARE(ui->menu->actions().at(1), ui->action_shuoming);
    QCOMPARE(ui->menu->actions().at(3), ui->actionwin_driver);
    QCOMPARE(ui->menu_2->actions(), QList<QAction *>{ui->action_openLog});
    QCOMPARE(ui->action_openLog->text(), QStringLiteral("打开错误记录"));
    QCOMPARE(ui->menu_3->actions(), (QList<QAction *>{ui->action_devcon, ui->action_devcon_all}));
    QCOMPARE(actionTexts(ui->menu_3->actions()),
             (QStringList{QStringLiteral("卸载驱动"), QStringLiteral("卸载所有隐藏驱动")}));
    // Every action is parented to the window rather than to its menu.
    for (QAction *action : {ui->action_about, ui->action_shuoming, ui->action_openLog,
                            ui->actionwin_driver, ui->action_devcon, ui->action_devcon_all})
        QCOMPARE(action->parent(), window);
    // The form puts no labels in the status bar.
    QVERIFY(ui->statusbar->findChildren<QLabel *>().isEmpty());
}

// All five combo boxes use a 12-point font, and the chip-type box uses 32x32 icons.
void FormTest::comboBoxesUseLargerFont()
{
    for (QComboBox *box : {ui->comboBox_ChipType, ui->comboBox_ChipNum, ui->comboBox_Interface,
                           ui->comboBox_List, ui->comboBox_baund})
        QCOMPARE(box->font().pointSize(), 12);
    QCOMPARE(ui->comboBox_ChipType->iconSize(), QSize(32, 32));
    QCOMPARE(ui->label_usb->alignment(), Qt::Alignment(Qt::AlignCenter));
}

// Shows the main window and an About dialog, then runs cutText on every visible descendant. All
// failures are collected so that one run lists every cut widget.
void FormTest::noTextIsCut()
{
    // At the fonts of this system, with the layouts applied; the About
    // dialog too.
    mAbout about;
    QStringList cut;
    int checked = 0;
    for (QWidget *top : {static_cast<QWidget *>(window), static_cast<QWidget *>(&about)}) {
        top->show();
        QVERIFY(QTest::qWaitForWindowExposed(top));
        // findChildren is recursive. Widgets hidden within their top window are skipped, because
        // they show no text.
        for (QWidget *widget : top->findChildren<QWidget *>()) {
            if (!widget->isVisibleTo(top))
                continue;
            ++checked;
            const QString why = cutText(widget);
            if (!why.isEmpty())
                cut << why;
        }
    }
    // The lower bound stops an empty walk from passing trivially.
    QVERIFY(checked > 40); // the walk found the form's widgets
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
}

// Checks the About dialog's fixed size, logo, product text and OK button geometry.
void FormTest::aboutDialog()
{
    mAbout about;
    QCOMPARE(about.objectName(), QStringLiteral("mAbout"));
    QCOMPARE(about.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(about.size(), QSize(530, 180));
    QCOMPARE(about.minimumSize(), QSize(530, 180));
    QCOMPARE(about.maximumSize(), QSize(530, 180));
    // The dialog must not show a context-help button in its title bar.
    QVERIFY(!(about.windowFlags() & Qt::WindowContextHelpButtonHint));

    auto *logo = about.findChild<QLabel *>(QStringLiteral("label"));
    QVERIFY(logo);
    QCOMPARE(logo->geometry(), QRect(10, 10, 201, 61));
    QVERIFY(logo->hasScaledContents());
    // The logo must come from a loaded pixmap, scaled to the label, with no text.
    QVERIFY(!logo->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(logo->text().isEmpty());

    auto *product = about.findChild<QLabel *>(QStringLiteral("label_2"));
    QVERIFY(product);
    QCOMPARE(product->geometry(), QRect(240, 0, 271, 111));
    QCOMPARE(product->text(), QStringLiteral("Zenquor USB_FLASH_KIT \n"));

    auto *ok = about.findChild<QPushButton *>(QStringLiteral("pushButton"));
    QVERIFY(ok);
    QCOMPARE(ok->geometry(), QRect(450, 140, 71, 32));
    QCOMPARE(ok->text(), QStringLiteral("OK"));
}

// Opens the dialog modally as the Help menu would, then confirms that clicking OK ends exec() and
// hides it.
void FormTest::aboutDialogClosesOnOk()
{
    // As the Help menu opens it: titled, modal, closed by OK.
    mAbout about;
    about.setWindowTitle(QStringLiteral("关于"));
    auto *ok = about.findChild<QPushButton *>(QStringLiteral("pushButton"));
    QVERIFY(ok);
    bool wasShown = false;
    // With a 0 ms delay, this runs inside exec()'s event loop once the dialog is up. It records
    // whether the dialog is visible and modal, then clicks OK.
    QTimer::singleShot(0, &about, [&] {
        wasShown = about.isVisible() && about.isModal();
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    // A dialog that does not close would hang here; the watchdog ends it as a failure.
    QTimer::singleShot(5000, &about, [&] { about.done(42); });
    const int result = about.exec();
    QVERIFY(wasShown);
    // Only the watchdog returns 42, so any other result means OK closed the dialog.
    QVERIFY(result != 42);
    QVERIFY(!about.isVisible());
    QCOMPARE(about.windowTitle(), QStringLiteral("关于"));
}

// Runs the start-up set-up on the test's QApplication, then checks the version, the window icon,
// and the title and visibility that showMainWindow gives the window.
void FormTest::mainWindowPresentation()
{
    setUpApplication(*qApp);
    QCOMPARE(QApplication::applicationVersion(), QStringLiteral("1.0.73.0"));
    QVERIFY(!QApplication::windowIcon().isNull());

    showMainWindow(*window);
    QCOMPARE(window->windowTitle(), QStringLiteral("ZQ_FLASH_KIT_1.0.73_TEST"));
    QVERIFY(window->isVisible());
}

// Creates the QApplication the widget tests need and runs every private slot as a test.
QTEST_MAIN(FormTest)
#include "tst_app_form.moc"
