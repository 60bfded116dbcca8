#pragma once

#include "LogQueueRules.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

// A breadth-first walk over every order of the events the log page can make around the download
// queue (the person's clicks, the device's answers, the link, the event loop's turns), for three
// logs and up to three commands. The walk keeps its own record of the world: what the person
// asked, which command the queue started and ended, what reached the device, which notices were
// shown, which local files exist. After every step it checks that record:
//   one   at most one command runs;
//   once  every command ends at most once, and is started at most once, never after its end;
//   stops once the event loop has nothing left to do, the queue is empty or runs a command whose
//         download the device is serving (a wait that something will end);
//   turn  nothing is converted but by the running export;
//   told  a command that ended without its download reaching the device or its conversion
//         starting was cancelled by the person, or the person was told, once; the queue's notice
//         names what the person asked (download, download and export, export of the local copy)
//         and why its log left;
//   order the oldest waiting command starts;
//   cancel a waiting command the person cancels, or the queue's clearing, ends;
//   shown the row the window shows as running (read when the queue says it changed) is the one
//         that runs;
//   done  the queue says it is complete only with nothing running or waiting, and has said so
//         once the event loop is idle after the last command ended;
//   summary the run's summary counts the commands of the run that did not do what they were
//         asked (the person's cancels aside): a download that reached no local copy, an export
//         that converted nothing, a command whose log left.
// The device list's and the commands' parts are modelled from what they do (they are tested on
// their own, and on the rig); `fixedCommands` chooses the commands and list of today (true) or
// those the queue was first written with (false).
namespace queuewalk {

using Id = LogQueueRules::Id;

// The queue's decisions, as the walk drives them.
class Queue
{
public:
    virtual ~Queue() = default;
    virtual std::unique_ptr<Queue> clone() const = 0;
    virtual LogQueueRules::Effects schedule(const LogQueueRules::Command &command) = 0;
    // `succeeded`: the command did what it was asked, as its own end says.
    virtual LogQueueRules::Effects completed(Id id, bool succeeded) = 0;
    virtual LogQueueRules::Effects logGone(Id id, LogQueueRules::Gone why) = 0;
    virtual bool unschedule(Id id, LogQueueRules::Effects *effects) = 0;
    virtual LogQueueRules::Effects clear() = 0;
    virtual LogQueueRules::Effects advance() = 0;
    virtual QList<Id> pending() const = 0;
    virtual Id running() const = 0;
    // Whether the queue tells the window which command runs (runningChanged).
    virtual bool tellsRunning() const { return true; }
    // How many commands of the last complete run did not do what they were asked; -1: the
    // queue does not say.
    virtual int notDoneInRun() const { return -1; }
};

class RulesQueue : public Queue
{
public:
    std::unique_ptr<Queue> clone() const override { return std::make_unique<RulesQueue>(*this); }
    LogQueueRules::Effects schedule(const LogQueueRules::Command &c) override
    {
        return rules.schedule(c);
    }
    LogQueueRules::Effects completed(Id id, bool succeeded) override
    {
        return rules.completed(id, succeeded);
    }
    int notDoneInRun() const override { return rules.notDoneInRun(); }
    LogQueueRules::Effects logGone(Id id, LogQueueRules::Gone why) override
    {
        return rules.logGone(id, why);
    }
    bool unschedule(Id id, LogQueueRules::Effects *e) override { return rules.unschedule(id, e); }
    LogQueueRules::Effects clear() override { return rules.clear(); }
    LogQueueRules::Effects advance() override { return rules.advance(); }
    QList<Id> pending() const override
    {
        QList<Id> ids;
        for (const auto &c : rules.pending())
            ids << c.id;
        return ids;
    }
    Id running() const override { return rules.running(); }

