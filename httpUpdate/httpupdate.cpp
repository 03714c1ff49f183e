#include "httpupdate.h"

#include "GuardedFolder.h"
#include "HttpStatusText.h"
#include "UpdateTexts.h"
#include "ui_httpupdate.h"
#include "xml.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QVersionNumber>

#include <algorithm>

QString updateDescriptorUrl = QString::fromLatin1(kDefaultUpdateDescriptorUrl);

namespace {

// The length of the file that `reply` carries, or -1 when it carries no file of a known length:
// only the plain answer to the plain GET (status 200) is the file itself, not a part of it
// (206), a copy a proxy changed (203), a redirect or an error page; its body must come as it
// is, in no transfer coding but identity (Qt reads a chunked body by its chunks, whatever
// Content-Length says, and decodes no other coding); and its Content-Length must be one
// decimal number. Qt 5 joins repeated header lines into one value with ", " and reads the body
// by the first of them, so repeated values count only when they all agree. An empty line is no
// length: the joined value leaves it out when it comes first (after a length it leaves an
// empty item), and Qt then reads the body to the close of the connection. The known header,
// which Qt takes from the first line alone, tells that case.
qint64 fileLength(const QNetworkReply &reply)
{
    if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return -1;
    qint64 length = -1;
    for (const QNetworkReply::RawHeaderPair &field : reply.rawHeaderPairs()) {
        if (field.first.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            for (const QByteArray &coding : field.second.split(','))
                if (coding.trimmed().compare("identity", Qt::CaseInsensitive) != 0)
                    return -1;
            continue;
        }
        if (field.first.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &item : field.second.split(',')) {
            const QByteArray value = item.trimmed();
            const bool digits =
                !value.isEmpty() && std::all_of(value.begin(), value.end(),
                                                [](char c) { return c >= '0' && c <= '9'; });
            bool ok = false;
            const qint64 n = digits ? value.toLongLong(&ok) : -1;
            if (!ok || (length >= 0 && n != length))
                return -1;
            length = n;
        }
    }
    const QVariant first = reply.header(QNetworkRequest::ContentLengthHeader);
    if (length < 0 || !first.isValid() || first.toLongLong() != length)
        return -1;
    return length;
}

} // namespace

bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char(':')) &&
           name != QLatin1String(".") && name != QLatin1String("..");
}

