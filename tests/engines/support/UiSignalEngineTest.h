#pragma once

#include "BootReporter.h"
#include "EngineTestCase.h"

#include <QObject>

// Connects the report signals of an engine that reports through signals named
// after the report slots with the prefix ui_ (instead of calling its parent's
// slots) to `reporter`, as the main window connects them to its own slots.
template <typename Engine> void connectUiSignals(Engine *engine, BootReporter *reporter)
{
    QObject::connect(engine, &Engine::ui_setlineEdit_CRC, engine,
                     [reporter](QString s) { reporter->setlineEdit_CRC(s); });
    QObject::connect(engine, &Engine::ui_setlineEdit_SIZE, engine,
                     [reporter](QString s) { reporter->setlineEdit_SIZE(s); });
    QObject::connect(engine, &Engine::ui_setlineEdit_ChipNum, engine,
                     [reporter](QString s) { reporter->setlineEdit_ChipNum(s); });
    QObject::connect(engine, &Engine::ui_setlineEdit_SoftVer, engine,
                     [reporter](QString s) { reporter->setlineEdit_SoftVer(s); });
    QObject::connect(engine, &Engine::ui_setPlainTextEdit, engine,
                     [reporter](QString s) { reporter->setPlainTextEdit(s); });
    QObject::connect(engine, &Engine::ui_setProgressBarRange, engine,
                     [reporter](uint min, uint max) { reporter->setProgressBarRange(min, max); });
    QObject::connect(engine, &Engine::ui_setProgressBarValue, engine,
                     [reporter](uint value) { reporter->setProgressBarValue(value); });
    QObject::connect(engine, &Engine::ui_spinBox_sucessIncrease, engine,
                     [reporter] { reporter->spinBox_sucessIncrease(); });
    QObject::connect(engine, &Engine::ui_spinBox_FailIncrease, engine,
                     [reporter] { reporter->spinBox_FailIncrease(); });
    QObject::connect(engine, &Engine::ui_isRunDevcon, engine,
                     [reporter] { reporter->isRunDevcon(); });
}

// EngineTest for such an engine: its signals reach the recording reporter.
template <typename Engine> class UiSignalEngineTest : public EngineTestCase
{
protected:
    Engine *engine = nullptr;

private:
    void createEngine() override
    {
        engine = bed->makeEngine<Engine>();
        connectUiSignals(engine, bed->reporter);
    }
    void destroyEngine() override
    {
        delete engine;
        engine = nullptr;
    }
};
