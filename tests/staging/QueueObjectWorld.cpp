#include "QueueObjectWorld.h"

#include "QueueObjectJudge.h"
#include "WalkEventLoop.h"

#include "AbstractNotification.h"
#include "ErrorHandler.h"
#include "FileControlChannel.h"
#include "LogCommandQueue.h"
#include "LogDownloadAndParseCommand.h"
#include "LogDownloader.h"
#include "LogParser.h"
#include "OrvDeviceLogEntry.h"
#include "OrvDeviceLogProducer.h"
#include "Pelto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace objectwalk {

bool World::isFailure(const AbstractNotification *notice)
{
    const int level = int(notice->getLevel());
    return level >= int(nimbrel::CriticalError) && level <= int(nimbrel::Warning);
}

QString World::endName(Command::End end)
{
    switch (end) {
    case Command::Ran:
        return QStringLiteral("it ran");
    case Command::Cancelled:
        return QStringLiteral("cancelled");
    case Command::ClearedByPerson:
        return QStringLiteral("the person cleared the queue");
    case Command::ClearedByPage:
        return QStringLiteral("the page cleared the queue on a change of the selected device");
    case Command::RowLeft:
        return QStringLiteral("its row left the list");
    case Command::Lost:
        return QStringLiteral("the queue dropped it");
    case Command::NotEnded:
        break;
    }
    return QStringLiteral("not ended");
}

bool World::RemovingTrash::moveToTrash(const QString &path, QString *)
{
    return QFile::remove(path);
}

World::World(const LogSet &logs, const QString &folder)
    : m_logs(logs)
    , m_root(folder)
    , m_device(logs)
{ }

World::~World()
{
    m_context.reset();
    m_page.watch = nullptr;
    m_queue.reset();
    m_downloader.reset();
    for (const QPointer<Pelto> &pelto : std::as_const(m_peltos))
        delete pelto.data();
    m_other.reset();
    m_otherSource.reset();
    m_sources.clear();
    if (m_started)
        WalkEventLoop::dropHeldConversions();
    for (int i = 0; i < 20 && turn() > 0; ++i) { }
    ErrorHandler::instance()->clearNotifications();
    for (int i = 0; i < 20 && turn() > 0; ++i) { }
}

// The world's folder as the walk starts: the third log in the library, nothing else. Worlds
// follow one another in the same folder; only what an earlier one changed is put back (the file
// system is the slow part of a world).
void World::prepareFolder()
{
    QDir library(m_root + QStringLiteral("/LogData/") + kSerial);
    QDir exports(m_root + QStringLiteral("/export"));
    if (!library.exists())
        QDir().mkpath(library.path());
    if (!exports.exists())
        QDir().mkpath(exports.path());
    QDir().mkpath(m_root + QStringLiteral("/export-2"));
    for (const QString &file : library.entryList(QDir::Files | QDir::Hidden)) {
        if (file != m_logs.names[2])
            library.remove(file);
    }
    QDir(m_root + QStringLiteral("/LogData/") + kOtherSerial).removeRecursively();
    if (downloaded(2))
        return;
    QFile local(localPath(2));
    if (!local.open(QIODevice::WriteOnly) || local.write(m_logs.bytes[2]) != m_logs.bytes[2].size())
        qFatal("cannot write %s", qPrintable(local.fileName()));
}