bool isDownloadUrl(const QString &url)
{
    const QUrl parsed(url);                 // read as the request reads it
    const QString scheme = parsed.scheme(); // QUrl gives it in lower case
    return parsed.isValid() && !parsed.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

HttpUpdate::HttpUpdate(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::HttpUpdate)
{
    ui->setupUi(this);
    ui->label_speed->clear();
    ui->label_log->clear();
    ui->pushButton_close->hide();
    manager = new QNetworkAccessManager(this);
    stallTimer = new QTimer(this);
    stallTimer->setSingleShot(true);
    connect(stallTimer, &QTimer::timeout, this, &HttpUpdate::giveUpStalledTransfer);
    // Bodies as they are stored: what arrives is what is counted against a bound or an
    // announced length, and a compressed answer is never inflated on the way.
    request.setRawHeader("Accept-Encoding", "identity");
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
}

HttpUpdate::~HttpUpdate()
{
    keepWhatArrived(); // closed during the download
    delete ui;
}

bool HttpUpdate::checkForUpdate()
{
    request.setUrl(QUrl(updateDescriptorUrl));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer); // a coarse timer may end the wait 5 % early or late

    reply = manager->get(request);
    QNetworkReply *descriptorReply = reply;
    // Read as it arrives, and not past the bound: the reply buffers no more than that either.
    descriptorReply->setReadBufferSize(kDescriptorMaxBytes);
    QByteArray body;
    bool tooLong = false;
    const auto readBody = [&] {
        body += descriptorReply->read(kDescriptorMaxBytes + 1 - body.size());
        tooLong = body.size() > kDescriptorMaxBytes;
        if (tooLong)
            loop.quit();
    };
    connect(descriptorReply, &QNetworkReply::readyRead, &loop, readBody);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(descriptorReply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(kUpdateCheckTimeoutMs);
    if (!descriptorReply->isFinished())
        loop.exec();

    reply = nullptr;
    descriptorReply->disconnect(&loop);
    descriptorReply->deleteLater();
    const bool timedOut = !tooLong && !timer.isActive();
    timer.stop();
    if (!tooLong && !timedOut)
        readBody(); // what came with the end
    if (tooLong || timedOut) {
        // Nobody reads the rest, or a late answer: drop the connection instead of leaving it
        // open for the rest of the run.
        descriptorReply->abort();
        httpStatusText +=
            QString::fromUtf8(timedOut ? UpdateText::checkTimedOut : UpdateText::checkFailed);
        return false;
    }

    const int zero = body.indexOf('\0');
    if (zero >= 0)
        body.truncate(zero);
    Xml::readXml(QString::fromUtf8(body), isUpdate, version, downloadUrl, appName, dataText,
                 logLines);

    if (version.isEmpty() || downloadUrl.isEmpty() || appName.isEmpty()) {
        httpStatusText += QString::fromUtf8(UpdateText::checkFailed);
        return false;
    }
    if (!isUpdate) {
        httpStatusText += QString::fromUtf8(UpdateText::noUpdateNeeded);
        return false;
    }
    httpStatusText = QString::fromUtf8(UpdateText::checkSucceeded);
    if (!isNewerVersionPublished())
        return false;
    return askUser();
}

bool HttpUpdate::isNewerVersionPublished() const
{
    // Leading dot-separated numbers count; trailing text is ignored, and a text that does not
    // begin with a number reads as no version at all.
    const QVersionNumber published = QVersionNumber::fromString(version);
    const QVersionNumber own = QVersionNumber::fromString(QLatin1String(kOwnVersion));
    if (QVersionNumber::compare(published, own) <= 0)
        return false;
    qDebug() << "appVerStr APP_VERSION" << published.toString() << own.toString();
    return true;
}

bool HttpUpdate::askUser() const
{
    // Closing the box counts as Cancel.
    return QMessageBox::information(nullptr, QString::fromUtf8(UpdateText::questionTitle),
                                    QString::fromUtf8(UpdateText::question),
                                    QMessageBox::Yes | QMessageBox::Cancel) == QMessageBox::Yes;
}

void HttpUpdate::startDownload()
{
    const QString folderPath =
        downloadFolder.isEmpty() ? QCoreApplication::applicationDirPath() : downloadFolder;
    transferFailed = false;
    downloadFile.reset();
    folder = std::make_unique<GuardedFolder>(folderPath, true);

    // Anything but a plain file name could land outside the folder (or, with a colon, in a
    // Windows drive's current folder or an alternate data stream). The network manager would
    // also fetch a local file or a resource of the program: only a file on a web server may
    // become the new program. The file is a fresh one of its own, never anything that stood
    // in the folder before.
    if (isPlainFileName(appName) && isDownloadUrl(downloadUrl) && folder->isOpen())
        downloadFile = std::make_unique<ReplacingFile>(*folder, appName);
    if (!downloadFile || !downloadFile->open()) {
        qDebug() << "open failed";
        downloadFile.reset();
        // Nothing will be fetched: say so, rather than seem to update for ever.
        showFailure();
        return;
    }

    // The lines, like APPNAME in the done text, come from the server: the form shows them as
    // plain text, never as markup that could load a picture or show a link.
    QString changes;
    for (const QString &line : qAsConst(logLines))
        changes += line + QLatin1Char('\n');
    if (!changes.isEmpty())
        ui->label_log->setText(changes);

    speedTimer.restart();
    lastBytes = 0;
    ui->progressBar->setRange(0, 100);
    ui->progressBar->reset();

    request.setUrl(QUrl(downloadUrl));
    reply = manager->get(request);
    connect(reply, &QNetworkReply::readyRead, this, &HttpUpdate::doProcessReadyRead);
    connect(reply, &QNetworkReply::finished, this, &HttpUpdate::doProcessFinished);
    connect(reply, &QNetworkReply::downloadProgress, this, &HttpUpdate::doProcessDownloadProgress);
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    connect(reply, &QNetworkReply::errorOccurred, this, &HttpUpdate::doProcessError);
#else
    connect(reply, QOverload<QNetworkReply::NetworkError>::of(&QNetworkReply::error), this,
            &HttpUpdate::doProcessError);
#endif
    stallTimer->start(stallTimeoutMs);
}

void HttpUpdate::doProcessReadyRead()
{
    if (!reply || !downloadFile)
        return;
    while (reply->bytesAvailable() > 0) {
        stallTimer->start(stallTimeoutMs);
        if (!downloadFile->write(reply->readAll())) {
            // A full disk or a vanished folder: the transfer is of no use any more.
            reply->abort();
            return;
        }
    }
}

void HttpUpdate::doProcessDownloadProgress(qint64 bytesRead, qint64 bytesTotal)
{
    // The bar shows the share of the file in hand: the bytes the file took against the file's
    // own length (fileLength). Without one (lengths that disagree or an empty one, an answer in
    // chunks or one that is not the file) there is no share to show and the bar keeps its value
    // (none at the start; the speed shows that data arrives). Qt's figures are not that share:
    // its total is -1 then, or the first of several lengths, or a chunked answer's
    // Content-Length; at the end it claims all of all, or 0 of 0 after a failure; and it counts
    // bytes the file may have failed to take. Each could turn the bar full or busy. Only
    // without a reply (a report handed in directly) are its figures all there is.
    qint64 arrived = bytesRead;
    qint64 length = bytesTotal;
    if (reply) {
        arrived = downloadFile ? downloadFile->size() : 0;
        length = fileLength(*reply);
    }
    if (length > 0 && arrived <= length)
        ui->progressBar->setValue(int(double(arrived) / double(length) * 100));

    if (lastBytes != 0) {
        const qint64 elapsedMs = speedTimer.elapsed();
        if (elapsedMs <= 0)
            return; // measured over the next report's longer interval instead
        const double bytesPerMs = double(bytesRead - lastBytes) / double(elapsedMs);
        ui->label_speed->setText(QString::number(bytesPerMs, 'g', 6) +
                                 QLatin1String(UpdateText::speedUnit));
    }
    lastBytes = bytesRead;
    speedTimer.restart();
}

void HttpUpdate::doProcessFinished()
{
    stallTimer->stop();
    if (transferFailed || reply->error() != QNetworkReply::NoError) {
        keepWhatArrived();
        return; // the failure text is already shown
    }

    doProcessReadyRead();
    if (!isWholeFile() || !moveDownloadIntoPlace()) {
        keepWhatArrived();
        showFailure();
        return;
    }

    ui->label->setText(QString::fromUtf8(UpdateText::done) + appName);
    ui->progressBar->setValue(100);
    ui->pushButton_close->show();
}

void HttpUpdate::doProcessError(QNetworkReply::NetworkError code)
{
    qDebug() << "httpupdate" << __LINE__ << "doProcessError" << code;
    transferFailed = true;
    stallTimer->stop();
    doProcessReadyRead();
    keepWhatArrived();
    showFailure();
}

void HttpUpdate::on_pushButton_close_clicked() { close(); }

void HttpUpdate::giveUpStalledTransfer()
{
    qDebug() << "httpupdate: no data for" << stallTimeoutMs << "ms";
    if (reply && !reply->isFinished())
        reply->abort(); // reported as an error, then finished
}

bool HttpUpdate::isWholeFile() const
{
    // Only an announced length tells a whole body from one whose connection broke: Qt ends a
    // body without one at any close as if it were complete, and a chunked one too when the cut
    // falls between chunks (or, depending on timing, within one). A reply that is not the file
    // itself (a part of it, a redirect) must not replace anything. An empty body is no program,
    // and one that still needs decoding is not the file either.
    const qint64 length = fileLength(*reply);
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed();
    return length > 0 && downloadFile->size() == length &&
           (encoding.isEmpty() || encoding.compare("identity", Qt::CaseInsensitive) == 0);
}

bool HttpUpdate::moveDownloadIntoPlace()
{
    // A folder of that name cannot be replaced by a file; the download is kept as after a
    // failure.
    const QFileInfo standing(folder->path() + QLatin1Char('/') + appName);
    if (standing.isDir() && !standing.isSymLink())
        return false;
    // The new file takes the place of the old one with its permissions (an executable stays
    // executable; a file from the network never becomes set-user-ID). The rename replaces the
    // entry in one step, so even a running program is only unlinked, never overwritten in
    // place, and a link standing there is replaced, not followed.
    if (const std::optional<mode_t> mode = folder->regularFileMode(appName))
        downloadFile->setPermissions(*mode & 0777);
    return downloadFile->commit();
}

void HttpUpdate::keepWhatArrived()
{
    // Kept for a look under a name that never passes for the program; nothing arrived, nothing
    // kept.
    if (!downloadFile || !downloadFile->isOpen())
        return;
    if (downloadFile->size() > 0)
        downloadFile->commitAs(appName + QLatin1String(kPartialSuffix));
    else
        downloadFile->discard();
}

void HttpUpdate::showFailure()
{
    // The bar keeps its value.
    ui->label->setText(QString::fromUtf8(UpdateText::failed));
    ui->pushButton_close->show();
}
