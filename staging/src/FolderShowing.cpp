/*
 * Tries the desktop once and, on refusal, turns the failure into a log line and a warning
 * notification before it returns false.
 */
#include "FolderShowing.h"

#include "DesktopShell.h"
#include "ErrorHandler.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFolderShowing, "Staging.FolderShowing")

bool showFolder(platform::DesktopShell &shell, const QString &folder, const QString &origin)
{
    if (shell.openFolder(folder)) {
        qCInfo(lcFolderShowing).noquote() << "Folder handed to the desktop to show:" << folder;
        return true;
    }
    qCWarning(lcFolderShowing).noquote()
        << "Folder not shown: the desktop found no program to show" << folder;
    // The message shows the path with the platform's own separators, as the person is asked to
    // open it by hand; the log keeps it as given.
    ErrorHandler::instance()->pushNotification(
        nimbrel::Warning, AbstractNotification::NimbrelLab, QStringLiteral("Folder not shown"),
        QStringLiteral("No program could show the folder %1: the desktop has no file manager to "
                       "open it with. Open the folder in a file manager yourself.")
            .arg(QDir::toNativeSeparators(folder)),
        origin, QDateTime::currentDateTimeUtc());
    return false;
}
