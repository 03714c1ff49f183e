/*
 * Runs through QTest's slot order: the bed is made once per class, reset before each test and
 * followed by a new engine, and that engine is deleted after each test.
 */
#include "EngineTestCase.h"

void EngineTestCase::initTestCase() { bed = std::make_unique<EngineTestBed>(); }

void EngineTestCase::init()
{
    bed->reset();
    createEngine();
}

void EngineTestCase::cleanup() { destroyEngine(); }

void EngineTestCase::cleanupTestCase() { bed.reset(); }