void World::start()
{
    prepareFolder();
    ErrorHandler::instance()->clearNotifications();
    turnUntilIdle();
    WalkEventLoop::holdConversions();
    m_started = true;

    m_context = std::make_unique<QObject>();
    m_downloader = std::make_unique<LogDownloader>(QDir(m_root + QStringLiteral("/LogData")),
                                                   nullptr, nullptr, &m_trash);
    m_queue = std::make_unique<LogCommandQueue>();
    m_page.queue = m_queue.get();
    m_page.downloader = m_downloader.get();
    m_page.exportFolder = QUrl::fromLocalFile(m_root + QStringLiteral("/export"));
    m_page.otherFolder = QUrl::fromLocalFile(m_root + QStringLiteral("/export-2"));
    m_page.watch = [this](DataGrabberWiring::Call call, OrvDeviceLogEntry *entry,
                          const QUrl &folder, const std::function<void()> &run) {
        watched(call, entry, folder, run);
    };
    m_page.wire(m_context.get());
    // After the page's: the tray has spoken when the walk judges it.
    QObject::connect(m_queue.get(), &LogCommandQueue::runningEntryChanged, m_context.get(),
                     [this] { runningChanged(); });
    QObject::connect(m_queue.get(), &LogCommandQueue::queueComplete, m_context.get(),
                     [this] { queueCompleted(); });
    QObject::connect(m_downloader.get(), &LogDownloader::LogDeviceListChanged, m_context.get(),
                     [this] { hookList(); });
    QObject::connect(m_downloader.get(), &LogDownloader::DownloadRunning, m_context.get(),
                     [this](const OrvDevice *, bool running) {
                         m_hostDownloading = running;
                         m_hostDownload = running ? m_lastAsked : -1;
                     });
    hookList();
    // The page is on show (the lists' Repeater sets the library visible).
    m_downloader->setVisibility(true);
    connectThisDevice();
    m_page.shownList = list();
    turnUntilIdle();
    // The first listing.
    for (int i = 0; i < 2 && m_device.oldest(); ++i)
        m_device.answerOldest();
    turnUntilIdle();
    for (int i = 0; i < kLogs; ++i) {
        if (!row(i))
            qFatal("no row for %s after the first listing", qPrintable(name(i)));
    }
    if (!failureNotices().isEmpty() || !faults.isEmpty())
        qFatal("the start is not clean: %s", qPrintable((failureNotices() + faults).join(u'\n')));
}

// ---- the device's link and the selection ------------------------------------------------------

// A link is made and its device announced as the application does: the factory tells the log
// library the device is connected, selects it (it was the selected one, or none is), and the
// device's answer to the file-access request hands the device list its channel.
void World::connectThisDevice()
{
    auto source = std::make_shared<OrvDevice>(static_cast<QObject *>(nullptr));
    source->setSerialNumber(kSerial);
    m_sources << source;
    m_pelto = new Pelto(source.get());
    m_peltos << m_pelto;
    m_downloader->orvDeviceConnected(m_pelto, true);
    if (m_selected != Selected::Other)
        setSelection(Selected::This, m_pelto);
    m_channel = new FileControlChannel(m_pelto, 9, true, nullptr);
    m_device.attach(m_channel);
    emit m_pelto->FileControlOpenedClosed(m_channel);
}

// In the order the application goes through when a Pelto's last link ends: the device's state
// goes to unknown (AppStatusChanged, on which the page refreshes), the factory tells the log
// library the device is gone (LogDownloader::orvDeviceConnected(device, false)), the device
// disposes of its services (the file channel closed and deleted later), the factory's active
// device becomes none (LogDownloader::setSelectedDevice(nullptr)), and the factory removes the
// device: the selection goes (the page's selected device and the active device, again) and the
// object is deleted later.
void World::linkGoes()
{
    // The device is cut off first: nothing it was asked will it answer.
    m_device.detach();
    Pelto *pelto = m_pelto;
    emit pelto->AppStatusChanged(ControlChannel::Unknown);
    m_downloader->orvDeviceConnected(pelto, false);
    if (m_channel) {
        m_channel->close();
        m_channel->deleteLater();
    }
    const bool wasSelected = m_selected == Selected::This;
    if (wasSelected)
        m_downloader->setSelectedDevice(nullptr);
    m_pelto = nullptr;
    if (wasSelected)
        setSelection(Selected::None, nullptr);
    pelto->deleteLater();
}

void World::linkComesBack()
{
    connectThisDevice();
}

