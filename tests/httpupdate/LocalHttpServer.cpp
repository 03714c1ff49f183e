#include "LocalHttpServer.h"

#include "EndlessGzip.h"

#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

LocalHttpServer::LocalHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &LocalHttpServer::accept);
}

// The port is left to the system, so each server gets a free one; url() reads it back.
bool LocalHttpServer::listen() { return server.listen(QHostAddress::LocalHost); }

QUrl LocalHttpServer::url(const QString &path) const
{
    // The path is appended as it is and must begin with a slash.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path));
}

// A later answer for the same path replaces the earlier one; paths are matched exactly against the
// request target.
void LocalHttpServer::answer(const QString &path, const Answer &answer) { answers[path] = answer; }

RefusingPort::RefusingPort()
{
    // Without SO_REUSEADDR: a server that asks for it (QTcpServer does) still cannot share it.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and bind picks a free one, which getsockname then reads back.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // number stays 0, and isValid false, if socket, bind or getsockname fails.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        number = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort()
{
    if (fd >= 0)
        ::close(fd);
}

QString RefusingPort::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(number).arg(path);
}

void LocalHttpServer::answerBody(const QString &path, const QByteArray &body)
{
    Answer a;
    a.body = body;
    answer(path, a);
}

void LocalHttpServer::accept()
{
    // Drains every pending connection, since one signal can stand for several.
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 n) { bytesSent += n; });
        // Closes the server starts are marked beforehand, so only the client's own closes are
        // counted here.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (!socket->property("closedByServer").toBool())
                ++closedByClient;
            socket->deleteLater();
        });
    }
}

void LocalHttpServer::readRequest(QTcpSocket *socket)
{
    // The head builds up over several readyRead signals in the socket's "head" property.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    // Wait for the blank line that ends the header, and answer a connection only once.
    if (socket->property("answered").toBool() || !head.contains("\r\n\r\n"))
        return;
    socket->setProperty("answered", true);

    // "GET /a HTTP/1.1" splits into three parts and gives "/a"; a line with no target falls back
    // to "/".
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QString path = requestLine.value(1).isEmpty() ? QStringLiteral("/")
                                                        : QString::fromLatin1(requestLine.value(1));
    // Recorded before the lookup, so silent and unknown paths are counted too.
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
        // The client may drop the connection during the delay and the socket be deleted; the
        // QPointer then turns the reply into a no-op.
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(a.delayMs, this, [this, guarded, a] {
            if (guarded)
                respond(guarded, a);
        });
        return;
    }
    respond(socket, a);
}

namespace {

// The body as it goes out, piece by piece: cut where the answer says, in chunks if asked.
QList<QByteArray> bodyPieces(const LocalHttpServer::Answer &a)
{
    // qMax keeps the step at 1 or more for an empty body.
    const int size = a.pieceSize > 0 ? a.pieceSize : qMax(a.body.size(), 1);
    // Example: a 10-byte body, pieceSize 4, cutAfter 6 gives "abcd" and then "ef" out of "efgh";
    // chunked, the second piece is "4\r\nef" and no terminator follows.
    const qint64 kept = a.cutAfter >= 0 ? qMin(a.cutAfter, qint64(a.body.size())) : a.body.size();
    QList<QByteArray> pieces;
    for (int at = 0; at < kept; at += size) {
        const QByteArray whole = a.body.mid(at, size);
        const QByteArray sent = whole.left(int(kept - at));
        if (!a.chunked)
            pieces.append(sent);
        else if (sent.size() < whole.size()) // cut inside the chunk: its size line promised more
            pieces.append(QByteArray::number(whole.size(), 16) + "\r\n" + sent);
        else
            pieces.append(QByteArray::number(whole.size(), 16) + "\r\n" + whole + "\r\n");
    }
    // The closing zero chunk goes out only when nothing was cut.
    if (a.chunked && kept == a.body.size())
        pieces.append("0\r\n\r\n");
    return pieces;
}

} // namespace

