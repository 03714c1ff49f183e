#pragma once

// Shared pieces of the main-window tests: an engine that records what the
// window asks of it, a factory that hands the window such engines, a scratch
// folder that gives every test its own support folder and settings file, and
// the per-test fixture the window test classes derive from.

#include "BootInterface.h"
#include "EngineFactory.h"
#include "MainWindow.h"

#include <QComboBox>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class RecordingEngine : public QObject, public BootInterface
{
    Q_OBJECT
    Q_INTERFACES(BootInterface)
public:
    struct Call
    {
        QString operation; // "setParameters", "startUpdate", "queryVersion", ...
        BootParam param;
    };

    RecordingEngine(EngineKind kind, QObject *parent);

    void loadFirmware(QByteArray image) override;
    bool setParameters(BootParam param) override;
    void startUpdate() override;
    void queryVersion(BootParam param) override;
    void eraseFlash(BootParam param) override;
    void restoreFlash(BootParam param) override;
    bool isBusy() const override { return busy; }

    QStringList operations() const;
    BootParam lastParam() const { return calls.isEmpty() ? BootParam() : calls.last().param; }

    EngineKind kind;
    QList<Call> calls;
    QList<QByteArray> images;
    bool acceptParameters = true;
    bool busy = false;
};

// Creates RecordingEngines and remembers them by kind.
class RecordingFactory
{
public:
    EngineFactory factory();
    RecordingEngine *engine(EngineKind kind) const { return engines.value(int(kind)); }
    // The recording engine the window's current engine pointer points at.
    EngineKind kindOf(const BootInterface *engine) const;
    void clearCalls();

private:
    QMap<int, QPointer<RecordingEngine>> engines;
};

// A fresh current directory with the support folder and the settings file
// routines pointed at it; restores the old current directory when destroyed.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    QString path() const { return dir.path(); }
    QString supportDir() const; // absolute path of ./zqRES/ with a slash
    QString writeFile(const QString &name, const QByteArray &content) const;

private:
    QTemporaryDir dir;
    QString previous;
};

// The log view's paragraphs, one string each.
QStringList logLines(QPlainTextEdit *view);

// The widget of `window` with that object name (fails the test when missing).
template <typename T> T *widget(QObject *window, const char *name)
{
    T *w = window->findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

// Chooses family, model, link and device by their texts and puts `file` into
// the path box: what a burn over that link needs.
void chooseBurn(MainWindow &window, const QString &family, const QString &model,
                const QString &link, const QString &device, const QString &file);

// The frame of a window test class: before every test the hidapi fake is
// emptied, the virtual serial catalogue installed, the shared parameter record
// cleared and a fresh scratch folder made current; after it all is undone.
// A derived class that needs more per test declares its own init() or
// cleanup() slot and calls these first.
class WindowTestCase : public QObject
{
    Q_OBJECT
protected:
    std::unique_ptr<ScratchFolder> scratch;

    static QComboBox *box(MainWindow &w, const char *name) { return widget<QComboBox>(&w, name); }
    static void click(MainWindow &w, const char *name) { widget<QPushButton>(&w, name)->click(); }
    static QStringList log(MainWindow &w)
    {
        return logLines(widget<QPlainTextEdit>(&w, "plainTextEdit"));
    }
    // The success and failure counters.
    static int successes(MainWindow &w) { return widget<QSpinBox>(&w, "spinBox_sucess")->value(); }
    static int failures(MainWindow &w) { return widget<QSpinBox>(&w, "spinBox_Fail")->value(); }

protected slots:
    void init();
    void cleanup();
};