// Another device, connected (the factory tells the log library) when the person first selects
// it: it holds no log, so it makes no difference to the library before.
void World::selectOtherDevice()
{
    if (!m_other) {
        m_otherSource = std::make_unique<OrvDevice>(static_cast<QObject *>(nullptr));
        m_otherSource->setSerialNumber(kOtherSerial);
        m_other = std::make_unique<Pelto>(m_otherSource.get());
        m_downloader->orvDeviceConnected(m_other.get(), true);
    }
    setSelection(Selected::Other, m_other.get());
}

void World::selectThisDevice()
{
    setSelection(Selected::This, m_pelto);
}

// The factory's selection: SelectedDeviceChanged (the page's selected device), then
// ActiveDeviceChanged (the log library's).
void World::setSelection(Selected selected, Pelto *device)
{
    m_selected = selected;
    m_page.setSelectedDevice(device);
    m_downloader->setSelectedDevice(device);
}

// ---- the objects ----------------------------------------------------------------------------

OrvDeviceLogProducer *World::list() const
{
    return m_downloader ? m_downloader->producerFor(kSerial) : nullptr;
}

OrvDeviceLogEntry *World::row(int log) const
{
    OrvDeviceLogProducer *producer = list();
    return producer ? producer->findEntryByName(m_logs.names[log]) : nullptr;
}

void World::hookList()
{
    OrvDeviceLogProducer *producer = list();
    if (!producer || producer == m_hookedList)
        return;
    m_hookedList = producer;
    QObject::connect(
        producer->entries(), &qolm::QOlmBase::objectInserted, m_context.get(),
        [this](QObject *object) { hookRow(qobject_cast<OrvDeviceLogEntry *>(object)); });
    for (OrvDeviceLogEntry *entry : producer->entries()->toList())
        hookRow(entry);
}

void World::hookRow(OrvDeviceLogEntry *entry)
{
    if (!entry || rowId(entry) >= 0)
        return;
    const int id = int(m_rows.size());
    m_rows << Row{ entry, id };
    QObject::connect(entry, &OrvDeviceLogEntry::RequestRemove, m_context.get(),
                     [this, id] { m_leftRows.insert(id); });
    QObject::connect(entry, &QObject::destroyed, m_context.get(),
                     [this, id] { m_leftRows.insert(id); });
    QObject::connect(entry, &OrvDeviceLogEntry::DownloadFromOrvDevice, m_context.get(),
                     [this](const QString &name) { m_lastAsked = m_logs.indexOf(name); });
}

int World::rowId(const OrvDeviceLogEntry *entry) const
{
    for (const Row &row : m_rows) {
        if (row.entry && row.entry.data() == entry)
            return row.id;
    }
    return -1;
}

int World::logOf(const OrvDeviceLogEntry *entry) const
{
    return entry ? m_logs.indexOf(entry->deviceFileName()) : -1;
}

QString World::localPath(int log) const
{
    return m_root + QStringLiteral("/LogData/") + kSerial + u'/' + m_logs.names[log];
}

bool World::downloaded(int log) const
{
    QFile file(localPath(log));
    return file.open(QIODevice::ReadOnly) && file.readAll() == m_logs.bytes[log];
}

bool World::exported(int log) const
{
    return converting(log) || m_written.contains(log);
}

bool World::converting(int log) const
{
    const OrvDeviceLogEntry *entry = row(log);
    return entry && entry->isConverting();
}

// As the parser reports a written file: its worker's run stays held, and is dropped with the
// world. The export that started it is the oldest of its log's that waits for its conversion.
void World::endConversion(int log)
{
    OrvDeviceLogEntry *entry = row(log);
    LogParser *parser = entry ? entry->parser() : nullptr;
    if (!parser)
        return;
    for (Command &c : m_commands) {
        if (c.state == Command::Finishing && c.log == log) {
            c.state = Command::Ended;
            c.succeeded = true;
            m_writtenTo.insert(log * 2 + c.folder);
            break;
        }
    }
    m_written.insert(log);
    emit parser->finished(true, QString());
}

