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
    // What the page calls on the queue; the walk watches each call (`watch` runs it). The
    // folder dialog's accept asks for an export of each row it was opened for (ExportSelected:
    // one of the selected rows, as "Export all selected files" asks).
    enum class Call { Download, Export, ExportSelected, Cancel, Clear, PageClear };
    // `folder`: the folder an export was asked to (empty for the other calls).
    using Watch = std::function<void(Call, OrvDeviceLogEntry *, const QUrl &folder,
                                     const std::function<void()> &)>;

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
    // What the person picks in the folder dialog: the export folder, or a second one.
    QUrl exportFolder;
    QUrl otherFolder;
    Watch watch;
    // page.selectedDevice: the device factory's selected device.
    QPointer<Pelto> selectedDevice;
    // The device list whose tab is on show (deviceStack.currentIndex).
    QPointer<OrvDeviceLogProducer> shownList;
    // What the tray said, each time.
    QStringList tray;

    void call(Call what, OrvDeviceLogEntry *entry, const std::function<void()> &run,
              const QUrl &folder = QUrl())
    {
        if (watch)
            watch(what, entry, folder, run);
        else
            run();
    }

    // Every place where the page's QML reaches the queue, the log library, a device list or a
    // log entry ("file: receiver.method", as the QML spells it; a call inside another call's
    // arguments as "a.f().method"), once for each place, and what of this wiring stands for it.
    // tst_logQueueObjectWalk compares this list with the QML (PageCallScan.h).
    struct PageCall
    {
        const char *qml;
        const char *wiring;
    };
    static QList<PageCall> pageCalls()
    {
        return {
            { "DataGrabber.qml: downloadQueue.selectedDeviceChanged", "wire(): the page clear" },
            { "DataGrabber.qml: wiredDownloader.SelectedLogDeviceChanged",
              "wire(): the page clear (rewire() lets the old library go)" },
            { "DataGrabber.qml: wiredDownloader.SelectedLogDeviceChanged",
              "wire(): the page clear (rewire() follows the new library)" },
            { "DataGrabber.qml: logDownloader.refresh", "setSelectedDevice(): AppStatusChanged" },
            { "DataGrabber.qml: page.logDownloader.refresh", "clickRefresh()" },
            { "DataGrabber.qml: downloadQueue.lastRunSummary", "wire(): the tray" },
            { "DataGrabber.qml: downloadQueue.clearSchedule", "clickClearQueue()" },
            { "DataGrabber.qml: page.logDownloader.setFilterQuery",
              "none: which rows show; the walk's page filters none" },
            { "DataGrabber.qml: page.logDownloader.setVisibility",
              "none: the walk's page is on show" },
            { "DataGrabber.qml: page.logDownloader.setVisibility",
              "none: the walk's page is on show from the start" },
            { "DataGrabber.qml: page.logDownloader.openExplorerWindowLogs",
              "none: opens the folder, asks nothing of the queue" },
            { "LogDeviceList.qml: deviceList.queue.scheduleDownloadAndParse",
              "clickExport(entry, folder), clickExportSelection(folder)" },
            { "LogDeviceList.qml: entry.RequestRemove",
              "none: the folder dialog hears its rows leave, to tell that they were not "
              "exported; the walk asks an export of a row that is there" },
            { "LogDeviceList.qml: one.entry.RequestRemove",
              "none: the folder dialog stops hearing its rows once it is done" },
            { "LogDeviceList.qml: deviceList.queue.scheduleDownload", "clickDownloadSelection()" },
            { "LogDeviceList.qml: entry.removeLocalFile", "clickDeleteSelectionFromLibrary()" },
            { "LogDeviceList.qml: deviceList.producer.removeSelectedPeltoLogs",
              "clickDeleteSelectionOnDevice()" },
            { "LogDeviceList.qml: producer.getAllLogsSelection",
              "the walk's selection: every row (Ctrl+A)" },
            { "LogDeviceList.qml: producer.getRangeLogsSelection",
              "the walk's selection: every row (a Shift+click range of all of them)" },
            { "LogDeviceList.qml: deviceList.producer.setSortColumn",
              "none: the rows' order, not what they hold" },
            { "LogEntryRow.qml: rowItem.entry.removeFileOnDevice", "clickDeleteDeviceCopy()" },
            { "LogEntryRow.qml: rowItem.entry.removeLocalFile", "clickDeleteLocalCopy()" },
            { "LogEntryRow.qml: rowItem.queue.scheduleDownload", "clickDownload()" },
            { "LogEntryRow.qml: rowItem.queue.unschedule", "clickCancel()" },
            { "LogEntryRow.qml: rowItem.entry.renameFile",
              "none: renames the library's copy; an export asked later takes the new name" },
        };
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
    // LogDeviceList.exportEntry: the folder dialog, accepted with `folder`.
    void clickExport(OrvDeviceLogEntry *entry, const QUrl &folder)
    {
        call(
            Call::Export, entry, [&] { queue->scheduleDownloadAndParse(entry, folder); }, folder);
    }
    void clickExport(OrvDeviceLogEntry *entry) { clickExport(entry, exportFolder); }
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
    // "Export all selected files": the folder dialog for the selection, accepted with
    // `folder`; enabled always.
    void clickExportSelection(const QUrl &folder)
    {
        if (!shownList)
            return;
        const QList<OrvDeviceLogEntry *> rows = shownList->entries()->toList();
        for (OrvDeviceLogEntry *entry : rows)
            call(
                Call::ExportSelected, entry,
                [&] { queue->scheduleDownloadAndParse(entry, folder); }, folder);
    }
    // "Delete from device" (enabled: page.deviceSafeForDownload && !page.deletingOnDevice),
    // every row selected.
    bool deleteSelectionOnDeviceEnabled() const
    {
        return downloadSelectionEnabled() && shownList && !shownList->deletingOnDevice();
    }
    void clickDeleteSelectionOnDevice()
    {
        if (shownList)
            shownList->removeSelectedPeltoLogs(shownList->getAllLogsSelection().indexes());
    }
    // "Delete from library", every row selected.
    void clickDeleteSelectionFromLibrary()
    {
        if (!shownList)
            return;
        const QList<OrvDeviceLogEntry *> rows = shownList->entries()->toList();
        for (const QPointer<OrvDeviceLogEntry> &entry : QList<QPointer<OrvDeviceLogEntry>>(
                 rows.begin(), rows.end())) {
            if (entry)
                entry->removeLocalFile();
        }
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
