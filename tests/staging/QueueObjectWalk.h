#pragma once

#include "QueueObjectWorld.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

// A breadth-first walk over the orders of the events around the log download queue of the Data
// Grabber page, driving the real objects (QueueObjectWorld.h): the person's clicks (those the
// window offers), the device's answers to the requests it holds, oldest first, its link going
// and coming back, another device selected, and the event loop's turns. Each state is replayed
// from a fresh world and told apart from the others by the walk's record and what the objects
// show, the events still posted included (a probing turn of the event loop tells them: a state
// whose probe delivers nothing is idle). Every new state is then walked on once by its own
// continuation: the event loop turns until idle and the device serves all it holds, so that a
// short order of clicks meets the device's answers it leads to. A fault met there after another
// one is told as its consequence ("then ...").
namespace objectwalk {

// Bounds of the walk: clicks that ask the queue for something, refreshes, lost links, changes of
// the selected device, deletions of a device copy and of a local copy.
constexpr int kAsks = 3;
constexpr int kRefreshes = 1;
constexpr int kLinkLosses = 1;
constexpr int kSelections = 2;
constexpr int kDeviceDeletions = 1;
constexpr int kLocalDeletions = 1;

inline const QString kTurn = QStringLiteral("the event loop turns");

struct Event
{
    QString name;
    std::function<bool(World &)> offered;
    std::function<void(World &)> run;
};

// The events, in the walk's fixed order. Logs a and b are on the device only, c in the library
// too; the device sends b in two parts.
QList<Event> events();

struct Result
{
    int events = 0;
    int worlds = 0; // made and replayed
    int states = 0;
    int steps = 0;
    int depth = 0;
    qint64 milliseconds = 0;
    // The first (shortest) failing sequence of each shape of fault.
    QList<QPair<QString, QStringList>> faults;
    // States replayed twice whose keys differed: the replay is not deterministic.
    QStringList unstable;
};

Result walk(const LogSet &logs, const QString &scratch, int maxDepth, int maxFaultShapes = 60);

// A spelled-out sequence on a fresh world: the walk's events, "(idle)" (the event loop turns
// until idle) and "(the device serves all)" (turns and the device's whole answers, oldest
// first, until it holds nothing and the event loop is idle). Faults of the checks go to `faults`;
// an event the window does not offer is one too.
QString replay(World &world, const QStringList &steps, QStringList *faults);
// What became of the logs: "downloaded:<logs> exported:<logs> told:<logs named in failure
// notices> tray:<all|none>" (tray: whether it said all queued log files were downloaded).
QString outcome(World &world);

} // namespace objectwalk
