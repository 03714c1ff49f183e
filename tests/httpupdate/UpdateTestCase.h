#pragma once

// The frame of the update test classes: before every test a fresh server on 127.0.0.1, the
// check pointed at its descriptor path and the status text back at its start; after it the
// built-in URL again.

#include "LocalHttpServer.h"

#include <QObject>
#include <QString>

// Path of the descriptor on the update server.
inline const QString kDescriptorPath = QStringLiteral("/ZQ_WORK/ZQ_FLASH_KIT/ZQ_FLASH_KIT.xml");

class UpdateTestCase : public QObject
{
    Q_OBJECT
protected:
    LocalHttpServer *server = nullptr;

protected slots:
    void init();
    void cleanup();
};
