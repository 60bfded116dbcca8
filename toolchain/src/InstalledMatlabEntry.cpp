/*
 * Turns clicks on one release's row into engine requests, and the engine's reports into row state
 * and notifications. A request marks the row before it calls the engine, and progressUpdated()
 * clears the marks as reports arrive. m_starting blocks further requests until the engine has
 * answered for this one, while m_busy lasts until a report of 100 and lets a row going off screen
 * show its last message again. The row tracks one notification at a time through
 * m_notificationKey.
 */
#include "InstalledMatlabEntry.h"

#include "ErrorHandler.h"
#include "MatlabVersion.h"
#include "NotificationMessage.h"
#include "SemanticVersion.h"
#include "ToolchainHandler.h"

#include <QDateTime>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcToolchainRow, "Toolchain.InstalledMatlabEntry")

InstalledMatlabEntry::InstalledMatlabEntry(QObject *parent, ToolchainHandler *engine,
                                           const QString &version)
    : QObject(parent)
    , m_matlabVersion(version)
    , m_readableMatlabVersion(QString::fromStdString(matlabVersionToRelease(version.toStdString())))
    , m_engine(engine)
{
    // The engine returns the map by value, so this local must outlive the iterator. A release
    // without an entry keeps an empty version, which isInstalled() reads as not installed.
    const auto toolchains = engine->installedToolchains();
    if (const auto found = toolchains.find(version.toStdString()); found != toolchains.end())
        m_toolchainVersion = QString::fromStdString(found->second);
}

bool InstalledMatlabEntry::newVersionAvailable() const
{
    if (m_latestToolchainVersion.isEmpty())
        return false;
    return SemanticVersion(m_toolchainVersion)
        .isOlderThan(SemanticVersion(m_latestToolchainVersion));
}

QString InstalledMatlabEntry::installButtonText() const
{
    // Tested first, since neither an update nor a reinstall fits a release without a toolchain.
    if (m_toolchainVersion.isEmpty())
        return QStringLiteral("Install ") + m_latestToolchainVersion;
    if (newVersionAvailable())
        return QStringLiteral("Update to ") + m_latestToolchainVersion;
    return QStringLiteral("Reinstall");
}

void InstalledMatlabEntry::setToolchainVersion(const QByteArray &version)
{
    m_toolchainVersion = QString::fromUtf8(version);
    emit InstalledToolchainVersionChanged();
}

void InstalledMatlabEntry::setLatestToolchainVersion(const QByteArray &version)
{
    m_latestToolchainVersion = QString::fromUtf8(version);
    emit LatestToolchainVersionChanged();
}

bool InstalledMatlabEntry::takeRequest()
{
    if (m_starting) {
        qCDebug(lcToolchainRow).noquote() << "A request for MATLAB" << m_readableMatlabVersion
                                          << "is on its way already; the new one is ignored";
        return false;
    }
    setStarting(true);
    return true;
}

void InstalledMatlabEntry::setStarting(bool starting)
{
    // Several reports of one operation can each ask for false; only a real change is signalled.
    if (m_starting == starting)
        return;
    m_starting = starting;
    emit StartingChanged();
}

void InstalledMatlabEntry::install()
{
    if (!takeRequest())
        return;
    m_busy = true;
    m_notificationTitle
        = QStringLiteral("Installing toolchain in MATLAB ") + m_readableMatlabVersion;
    m_errorHappened = false;
    emit ErrorHappenedChanged(false);
    // Called last, so that a report arriving during the call finds the title and flags set and is
    // not overwritten by them.
    m_engine->installToolchain(m_matlabVersion.toStdString());
}

void InstalledMatlabEntry::uninstall()
{
    m_notificationTitle
        = QStringLiteral("Uninstalling toolchain from MATLAB ") + m_readableMatlabVersion;
    m_errorHappened = false;
    emit ErrorHappenedChanged(false);
    // Nothing to remove means no report will ever end the operation: the row must not wait.
    if (m_toolchainVersion.isEmpty())
        return;
    if (!takeRequest())
        return;
    m_busy = true;
    m_engine->uninstallToolchain(m_matlabVersion.toStdString());
}

void InstalledMatlabEntry::progressUpdated(QString version, QString msg, int32_t progress,
                                           bool isError)
{
    if (version != m_matlabVersion)
        return;
    m_readableMsg = msg;
    // The message is stored even while the list is visible, because setVisible(false) may need it
    // later.
    emit ReadableMsgChanged(m_readableMsg);
    if (!m_visible)
        showNotification(m_readableMsg);
    m_errorHappened = isError;
    emit ErrorHappenedChanged(isError);
    if (progress == 100)
        m_busy = false;
    // Any answer but "the package is downloaded for it" means the request has gone its way:
    // handed to MATLAB, or failed.
    if (progress == 100 || isError || msg != QLatin1String(ToolchainHandler::DownloadingMessage))
        setStarting(false);
}

void InstalledMatlabEntry::withdrawNotification()
{
    if (m_notificationKey <= 0)
        return;
    // The hub may no longer hold the notification; the key is reset either way.
    if (AbstractNotification *notification
        = ErrorHandler::instance()->takeNotification(m_notificationKey))
        emit notification->RequestDelete(notification);
    m_notificationKey = 0;
}

void InstalledMatlabEntry::showNotification(const QString &msg)
{
    // Must come before the new key is stored, or the previous notification could no longer be
    // found.
    withdrawNotification();
    auto *notification = new NotificationMessage(
        this, nimbrel::Info, AbstractNotification::NimbrelLab, m_notificationTitle, msg, QString(),
        QDateTime::currentDateTimeUtc());
    m_notificationKey = ErrorHandler::instance()->addNotification(notification);
}

void InstalledMatlabEntry::setVisible(bool visible)
{
    m_visible = visible;
    if (visible) {
        withdrawNotification();
        return;
    }
    // A positive key alone is not enough, as the hub may have dropped that notification since.
    const bool shown = m_notificationKey > 0
        && ErrorHandler::instance()->getNotification(m_notificationKey) != nullptr;
    if (!shown && m_busy)
        showNotification(m_readableMsg);
}
