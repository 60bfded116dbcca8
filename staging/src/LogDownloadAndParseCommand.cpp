#include "LogDownloadAndParseCommand.h"

#include "ErrorHandler.h"
#include "OrvDeviceLogEntry.h"

#include <QDateTime>

namespace {

void notifyNotExported(const QString &text)
{
    ErrorHandler::instance()->pushNotification(
        nimbrel::Warning, AbstractNotification::NimbrelLab, QStringLiteral("Log conversion failed"),
        text, QStringLiteral("Log conversion"), QDateTime::currentDateTime());
}

} // namespace

LogDownloadAndParseCommand::LogDownloadAndParseCommand(OrvDeviceLogEntry *entry,
                                                       const QUrl &outputLocation)
    : LogDownloadCommand(entry)
    , m_outputLocation(outputLocation)
    , m_logName(entry ? (entry->deviceFileName().isEmpty() ? entry->getLocalFileName()
                                                           : entry->deviceFileName())
                      : QString())
    , m_exportsLocalCopy(entry && entry->hasLocalFile())
{
    if (!entry)
        return;
    // A log that leaves the list takes its download or its conversion with it: the file asked
    // for is not written.
    connect(entry, &OrvDeviceLogEntry::RequestRemove, this, [this] {
        if (m_running)
            notifyNotFetched(QStringLiteral("it left the log list before its export to Matlab was "
                                            "written"));
    });
    connect(entry, &QObject::destroyed, this, [this] {
        if (m_running) {
            notifyNotFetched(QStringLiteral("it left the log list before its export to Matlab was "
                                            "written"));
            return;
        }
        if (!m_finishing)
            return;
        notifyNotExported(QStringLiteral("%1 was not exported to %2: it left the log list "
                                         "before its export to Matlab was written.")
                              .arg(m_logName, m_outputLocation.toLocalFile()));
        finish(false);
    });
}

bool LogDownloadAndParseCommand::fetchesNothing() const
{
    return !m_running && !m_finishing && m_exportsLocalCopy
        && !(m_entry && m_entry->hasLocalFile());
}

void LogDownloadAndParseCommand::fetchWhenTurnComes()
{
    if (!m_running && !m_finishing)
        m_exportsLocalCopy = false;
}

void LogDownloadAndParseCommand::execute()
{
    if (!m_entry) {
        emit complete();
        return;
    }
    m_running = true;
    if (m_entry->hasLocalFile()) {
        endTurn();
        return;
    }
    if (m_exportsLocalCopy) {
        // The copy it was to export was deleted while it waited: downloading it again would
        // bring back what the person had just thrown away.
        notifyGone(m_entry);
        m_running = false;
        m_succeeded = false;
        emit complete();
        return;
    }
    emit m_entry->DownloadFromOrvDevice(m_entry->deviceFileName());
}

void LogDownloadAndParseCommand::completeIfDone()
{
    // Until the command runs, its entry's copy may come and go (deleted by the person, say);
    // execute() finds out what there is to export.
    if (m_running && m_progress >= 1 && m_hasLocalFile)
        endTurn();
}

void LogDownloadAndParseCommand::onDownloadEnded()
{
    if (m_running)
        endTurn();
}

void LogDownloadAndParseCommand::endTurn()
{
    m_running = false;
    OrvDeviceLogEntry *entry = m_entry;
    // The device list said why the download did not bring it; the export is named here.
    if (!entry || !entry->hasLocalFile()) {
        notifyNotFetched(QStringLiteral("its download did not complete"));
        return;
    }
    // A copy that is another log's now is let go of, and the list says what lies there; the
    // export asked of it is named here, as one whose download brought nothing.
    const QString copy = entry->localFileUrl().toLocalFile();
    const bool sound = entry->recheckLocalCopy();
    if (!sound && !entry->hasLocalFile()) {
        notifyNotExported(QStringLiteral("%1 was not exported to %2: the file at %3 no longer "
                                         "holds it. Rename or move that file, then export %1 "
                                         "again.")
                              .arg(m_logName, m_outputLocation.toLocalFile(), copy));
        m_succeeded = false;
        emit complete();
        return;
    }
    // A damaged copy would be read as far as it goes and written out as if it were the log.
    if (!sound) {
        notifyNotExported(
            QStringLiteral("The log file at %1 is damaged and was not exported to Matlab. Delete its "
                           "local copy, then download and export it again.")
                .arg(entry->localFileUrl().toLocalFile()));
        m_succeeded = false;
        emit complete();
        return;
    }
    // Known before the queue hears of the end: it keeps the command until the file is written.
    m_finishing = true;
    m_succeeded = false;
    emit complete();
    startConversion();
}

void LogDownloadAndParseCommand::startConversion()
{
    QObject::disconnect(m_waitForConversion);
    OrvDeviceLogEntry *entry = m_entry;
    if (!m_finishing || !entry)
        return;
    // A conversion reads the file on another thread: one that is gone would be reported as a
    // broken log.
    if (!entry->hasLocalFile()) {
        notifyGone(entry);
        finish(false);
        return;
    }
    // One conversion of a log at a time (each writes where its person chose): this one follows.
    if (entry->isConverting()) {
        m_waitForConversion = connect(entry, &OrvDeviceLogEntry::convertingChanged, this,
                                      [this](bool converting) {
                                          if (!converting)
                                              startConversion();
                                      });
        return;
    }
    if (!entry->parseLog(m_outputLocation.toString())) {
        notifyNotExported(QStringLiteral("%1 was not exported to %2: its conversion could not "
                                         "start. Export it again.")
                              .arg(m_logName, m_outputLocation.toLocalFile()));
        finish(false);
        return;
    }
    // The entry's next conversion end is this one's: it runs one at a time.
    m_waitForConversion = connect(entry, &OrvDeviceLogEntry::conversionEnded, this,
                                  [this](bool ok) { finish(ok); });
}

void LogDownloadAndParseCommand::finish(bool succeeded)
{
    QObject::disconnect(m_waitForConversion);
    if (!m_finishing)
        return;
    m_finishing = false;
    m_succeeded = succeeded;
    emit finished();
}

void LogDownloadAndParseCommand::notifyGone(OrvDeviceLogEntry *entry)
{
    notifyNotExported(
        QStringLiteral("The local copy of %1 at %2 was deleted before it could be exported to "
                       "Matlab, so it was not exported. Download and export it again.")
            .arg(entry->deviceFileName(), entry->localFileUrl().toLocalFile()));
}

void LogDownloadAndParseCommand::notifyNotFetched(const QString &why)
{
    m_running = false;
    m_succeeded = false;
    notifyNotExported(QStringLiteral("%1 was not exported to %2: %3. Export it again.")
                          .arg(m_logName, m_outputLocation.toLocalFile(), why));
    emit complete();
}
