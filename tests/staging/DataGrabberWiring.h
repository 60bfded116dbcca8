#pragma once

#include "LogCommandQueue.h"
#include "LogDownloader.h"
#include "OrvDeviceLogEntry.h"
#include "OrvDeviceLogProducer.h"
#include "Pelto.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>

// The Data Grabber page's wiring, as app/qml/StagingTools/LogDownloader/GUI (DataGrabber.qml,
// LogDeviceList.qml, LogEntryRow.qml) has it: which buttons a row shows and enables, what each
// click and tool-bar button calls, and what the page does on the log library's and the queue's
// signals. The one place of the walk that follows the QML: when the page changes, this changes
// with it, line by line.
namespace objectwalk {

struct DataGrabberWiring
{
    // What the page calls on the queue; the walk watches each call (`watch` runs it).
    enum class Call { Download, Export, Cancel, Clear, PageClear };
    using Watch = std::function<void(Call, OrvDeviceLogEntry *, const std::function<void()> &)>;

    // LogEntryRow.qml: the buttons a person can click (visible and enabled).
    struct RowButtons
    {
        bool deleteOnDevice = false;
        bool deleteLocal = false;
        bool download = false;
        bool cancel = false;
        bool exportIt = false;
    };

    LogCommandQueue *queue = nullptr; // the page's LogCommandQueue { id: downloadQueue }
    LogDownloader *downloader = nullptr; // the context property LogDownloader
    QUrl exportFolder; // what the person picks in the folder dialog
    Watch watch;
    // page.selectedDevice: the device factory's selected device.
    QPointer<Pelto> selectedDevice;
    // The device list whose tab is on show (deviceStack.currentIndex).
    QPointer<OrvDeviceLogProducer> shownList;
    // What the tray said, each time.
    QStringList tray;

    void call(Call what, OrvDeviceLogEntry *entry, const std::function<void()> &run)
    {
        if (watch)
            watch(what, entry, run);
        else
            run();
    }

    // ---- LogEntryRow.qml ---------------------------------------------------------------------
    RowButtons buttons(OrvDeviceLogEntry *entry) const
    {
        const bool deviceSafe = selectedDevice && selectedDevice->isAppStateSafeForDownload()
            && selectedDevice->getSerialNumber() == entry->serialNumber();
        const bool listedOnDevice = entry->isOnDevice();
        const bool hasLocal = entry->hasLocalFile();
        const bool localValid = entry->isLocalFileValid();
        const bool queued = entry->getQueuedForDownload();
        const bool downloading = queue->runningEntry() == entry;
        RowButtons b;
        b.deleteOnDevice = listedOnDevice && deviceSafe && !downloading;
        b.deleteLocal = hasLocal;
        b.download = !hasLocal && listedOnDevice && !queued && !downloading && deviceSafe;
        // A waiting export behind the row's own running download shows its cancel beside it.
        b.cancel = queued;
        b.exportIt = !queued && localValid && (hasLocal || (deviceSafe && listedOnDevice));
        return b;
    }
    void clickDownload(OrvDeviceLogEntry *entry)
    {
        call(Call::Download, entry, [&] { queue->scheduleDownload(entry); });
    }
    // LogDeviceList.exportEntry: the folder dialog, accepted.
    void clickExport(OrvDeviceLogEntry *entry)
    {
        call(Call::Export, entry, [&] { queue->scheduleDownloadAndParse(entry, exportFolder); });
    }
    void clickCancel(OrvDeviceLogEntry *entry)
    {
        call(Call::Cancel, entry, [&] { queue->unschedule(entry); });
    }
    void clickDeleteDeviceCopy(OrvDeviceLogEntry *entry) { entry->removeFileOnDevice(); }
    void clickDeleteLocalCopy(OrvDeviceLogEntry *entry) { entry->removeLocalFile(); }

    // ---- DataGrabber.qml's tool bar and LogDeviceList.qml's actions -------------------------
    // "Download all selected files" (enabled: page.deviceSafeForDownload).
    bool downloadSelectionEnabled() const
    {
        return selectedDevice && selectedDevice->isAppStateSafeForDownload();
    }
    // The visible list's selection: the person selected every row (Ctrl+A).
    void clickDownloadSelection()
    {
        if (!shownList)
            return;
        const QList<OrvDeviceLogEntry *> rows = shownList->entries()->toList();
        for (OrvDeviceLogEntry *entry : rows)
            call(Call::Download, entry, [&] { queue->scheduleDownload(entry); });
    }
    void clickRefresh() { downloader->refresh(); }
    void clickClearQueue()
    {
        call(Call::Clear, nullptr, [&] { queue->clearSchedule(); });
    }

    // ---- what the page does on its own -----------------------------------------------------
    void wire(QObject *context)
    {
        // rewire(): SelectedLogDeviceChanged tells the queue the device the page now works with
        // (clearQueue()); onSelectedProducerChanged turns to the selected device's tab.
        QObject::connect(downloader, &LogDownloader::SelectedLogDeviceChanged, context, [this] {
            OrvDeviceLogProducer *selected = downloader->selectedDevice();
            if (selected)
                shownList = selected;
            const QString serial = selected ? selected->serialNumber() : QString();
            call(Call::PageClear, nullptr, [&] { queue->selectedDeviceChanged(serial); });
        });
        // onQueueComplete, while the window is not the active one (the person looks elsewhere).
        QObject::connect(queue, &LogCommandQueue::queueComplete, context, [this] {
            tray << QStringLiteral("Download queue complete!|") + queue->lastRunSummary();
        });
        m_context = context;
    }
    // The factory's selected device changed (page.selectedDevice): rewire() follows its
    // AppStatusChanged, on which the page refreshes when no model runs.
    void setSelectedDevice(Pelto *device)
    {
        if (selectedDevice)
            QObject::disconnect(m_appStatus);
        selectedDevice = device;
        if (!device)
            return;
        m_appStatus = QObject::connect(device, &Pelto::AppStatusChanged, m_context, [this] {
            if (selectedDevice && !selectedDevice->isAppRunning())
                downloader->refresh();
        });
    }
    // Whether the tray's words claim every queued log was downloaded.
    static bool claimsAllDownloaded(const QString &said)
    {
        return said.endsWith(QLatin1String("|All queued log files are downloaded"));
    }

private:
    QObject *m_context = nullptr;
    QMetaObject::Connection m_appStatus;
};

} // namespace objectwalk
