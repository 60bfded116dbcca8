#include "QueueObjectWalk.h"

#include "LogCommandQueue.h"
#include "OrvDeviceLogProducer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <deque>

namespace objectwalk {

namespace {

QString letter(int log)
{
    return QString(QChar(u'a' + log));
}

bool oldestIs(World &w, ScriptedFileDevice::Kind kind, int log = -1)
{
    const ScriptedFileDevice::Request *oldest = w.device().oldest();
    return oldest && oldest->kind == kind && (log < 0 || oldest->log == log);
}

// What a row offers, read as LogEntryRow.qml reads it.
DataGrabberWiring::RowButtons buttons(World &w, int log)
{
    OrvDeviceLogEntry *entry = w.row(log);
    return entry ? w.page().buttons(entry) : DataGrabberWiring::RowButtons{};
}

// The shape of a fault: its text without the names of its logs.
QString shapeOf(const QString &fault, const LogSet &logs)
{
    QString shape = fault.section(kDetail, 0, 0);
    for (const QString &name : logs.names)
        shape.replace(name, QStringLiteral("<log>"));
    static const QRegularExpression ask(QStringLiteral("\\b(Download|Export) [abc]\\b"));
    shape.replace(ask, QStringLiteral("\\1 x"));
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    shape.replace(digits, QStringLiteral("#"));
    return shape;
}

struct Settled
{
    QByteArray key;
    QList<int> offered;
    bool idle = false;
};

// After a state's last event: what it offers and its key, then a probing turn of the event loop:
// it tells whether the state is idle (nothing was delivered: the idle checks are made), or what
// was still posted (its receivers and the state after it join the key). The world goes on from
// there, one turn on when it was not idle.
Settled settle(World &w, const QList<Event> &all, int turnEvent)
{
    Settled s;
    for (int e = 0; e < all.size(); ++e) {
        if (e != turnEvent && all[e].offered(w))
            s.offered << e;
    }
    s.key = w.key();
    QByteArray receivers;
    int delivered = 0;
    w.step([&] { delivered = w.turn(&receivers); });
    s.idle = delivered == 0;
    if (s.idle) {
        w.checkIdle();
        return s;
    }
    s.offered << turnEvent;
    s.key += '#' + receivers + '#' + w.key();
    return s;
}

// The state's own continuation, walked once for each new state: the event loop turns until it
// is idle, then the device serves its oldest request whole (b in its two parts), and so on until
// the device holds nothing and the loop is idle. `names` gets the events; each time faults are
// met, `met` is told them with the events so far, and the continuation goes on: a fault may
// lead to another (a command ended early lets the next one be refused), and those that follow
// the first are told as its consequences ("then ...").
using Met = std::function<void(const QStringList &faults, const QStringList &sequence)>;
void serveAll(World &w, QStringList *names, const Met &met)
{
    QSet<QString> told; // a fault the idle checks meet again is the same one
    auto checked = [&] {
        QStringList faults;
        for (const QString &fault : std::as_const(w.faults)) {
            if (!told.contains(fault))
                faults << (told.isEmpty() ? fault : QStringLiteral("then ") + fault);
        }
        for (const QString &fault : std::as_const(w.faults))
            told.insert(fault);
        w.faults.clear();
        if (!faults.isEmpty())
            met(faults, *names);
    };
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 50; ++i) {
            int delivered = 0;
            w.step([&] { delivered = w.turn(); });
            if (delivered == 0) {
                checked();
                break;
            }
            *names << kTurn;
            checked();
        }
        w.checkIdle();
        checked();
        const ScriptedFileDevice::Request *oldest = w.device().oldest();
        if (!oldest) {
            // The device is done: the conversions under way are written, one at a time.
            int log = 0;
            while (log < kLogs && !w.converting(log))
                ++log;
            if (log == kLogs) {
                w.checkRequests();
                checked();
                return;
            }
            *names << QStringLiteral("the conversion of ") + letter(log)
                    + QStringLiteral(" is written");
            w.step([&] { w.endConversion(log); });
            checked();
            continue;
        }
        const int log = oldest->log;
        if (oldest->kind != ScriptedFileDevice::Download) {
            const QString what = oldest->kind == ScriptedFileDevice::Listing
                ? QStringLiteral("the listing")
                : oldest->kind == ScriptedFileDevice::Storage
                ? QStringLiteral("the storage query")
                : QStringLiteral("the removal of ") + letter(log);
            *names << QStringLiteral("the device answers ") + what;
            w.step([&] { w.device().answerOldest(); });
        } else if (!w.device().holds(log)) {
            *names << QStringLiteral("the device fails the download of ") + letter(log);
            w.step([&] { w.device().failDownload(); });
        } else if (log == 1 && oldest->sent < 0) {
            *names << QStringLiteral("the device sends part of b");
            w.step([&] { w.device().sendDownload(w.logs().bytes[1].size() / 2); });
        } else {
            *names << (log == 1 ? QStringLiteral("the device sends the rest of b")
                                : QStringLiteral("the device sends ") + letter(log));
            w.step([&] { w.device().sendDownload(); });
        }
        checked();
    }
}

} // namespace