    LogQueueRules rules;
};

// The queue as it was first written: a command is watched from its turn on only, and its log's
// leaving reaches the queue only as the command's own end when the log object is deleted.
class FirstQueue : public Queue
{
public:
    std::unique_ptr<Queue> clone() const override { return std::make_unique<FirstQueue>(*this); }
    LogQueueRules::Effects schedule(const LogQueueRules::Command &c) override
    {
        LogQueueRules::Effects e;
        m_pending << c.id;
        if (!m_running)
            start(e);
        return e;
    }
    LogQueueRules::Effects completed(Id id, bool) override
    {
        LogQueueRules::Effects e;
        if (id != m_running || !id)
            return e;
        m_running = 0;
        e.ended << id;
        e.advanceLater = true;
        return e;
    }
    LogQueueRules::Effects logGone(Id id, LogQueueRules::Gone why) override
    {
        // Only the log object's deletion, and only as the running command's end.
        if (why == LogQueueRules::Gone::Other)
            return completed(id, false);
        return {};
    }
    bool unschedule(Id id, LogQueueRules::Effects *e) override
    {
        if (!m_pending.removeOne(id))
            return false;
        e->ended << id;
        return true;
    }
    LogQueueRules::Effects clear() override
    {
        LogQueueRules::Effects e;
        e.ended = m_pending;
        m_pending.clear();
        return e;
    }
    LogQueueRules::Effects advance() override
    {
        LogQueueRules::Effects e;
        if (!m_running)
            start(e);
        return e;
    }
    QList<Id> pending() const override { return m_pending; }
    Id running() const override { return m_running; }
    // This model leaves the running row's signal out: it is walked for its other faults.
    bool tellsRunning() const override { return false; }

private:
    void start(LogQueueRules::Effects &e)
    {
        if (m_pending.isEmpty()) {
            e.queueComplete = true;
            return;
        }
        m_running = m_pending.takeFirst();
        e.execute = m_running;
    }
    QList<Id> m_pending;
    Id m_running = 0;
};

constexpr int kLogs = 3;
constexpr int kCommands = 3;
constexpr int kLinkLosses = 1;

struct Log
{
    bool onDeviceDisk = true; // the device holds the file
    bool localDisk = false; // the library holds a copy
    bool entry = true; // a row stands for it
    int generation = 0; // which row object (a row made anew is another object)
    bool entryOnDevice = true; // the row's on-device flag
};

struct Command
{
    bool export_ = false;
    int log = 0;
    int generation = 0; // of the row it was made for
    bool exportsLocalCopy = false;
    bool started = false;
    bool ended = false;
    bool reachedDevice = false; // its download was sent
    bool converted = false;
    bool cancelled = false; // by the person (cancel, clear)
    bool succeeded = false; // as its end said, while it ran
    bool summed = false; // counted in a run's summary
    int told = 0;
};

struct World
{
    bool fixedCommands = true;
    std::shared_ptr<Queue> queue;
    Log logs[kLogs];
    QList<Command> commands; // index + 1 is the id
    bool link = true;
    int linkLosses = 0;
    int inFlight = -1; // the log the device is sending
    int inFlightGeneration = -1;
    bool otherDeviceSelected = false;
    Id shown = 0; // the running command as the window last read it
    bool completeSaid = false; // since the last command started
    int leaving = -1; // while a row leaves: why (LogQueueRules::Gone)
    // The event loop's work: kAdvance, or a row to delete (log + 4 * generation).
    static constexpr int kAdvance = -1;
    std::deque<int> posted;
    QStringList faults;

    World()
    {
        // log 2 has its local copy too: it is exported without a download.
        logs[2].localDisk = true;
    }

    World copy() const
    {
        World w = *this;
        w.queue = std::shared_ptr<Queue>(queue->clone());
        return w;
    }

    QByteArray key() const
    {
        QByteArray k;
        k.reserve(64);
        k += char(link) + 2 * char(linkLosses) + 8 * char(otherDeviceSelected)
            + 16 * char(completeSaid);
        k += char(shown);
        k += char(inFlight + 1) + 4 * char(inFlightGeneration + 1);
        for (const Log &l : logs)
            k += char(l.onDeviceDisk + 2 * l.localDisk + 4 * l.entry + 8 * l.entryOnDevice)
                + char(l.generation);
        for (const Command &c : commands)
            k += char(c.export_ + 2 * c.exportsLocalCopy + 4 * c.started + 8 * c.ended
                      + 16 * (c.reachedDevice || c.converted) + 32 * c.cancelled
                      + 64 * c.succeeded)
                + char(c.log + 4 * c.generation) + char(c.told + 8 * c.summed);
        k += '|';
        for (int p : posted)
            k += char(p + 2);
        k += '|';
        for (Id id : queue->pending())
            k += char(id);
        k += char(queue->running());
        return k;
    }