QStringList World::failureNotices() const
{
    QStringList notices;
    for (AbstractNotification *notice : ErrorHandler::instance()->getNotificationList()) {
        if (!isFailure(notice))
            continue;
        QString text = notice->getTitle() + u'|' + notice->getMessage();
        text.replace(m_root, QStringLiteral("<root>"));
        notices << text;
    }
    return notices;
}

// The notices about the log: those that name it, but for the download a refused one names as
// the one in flight.
int World::noticesNaming(int log) const
{
    int named = 0;
    for (const QString &notice : failureNotices()) {
        // A deletion the device list did not make is no answer to a queued command.
        if (notice.startsWith(QLatin1String("Deleting log file failed|")))
            continue;
        named += notice.section(QLatin1String("still sending"), 0, 0).contains(m_logs.names[log])
            ? 1
            : 0;
    }
    return named;
}

// The notice's first sentence says what was not done: a download, an export (a notice that an
// export of a local copy did not run because the copy was deleted says nothing of an export asked
// of a log not in the library: that one fetches the log).
bool World::names(const QString &notice, const Request &r) const
{
    if (notice.startsWith(QLatin1String("Deleting log file failed|")))
        return false;
    if (!notice.section(QLatin1String("still sending"), 0, 0).contains(m_logs.names[r.log]))
        return false;
    const QString first = notice.section(u'|', 1).section(QLatin1String(". "), 0, 0);
    if (!r.isExport)
        return first.contains(QLatin1String("download"), Qt::CaseInsensitive);
    return first.contains(QLatin1String("export"), Qt::CaseInsensitive)
        && (r.exportsLocal || first.contains(QLatin1String("download"), Qt::CaseInsensitive)
            || !first.contains(QLatin1String("local copy"), Qt::CaseInsensitive));
}

void World::judgeRequests()
{
    const QStringList notices = failureNotices();
    for (Request &r : m_requests) {
        if (r.outcome != Request::Open)
            continue;
        if (r.isExport ? m_writtenTo.contains(r.log * 2 + r.folder) : downloaded(r.log)) {
            r.outcome = Request::Done;
            continue;
        }
        for (const QString &notice : notices) {
            if (names(notice, r)) {
                r.outcome = Request::Told;
                break;
            }
        }
    }
}

// The person's Cancel or Clear: what is still open of the log is taken back, but for what a
// command of it that runs (or converts) does anyway.
void World::withdrawRequests(int log)
{
    for (Request &r : m_requests) {
        if (r.outcome != Request::Open || r.log != log)
            continue;
        bool goesOn = false;
        for (const Command &c : std::as_const(m_commands)) {
            if (c.log != log)
                continue;
            goesOn = goesOn
                || (r.isExport ? c.isExport && c.folder == r.folder
                            && (c.state == Command::Running || c.state == Command::Finishing)
                               : c.state == Command::Running);
        }
        if (!goesOn)
            r.outcome = Request::Withdrawn;
    }
}

int &World::requestsJudged()
{
    static int judged = 0;
    return judged;
}

void World::checkRequests()
{
    if (m_queue->pendingCount() > 0 || m_queue->runningCommand() || m_device.oldest())
        return;
    for (const Command &c : std::as_const(m_commands)) {
        if (c.state == Command::Finishing)
            return;
    }
    judgeRequests();
    for (const Request &r : std::as_const(m_requests)) {
        requestsJudged() += r.outcome == Request::Withdrawn ? 0 : 1;
        if (r.outcome != Request::Open)
            continue;
        Command as;
        as.isExport = r.isExport;
        as.log = r.log;
        as.folder = r.folder;
        as.exportsLocal = r.exportsLocal;
        const QStringList told = failureNotices().filter(name(r.log));
        fault(QStringLiteral("request: %1 was neither done nor named in a notice")
                  .arg(commandName(as, m_logs)),
              told.isEmpty() ? QStringLiteral("no notice")
                             : QStringLiteral("told: ") + told.join(QStringLiteral(" / ")));
    }
}

