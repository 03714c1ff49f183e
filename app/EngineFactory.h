#pragma once

#include "BootInterface.h"

#include <QObject>
#include <QString>

#include <functional>

// The five boot engines the main window holds, one per chip family group.
enum class EngineKind { ZQ350X, ZQ360X, ZQ570X, ZQ3806X, ZQSPI };

// Name of the family group an engine serves, for messages ("ZQ350X", ...).
QString engineKindName(EngineKind kind);

// Creates the engine of `kind` as a child of `parent` (the main window, so that
// the engine finds its report slots through reporterOf(parent)). The returned
// object implements BootInterface (qobject_cast<BootInterface *> finds it) and
// is owned by `parent`. Tests pass their own factory to the main window to
// inject recording engines.
using EngineFactory = std::function<QObject *(EngineKind kind, QObject *parent)>;

// The product's engines, one for each kind.
QObject *createProductEngine(EngineKind kind, QObject *parent);

// Stand-in for a kind that a factory cannot serve, so that every engine
// pointer of the window stays valid: every request logs one line saying that
// the family is not supported, and nothing is ever reported as a success
// (setParameters always refuses).
class UnsupportedEngine : public QObject, public BootInterface
{
    Q_OBJECT
    Q_INTERFACES(BootInterface)
public:
    UnsupportedEngine(EngineKind kind, QObject *parent);

    // The image is dropped silently: the refusal is logged when it is used.
    void loadFirmware(QByteArray image) override;
    bool setParameters(BootParam param) override;
    void startUpdate() override;
    void queryVersion(BootParam param) override;
    void eraseFlash(BootParam param) override;
    void restoreFlash(BootParam param) override;

    // The line every request logs.
    static QString notSupportedText(EngineKind kind);

private:
    void logNotSupported();

    EngineKind kind;
};