    // ---- the rows' and commands' parts --------------------------------------------------------
    Command &command(Id id) { return commands[int(id) - 1]; }
    bool rowLive(const Command &c) const
    {
        return logs[c.log].entry && logs[c.log].generation == c.generation;
    }
    // A command not ended whose row is this one: the objects its row's signals reach.
    QList<Id> commandsOf(int log) const
    {
        QList<Id> ids;
        for (int i = 0; i < commands.size(); ++i) {
            const Command &c = commands[i];
            if (!c.ended && c.log == log && c.generation == logs[log].generation && logs[log].entry)
                ids << Id(i + 1);
        }
        return ids;
    }
    bool queuedFlag(int log) const
    {
        for (Id id : commandsOf(log)) {
            const Command &c = commands[int(id) - 1];
            if (!c.started)
                return true;
        }
        return false;
    }
    Id runningOn(int log) const
    {
        for (Id id : commandsOf(log)) {
            if (commands[int(id) - 1].started)
                return id;
        }
        return 0;
    }
    bool deviceSafe() const { return link && !otherDeviceSelected; }

    void apply(const LogQueueRules::Effects &e)
    {
        for (Id id : e.ended) {
            Command &c = command(id);
            if (c.ended)
                faults << QStringLiteral("once: command %1 ended twice").arg(id);
            c.ended = true;
        }
        // The window reads the running row when the queue says it changed, before the start.
        if (e.runningChanged)
            shown = queue->running();
        for (const LogQueueRules::Notice &n : e.notices) {
            bool named = false;
            for (Id id : e.ended) {
                Command &c = command(id);
                if (n.text.contains(name(c.log))) {
                    ++c.told;
                    named = true;
                    const QString want = toldWhenGone(c);
                    if (n.title + u'|' + n.text != want)
                        faults << QStringLiteral("told: \"%1|%2\" for command %3, not \"%4\"")
                                      .arg(n.title, n.text)
                                      .arg(id)
                                      .arg(want);
                }
            }
            if (!named)
                faults << QStringLiteral("told: a notice names no command that ended: ") + n.text;
        }
        if (e.queueComplete) {
            // The page tells the person once per run of the queue.
            if (completeSaid)
                faults << QStringLiteral("done: complete said twice");
            for (int i = 0; i < commands.size(); ++i) {
                if (!commands[i].ended)
                    faults << QStringLiteral("done: complete while command %1 is open").arg(i + 1);
            }
            completeSaid = true;
            // The summary's count against the record's.
            int notDone = 0;
            for (Command &c : commands) {
                if (!c.ended || c.summed)
                    continue;
                c.summed = true;
                notDone += !c.succeeded && !c.cancelled ? 1 : 0;
            }
            const int said = queue->notDoneInRun();
            if (said >= 0 && said != notDone)
                faults << QStringLiteral("summary: the run is summed up with %1 commands not done, "
                                         "%2 were")
                              .arg(said)
                              .arg(notDone);
        }
        if (e.advanceLater)
            posted.push_back(kAdvance);
        if (e.execute)
            start(e.execute);
    }

    static QString name(int log) { return QStringLiteral("log%1.zlf").arg(log); }

