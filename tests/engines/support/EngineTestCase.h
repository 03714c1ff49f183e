#pragma once

#include "EngineTestBed.h"

#include <QObject>

#include <memory>

// The frame of an engine test class: one EngineTestBed for the whole class,
// reset before every test, and a fresh engine for every test (a child of the
// recording reporter), deleted after it. QTest runs these inherited slots
// around the test functions of the derived class; derive from
// EngineTest<Engine> below.
class EngineTestCase : public QObject
{
    Q_OBJECT
protected:
    std::unique_ptr<EngineTestBed> bed;

private:
    // Makes the engine for the next test / deletes the current one.
    virtual void createEngine() = 0;
    virtual void destroyEngine() = 0;

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
};

template <typename Engine> class EngineTest : public EngineTestCase
{
protected:
    Engine *engine = nullptr;

private:
    void createEngine() override { engine = bed->makeEngine<Engine>(); }
    void destroyEngine() override
    {
        delete engine;
        engine = nullptr;
    }
};
