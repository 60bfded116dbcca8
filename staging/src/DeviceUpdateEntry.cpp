/*
 * Carries one device's firmware update through its states, reporting by signals and a progress
 * notification. requestFirmwareDownload asks for a file, firmwareDownloadReady matches the answer
 * to the request and passes it on, and uploadFirmwareFile checks and decrypts a file before
 * emitting UploadFw with the image. These steps meet in setUpdateState, which ignores a repeated
 * state and otherwise updates text, flags and notification. m_uploadStarted links an upload to the
 * restart that follows it, and m_notificationKey is 0 while no progress notification is held.
 */
#include "DeviceUpdateEntry.h"

#include "Aes256Cbc.h"
#include "ErrorHandler.h"
#include "FirmwareFileManager.h"
#include "NotificationMsgProgress.h"
#include "ScrambledKey.h"
#include "Sha256Check.h"
#include "VersionControl.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QMetaObject>

Q_LOGGING_CATEGORY(lcDeviceUpdateEntry, "Staging.DeviceUpdateEntry")

namespace {

constexpr std::array<std::int32_t, 6> DefaultFirmwareSeeds
    = { 0x6d2b90e1, 0x1a4f7c33, 0x04e1d8b7, 0x73c5a219, 0x2f08e6d4, 0x58b3147c };

const QString Origin = QStringLiteral("Device updater");

QString progressTextFor(DeviceUpdateEntry::UpdateState state)
{
    switch (state) {
    case DeviceUpdateEntry::NoUpdateAvailable:
        return QStringLiteral("Device up-to-date");
    case DeviceUpdateEntry::UpdateAvailable:
        return QStringLiteral("New update available");
    case DeviceUpdateEntry::RestartAfterUpload:
    case DeviceUpdateEntry::Restarting:
        return QStringLiteral("Restarting");
    case DeviceUpdateEntry::DownloadingFirmware:
        return QStringLiteral("Downloading firmware data");
    case DeviceUpdateEntry::UploadingFirmware:
        return QStringLiteral("Uploading firmware");
    case DeviceUpdateEntry::VerifyingUpdate:
        return QStringLiteral("Verifying firmware");
    case DeviceUpdateEntry::ErrorWhileUpdating:
        return QStringLiteral("Update failed");
    }
    // Reached only for a value outside the listed states. Leaving out a default case lets the
    // compiler warn when a new state lacks a text.
    return QString();
}

} // namespace

// A row made while an update is in progress starts in RestartAfterUpload, so isUpdateRunning is
// true from the outset. The state is set directly, without the signals of setUpdateState. A null
// device leaves the type and serial number at their defaults.
DeviceUpdateEntry::DeviceUpdateEntry(QObject *parent, const OrvDevice *device,
                                     bool updateInProgress, bool visible)
    : QObject(parent)
    , m_inProgress(updateInProgress)
    , m_visible(visible)
    , m_updateState(updateInProgress ? RestartAfterUpload : NoUpdateAvailable)
{
    qRegisterMetaType<DeviceUpdateEntry::UpdateState>();
    if (device) {
        m_deviceType = device->getDeviceType();
        m_extendedDeviceType = device->getExtendedDeviceType();
        m_serialNumber = device->getSerialNumber();
    }
    m_deviceTypeString = familyName(m_deviceType, m_extendedDeviceType);
    if (m_deviceType == OrvDevice::Pelto || m_deviceType == OrvDevice::Halvex)
        m_latestFwVersion = VersionControl::instance()->getLatestDeviceVersion(m_deviceTypeString);
}

// A row that still counts as having an update takes its 1 back from the global counter; otherwise
// the total would stay too high after the row is gone.
DeviceUpdateEntry::~DeviceUpdateEntry()
{
    if (m_updateAvailable) {
        m_updateAvailable = false;
        emit UpdatedAvailableChanged(false);
        emit setGlobalUpdatesCounter(-1);
    }
    closeProgressNotification(true);
}

// The extended type matters only for Pelto devices. Values in the gaps, such as 11, 12, 14 and 17,
// give a null name, as does any other device type.
QString DeviceUpdateEntry::familyName(OrvDevice::DeviceType type, int extendedType)
{
    if (type == OrvDevice::Halvex)
        return QStringLiteral("Halvex");
    if (type != OrvDevice::Pelto)
        return QString();
    if ((extendedType >= 0 && extendedType <= 10) || extendedType == 15)
        return QStringLiteral("Pelto");
    if (extendedType == 13 || (extendedType >= 18 && extendedType <= 21) || extendedType == 23)
        return QStringLiteral("Torvik");
    if (extendedType == 16)
        return QStringLiteral("Sorvyn");
    if (extendedType == 22)
        return QStringLiteral("Quintar");
    return QString();
}

// AES-256 takes a 32-byte key and CBC an IV of one 16-byte block. firmwareIv uses the same name
// and seeds, but another length and third argument.
QByteArray DeviceUpdateEntry::firmwareKey()
{
    return scrambledKeyBlock(32, "NIMBREL_FIRMWARE_SEEDS", 0, DefaultFirmwareSeeds);
}