    // "title|text" the person is to read when a waiting command's log leaves the list.
    QString toldWhenGone(const Command &c) const
    {
        using G = LogQueueRules::Gone;
        if (leaving < 0)
            return QStringLiteral("(nothing: no log left the list)");
        QString why;
        switch (G(leaving)) {
        case G::DeviceCopyDeleted:
            why = QStringLiteral("its copy on the device was deleted");
            break;
        case G::LocalCopyDeleted:
            why = QStringLiteral("its local copy was deleted");
            break;
        case G::NotOnDevice:
            why = QStringLiteral("the device no longer holds it");
            break;
        case G::Other:
            why = QStringLiteral("it left the log list");
            break;
        case G::Deselected:
            why = QStringLiteral("its device is no longer the selected one");
            break;
        case G::LinkEnded:
            // The device list names the downloads; the queue names an export.
            if (!c.export_)
                return QStringLiteral("(nothing: the device list names those the link took off)");
            why = QStringLiteral("the connection to the device was lost");
            break;
        }
        if (c.exportsLocalCopy)
            return QStringLiteral("Log conversion failed|The queued export of %1 to Matlab did not "
                                  "run: %2.")
                .arg(name(c.log), why);
        return QStringLiteral("Downloading log file failed|The queued %1 of %2 did not run: %3.")
            .arg(c.export_ ? QStringLiteral("download and export") : QStringLiteral("download"),
                 name(c.log), why);
    }

    void start(Id id)
    {
        Command &c = command(id);
        if (c.started)
            faults << QStringLiteral("once: command %1 started twice").arg(id);
        if (c.ended)
            faults << QStringLiteral("once: command %1 started after its end").arg(id);
        for (int older = 0; older < int(id) - 1; ++older) {
            if (!commands[older].started && !commands[older].ended)
                faults << QStringLiteral("order: command %1 started before the older command %2")
                              .arg(id)
                              .arg(older + 1);
        }
        c.started = true;
        completeSaid = false;
        if (!rowLive(c)) {
            // A command without its row: the first commands returned without a word.
            if (fixedCommands)
                complete(id, false);
            return;
        }
        Log &l = logs[c.log];
        if (c.export_ && l.localDisk) {
            c.converted = true;
            complete(id, true);
            return;
        }
        if (c.export_ && c.exportsLocalCopy) {
            ++c.told; // "deleted before it could be exported"
            complete(id, false);
            return;
        }
        // The device list starts the download; a log already in the library is taken as it is.
        if (l.localDisk) {
            c.reachedDevice = true;
            progressZero(c.log);
            return;
        }
        if (!link) {
            progressZero(c.log);
            return;
        }
        if (inFlight >= 0) {
            // Another download is still with the device: refused.
            if (fixedCommands)
                ++c.told;
            progressZero(c.log);
            return;
        }
        inFlight = c.log;
        inFlightGeneration = l.generation;
        c.reachedDevice = true;
    }

    // The row's progress set back to 0: every command of the row hears its end, which found
    // the log's copy in the library, or none.
    void progressZero(int log)
    {
        for (Id id : commandsOf(log))
            complete(id, logs[log].localDisk);
    }
    // A command reports its end; the record keeps what it said of the running one.
    void complete(Id id, bool succeeded)
    {
        if (queue->running() == id)
            command(id).succeeded = succeeded;
        apply(queue->completed(id, succeeded));
    }

    // The row asks its list to remove it: the queue hears why at once; the object goes a turn
    // later.
    void rowLeaves(int log, LogQueueRules::Gone why)
    {
        Log &l = logs[log];
        const QList<Id> ids = commandsOf(log);
        leaving = int(why);
        for (Id id : ids)
            apply(queue->logGone(id, why));
        leaving = -1;
        posted.push_back(log + 4 * l.generation);
    }

    void turn()
    {
        const int item = posted.front();
        posted.pop_front();
        if (item == kAdvance) {
            apply(queue->advance());
            return;
        }
        const int log = item % 4;
        const int generation = item / 4;
        Log &l = logs[log];
        if (!l.entry || l.generation != generation)
            return;
        const QList<Id> ids = commandsOf(log);
        l.entry = false;
        // The row object is deleted: its commands hear it.
        for (Id id : ids) {
            // The commands' own watch (their end) comes first, then the queue's.
            complete(id, false);
            if (!command(id).ended) {
                leaving = int(LogQueueRules::Gone::Other);
                apply(queue->logGone(id, LogQueueRules::Gone::Other));
                leaving = -1;
            }
        }
    }