QList<Event> events()
{
    QList<Event> list;
    // Each row's part, so that every kind of command and row is walked without walking the same
    // shapes for every row (a world is costly): a is downloaded, exported (its download and
    // export) and its device copy deleted; b is downloaded; c, in the library too, is exported
    // and its local copy deleted. Every row's waiting command can be cancelled.
    const bool downloads[kLogs] = { true, true, false };
    const bool exports[kLogs] = { true, false, true };
    const bool deletesDeviceCopy[kLogs] = { true, false, false };
    const bool deletesLocalCopy[kLogs] = { false, false, true };
    const bool exportsElsewhere[kLogs] = { true, false, false };
    for (int i = 0; i < kLogs; ++i) {
        const QString x = letter(i);
        if (downloads[i])
            list.append({ QStringLiteral("Download ") + x,
                          [i](World &w) { return w.asks < kAsks && buttons(w, i).download; },
                          [i](World &w) {
                              ++w.asks;
                              w.offeredClick = true;
                              w.page().clickDownload(w.row(i));
                          } });
        if (exports[i])
            list.append({ QStringLiteral("Export ") + x,
                          [i](World &w) { return w.asks < kAsks && buttons(w, i).exportIt; },
                          [i](World &w) {
                              ++w.asks;
                              w.offeredClick = true;
                              w.page().clickExport(w.row(i));
                          } });
        // The folder dialog pointed elsewhere: a second export of the row.
        if (exportsElsewhere[i])
            list.append({ QStringLiteral("Export ") + x + QStringLiteral(" to a second folder"),
                          [i](World &w) { return w.asks < kAsks && buttons(w, i).exportIt; },
                          [i](World &w) {
                              ++w.asks;
                              w.offeredClick = true;
                              w.page().clickExport(w.row(i), w.page().otherFolder);
                          } });
        list.append({ QStringLiteral("Cancel queued ") + x,
                      [i](World &w) { return buttons(w, i).cancel; },
                      [i](World &w) { w.page().clickCancel(w.row(i)); } });
        if (deletesDeviceCopy[i])
            list.append({ QStringLiteral("Delete Device copy ") + x,
                          [i](World &w) {
                              return w.deviceDeletions < kDeviceDeletions
                                  && buttons(w, i).deleteOnDevice;
                          },
                          [i](World &w) {
                              ++w.deviceDeletions;
                              w.page().clickDeleteDeviceCopy(w.row(i));
                          } });
        if (deletesLocalCopy[i])
            list.append({ QStringLiteral("Delete local copy ") + x,
                          [i](World &w) {
                              return w.localDeletions < kLocalDeletions
                                  && buttons(w, i).deleteLocal;
                          },
                          [i](World &w) {
                              ++w.localDeletions;
                              w.page().clickDeleteLocalCopy(w.row(i));
                          } });
    }
    list.append({ QStringLiteral("Download all selected files"),
                  [](World &w) {
                      return w.asks < kAsks && w.page().downloadSelectionEnabled() && w.list()
                          && w.page().shownList.data() == w.list();
                  },
                  [](World &w) {
                      ++w.asks;
                      w.page().clickDownloadSelection();
                  } });
    // The folder dialog of "Export all selected files", accepted: an export of every row.
    list.append({ QStringLiteral("Export all selected files"),
                  [](World &w) {
                      return w.asks < kAsks && w.list() && w.page().shownList.data() == w.list();
                  },
                  [](World &w) {
                      ++w.asks;
                      w.page().clickExportSelection(w.page().exportFolder);
                  } });
    list.append({ QStringLiteral("Delete from device (all selected)"),
                  [](World &w) {
                      return w.deviceDeletions < kDeviceDeletions && w.list()
                          && w.page().shownList.data() == w.list()
                          && w.page().deleteSelectionOnDeviceEnabled();
                  },
                  [](World &w) {
                      ++w.deviceDeletions;
                      w.page().clickDeleteSelectionOnDevice();
                  } });
    list.append({ QStringLiteral("Delete from library (all selected)"),
                  [](World &w) {
                      return w.localDeletions < kLocalDeletions && w.list()
                          && w.page().shownList.data() == w.list();
                  },
                  [](World &w) {
                      ++w.localDeletions;
                      w.page().clickDeleteSelectionFromLibrary();
                  } });
    list.append({ QStringLiteral("Refresh"), [](World &w) { return w.refreshes < kRefreshes; },
                  [](World &w) {
                      ++w.refreshes;
                      w.page().clickRefresh();
                  } });
    // The button is always there; with nothing waiting its click changes nothing.
    list.append({ QStringLiteral("Clear download queue"),
                  [](World &w) { return w.queue()->pendingCount() > 0; },
                  [](World &w) { w.page().clickClearQueue(); } });
    list.append({ QStringLiteral("another device selected"),
                  [](World &w) {
                      return w.selections < kSelections && w.selected() != World::Selected::Other;
                  },
                  [](World &w) {
                      ++w.selections;
                      w.selectOtherDevice();
                  } });
    list.append({ QStringLiteral("this device selected again"),
                  [](World &w) {
                      return w.selections < kSelections && w.linkUp()
                          && w.selected() != World::Selected::This;
                  },
                  [](World &w) {
                      ++w.selections;
                      w.selectThisDevice();
                  } });
    using K = ScriptedFileDevice::Kind;
    list.append({ QStringLiteral("the device answers the listing"),
                  [](World &w) { return oldestIs(w, K::Listing); },
                  [](World &w) { w.device().answerOldest(); } });
    list.append({ QStringLiteral("the device answers the storage query"),
                  [](World &w) { return oldestIs(w, K::Storage); },
                  [](World &w) { w.device().answerOldest(); } });
    for (int i = 0; i < kLogs; ++i) {
        const QString x = letter(i);
        list.append({ QStringLiteral("the device answers the removal of ") + x,
                      [i](World &w) { return oldestIs(w, K::Removal, i); },
                      [](World &w) { w.device().answerOldest(); } });
        if (i == 1) {
            list.append(
                { QStringLiteral("the device sends part of ") + x,
                  [i](World &w) {
                      return oldestIs(w, K::Download, i) && w.device().holds(i)
                          && w.device().oldest()->sent < 0;
                  },
                  [i](World &w) { w.device().sendDownload(w.logs().bytes[i].size() / 2); } });
            list.append({ QStringLiteral("the device sends the rest of ") + x,
                          [i](World &w) {
                              return oldestIs(w, K::Download, i) && w.device().holds(i)
                                  && w.device().oldest()->sent >= 0;
                          },
                          [](World &w) { w.device().sendDownload(); } });
        } else {
            list.append(
                { QStringLiteral("the device sends ") + x,
                  [i](World &w) { return oldestIs(w, K::Download, i) && w.device().holds(i); },
                  [](World &w) { w.device().sendDownload(); } });
        }
        list.append({ QStringLiteral("the device fails the download of ") + x,
                      [i](World &w) { return oldestIs(w, K::Download, i); },
                      [](World &w) { w.device().failDownload(); } });
    }
    for (int i = 0; i < kLogs; ++i) {
        if (exports[i])
            list.append(
                { QStringLiteral("the conversion of ") + letter(i) + QStringLiteral(" is written"),
                  [i](World &w) { return w.converting(i); },
                  [i](World &w) { w.endConversion(i); } });
    }
    list.append({ QStringLiteral("the link goes"),
                  [](World &w) { return w.linkUp() && w.linkLosses < kLinkLosses; },
                  [](World &w) {
                      ++w.linkLosses;
                      w.linkGoes();
                  } });
    list.append({ QStringLiteral("the link comes back"), [](World &w) { return !w.linkUp(); },
                  [](World &w) { w.linkComesBack(); } });
    list.append({ kTurn, [](World &) { return true; }, [](World &w) { w.turn(); } });
    return list;
}