void LocalHttpServer::respond(QTcpSocket *socket, const Answer &a)
{
    // The reason phrase goes by status class only: 404 gives "HTTP/1.1 404 Error".
    QByteArray header = QByteArray(a.http10 ? "HTTP/1.0 " : "HTTP/1.1 ") +
                        QByteArray::number(a.status) +
                        (a.status / 100 == 2   ? " OK"
                         : a.status / 100 == 3 ? " Found"
                                               : " Error") +
                        "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
    for (const QByteArray &length : a.contentLengths)
        header += "Content-Length: " + length + "\r\n";
    // transferEncoding changes only the header; the framing still follows chunked.
    if (!a.transferEncoding.isEmpty())
        header += "Transfer-Encoding: " + a.transferEncoding + "\r\n";
    else if (a.chunked)
        header += "Transfer-Encoding: chunked\r\n";
    // The body's own length is sent only when nothing else sets or rules out the framing.
    if (!a.chunked && a.contentLengths.isEmpty() && a.announceLength && !a.http10 &&
        a.endless == Endless::No)
        header += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    if (a.endless == Endless::Gzip)
        header += "Content-Encoding: gzip\r\n";
    if (!a.location.isEmpty())
        header += "Location: " + a.location + "\r\n";
    if (!a.contentRange.isEmpty())
        header += "Content-Range: " + a.contentRange + "\r\n";
    header += "\r\n";
    socket->write(header);

    // Endless answers ignore cutAfter and the piece settings.
    if (a.endless != Endless::No)
        sendForEver(socket, a);
    else
        sendPieces(socket, bodyPieces(a), a);
}

// Takes a QPointer and its own copy of the list, since it runs again from timers after the socket
// may be gone.
void LocalHttpServer::sendPieces(QPointer<QTcpSocket> socket, QList<QByteArray> pieces,
                                 const Answer &a)
{
    if (!socket)
        return;
    if (!pieces.isEmpty())
        socket->write(pieces.takeFirst());
    // After the last piece, either stay open or close once the queue has drained.
    if (pieces.isEmpty()) {
        if (a.keepOpen)
            return; // nothing more, and no end either
        // Marked before disconnecting so that the disconnected handler does not count it as the
        // client's.
        socket->setProperty("closedByServer", true);
        socket->disconnectFromHost(); // after what is written has gone out
        return;
    }
    QTimer::singleShot(a.pieceDelayMs, this,
                       [this, socket, pieces, a] { sendPieces(socket, pieces, a); });
}

void LocalHttpServer::sendForEver(QTcpSocket *socket, const Answer &a)
{
    // Topped up whenever the system took some, so that the client's reading sets the pace.
    std::function<QByteArray()> next;
    if (a.endless == Endless::Gzip) {
        // Shared so that every copy of next draws from the same stream; EndlessGzip needs a
        // non-empty body.
        auto stream = std::make_shared<EndlessGzip>(a.body);
        next = [stream] { return stream->next(16 * 1024); };
    } else {
        socket->write(a.body);
        next = [] { return QByteArray(16 * 1024, ' '); };
    }
    // Keeps about 64 KiB queued at most: bytesWritten fires when the system takes data and topUp
    // refills, so the client's reading sets how much goes out.
    auto topUp = [socket, next] {
        while (socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() < 64 * 1024)
            socket->write(next());
    };
    // With the socket as context, the connection ends when the socket is destroyed.
    connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    topUp();
}

QByteArray descriptorXml(const QString &ver, const QString &isUpdate, const QString &path,
                         const QString &appName, const QStringList &logLines)
{
    // Every value is HTML-escaped; the DATA element is fixed, and each log line gets its own LOG
    // element.
    QString xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZQ>\n<information>\n");
    xml += QStringLiteral("<VER>%1</VER>\n<ISUPDATE>%2</ISUPDATE>\n")
               .arg(ver.toHtmlEscaped(), isUpdate.toHtmlEscaped());
    xml += QStringLiteral("<PATH>%1</PATH>\n<APPNAME>%2</APPNAME>\n")
               .arg(path.toHtmlEscaped(), appName.toHtmlEscaped());
    xml += QStringLiteral("<DATA>2026-12-01</DATA>\n");
    for (const QString &line : logLines)
        xml += QStringLiteral("<LOG>%1</LOG>\n").arg(line.toHtmlEscaped());
    xml += QStringLiteral("</information>\n</ZQ>\n");
    return xml.toUtf8();
}
