#pragma once

#include "EngineTestBed.h"
#include "RecordingReporter.h"
#include "logHelper.h"
#include "zq3806xboot.h"

#include <QtTest>

const QString kFailed = QStringLiteral("<font color=\"#FF0000\"> 更新固件失败   !!! </font>");
const QString kTimeout = QStringLiteral("通信超时");

// A failed update: one failure and nothing else counted, `tail` as the last
// lines before the failure end, the elapsed time last, and one traffic-log
// file holding the buffer (this engine adds no lines of its own to it).
inline void checkFailedRun(const RecordingReporter &rep, const zq3806xboot &engine,
                           const QStringList &tail)
{
    QVERIFY2(rep.failures == 1, qPrintable(rep.lines.join('\n')));
    QCOMPARE(rep.successes, 0);
    QCOMPARE(rep.devconCalls, 0);
    QVERIFY(!rep.hasLine(QStringLiteral("更新固件成功   !!!")));
    QCOMPARE(engine.currentState(), int(zq3806xboot::Failed));
    const QStringList expected = tail + QStringList{kFailed};
    QVERIFY(rep.lines.size() >= expected.size() + 1);
    QCOMPARE(rep.lines.mid(rep.lines.size() - expected.size() - 1, expected.size()), expected);
    QVERIFY(rep.lines.last().startsWith(QStringLiteral("用时 : ")));
    QCOMPARE(trafficLogFiles().size(), 1);
    QCOMPARE(onlyTrafficLogText(), logHelper::logText);
}
