/*
 * Before each test, resets the status text, starts a fresh server and points the check at its
 * descriptor URL; afterwards, deletes the server and restores the built-in URL.
 */
#include "UpdateTestCase.h"

#include "HttpStatusText.h"
#include "httpupdate.h"

#include <QtTest>

void UpdateTestCase::init()
{
    httpStatusText = QStringLiteral(" ");
    server = new LocalHttpServer(this);
    QVERIFY(server->listen());
    updateDescriptorUrl = server->url(kDescriptorPath).toString();
}

void UpdateTestCase::cleanup()
{
    delete server;
    server = nullptr;
    updateDescriptorUrl = QString::fromLatin1(kDefaultUpdateDescriptorUrl);
}