QByteArray DeviceUpdateEntry::firmwareIv()
{
    return scrambledKeyBlock(16, "NIMBREL_FIRMWARE_SEEDS", 3, DefaultFirmwareSeeds);
}

// The counter moves by one per real change. Without the early return, two calls with true would
// add 2 while the destructor takes back just 1.
void DeviceUpdateEntry::setUpdateAvailable(bool available)
{
    if (m_updateAvailable == available)
        return;
    m_updateAvailable = available;
    emit UpdatedAvailableChanged(available);
    emit setGlobalUpdatesCounter(available ? 1 : -1);
}

void DeviceUpdateEntry::setProgressText(const QString &text)
{
    m_progressText = text;
    emit ProgressTextChanged(text);
}

void DeviceUpdateEntry::setUpdateProgress(float updatePercentage)
{
    m_updateProgress = updatePercentage;
    emit UpdateProgressChanged(updatePercentage);
}

void DeviceUpdateEntry::setUpdateState(UpdateState state, bool keepNotification)
{
    if (state == m_updateState)
        return;
    m_updateState = state;
    // Must come before the switch, which clears m_uploadStarted on Restarting. After an upload
    // this becomes true and stays so until the next state change; a restart with no upload behind
    // it gives false.
    m_ownRestart = state == Restarting && m_uploadStarted;
    emit UpdateStateChanged();
    setProgressText(progressTextFor(state));
    switch (state) {
    case NoUpdateAvailable:
        setUpdateAvailable(false);
        emit SetUpdateStateSignal(false, m_serialNumber);
        m_inProgress = false;
        setUpdateProgress(-1);
        break;
    case UpdateAvailable:
        setUpdateAvailable(true);
        m_inProgress = false;
        setUpdateProgress(-1);
        break;
    case ErrorWhileUpdating:
        emit SetUpdateStateSignal(false, m_serialNumber);
        setUpdateProgress(-1);
        break;
    case Restarting:
        // Only a restart that ends an upload from this row reports the serial number as updating.
        if (m_uploadStarted)
            emit SetUpdateStateSignal(true, m_serialNumber);
        m_uploadStarted = false;
        break;
    default:
        break;
    }
    if (!keepNotification)
        closeProgressNotification(true);
}

// With taken set, the notification is taken from the hub; otherwise it is only looked up. A null
// result means there is nothing left to close.
void DeviceUpdateEntry::closeProgressNotification(bool taken)
{
    if (m_notificationKey == 0)
        return;
    ErrorHandler *hub = ErrorHandler::instance();
    AbstractNotification *notification = taken ? hub->takeNotification(m_notificationKey)
                                               : hub->getNotification(m_notificationKey);
    // Cleared before any signal goes out, so a nested call returns at once.
    m_notificationKey = 0;
    if (notification) {
        // Both disconnects come before RequestDelete: the first drops all receivers of destroyed,
        // the second stops this row's progress and title updates from reaching a notification on
        // its way out.
        disconnect(notification, &QObject::destroyed, nullptr, nullptr);
        disconnect(this, nullptr, notification, nullptr);
        emit notification->RequestDelete(notification);
    }
}

// Closing the old notification first keeps the row to one at a time, and also makes a call with
// false a plain close.
void DeviceUpdateEntry::showProgressNotification(bool show)
{
    closeProgressNotification(true);
    if (!show || !(m_uploadStarted || m_inProgress))
        return;
    auto *notification = new NotificationMsgProgress(
        this, nimbrel::Error, AbstractNotification::NimbrelLab, m_progressText, QString(), Origin,
        QDateTime::currentDateTimeUtc());
    connect(this, &DeviceUpdateEntry::UpdateProgressChanged, notification,
            &NotificationMsgProgress::updateProgress);
    connect(this, &DeviceUpdateEntry::ProgressTextChanged, notification,
            &AbstractNotification::changeTitleTextSlot);
    notification->enableProgress(true);
    const int key = ErrorHandler::instance()->addNotification(notification);
    // A key of zero or below is stored as 0, which closeProgressNotification reads as nothing to
    // close.
    m_notificationKey = key > 0 ? key : 0;
}

// After a state change that closed the progress notification, the close here does nothing. It
// matters when the row was already in ErrorWhileUpdating, since setUpdateState then returns early
// and leaves the notification open.
void DeviceUpdateEntry::reportUpdateFailure(const QString &message)
{
    closeProgressNotification(false);
    ErrorHandler::instance()->pushNotification(nimbrel::Error, AbstractNotification::NimbrelLab,
                                               QStringLiteral("Firmware update failed"), message,
                                               Origin, QDateTime::currentDateTimeUtc());
}