QString World::commandName(const Command &c, const LogSet &logs)
{
    return (c.isExport ? QStringLiteral("Export ") : QStringLiteral("Download "))
        + QChar(u'a' + c.log) + (c.folder ? QStringLiteral(" to the second folder") : QString())
        + (c.exportsLocal ? QStringLiteral(" (its local copy, ") : QStringLiteral(" ("))
        + logs.names[c.log] + u')';
}

void World::fault(const QString &text, const QString &detail)
{
    const QString full = detail.isEmpty() ? text : text + kDetail + detail;
    if (!faults.contains(full))
        faults << full;
}

// ---- the record -----------------------------------------------------------------------------

// Every call the page makes on the queue: what it did, as the rows and the queue's running
// command show it.
void World::watched(DataGrabberWiring::Call call, OrvDeviceLogEntry *entry, const QUrl &folder,
                    const std::function<void()> &run)
{
    using Call = DataGrabberWiring::Call;
    LogCommandQueue *queue = m_queue.get();
    const int before = queue->pendingCount();
    switch (call) {
    case Call::Download:
    case Call::Export:
    case Call::ExportSelected: {
        // A command of the row covers a click that asks no more of it: a Download is covered by
        // one that waits or runs and will fetch the log or find it in the library (not an export
        // of a local copy deleted since), an Export by an export to its folder that has not
        // ended (one converting included). Whether the request is then done is the world's to
        // say (checkRequests).
        const bool isExport = call != Call::Download;
        const int toFolder = isExport && folder == m_page.otherFolder ? 1 : 0;
        bool hadOne = false;
        qsizetype asksAgain = -1; // a waiting export to the folder of a local copy deleted since
        for (qsizetype i = 0; i < m_commands.size(); ++i) {
            const Command &c = m_commands[i];
            if (c.entry != entry)
                continue;
            const bool fetchesNothing = c.state == Command::Waiting && c.isExport && c.exportsLocal
                && !entry->hasLocalFile();
            const bool fetches
                = (c.state == Command::Waiting || c.state == Command::Running) && !fetchesNothing;
            const bool sameExport = c.isExport && c.folder == toFolder && c.state != Command::Ended;
            if (isExport && sameExport && fetchesNothing)
                asksAgain = i;
            hadOne = hadOne || (isExport ? sameExport : fetches);
        }
        if (logOf(entry) >= 0) {
            Request request;
            request.isExport = isExport;
            request.log = logOf(entry);
            request.folder = toFolder;
            request.exportsLocal = isExport && entry->hasLocalFile();
            m_requests << request;
        }
        // Asked again, it fetches the log at its turn: an export of a log not in the library.
        if (asksAgain >= 0)
            m_commands[asksAgain].exportsLocal = false;
        Command asked;
        asked.isExport = isExport;
        asked.log = logOf(entry);
        asked.entry = entry;
        asked.row = rowId(entry);
        asked.exportsLocal = asked.isExport && entry->hasLocalFile();
        asked.folder = toFolder;
        asked.tentative = true;
        m_commands << asked;
        const qsizetype at = m_commands.size() - 1;
        // Every row of a selection export is asked for one.
        const bool offered = offeredClick || call == DataGrabberWiring::Call::ExportSelected;
        offeredClick = false;
        run();
        Command &c = m_commands[at];
        c.tentative = false;
        if (c.state != Command::Waiting)
            return; // it started at once
        // Taken: the queue waits with one more command than the others the record has waiting
        // (the click may have started the oldest of those, when the last command had ended and
        // the next had not started yet).
        int others = 0;
        for (qsizetype i = 0; i < m_commands.size(); ++i)
            others += i != at && m_commands[i].state == Command::Waiting ? 1 : 0;
        if (queue->pendingCount() == others + 1 && queue->isScheduled(entry)) {
            if (hadOne)
                fault(QStringLiteral("click: %1 added a second command for its row")
                          .arg(commandName(asked, m_logs)));
            return;
        }
        // Asked for a row that is leaving: the queue refuses it, and must say why.
        if (entry->removalRequested()) {
            c.state = Command::Ended;
            c.end = Command::RowLeft;
            return;
        }
        m_commands.removeAt(at);
        if (offered && !hadOne)
            fault(QStringLiteral("click: %1 was offered and added no command")
                      .arg(commandName(asked, m_logs)));
        return;
    }
    case Call::Cancel: {
        // The row's one Cancel ends everything that waits for it.
        int waited = 0;
        for (const Command &c : std::as_const(m_commands))
            waited += c.state == Command::Waiting && c.entry == entry ? 1 : 0;
        run();
        bool ended = false;
        for (Command &c : m_commands) {
            if (c.state == Command::Waiting && c.entry == entry && !queue->isScheduled(entry)) {
                c.state = Command::Ended;
                c.end = Command::Cancelled;
                ended = true;
            }
        }
        // A flag its command left behind a turn ago is the row's fault, told when idle.
        if (waited && (!ended || queue->pendingCount() != before - waited))
            fault(QStringLiteral("click: \"Cancel queued download\" on %1 ended no waiting command")
                      .arg(name(logOf(entry))));
        if (ended)
            withdrawRequests(logOf(entry));
        return;
    }
    case Call::Clear: {
        QSet<int> waited;
        for (const Command &c : std::as_const(m_commands)) {
            if (c.state == Command::Waiting)
                waited.insert(c.log);
        }
        run();
        reconcile(Command::ClearedByPerson);
        for (int log : std::as_const(waited))
            withdrawRequests(log);
        if (queue->pendingCount() != 0)
            fault(QStringLiteral("click: \"Clear download queue\" left %1 commands waiting")
                      .arg(queue->pendingCount()));
        return;
    }
    case Call::PageClear: {
        QList<qsizetype> waited;
        for (qsizetype i = 0; i < m_commands.size(); ++i) {
            if (m_commands[i].state == Command::Waiting)
                waited << i;
        }
        run();
        reconcile(Command::ClearedByPage);
        // The page ends what cannot run without the device it left, and nothing else: a log of
        // the device now selected, or one in the library, needs no other device.
        OrvDeviceLogProducer *selected = m_downloader->selectedDevice();
        const QString serial = selected ? selected->serialNumber() : QString();
        for (qsizetype i : std::as_const(waited)) {
            const Command &c = m_commands[i];
            if (!c.entry || c.entry->removalRequested())
                continue;
            const bool canRun = c.entry->serialNumber() == serial || c.entry->hasLocalFile();
            if (c.state == Command::Ended && c.end == Command::ClearedByPage && canRun)
                fault(QStringLiteral("page: a change of the selected device ended %1, which "
                                     "needs no other device")
                          .arg(commandName(c, m_logs)));
            if (c.state == Command::Waiting && !canRun)
                fault(QStringLiteral("page: %1 still waits for a device no longer selected")
                          .arg(commandName(c, m_logs)));
        }
        return;
    }
    }
}