    void schedule(bool isExport, int log)
    {
        commands.append(
            Command{ isExport, log, logs[log].generation, isExport && logs[log].localDisk });
        const Id id = Id(commands.size());
        LogQueueRules::Command c{ id,
                                  isExport ? LogQueueRules::Kind::Export
                                           : LogQueueRules::Kind::Download,
                                  name(log), commands.last().exportsLocalCopy };
        apply(queue->schedule(c));
    }

    // ---- checks ---------------------------------------------------------------------------------
    void check()
    {
        int running = 0;
        Id runs = 0;
        bool open = false;
        for (int i = 0; i < commands.size(); ++i) {
            const Command &c = commands[i];
            open = open || !c.ended;
            if (c.started && !c.ended) {
                ++running;
                runs = Id(i + 1);
            }
            if (c.told > 1)
                faults << QStringLiteral("told: command %1 told %2 times").arg(i + 1).arg(c.told);
            if (c.ended && !c.reachedDevice && !c.converted && !c.cancelled && c.told == 0)
                faults
                    << QStringLiteral("told: command %1 ended without running, untold").arg(i + 1);
        }
        if (running > 1)
            faults << QStringLiteral("one: %1 commands run").arg(running);
        if (queue->tellsRunning() && shown != runs)
            faults << QStringLiteral("shown: the window shows command %1 running, command %2 runs")
                          .arg(shown)
                          .arg(runs);
        if (!posted.empty())
            return;
        if (!commands.isEmpty() && !open && !completeSaid)
            faults << QStringLiteral("done: the last command ended and the queue never said so");
        for (int i = 0; i < commands.size(); ++i) {
            const Command &c = commands[i];
            if (c.ended)
                continue;
            if (!c.started && running == 0)
                faults << QStringLiteral("stops: command %1 waits and none runs").arg(i + 1);
            if (c.started
                && !(inFlight == c.log && inFlightGeneration == c.generation && rowLive(c)))
                faults
                    << QStringLiteral("stops: command %1 runs and nothing will end it").arg(i + 1);
        }
    }
};

struct Event
{
    QString name;
    std::function<bool(const World &)> offered;
    std::function<void(World &)> run;
};

inline QList<Event> events()
{
    using G = LogQueueRules::Gone;
    QList<Event> list;
    for (int i = 0; i < kLogs; ++i) {
        const QString n = QString::number(i);
        // log 0 is downloaded, log 1 downloaded or exported, log 2 (local too) exported: every
        // kind of command and row, without walking the same shapes three times.
        const bool download = i<2, exportIt = i> 0, local = i == 2;
        // The row's Download: a log on the device with no local copy, not queued.
        list.append({ QStringLiteral("Download ") + n,
                      [i, download](const World &w) {
                          const Log &l = w.logs[i];
                          // Hidden on the row whose download runs, as in the window.
                          return download && w.commands.size() < kCommands && l.entry
                              && l.entryOnDevice && !l.localDisk && !w.queuedFlag(i)
                              && !w.runningOn(i) && w.deviceSafe();
                      },
                      [i](World &w) { w.schedule(false, i); } });
        // Export to Matlab: a sound local copy, or a device that can send it.
        list.append({ QStringLiteral("Export ") + n,
                      [i, exportIt](const World &w) {
                          const Log &l = w.logs[i];
                          return exportIt && w.commands.size() < kCommands && l.entry
                              && !w.queuedFlag(i)
                              && (l.localDisk || (l.entryOnDevice && w.deviceSafe()));
                      },
                      [i](World &w) { w.schedule(true, i); } });
        list.append(
            { QStringLiteral("Cancel queued ") + n,
              [i, local](const World &w) { return !local && w.logs[i].entry && w.queuedFlag(i); },
              [i](World &w) {
                  for (Id id : w.commandsOf(i)) {
                      if (w.command(id).started)
                          continue;
                      LogQueueRules::Effects e;
                      if (w.queue->unschedule(id, &e)) {
                          w.command(id).cancelled = true;
                          w.apply(e);
                      } else {
                          w.faults << QStringLiteral("cancel: the person's cancel of "
                                                     "waiting command %1 did nothing")
                                          .arg(id);
                      }
                      break;
                  }
              } });
        list.append({ QStringLiteral("Delete local copy ") + n,
                      [i, local](const World &w) {
                          return local && w.logs[i].entry && w.logs[i].localDisk;
                      },
                      [i](World &w) {
                          Log &l = w.logs[i];
                          l.localDisk = false;
                          if (!l.entryOnDevice)
                              w.rowLeaves(i, G::LocalCopyDeleted);
                      } });
        // "Delete Device copy": today disabled on the row whose download runs.
        list.append({ QStringLiteral("Delete device copy ") + n,
                      [i, local](const World &w) {
                          const Log &l = w.logs[i];
                          return !local && l.entry && l.entryOnDevice && w.deviceSafe()
                              && (!w.fixedCommands || !w.runningOn(i));
                      },
                      [i](World &w) {
                          Log &l = w.logs[i];
                          l.onDeviceDisk = false;
                          if (!l.localDisk)
                              w.rowLeaves(i, G::DeviceCopyDeleted);
                          l.entryOnDevice = false;
                          w.progressZero(i);
                      } });
    }
    list.append({ QStringLiteral("Clear download queue"),
                  [](const World &w) { return !w.queue->pending().isEmpty(); },
                  [](World &w) {
                      const QList<Id> ids = w.queue->pending();
                      for (Id id : ids)
                          w.command(id).cancelled = true;
                      w.apply(w.queue->clear());
                      for (int i = 0; i < w.commands.size(); ++i) {
                          if (!w.commands[i].started && !w.commands[i].ended)
                              w.faults << QStringLiteral("cancel: command %1 waits on after the "
                                                         "queue was cleared")
                                              .arg(i + 1);
                      }
                  } });
    list.append({ QStringLiteral("the device sends the whole file"),
                  [](const World &w) { return w.inFlight >= 0; },
                  [](World &w) {
                      const int i = w.inFlight;
                      Log &l = w.logs[i];
                      w.inFlight = -1;
                      l.localDisk = true;
                      if (!l.entry || l.generation != w.inFlightGeneration) {
                          // The row left meanwhile: the file comes back as a row of its own.
                          if (!l.entry) {
                              l.entry = true;
                              ++l.generation;
                              l.entryOnDevice = false;
                          }
                          return;
                      }
                      // Local copy, then progress 1: the running command ends and converts.
                      for (Id id : w.commandsOf(i)) {
                          Command &c = w.command(id);
                          if (!c.started)
                              continue;
                          if (c.export_)
                              c.converted = true;
                          w.complete(id, true);
                      }
                  } });
    list.append({ QStringLiteral("the device's download fails"),
                  [](const World &w) { return w.inFlight >= 0; },
                  [](World &w) {
                      const int i = w.inFlight;
                      const bool same
                          = w.logs[i].entry && w.logs[i].generation == w.inFlightGeneration;
                      w.inFlight = -1;
                      // The list tells how it failed, and sets the row back.
                      for (Id id : w.commandsOf(i)) {
                          if (w.command(id).started && w.command(id).reachedDevice)
                              ++w.command(id).told;
                      }
                      if (same)
                          w.progressZero(i);
                  } });
    list.append({ QStringLiteral("the device goes"),
                  [](const World &w) { return w.link && w.linkLosses < kLinkLosses; },
                  [](World &w) {
                      w.link = false;
                      ++w.linkLosses;
                      if (w.inFlight >= 0) {
                          // "The download of ... was cut off"
                          const int i = w.inFlight;
                          w.inFlight = -1;
                          for (Id id : w.commandsOf(i)) {
                              if (w.command(id).started)
                                  ++w.command(id).told;
                          }
                          w.progressZero(i);
                      }
                      // "The queued downloads of ... did not run": those without a local copy;
                      // the exports among them the queue names.
                      for (int i = 0; i < kLogs; ++i) {
                          if (!w.logs[i].entry || w.logs[i].localDisk)
                              continue;
                          for (Id id : w.commandsOf(i)) {
                              if (!w.command(id).started && !w.command(id).export_)
                                  ++w.command(id).told;
                          }
                      }
                      for (int i = 0; i < kLogs; ++i) {
                          Log &l = w.logs[i];
                          if (!l.entry)
                              continue;
                          if (!l.localDisk)
                              w.rowLeaves(i, G::LinkEnded);
                          l.entryOnDevice = false;
                          w.progressZero(i);
                      }
                  } });
    list.append({ QStringLiteral("the device comes back"), [](const World &w) { return !w.link; },
                  [](World &w) {
                      w.link = true;
                      for (int i = 0; i < kLogs; ++i) {
                          Log &l = w.logs[i];
                          if (!l.onDeviceDisk)
                              continue;
                          if (!l.entry) {
                              l.entry = true;
                              ++l.generation;
                              l.entryOnDevice = true;
                              continue;
                          }
                          l.entryOnDevice = true;
                          w.progressZero(i);
                      }
                  } });
    // Another device selected: the rows of this one offer no download, and the queue goes on.
    list.append({ QStringLiteral("another device selected"),
                  [](const World &w) { return !w.otherDeviceSelected && !w.commands.isEmpty(); },
                  [](World &w) { w.otherDeviceSelected = true; } });
    list.append({ QStringLiteral("the event loop turns"),
                  [](const World &w) { return !w.posted.empty(); }, [](World &w) { w.turn(); } });
    return list;
}

struct Result
{
    int states = 0;
    int steps = 0;
    int depth = 0;
    // The first failing sequence found for each kind of fault (the text before its first ':'
    // and the fault's shape), shortest first.
    QList<QPair<QString, QStringList>> faults;
};

inline Result walk(bool fixed, std::shared_ptr<Queue> queue, int maxDepth = 1000,
                   int maxFaultKinds = 50)
{
    Result result;
    const QList<Event> all = events();
    struct Node
    {
        World world;
        int at; // its own index in `trail`, -1 at the start
        int depth;
    };
    // How each walked state was reached: its parent's index and the event.
    std::vector<std::pair<int, int>> trail;
    auto pathOf = [&](int at) {
        QStringList path;
        for (; at >= 0; at = trail[size_t(at)].first)
            path.prepend(all[trail[size_t(at)].second].name);
        return path;
    };
    World start;
    start.fixedCommands = fixed;
    start.queue = std::move(queue);
    QSet<QByteArray> seen{ start.key() };
    std::deque<Node> frontier{ Node{ start, -1, 0 } };
    QSet<QString> faultKinds;
    while (!frontier.empty()) {
        Node node = std::move(frontier.front());
        frontier.pop_front();
        ++result.states;
        if (result.states % 200000 == 0)
            qInfo("%d states, depth %d", result.states, node.depth);
        result.depth = std::max(result.depth, node.depth);
        if (node.depth >= maxDepth)
            continue;
        for (int e = 0; e < all.size(); ++e) {
            const Event &event = all[e];
            if (!event.offered(node.world))
                continue;
            World next = node.world.copy();
            event.run(next);
            next.check();
            ++result.steps;
            if (!next.faults.isEmpty()) {
                QStringList path = pathOf(node.at);
                path << event.name;
                for (const QString &fault : std::as_const(next.faults)) {
                    QString kind = fault;
                    kind.replace(QRegularExpression(QStringLiteral("\\d+")), QStringLiteral("#"));
                    if (faultKinds.contains(kind) || faultKinds.size() >= maxFaultKinds)
                        continue;
                    faultKinds.insert(kind);
                    result.faults.append({ fault, path });
                }
                continue; // a failing state is not walked on
            }
            const QByteArray key = next.key();
            if (seen.contains(key))
                continue;
            seen.insert(key);
            trail.emplace_back(node.at, e);
            frontier.push_back(Node{ std::move(next), int(trail.size()) - 1, node.depth + 1 });
        }
    }
    return result;
}

} // namespace queuewalk
