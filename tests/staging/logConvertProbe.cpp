// Converts one log as the screens do (a LogParser in its own thread) and exits, so tests can run
// a whole conversion, and the end of the program after it, under a file-size limit that applies to
// this child only.
//
// usage: logConvertProbe <log> <MAT file> [<log> <MAT file> ...]
// Converts the logs one after the other with one parser. Prints "finished 0|1 <message>" for
// each, then one "notification <message>" line per notification, and exits 0.
#include "ErrorHandler.h"
#include "LogParser.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTextStream>
#include <QThread>
#include <QUrl>

#include <optional>

namespace {
qsizetype threadCount()
{
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || args.size() % 2 == 0)
        return 2;
    const qsizetype threadsBefore = threadCount();
    std::optional<LogParser> held;
    LogParser &parser = held.emplace();
    QTextStream out(stdout);
    qsizetype next = 1;
    auto convertNext = [&] {
        parser.parseLog(QUrl::fromLocalFile(args.at(next)), QUrl::fromLocalFile(args.at(next + 1)));
        next += 2;
    };
    QObject::connect(&parser, &LogParser::finished, &app, [&](bool ok, const QString &message) {
        out << "finished " << (ok ? 1 : 0) << ' ' << message << Qt::endl;
        if (next < args.size()) {
            convertNext();
            return;
        }
        for (const AbstractNotification *n : ErrorHandler::instance()->getNotificationList())
            out << "notification " << n->getMessage() << '\n';
        app.quit();
    });
    convertNext();
    const int code = app.exec();
    // QThread::wait() returns before the parser's thread has run its own thread-local clean-up
    // (it still holds its share of Qt's data for that thread); a process that ended first would
    // have the leak check at exit report that data. So the end waits for the thread to be gone.
    held.reset();
    const QDeadlineTimer deadline(10000);
    while (threadCount() > threadsBefore && !deadline.hasExpired())
        QThread::msleep(1);
    return code;
}
