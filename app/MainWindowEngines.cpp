#include "EngineFactory.h"
#include "MainWindow.h"
#include "ZQ350Xboot.h"
#include "ZQ360Xboot.h"
#include "ZQ570Xboot.h"
#include "zq3806xboot.h"
#include "zqspi.h"

#include <QMetaObject>

QString engineKindName(EngineKind kind)
{
    switch (kind) {
    case EngineKind::ZQ350X:
        return QStringLiteral("ZQ350X");
    case EngineKind::ZQ360X:
        return QStringLiteral("ZQ360X");
    case EngineKind::ZQ570X:
        return QStringLiteral("ZQ570X");
    case EngineKind::ZQ3806X:
        return QStringLiteral("ZQ3806X");
    case EngineKind::ZQSPI:
        return QStringLiteral("ZQSPI");
    }
    // Reached only for a value outside the enumerators, which gets an empty name.
    return QString();
}

// The one place where the product's engines are created.
QObject *createProductEngine(EngineKind kind, QObject *parent)
{
    switch (kind) {
    case EngineKind::ZQ350X:
        return new ZQ350Xboot(parent);
    case EngineKind::ZQ360X:
        return new ZQ360Xboot(parent);
    case EngineKind::ZQ3806X:
        return new zq3806xboot(parent);
    case EngineKind::ZQ570X:
        return new ZQ570Xboot(parent);
    case EngineKind::ZQSPI:
        return new zqspi(parent);
    }
    // Reached only for a kind value outside the enumerators.
    return new UnsupportedEngine(kind, parent);
}

UnsupportedEngine::UnsupportedEngine(EngineKind kind, QObject *parent)
    : QObject(parent)
    , kind(kind)
{}

QString UnsupportedEngine::notSupportedText(EngineKind kind)
{
    // %1 takes the family name, e.g. "ZQ570X" for EngineKind::ZQ570X.
    return QStringLiteral("%1 系列芯片暂不支持，未执行任何操作").arg(engineKindName(kind));
}

void UnsupportedEngine::logNotSupported()
{
    // Logs only when reporterOf yields a reporter for the parent; otherwise the request passes
    // silently.
    if (BootReporter *reporter = reporterOf(parent()))
        reporter->setPlainTextEdit(notSupportedText(kind));
}

void UnsupportedEngine::loadFirmware(QByteArray image) { Q_UNUSED(image) }

bool UnsupportedEngine::setParameters(BootParam param)
{
    Q_UNUSED(param)
    logNotSupported();
    // Returning false keeps the burn handler from calling startUpdate.
    return false;
}

void UnsupportedEngine::startUpdate() { logNotSupported(); }

void UnsupportedEngine::queryVersion(BootParam param)
{
    Q_UNUSED(param)
    logNotSupported();
}

void UnsupportedEngine::eraseFlash(BootParam param)
{
    Q_UNUSED(param)
    logNotSupported();
}

void UnsupportedEngine::restoreFlash(BootParam param)
{
    Q_UNUSED(param)
    logNotSupported();
}

void MainWindow::createEngines(const EngineFactory &factory)
{
    const auto make = [&](EngineKind kind) -> BootInterface * {
        // The window is the parent, so it owns the engine and the engine finds its reporter
        // through it.
        QObject *object = factory(kind, this);
        BootInterface *engine = qobject_cast<BootInterface *>(object);
        if (!engine) {
            // A factory that cannot serve this family: fall back to the
            // stand-in, so that every engine pointer is always valid.
            delete object;
            auto *standIn = new UnsupportedEngine(kind, this);
            object = standIn;
            engine = standIn;
        }
        if (kind == EngineKind::ZQ3806X) {
            // This engine reports through signals of the slots' names with
            // the prefix ui_.
            static const char *const reports[][2] = {
                {"ui_setlineEdit_CRC(QString)", "setlineEdit_CRC(QString)"},
                {"ui_setlineEdit_SIZE(QString)", "setlineEdit_SIZE(QString)"},
                {"ui_setlineEdit_ChipNum(QString)", "setlineEdit_ChipNum(QString)"},
                {"ui_setlineEdit_SoftVer(QString)", "setlineEdit_SoftVer(QString)"},
                {"ui_setPlainTextEdit(QString)", "setPlainTextEdit(QString)"},
                {"ui_setProgressBarRange(uint,uint)", "setProgressBarRange(uint,uint)"},
                {"ui_setProgressBarValue(uint)", "setProgressBarValue(uint)"},
                {"ui_spinBox_sucessIncrease()", "spinBox_sucessIncrease()"},
                {"ui_spinBox_FailIncrease()", "spinBox_FailIncrease()"},
                {"ui_isRunDevcon()", "isRunDevcon()"},
            };
            const QMetaObject *meta = object->metaObject();
            for (const auto &report : reports) {
                // Signals the engine does not declare are skipped, so an engine from a test may
                // offer only some of them without failing connects.
                if (meta->indexOfSignal(report[0]) < 0)
                    continue;
                // The "2" and "1" prefixes are what Qt's SIGNAL and SLOT macros add, selecting the
                // string-based connect; AutoConnection queues the call when the engine emits from
                // a worker thread.
                connect(object, (QByteArray("2") + report[0]).constData(), this,
                        (QByteArray("1") + report[1]).constData(), Qt::AutoConnection);
            }
        }
        return engine;
    };
    // All five pointers are set here, before the constructor fills the family box and the
    // selection code reads them.
    zq350xEngine = make(EngineKind::ZQ350X);
    zq360xEngine = make(EngineKind::ZQ360X);
    zq570xEngine = make(EngineKind::ZQ570X);
    zq3806xEngine = make(EngineKind::ZQ3806X);
    zqspiEngine = make(EngineKind::ZQSPI);
}
