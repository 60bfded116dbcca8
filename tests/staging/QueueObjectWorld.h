#pragma once

#include "DataGrabberWiring.h"
#include "ScriptedFileDevice.h"
#include "Trash.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AbstractNotification;
class FileControlChannel;
class LogCommand;
class LogCommandQueue;
class LogDownloader;
class OrvDevice;
class OrvDeviceLogEntry;
class OrvDeviceLogProducer;
class Pelto;

// One world of the object walk: the real download queue, log library, device log list and log
// entries, wired as the Data Grabber page wires them (DataGrabberWiring), with a scripted device
// behind a real file-control channel; and the walk's own record of it: what the person asked,
// how each of those commands ended, what the device holds and was asked, what the library holds,
// what the notices and the tray said. Real objects cannot be copied: a state of the walk is made
// by replaying its events on a fresh world (its own folder, its own objects, the notices
// cleared).
//
// The checks (a fault is "<kind>: <what>"):
//   ended early  a command the queue runs ends only once its download has its outcome;
//   refused      no command is refused because another download is in flight;
//   stuck        once the event loop is idle, the queue is empty or runs a command whose
//                download the device serves or holds a request for;
//   untold       a command that ended without doing what it was asked (cancelled or cleared by
//                the person aside) is named in a notice; told twice: no log is named in more
//                notices than it has such commands;
//   export       an export that downloaded, or found, its log starts its conversion (or waits
//                for the row's conversion under way), or says why not;
//   false success  the tray says "All queued log files are downloaded" only when every command
//                of that run of the queue did what it was asked; early summary: the tray speaks
//                only once the conversions of the run's exports have ended;
//   row          a row shows queued exactly when a command waits for it, and downloading
//                exactly when its command runs; hidden: the queue holds no waiting command the
//                rows do not show;
//   click        a Download or Export the row offers adds a command, unless the row has one
//                that does what it asks (any for a Download, an export for an Export): then it
//                adds none; a Cancel it offers ends the waiting one, "Clear download queue"
//                leaves none;
//   page         a change of the selected device ends the waiting commands that need the device
//                it left (neither of the device now selected nor in the library), and only those;
//   once         the queue starts only commands that wait;
//   request      once the run is over (nothing waits, runs or converts, the device holds
//                nothing), each request (struct Request) was done or is named in a notice.
namespace objectwalk {

inline const QString kSerial = QStringLiteral("PT-0042");
inline const QString kOtherSerial = QStringLiteral("PT-0077");
// Between a fault's shape and its particulars (the notices' words, say).
inline const QString kDetail = QStringLiteral(" -- ");

// The walk's record of one thing the person asked the queue to do.
struct Command
{
    // Finishing: an export whose turn has ended while its conversion waits or runs.
    enum State { Waiting, Running, Ended, Finishing };
    enum End { NotEnded, Ran, Cancelled, ClearedByPerson, ClearedByPage, RowLeft, Lost };
    bool isExport = false;
    int log = 0;
    QPointer<OrvDeviceLogEntry> entry;
    int row = -1; // the walk's id of the row object it was asked on
    bool exportsLocal = false; // an export asked while the log had its local copy
    int folder = 0; // an export's: 0 the export folder, 1 the second one
    State state = Waiting;
    End end = NotEnded;
    bool succeeded = false; // judged when it ended
    int run = -1; // the run of the queue it ended in, once the queue said it was complete
    bool tentative = false; // while the click that asks it runs
};

// The walk's record of one thing the person asked for (a Download or an Export of a row, each row
// of "Download all selected files" and "Export all selected files"), judged by the world alone,
// not by what the queue made of it: after the run the log is in the library (a download) or its
// MAT file was written to the folder asked (an export), or a failure notice names that request.
// A request the person took back (the row's Cancel, "Clear download queue") while nothing of its
// log that would do it still ran is withdrawn.
struct Request
{
    enum Outcome { Open, Done, Told, Withdrawn };
    bool isExport = false;
    int log = 0;
    int folder = 0;
    bool exportsLocal = false; // asked while the log had its local copy
    Outcome outcome = Open;
};

class World
{
    friend class WorldJudge;

public:
    World(const LogSet &logs, const QString &folder);
    ~World();
    World(const World &) = delete;
    World &operator=(const World &) = delete;

    // The device connected and selected, its logs listed, the event loop idle.
    void start();

    // One event of the walk: `run`, then the record is brought up to date and the checks of
    // every step are made.
    void step(const std::function<void()> &run);
    // One turn of the event loop: the posted events, deferred deletions included. The number of
    // posted events delivered; `receivers` gets their receivers' classes.
    int turn(QByteArray *receivers = nullptr);
    // Turns until a turn delivers nothing; false when that does not come.
    bool turnUntilIdle();
    // The checks of an idle event loop.
    void checkIdle();
    // What the record and the objects show, for telling states apart.
    QByteArray key() const;

