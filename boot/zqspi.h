#pragma once

#include "BootInterface.h"
#include "BootParam.h"
#include "EngineSupport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

// Boot engine of the ZQSPI family: programs the SPI flash of a device attached
// as a USB HID device, by 64-byte command reports (0x46) each answered by an
// input report. An update (or a read-back into ./test.bin) runs as one job on
// the global thread pool and reports through the three signals below, which
// reach the window through the engine's own slots on the GUI thread. The
// erase of the first 256 KiB and the version query run on the GUI thread.
//
// While a job runs or the erase waits between its blocks the engine is busy:
// it then refuses every further start, erase and query with a line in the
// log, without touching HidPort, which has no lock.
class zqspi : public QObject, public BootInterface
{
    Q_OBJECT
    Q_INTERFACES(BootInterface)

public:
    explicit zqspi(QObject *parent = nullptr);
    // Waits for a job that is still running: it uses this object.
    ~zqspi() override;

    void loadFirmware(QByteArray img) override;
    bool setParameters(BootParam param) override;
    void startUpdate() override;
    void eraseFlash(BootParam param) override;
    void queryVersion(BootParam param) override;
    bool isBusy() const override;

    // How long a command waits for its reply by re-reading: room for the
    // slowest command, a 64 KiB block erase (the erase waits 2000 ms).
    static constexpr int kReplyWaitMs = 5000;
    // The read-back reads at most this far: its last block still lies in the
    // commands' 24-bit address space.
    static constexpr quint32 kMaxReadBackTotal = 0x1000000 - 2 * 56;

signals:
    void setPlainTextEdit(QString txt);
    void setProgressBarValue(quint32 value);
    void setIncrease(bool isIncrese);

public slots:
    void slotsetPlainTextEdit(QString txt);
    void slotsetProgressBarValue(quint32 value);
    void slotIncrease(bool isIncrese);

private:
    // What a job works on: copies taken when it is launched, so that a file
    // loaded or parameters set meanwhile do not change it. Only the job
    // touches it while it runs.
    struct Job
    {
        QByteArray image;
        quint32 imageCrc = 0;
        int chunkCount = 0;
        int chunkIndex = 0;
        bool eraseAll = false;
        bool spiFlashRead = false;
        QElapsedTimer updateTimer;
    };

    bool runUpdateJob();
    bool flash_start();
    bool flash_erase();
    bool flash_write();
    bool flash_read_crc();
    bool flash_write_crc();
    bool chip_rst();
    void flash_cancel();
    void flash_read_all();

    // Writes `report` and waits for its reply (see kReplyWaitMs); a reply
    // whose status is not 0 fails too. Failures are logged after `prefix`,
    // the command's name with its colon.
    bool exchange(const QByteArray &report, const QString &prefix, QByteArray &reply);
    // Re-reads until a report of at least 3 bytes beginning with 0x46 comes;
    // false when no device is open or none came within kReplyWaitMs.
    bool awaitReply(QByteArray &reply);
    // True, with a line in the log, while the engine is busy.
    bool refuseWhileBusy();

    QString device;
    QString chipNum;
    QString interfaceName;
    QString hidPath;
    int baud = 0;
    quint16 vid = 0;
    quint16 pid = 0;
    bool compareChip = false;
    bool eraseAll = false;
    bool spiFlashRead = false;
    QByteArray image;
    quint32 imageCrc = 0;
    int chunkCount = 0;
    QElapsedTimer updateTimer;
    QFuture<bool> updateFuture;
    QFutureWatcher<bool> updateWatcher;
    Job job;
    bool jobRunning = false;
    BusyCalls busyCalls; // a start, an erase (which waits on this thread)
    ReportSink reports;
};
