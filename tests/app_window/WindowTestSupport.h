#pragma once

// Shared pieces of the main-window tests: an engine that records what the
// window asks of it, a factory that hands the window such engines, and a
// fixture that gives every test its own support folder and settings file.

#include "BootInterface.h"
#include "EngineFactory.h"
#include "MainWindow.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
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