Result walk(const LogSet &logs, const QString &scratch, int maxDepth, int maxFaultShapes)
{
    QElapsedTimer timer;
    timer.start();
    Result result;
    const QList<Event> all = events();
    result.events = int(all.size());
    int turnEvent = -1;
    for (int e = 0; e < all.size(); ++e)
        turnEvent = all[e].name == kTurn ? e : turnEvent;
    const QString folder = QDir(scratch).filePath(QStringLiteral("world"));

    struct Node
    {
        QList<int> path;
        QList<int> offered;
    };
    auto names = [&](const QList<int> &path) {
        QStringList out;
        for (int e : path)
            out << all[e].name;
        return out;
    };
    // The shortest sequence found for each shape of fault.
    QHash<QString, qsizetype> shapes;
    auto note = [&](const QStringList &faults, const QStringList &sequence) {
        for (const QString &fault : faults) {
            const QString shape = shapeOf(fault, logs);
            const auto known = shapes.constFind(shape);
            if (known != shapes.cend()) {
                auto &[text, path] = result.faults[*known];
                if (sequence.size() < path.size()) {
                    text = fault;
                    path = sequence;
                }
                continue;
            }
            if (shapes.size() >= maxFaultShapes)
                continue;
            shapes.insert(shape, result.faults.size());
            result.faults.append({ fault, sequence });
        }
    };
    // A fresh world brought to the state of `path`: how many of its events it took, all of them
    // unless one failed, or was not offered (the replay went another way: only the last event
    // of a path is new, the others made a sound state before).
    auto replayPath = [&](World &w, const QList<int> &path) {
        ++result.worlds;
        w.start();
        for (qsizetype i = 0; i < path.size(); ++i) {
            const int e = path[i];
            if (!all[e].offered(w))
                return i;
            w.step([&] { all[e].run(w); });
            ++result.steps;
            if (!w.faults.isEmpty())
                return i;
        }
        return path.size();
    };
    // A new state: its own continuation is walked on the same world.
    auto goOn = [&](World &w, const QList<int> &path, bool idle) {
        QStringList sequence = names(path);
        if (!idle)
            sequence << kTurn;
        const qsizetype before = sequence.size();
        serveAll(w, &sequence, note);
        result.steps += int(sequence.size() - before);
    };

    QSet<QByteArray> seen;
    QHash<QByteArray, QList<int>> pathOfKey; // a few, to replay again
    std::deque<Node> frontier;
    {
        World w(logs, folder);
        replayPath(w, {});
        const Settled s = settle(w, all, turnEvent);
        note(w.faults, {});
        seen.insert(s.key);
        frontier.push_back(Node{ {}, s.offered });
        ++result.states;
        goOn(w, {}, s.idle);
    }
    while (!frontier.empty()) {
        const Node node = std::move(frontier.front());
        frontier.pop_front();
        for (int e : node.offered) {
            QList<int> path = node.path;
            path << e;
            World w(logs, folder);
            const qsizetype took = replayPath(w, path);
            if (took < path.size()) {
                if (took == path.size() - 1 && !w.faults.isEmpty())
                    note(w.faults, names(path));
                else
                    result.unstable << names(path.first(took + 1)).join(QStringLiteral(" -> "));
                continue;
            }
            const Settled s = settle(w, all, turnEvent);
            const bool probeFailed = !w.faults.isEmpty();
            if (probeFailed) {
                // Met by the state itself when idle, else by the probing turn: then the state
                // is walked on, and the turn fails again there.
                QStringList sequence = names(path);
                if (!s.idle)
                    sequence << kTurn;
                note(w.faults, sequence);
                if (s.idle)
                    continue;
            }
            if (seen.contains(s.key))
                continue;
            seen.insert(s.key);
            ++result.states;
            result.depth = std::max(result.depth, int(path.size()));
            if (pathOfKey.size() < 8 && path.size() >= maxDepth - 1)
                pathOfKey.insert(s.key, path);
            if (path.size() < maxDepth)
                frontier.push_back(Node{ path, s.offered });
            if (!probeFailed)
                goOn(w, path, s.idle);
        }
    }
    // The replay must make the same state again: otherwise states were told apart, or merged,
    // by chance.
    for (auto it = pathOfKey.cbegin(); it != pathOfKey.cend(); ++it) {
        World w(logs, folder);
        if (replayPath(w, it.value()) < it.value().size()
            || settle(w, all, turnEvent).key != it.key())
            result.unstable << names(it.value()).join(QStringLiteral(" -> "));
    }
    // A consequence met on its own too is told as such.
    QSet<QString> direct;
    for (const auto &[fault, path] : std::as_const(result.faults))
        direct.insert(shapeOf(fault, logs));
    result.faults.removeIf([&](const QPair<QString, QStringList> &found) {
        return found.first.startsWith(QLatin1String("then "))
            && direct.contains(shapeOf(found.first.mid(5), logs));
    });
    result.milliseconds = timer.elapsed();
    return result;
}

