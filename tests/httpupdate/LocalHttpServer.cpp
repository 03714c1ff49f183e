#include "LocalHttpServer.h"

#include <QTcpSocket>
#include <QTimer>

LocalHttpServer::LocalHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &LocalHttpServer::accept);
}

bool LocalHttpServer::listen() { return server.listen(QHostAddress::LocalHost); }

QUrl LocalHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path));
}

void LocalHttpServer::answer(const QString &path, const Answer &answer) { answers[path] = answer; }

void LocalHttpServer::answerBody(const QString &path, const QByteArray &body)
{
    Answer a;
    a.body = body;
    answer(path, a);
}

void LocalHttpServer::accept()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (!socket->property("closedByServer").toBool())
                ++closedByClient;
            socket->deleteLater();
        });
    }
}

void LocalHttpServer::readRequest(QTcpSocket *socket)
{
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (socket->property("answered").toBool() || !head.contains("\r\n\r\n"))
        return;
    socket->setProperty("answered", true);

    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QString path = requestLine.value(1).isEmpty() ? QStringLiteral("/")
                                                        : QString::fromLatin1(requestLine.value(1));
    requests.append(path);

    Answer a;
    if (answers.contains(path)) {
        a = answers.value(path);
    } else {
        a.status = 404;
        a.body = "<html><body>Not Found</body></html>";
    }
    if (a.silent)
        return;
    if (a.delayMs > 0) {
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(a.delayMs, this, [this, guarded, a] {
            if (guarded)
                respond(guarded, a);
        });
        return;
    }
    respond(socket, a);
}

void LocalHttpServer::respond(QTcpSocket *socket, const Answer &a)
{
    QByteArray header = "HTTP/1.1 " + QByteArray::number(a.status) +
                        (a.status / 100 == 2   ? " OK"
                         : a.status / 100 == 3 ? " Found"
                                               : " Error") +
                        "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
    if (a.announceLength)
        header += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    if (!a.location.isEmpty())
        header += "Location: " + a.location + "\r\n";
    header += "\r\n";
    socket->write(header);

    const QByteArray body = a.cutAfter >= 0 ? a.body.left(int(a.cutAfter)) : a.body;
    sendPieces(socket, body, a);
}

void LocalHttpServer::sendPieces(QPointer<QTcpSocket> socket, QByteArray rest, const Answer &a)
{
    if (!socket)
        return;
    const int size = a.pieceSize > 0 ? a.pieceSize : rest.size();
    socket->write(rest.left(size));
    rest.remove(0, size);
    if (rest.isEmpty()) {
        socket->setProperty("closedByServer", true);
        socket->disconnectFromHost(); // after what is written has gone out
        return;
    }
    QTimer::singleShot(a.pieceDelayMs, this,
                       [this, socket, rest, a] { sendPieces(socket, rest, a); });
}

QByteArray descriptorXml(const QString &ver, const QString &isUpdate, const QString &path,
                         const QString &appName, const QStringList &logLines)
{
    QString xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZQ>\n<information>\n");
    xml += QStringLiteral("<VER>%1</VER>\n<ISUPDATE>%2</ISUPDATE>\n").arg(ver, isUpdate);
    xml += QStringLiteral("<PATH>%1</PATH>\n<APPNAME>%2</APPNAME>\n").arg(path, appName);
    xml += QStringLiteral("<DATA>2026-12-01</DATA>\n");
    for (const QString &line : logLines)
        xml += QStringLiteral("<LOG>%1</LOG>\n").arg(line);
    xml += QStringLiteral("</information>\n</ZQ>\n");
    return xml.toUtf8();
}
