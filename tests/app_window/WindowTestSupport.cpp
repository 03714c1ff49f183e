/*
 * Test doubles and fixture pieces for the main-window tests. RecordingFactory gives the window an
 * engine factory that builds RecordingEngines. Each engine logs every call with its parameter,
 * plus any firmware image, so a test can read back what the window asked for and find an engine by
 * its kind. ScratchFolder moves the current directory into a fresh temporary directory containing
 * zqRES and restores the old one when destroyed. WindowTestCase creates a ScratchFolder in init(),
 * after resetting the hidapi fake, the serial catalogue and bootParam, and drops it in cleanup().
 */
#include "WindowTestSupport.h"

#include "HidFake.h"
#include "Settings.h"
#include "VirtualSerialCatalogue.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTextBlock>

#include <sys/stat.h>

RecordingEngine::RecordingEngine(EngineKind kind, QObject *parent)
    : QObject(parent)
    , kind(kind)
{}

void RecordingEngine::loadFirmware(QByteArray image)
{
    images.append(image);
    calls.append({QStringLiteral("loadFirmware"), BootParam()});
}

bool RecordingEngine::setParameters(BootParam param)
{
    calls.append({QStringLiteral("setParameters"), param});
    return acceptParameters;
}

void RecordingEngine::startUpdate()
{
    // startUpdate takes no parameter of its own, so it records the parameter of the most recent
    // earlier call, or a default one when there is none.
    calls.append({QStringLiteral("startUpdate"), calls.isEmpty() ? BootParam() : lastParam()});
}

void RecordingEngine::queryVersion(BootParam param)
{
    calls.append({QStringLiteral("queryVersion"), param});
}

void RecordingEngine::eraseFlash(BootParam param)
{
    calls.append({QStringLiteral("eraseFlash"), param});
}

void RecordingEngine::restoreFlash(BootParam param)
{
    calls.append({QStringLiteral("restoreFlash"), param});
}

QStringList RecordingEngine::operations() const
{
    QStringList names;
    for (const Call &call : calls)
        names << call.operation;
    return names;
}

EngineFactory RecordingFactory::factory()
{
    // The lambda captures this, so the RecordingFactory must outlive every window built with it. A
    // second engine of the same kind replaces the first in the map.
    return [this](EngineKind kind, QObject *parent) -> QObject * {
        auto *engine = new RecordingEngine(kind, parent);
        engines.insert(int(kind), engine);
        return engine;
    };
}

EngineKind RecordingFactory::kindOf(const BootInterface *engine) const
{
    for (auto it = engines.cbegin(); it != engines.cend(); ++it) {
        // The cast converts the RecordingEngine pointer to its BootInterface base, whose address
        // can differ under multiple inheritance, so it compares correctly with the window's
        // pointer. An engine that was already destroyed reads as null and matches nothing.
        if (static_cast<const BootInterface *>(it.value().data()) == engine)
            return EngineKind(it.key());
    }
    qFatal("the engine is none of the recorded ones");
    // Not reached, because qFatal ends the process; it only gives the function a return value.
    return EngineKind::ZQ350X;
}

void RecordingFactory::clearCalls()
{
    for (const auto &engine : engines) {
        // Engines the window has already deleted read as null through QPointer and are skipped.
        if (engine) {
            engine->calls.clear();
            engine->images.clear();
        }
    }
}

ScratchFolder::ScratchFolder()
    : previous(QDir::currentPath())
{
    // dir exists before this body runs, so relative paths such as ./zqRES/ now resolve inside it.
    QDir::setCurrent(dir.path());
    // As the tool makes it: writable by its user alone, whatever the umask.
    ::mkdir("zqRES", 0755);
    resourceDir = QStringLiteral("./zqRES/");
    iniFilePath = resourceDir + QStringLiteral("info.ini");
}

ScratchFolder::~ScratchFolder() { QDir::setCurrent(previous); }

QString ScratchFolder::supportDir() const { return dir.path() + QStringLiteral("/zqRES/"); }

QString ScratchFolder::writeFile(const QString &name, const QByteArray &content) const
{
    const QString file = dir.filePath(name);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(file));
    return file;
}

QStringList logLines(QPlainTextEdit *view)
{
    QStringList lines;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    // An empty document still has one empty block; that case becomes an empty list.
    if (lines.size() == 1 && lines.first().isEmpty())
        lines.clear();
    return lines;
}

void chooseBurn(MainWindow &window, const QString &family, const QString &model,
                const QString &link, const QString &device, const QString &file)
{
    widget<QComboBox>(&window, "comboBox_ChipType")->setCurrentText(family);
    widget<QComboBox>(&window, "comboBox_ChipNum")->setCurrentText(model);
    widget<QComboBox>(&window, "comboBox_Interface")->setCurrentText(link);
    widget<QComboBox>(&window, "comboBox_List")->setCurrentText(device);
    widget<QLineEdit>(&window, "lineEdit_Path")->setText(file);
}

void WindowTestCase::init()
{
    hidfake::reset();
    VirtualSerialCatalogue::install();
    bootParam = BootParam();
    // Created last, after the fakes are reset, so the new folder is current for the whole test.
    // cleanup() resets it last, which restores the old directory.
    scratch = std::make_unique<ScratchFolder>();
}

void WindowTestCase::cleanup()
{
    VirtualSerialCatalogue::uninstall();
    hidfake::reset();
    scratch.reset();
}
