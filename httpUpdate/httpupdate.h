#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>

#include <memory>

namespace Ui {
class HttpUpdate;
}
class GuardedFolder;
class QNetworkAccessManager;
class QTimer;
class ReplacingFile;

// The tool's own version, which the published one must exceed.
inline constexpr char kOwnVersion[] = "1.0.73";

// The built-in address of the update descriptor.
inline constexpr char kDefaultUpdateDescriptorUrl[] =
    "https://update.zenquor.com/ZQ_WORK/ZQ_FLASH_KIT/ZQ_FLASH_KIT.xml";

// Where the check fetches the descriptor: kDefaultUpdateDescriptorUrl unless start-up put the
// one of the settings file here.
extern QString updateDescriptorUrl;

// How long the check waits for the descriptor.
inline constexpr int kUpdateCheckTimeoutMs = 3000;

// The most the check reads of a descriptor (which is a few hundred bytes); a longer answer is
// given up as a failed check.
inline constexpr qint64 kDescriptorMaxBytes = 64 * 1024;

// How long a download may go without a byte before it is given up.
inline constexpr int kDownloadStallTimeoutMs = 30000;

// The self-update: the check for a newer published version (run once at start-up, before any
// window is shown) and, when the user agrees, the dialog that downloads it beside the program.
class HttpUpdate : public QDialog
{
    Q_OBJECT
public:
    explicit HttpUpdate(QWidget *parent = nullptr);
    ~HttpUpdate() override;

    // Fetches the descriptor, waiting at most kUpdateCheckTimeoutMs in a local event loop, and
    // leaves the outcome in httpStatusText. True only when a newer version is published and the
    // user answered Yes to the question box.
    bool checkForUpdate();

    // Downloads the published file into a fresh file of its own in the folder, which is renamed
    // onto "<APPNAME>" only when the whole file arrived: the answer is a 200 with one announced
    // length (repeated Content-Length values all agree, none is empty) and no transfer coding
    // but identity, that length was reached, and it is not empty. After a failure "<APPNAME>" is
    // untouched and what arrived is kept as "<APPNAME>.part". An entry standing at either name (a
    // link, say) is replaced, never written through. An APPNAME that is not a plain file name, a
    // PATH that is not an http(s) address or a folder that is not a real directory downloads
    // nothing: a failed transfer.
    void startDownload();

    // The folder the download goes to; empty: the program's own folder.
    QString downloadFolder;
    // How long the download may go without a byte before it fails.
    int stallTimeoutMs = kDownloadStallTimeoutMs;

    // Suffix of the name under which a failed download keeps what arrived.
    static constexpr char kPartialSuffix[] = ".part";

public slots:
    void doProcessReadyRead();
    void doProcessFinished();
    void doProcessDownloadProgress(qint64 bytesRead, qint64 bytesTotal);
    void doProcessError(QNetworkReply::NetworkError code);

private slots:
    void on_pushButton_close_clicked();

private:
    bool isNewerVersionPublished() const;
    bool askUser() const;
    void giveUpStalledTransfer();
    bool isWholeFile() const;
    bool moveDownloadIntoPlace();
    void keepWhatArrived();
    void showFailure();

    Ui::HttpUpdate *ui;
    QNetworkAccessManager *manager;
    QNetworkReply *reply = nullptr;
    QNetworkRequest request;
    std::unique_ptr<GuardedFolder> folder;       // where the download goes
    std::unique_ptr<ReplacingFile> downloadFile; // the fresh file that receives it
    bool isUpdate = false;
    QString version;
    QString downloadUrl;
    QString appName;
    QString dataText;
    QStringList logLines;
    qint64 lastBytes = 0;
    QElapsedTimer speedTimer;

    QTimer *stallTimer; // runs out after stallTimeoutMs without a byte
    bool transferFailed = false;
};

// True when `name` names a file directly in a folder: not empty, no slash, backslash or colon,
// neither "." nor "..".
bool isPlainFileName(const QString &name);

// True when `url` is an http or https address with a host: where a download may come from.
bool isDownloadUrl(const QString &url);