void DeviceUpdateEntry::requestFirmwareDownload(const QString &firmware, const QString &version)
{
    setUpdateState(DownloadingFirmware, true);
    // Recorded before the cache is asked, because firmwareDownloadReady drops an answer that has
    // no entry here.
    m_requestedFirmware.append({ firmware, version });
    FirmwareFileManager *cache = FirmwareFileManager::instance();
    // Both outcomes lead to the same slot. UniqueConnection keeps a second request from adding a
    // second connection, which would deliver one answer twice and could use up two equal entries.
    connect(cache, &FirmwareFileManager::FirmwareAvailable, this,
            &DeviceUpdateEntry::firmwareDownloadReady,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    connect(cache, qOverload<QString, QString, QString>(&FirmwareFileManager::FirmwareNotAvailable),
            this, &DeviceUpdateEntry::firmwareDownloadReady,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    const QString path = cache->requestFirmware(firmware, version);
    // A path returned at once still goes through the event loop, so the caller finishes before the
    // file is handled, just as with a signalled answer.
    if (!path.isEmpty()) {
        QMetaObject::invokeMethod(this, "firmwareDownloadReady", Qt::QueuedConnection,
                                  Q_ARG(QString, firmware), Q_ARG(QString, version),
                                  Q_ARG(QString, path));
    }
}

void DeviceUpdateEntry::firmwareDownloadReady(QString firmware, QString version, QString filePath)
{
    // Answers to other rows' requests (or repeats of one already taken) are not ours.
    if (!m_requestedFirmware.removeOne({ firmware, version }))
        return;
    // The connections serve all pending requests: with two open, the first answer leaves them in
    // place and the second removes them.
    if (m_requestedFirmware.isEmpty())
        disconnect(FirmwareFileManager::instance(), nullptr, this, nullptr);
    firmwareFileReady(firmware, version, filePath);
}

// The checksum covers the file as stored, still encrypted, so it is verified before decryption. An
// unreadable file, a mismatch and a failed decryption all end in the same error path, before
// UploadFw is emitted.
void DeviceUpdateEntry::uploadFirmwareFile(const QString &firmware, const QString &version,
                                           const QString &filePath,
                                           SoftwareUpdate::UpdateCommand cmd)
{
    const QString expected = VersionControl::instance()->getComponentFile(firmware, version).sha256;
    QFile file(filePath);
    QByteArray data;
    bool sound = file.open(QIODevice::ReadOnly);
    if (sound) {
        data = file.readAll();
        sound = verifySha256String(expected, data) == 0;
    }
    // A file that does not decrypt (wrong key, bad padding) gives no image at all; announcing an
    // empty image could make the device erase its flash for nothing.
    const QByteArray image
        = sound ? decryptAes256Cbc(data, firmwareKey(), firmwareIv()) : QByteArray();
    if (image.isEmpty()) {
        setUpdateState(ErrorWhileUpdating, false);
        reportUpdateFailure(QStringLiteral("Could not load firmware"));
        return;
    }
    // Shared ownership lets a receiver keep the image after this method returns. Writing leaves
    // the position at the end, so the buffer is rewound for reading from the first byte.
    auto buffer = std::make_shared<QBuffer>();
    buffer->open(QIODevice::ReadWrite);
    buffer->write(image);
    buffer->seek(0);
    // Set before the state change and UploadFw, so that code reacting to either, such as
    // showProgressNotification or a switch to Restarting, already sees the upload as started.
    m_uploadStarted = true;
    setUpdateState(UploadingFirmware, true);
    emit UploadFw(buffer, cmd);
}

// Restarting counts only when it follows this row's own upload; a device that restarts for another
// reason is not being updated.
bool DeviceUpdateEntry::isUpdateRunning() const
{
    switch (m_updateState) {
    case RestartAfterUpload:
    case DownloadingFirmware:
    case UploadingFirmware:
    case VerifyingUpdate:
        return true;
    case Restarting:
        return m_ownRestart;
    case NoUpdateAvailable:
    case UpdateAvailable:
    case ErrorWhileUpdating:
        break;
    }
    return false;
}

void DeviceUpdateEntry::updateCurrentVersion(const QMap<QString, QString> &versions)
{
    const QString found
        = VersionControl::instance()->findDeviceVersion(m_deviceTypeString, versions);
    // The test is for null, so an empty but non-null version is kept as found.
    m_currentFwVersion = found.isNull() ? QStringLiteral("Unknown version") : found;
    emit CurrentFirmwareChanged(m_currentFwVersion);
    qCDebug(lcDeviceUpdateEntry) << "Current version (Pelto + ESP):" << m_currentFwVersion;
    qCDebug(lcDeviceUpdateEntry) << "Latest version (Pelto + ESP):" << m_latestFwVersion;
}

// If the first test moves the row to Restarting, the second fails and the row stays. A row already
// in Restarting likewise does not ask to be deleted.
void DeviceUpdateEntry::deviceDisconnected()
{
    // A device resets right after its "finished" reply, and a busy host may not have read the
    // reply by then: a device that goes once the whole image went out is restarting into it, as
    // if the reply had come, and the row made on its return carries the update on.
    if (m_updateState == UploadingFirmware && uploadAwaitsVerdict())
        setUpdateState(Restarting, true);
    // Told by the device and by the list alike: the row asks once.
    if (m_updateState != Restarting && !m_deleteRequested) {
        // Set before the signal, so a second report arriving while it is handled does not ask
        // again. Nothing touches the row after the emit, which may lead to its deletion.
        m_deleteRequested = true;
        emit RequestDelete(this);
    }
}