// The queue's running command changed (the row that shows it running is told).
void World::runningChanged()
{
    LogCommand *now = m_queue->runningCommand();
    if (now && now == m_runningCommand.data())
        return;
    if (m_running >= 0)
        endRunning();
    m_runningCommand = now;
    if (!now)
        return;
    const bool isExport = qobject_cast<LogDownloadAndParseCommand *>(now) != nullptr;
    OrvDeviceLogEntry *entry = now->entry();
    for (qsizetype i = 0; i < m_commands.size(); ++i) {
        Command &c = m_commands[i];
        if (c.state == Command::Waiting && c.isExport == isExport && c.entry.data() == entry) {
            c.state = Command::Running;
            m_running = int(i);
            return;
        }
    }
    fault(QStringLiteral("once: the queue started a command that was not waiting (%1 of %2)")
              .arg(isExport ? QStringLiteral("an export") : QStringLiteral("a download"),
                   entry ? entry->deviceFileName() : QStringLiteral("a row gone")));
}

void World::endRunning()
{
    Command &c = m_commands[m_running];
    m_running = -1;
    c.end = Command::Ran;
    // An export that has its log goes on with the conversion, which the walk ends (or its row
    // going does); one that has not did not do what it was asked.
    if (c.isExport && c.entry && downloaded(c.log)) {
        c.state = Command::Finishing;
    } else {
        c.state = Command::Ended;
        c.succeeded = !c.isExport && downloaded(c.log);
    }
    if (m_device.serves(c.log) || (m_hostDownloading && m_hostDownload == c.log))
        fault(QStringLiteral("ended early: %1 ended%2 while the device still sends %3")
                  .arg(commandName(c, m_logs),
                       c.entry ? QString() : QStringLiteral(" with its row gone"), name(c.log)));
}

