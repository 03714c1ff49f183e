#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the update tests: each path gets a canned answer,
// and an answer can be held back, left out, cut short, trickled out in pieces, framed in
// chunks, left hanging, made endless (plain or as a gzip bomb), or given Content-Length
// headers of its own (several, that need not agree with each other or with the body) and a
// Transfer-Encoding header of its own.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

class LocalHttpServer : public QObject
{
    Q_OBJECT
public:
    // A body that never ends, sent as fast as the client takes it.
    enum class Endless {
        No,
        Plain, // `body`, then blanks for ever
        Gzip,  // Content-Encoding: gzip; decoded, `body` then its last byte for ever
    };

    struct Answer
    {
        int status = 200;
        QByteArray body;
        // Close the connection after this many body bytes although the header announces all of
        // them (-1: send the whole body).
        qint64 cutAfter = -1;
        // Never answer: the request is read and the connection left open.
        bool silent = false;
        // Wait this long before the header goes out.
        int delayMs = 0;
        // Send the body in pieces of this size, one every pieceDelayMs (0: all at once).
        int pieceSize = 0;
        int pieceDelayMs = 0;
        // Announce the body's length (otherwise the end of the connection ends the body).
        bool announceLength = true;
        // Answer as an HTTP/1.0 server: no length, no chunks, the close ends the body.
        bool http10 = false;
        // Chunked framing, one chunk per piece, no length of the body's own (contentLengths are
        // still sent); a cut leaves out the last chunk.
        bool chunked = false;
        // A Transfer-Encoding header sent as it is, instead of "chunked" (the body is framed as
        // `chunked` says, whatever this names).
        QByteArray transferEncoding;
        // After the last byte, leave the connection open and silent: a stalled transfer.
        bool keepOpen = false;
        Endless endless = Endless::No;
        QByteArray location; // a Location header, for redirects
        // Content-Length headers sent instead of the body's length, one header line each, in
        // this order (empty: the body's length, as announceLength says).
        QList<QByteArray> contentLengths;
        QByteArray contentRange; // a Content-Range header, for partial content
    };

    explicit LocalHttpServer(QObject *parent = nullptr);

    bool listen();
    QUrl url(const QString &path) const;

    void answer(const QString &path, const Answer &answer);
    void answerBody(const QString &path, const QByteArray &body);

    // Paths of the requests received so far, in order.
    QStringList requests;
    // Connections the client has closed so far.
    int closedByClient = 0;
    // Bytes handed to the system on all connections so far, headers included.
    qint64 bytesSent = 0;

private:
    void accept();
    void readRequest(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Answer &answer);
    void sendPieces(QPointer<QTcpSocket> socket, QList<QByteArray> pieces, const Answer &answer);
    void sendForEver(QTcpSocket *socket, const Answer &answer);

    QTcpServer server;
    QHash<QString, Answer> answers;
};

// A port on 127.0.0.1 that refuses every connection for as long as the object lives. It is
// bound and never listens, so no server of another test program can take it meanwhile, as it
// could a port found free and let go again.
class RefusingPort
{
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    bool isValid() const { return number != 0; }
    QString url(const QString &path) const;

private:
    int fd = -1;
    quint16 number = 0;
};

// A descriptor as the update server publishes it; each value is escaped, so that the reader
// gets its text as it is, markup included.
QByteArray descriptorXml(const QString &ver, const QString &isUpdate, const QString &path,
                         const QString &appName, const QStringList &logLines = {});
