#include "httpupdate.h"

#include "HttpStatusText.h"
#include "UpdateTexts.h"
#include "ui_httpupdate.h"
#include "xml.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QVersionNumber>

#include <cstdio>

QString updateDescriptorUrl = QString::fromLatin1(kDefaultUpdateDescriptorUrl);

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
    downloadFile = new QFile(this);
    // Bodies as they are stored: what arrives is what is counted against a bound or an
    // announced length, and a compressed answer is never inflated on the way.
    request.setRawHeader("Accept-Encoding", "identity");
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
}

HttpUpdate::~HttpUpdate() { delete ui; }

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
    const QString folder =
        downloadFolder.isEmpty() ? QCoreApplication::applicationDirPath() : downloadFolder;
    if (!QDir(folder).exists())
        QDir().mkpath(folder);

    // Anything but a plain file name could land outside the folder (or, with a colon, in a
    // Windows drive's current folder or an alternate data stream). The network manager would
    // also fetch a local file or a resource of the program: only a file on a web server may
    // become the new program.
    targetPath = folder + QLatin1Char('/') + appName;
    downloadFile->setFileName(targetPath + QLatin1String(kPartialSuffix));
    if (!isPlainFileName(appName) || !isDownloadUrl(downloadUrl) ||
        !downloadFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug() << "open failed";
        return;
    }

    QString changes;
    for (const QString &line : qAsConst(logLines))
        changes += line + QLatin1Char('\n');
    if (!changes.isEmpty())
        ui->label_log->setText(changes);

    speedTimer.restart();
    lastBytes = 0;
    transferFailed = false;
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
}

void HttpUpdate::doProcessReadyRead()
{
    while (reply->bytesAvailable() > 0) {
        const QByteArray data = reply->readAll();
        if (downloadFile->write(data) != data.size()) {
            // A full disk or a vanished folder: the transfer is of no use any more.
            reply->abort();
            return;
        }
    }
}

void HttpUpdate::doProcessDownloadProgress(qint64 bytesRead, qint64 bytesTotal)
{
    if (bytesTotal > 0) {
        ui->progressBar->setRange(0, 100);
        ui->progressBar->setValue(int(double(bytesRead) / double(bytesTotal) * 100));
    } else {
        // No size announced: a busy bar rather than a made-up share.
        ui->progressBar->setRange(0, 0);
    }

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
    if (transferFailed || reply->error() != QNetworkReply::NoError) {
        downloadFile->close();
        return; // the failure text is already shown
    }

    // A reply that is not the file itself (a redirect, say) must not replace anything.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool fileReceived = !status.isValid() || (status.toInt() >= 200 && status.toInt() < 300);
    const bool written = downloadFile->flush();
    downloadFile->close();
    if (!fileReceived || !written || !moveDownloadIntoPlace()) {
        showFailure();
        return;
    }

    ui->label->setText(QString::fromUtf8(UpdateText::done) + appName);
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(100);
    ui->pushButton_close->show();
}

void HttpUpdate::doProcessError(QNetworkReply::NetworkError code)
{
    qDebug() << "httpupdate" << __LINE__ << "doProcessError" << code;
    transferFailed = true;
    downloadFile->close();
    showFailure();
}

void HttpUpdate::on_pushButton_close_clicked() { close(); }

bool HttpUpdate::moveDownloadIntoPlace()
{
    // The new file takes the place of the old one with its permissions (an executable stays
    // executable). rename() replaces the target in one step, so even a running program is only
    // unlinked, never overwritten in place.
    if (QFile::exists(targetPath))
        downloadFile->setPermissions(QFile::permissions(targetPath));
    return std::rename(QFile::encodeName(downloadFile->fileName()).constData(),
                       QFile::encodeName(targetPath).constData()) == 0;
}

void HttpUpdate::showFailure()
{
    // The bar keeps its value; a busy bar (no size was announced) would go on moving as if the
    // transfer were still running.
    if (ui->progressBar->maximum() == 0)
        ui->progressBar->setRange(0, 100);
    ui->label->setText(QString::fromUtf8(UpdateText::failed));
    ui->pushButton_close->show();
}