// Waiting commands the queue no longer holds ended: by `cause`, or because their row left.
void World::reconcile(Command::End cause)
{
    for (Command &c : m_commands) {
        // Its row went with the conversion: the file was not written.
        if (c.state == Command::Finishing && !c.entry) {
            c.state = Command::Ended;
            c.end = Command::RowLeft;
            c.succeeded = false;
            continue;
        }
        if (c.state != Command::Waiting || c.tentative)
            continue;
        if (c.entry && m_queue->isScheduled(c.entry))
            continue;
        c.state = Command::Ended;
        // A row that left in this step took its command with it, whatever came after.
        const bool rowLeft = !c.entry || m_leftRows.contains(c.row);
        c.end = rowLeft ? Command::RowLeft : cause;
        // A download of a log already in the library asked for nothing more.
        c.succeeded = !c.isExport && downloaded(c.log);
    }
}

bool World::failed(const Command &c) const
{
    return c.state == Command::Ended && !c.succeeded && c.end != Command::Cancelled
        && c.end != Command::ClearedByPerson;
}

// The queue says it is complete: the page's tray speaks. Every command of this run (those that
// ended since the last time, but those the person cancelled) must have done what it was asked
// for the words "All queued log files are downloaded".
void World::queueCompleted()
{
    reconcile();
    const bool claims
        = !m_page.tray.isEmpty() && DataGrabberWiring::claimsAllDownloaded(m_page.tray.last());
    for (const Command &c : std::as_const(m_commands)) {
        if (c.state == Command::Finishing)
            fault(QStringLiteral("early summary: the tray spoke while the conversion of %1 has "
                                 "not ended")
                      .arg(commandName(c, m_logs)));
    }
    for (Command &c : m_commands) {
        if (c.state != Command::Ended || c.run >= 0)
            continue;
        c.run = m_runs;
        if (claims && failed(c)) {
            const QStringList told = failureNotices().filter(name(c.log));
            fault(QStringLiteral("false success: the tray says \"All queued log files are "
                                 "downloaded\", but %1 did not do it (%2)")
                      .arg(commandName(c, m_logs), endName(c.end)),
                  told.isEmpty() ? QStringLiteral("no notice")
                                 : QStringLiteral("told: ") + told.join(u' '));
        }
    }
    ++m_runs;
}

// ---- steps and checks -----------------------------------------------------------------------

void World::step(const std::function<void()> &run)
{
    m_leftRows.clear();
    run();
    reconcile();
    judgeRequests();
    checkStep();
}

int World::turn(QByteArray *receivers)
{
    return WalkEventLoop::turn(receivers);
}

bool World::turnUntilIdle()
{
    for (int i = 0; i < 100; ++i) {
        if (turn() == 0)
            return true;
    }
    return false;
}

void World::checkStep()
{
    WorldJudge::step(*this);
}

void World::checkIdle()
{
    WorldJudge::idle(*this);
}

QByteArray World::key() const
{
    return WorldJudge::key(*this);
}

} // namespace objectwalk