QString replay(World &world, const QStringList &steps, QStringList *faults)
{
    const QList<Event> all = events();
    auto find = [&](const QString &name) -> const Event * {
        for (const Event &e : all) {
            if (e.name == name)
                return &e;
        }
        return nullptr;
    };
    auto idle = [&] {
        for (int i = 0; i < 50; ++i) {
            int delivered = 0;
            world.step([&] { delivered = world.turn(); });
            if (delivered == 0)
                break;
        }
        world.checkIdle();
    };
    for (const QString &step : steps) {
        if (step == QLatin1String("(idle)")) {
            idle();
        } else if (step == QLatin1String("(the device serves all)")) {
            QStringList served;
            bool failed = false;
            serveAll(world, &served, [&](const QStringList &met, const QStringList &) {
                *faults << met;
                failed = true;
            });
            if (failed)
                return step;
        } else if (const Event *event = find(step)) {
            if (!event->offered(world)) {
                *faults << QStringLiteral("not offered: ") + step;
                return step;
            }
            world.step([&] { event->run(world); });
        } else {
            *faults << QStringLiteral("no such event: ") + step;
            return step;
        }
        if (!world.faults.isEmpty()) {
            *faults << world.faults;
            return step;
        }
    }
    idle();
    world.checkRequests();
    *faults << world.faults;
    return {};
}

QString outcome(World &world)
{
    QString downloaded, exported, told;
    for (int log = 0; log < kLogs; ++log) {
        if (world.downloaded(log))
            downloaded += letter(log);
        if (world.exported(log))
            exported += letter(log);
        if (world.noticesNaming(log) > 0)
            told += letter(log);
    }
    bool all = false;
    for (const QString &said : std::as_const(world.page().tray))
        all = all || DataGrabberWiring::claimsAllDownloaded(said);
    return QStringLiteral("downloaded:%1 exported:%2 told:%3 tray:%4")
        .arg(downloaded, exported, told, all ? QStringLiteral("all") : QStringLiteral("none"));
}

} // namespace objectwalk