    // ---- the objects, as the events reach them ---------------------------------------------
    const LogSet &logs() const { return m_logs; }
    DataGrabberWiring &page() { return m_page; }
    LogCommandQueue *queue() const { return m_queue.get(); }
    LogDownloader *downloader() const { return m_downloader.get(); }
    ScriptedFileDevice &device() { return m_device; }
    OrvDeviceLogProducer *list() const;
    OrvDeviceLogEntry *row(int log) const;

    // ---- the device's link and the device selection, as the application makes them ---------
    enum class Selected { This, Other, None };
    bool linkUp() const { return m_pelto != nullptr; }
    Selected selected() const { return m_selected; }
    void linkGoes();
    void linkComesBack();
    void selectOtherDevice();
    void selectThisDevice();

    // ---- the walk's counters of the person's events, for its bounds -----------------------
    int asks = 0;
    int refreshes = 0;
    int linkLosses = 0;
    int selections = 0;
    int deviceDeletions = 0;
    int localDeletions = 0;
    // Set by the event that is a click on an offered Download or Export.
    bool offeredClick = false;

    QStringList faults;

    // ---- what the record says, for the spelled-out sequences -------------------------------
    const QList<Command> &commands() const { return m_commands; }
    // A log whose local copy holds the device's bytes; one whose row converts it or whose
    // conversion was written (conversions are held: they start, and end only when the walk ends
    // one: endConversion).
    bool downloaded(int log) const;
    bool exported(int log) const;
    bool converting(int log) const;
    // The held conversion of the log's row ends, its file written.
    void endConversion(int log);
    const QList<Request> &requests() const { return m_requests; }
    // Once the run is over: the requests neither done nor told are faults.
    void checkRequests();
    // How many requests checkRequests judged, in all worlds since the count was last reset.
    static int &requestsJudged();
    // Whether a failure notice ("title|message") names the request.
    bool names(const QString &notice, const Request &r) const;
    // Notices of failure (warnings and errors), "title|message", the world's folder as "<root>".
    QStringList failureNotices() const;
    int noticesNaming(int log) const;
    static QString commandName(const Command &c, const LogSet &logs);
    static QString endName(Command::End end);
    static bool isFailure(const AbstractNotification *notice);

private:
    void prepareFolder();
    void connectThisDevice();
    void setSelection(Selected selected, Pelto *device);
    void hookList();
    void hookRow(OrvDeviceLogEntry *entry);
    int rowId(const OrvDeviceLogEntry *entry) const;
    int logOf(const OrvDeviceLogEntry *entry) const;
    void watched(DataGrabberWiring::Call call, OrvDeviceLogEntry *entry, const QUrl &folder,
                 const std::function<void()> &run);
    void runningChanged();
    void endRunning();
    void queueCompleted();
    void reconcile(Command::End cause = Command::Lost);
    void checkStep();
    void fault(const QString &text, const QString &detail = QString());
    QString name(int log) const { return m_logs.names[log]; }
    QString localPath(int log) const;
    bool failed(const Command &c) const;

    const LogSet &m_logs;
    QString m_root;

    struct RemovingTrash : platform::Trash
    {
        bool moveToTrash(const QString &path, QString *error) override;
    };
    RemovingTrash m_trash;
    ScriptedFileDevice m_device;
    DataGrabberWiring m_page;
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<LogDownloader> m_downloader;
    std::unique_ptr<LogCommandQueue> m_queue;
    std::unique_ptr<OrvDevice> m_otherSource;
    std::unique_ptr<Pelto> m_other;
    QList<std::shared_ptr<OrvDevice>> m_sources;
    QList<QPointer<Pelto>> m_peltos; // every Pelto object of this device, the gone ones too
    QPointer<Pelto> m_pelto; // the connected one
    QPointer<FileControlChannel> m_channel;
    Selected m_selected = Selected::None;

    struct Row
    {
        QPointer<OrvDeviceLogEntry> entry;
        int id = -1;
    };
    QList<Row> m_rows;
    QPointer<OrvDeviceLogProducer> m_hookedList;
    QSet<QString> m_refusals; // notices of refused downloads, told as faults once
    QSet<int> m_leftRows; // rows that asked to leave, or went, in this step
    int m_lastAsked = -1; // the log a row last asked the device list to download
    int m_hostDownload = -1; // the log whose download the device list runs
    bool m_hostDownloading = false;

    void judgeRequests();
    void withdrawRequests(int log);

    QList<Command> m_commands;
    QList<Request> m_requests;
    QSet<int> m_written; // logs whose conversion the walk ended
    QSet<int> m_writtenTo; // log * 2 + folder: the MAT files written
    int m_running = -1; // the record's running command
    QPointer<LogCommand> m_runningCommand;
    int m_runs = 0;
    bool m_started = false;
};

} // namespace objectwalk
