/*
 * Turns the device's open and closed answers into the objects that work each channel. A handler
 * touches its object only on an Answer, creates one only if none exists, and then emits its
 * OpenedClosed signal with the current pointer, null when there is none. An upload asked for
 * before the update service is open is parked as a URL and started by the handler that creates the
 * service, whose progress then passes through the Pelto's own signal.
 */
#include "Pelto.h"

#include "DatalinkManager.h"

// The Pelto's channel services: each exists from the device's answer that the service is open to
// its answer that it is closed, or to the end of the connection.

void Pelto::disposeOfServices()
{
    // deleteLater keeps the object alive until control returns to the event loop, so a service
    // whose own signal led here can finish its call. Clearing the pointer at once lets the next
    // open answer build a new one.
    if (m_errorChannel) {
        m_errorChannel->deleteLater();
        m_errorChannel = nullptr;
    }
    if (m_fileControl) {
        // Frames of the lost link may still arrive before the deletion: the channel takes none.
        m_fileControl->close();
        m_fileControl->deleteLater();
        m_fileControl = nullptr;
    }
    if (m_updateService) {
        m_updateService->deleteLater();
        m_updateService = nullptr;
    }
}

bool Pelto::leavesToRestart() const
{
    return m_updateService && m_updateService->awaitsVerdict();
}

void Pelto::tempUploadFirmware(QUrl firmwareFile)
{
    // With the service open the upload starts at once; None is enough as command, because the
    // file's extension picks the real one.
    if (m_updateService) {
        m_updateService->startUpdateFromFile(firmwareFile, SoftwareUpdate::None);
        return;
    }
    // The file waits until the device reports the update service open; that answer starts it.
    m_pendingFirmwareUrl = firmwareFile.toString();
    openCloseUpdateService(true);
}

void Pelto::handleUpdateServiceOpenedClosed(ControlChannel::ResponseCode response, bool isOpen)
{
    if (response == ControlChannel::Answer) {
        if (isOpen && !m_updateService) {
            auto *service = new SoftwareUpdate(this, 4, true, manager());
            service->initialize();
            // Connected only after initialize(), which emits a progress of 0: opening the service
            // does not by itself reset the progress the Pelto shows.
            connect(service, &SoftwareUpdate::UpdateProgressChanged, this,
                    &Pelto::updateUpdateProgress);
            connect(service, &SoftwareUpdate::SetVersionESPReceived, this, &Pelto::setVersionESP);
            // Direct, so the active datalink is read during the emit and not later, when another
            // link may be active.
            connect(
                service, &SoftwareUpdate::AddToAutoConnect, this,
                [this] { emit AddToAutoConnectSignal(this, getActiveDatalink()); },
                Qt::DirectConnection);
            m_updateService = service;
            if (!m_pendingFirmwareUrl.isEmpty())
                service->startUpdateFromFile(QUrl(m_pendingFirmwareUrl), SoftwareUpdate::None);
            // Cleared so that reopening the service later does not upload the same file again.
            m_pendingFirmwareUrl.clear();
        } else if (!isOpen && m_updateService) {
            m_updateService->deleteLater();
            m_updateService = nullptr;
        }
    }
    // Emitted for other responses too, so a listener also hears when the service did not change.
    emit UpdateServiceOpenedClosed(m_updateService);
}

namespace {

PeltoMonitorFactory &monitorFactory()
{
    // Built at the first call, so setting a factory does not depend on the order of static
    // initialisation. All Pelto objects share it.
    static PeltoMonitorFactory factory;
    return factory;
}

} // namespace

void Pelto::setMonitorFactory(PeltoMonitorFactory factory)
{
    monitorFactory() = std::move(factory);
}

void Pelto::handleMonitoringServiceOpenedClosed(ControlChannel::ResponseCode response, bool isOpen)
{
    if (response == ControlChannel::Answer) {
        if (isOpen) {
            // With no factory set, or one that returns null, no monitor is made and the signal
            // below carries null.
            if (!m_externalMonitor && monitorFactory()) {
                m_externalMonitor = monitorFactory()(this, manager(), m_buildId);
                if (m_externalMonitor)
                    connect(this, &Pelto::BuildIDChanged, m_externalMonitor,
                            &PeltoMonitor::setCurrentBuildID);
            }
            if (m_externalMonitor)
                m_externalMonitor->start();
        } else if (m_externalMonitor) {
            m_externalMonitor->deleteLater();
            m_externalMonitor = nullptr;
        }
    }
    emit MonitoringOpenedClosed(m_externalMonitor);
    m_monitoringServiceRunning = isOpen;
    emit monitoringServiceRunningChanged();
}

void Pelto::setMonitoringWatched(bool watched)
{
    if (m_monitoringWatched == watched)
        return;
    m_monitoringWatched = watched;
    emit monitoringWatchedChanged();
}

void Pelto::handleFileControlOpenedClosed(ControlChannel::ResponseCode response, bool isOpen)
{
    if (response == ControlChannel::Answer) {
        if (isOpen && !m_fileControl) {
            m_fileControl = new FileControlChannel(this, 9, true, manager());
        } else if (!isOpen && m_fileControl) {
            m_fileControl->close();
            m_fileControl->deleteLater();
            m_fileControl = nullptr;
        }
    }
    emit FileControlOpenedClosed(m_fileControl);
}

void Pelto::handleErrorChannelServiceOpenedClosed(ControlChannel::ResponseCode response,
                                                  bool isOpen)
{
    if (response == ControlChannel::Answer) {
        if (isOpen && !m_errorChannel) {
            auto *channel = new ErrorChannel(this, 6, true, manager());
            // Each message leaves twice: through the signal for its kind and through
            // messageReceived, which carries both kinds.
            connect(channel, &ErrorChannel::kernelMessageReceived, this,
                    &Pelto::kernelMessageReceived);
            connect(channel, &ErrorChannel::messageReceived, this, &Pelto::appMessageReceived);
            connect(channel, &ErrorChannel::kernelMessageReceived, this, &Pelto::messageReceived);
            connect(channel, &ErrorChannel::messageReceived, this, &Pelto::messageReceived);
            m_errorChannel = channel;
            channel->sendLogLevel(2);
        } else if (!isOpen && m_errorChannel) {
            m_errorChannel->deleteLater();
            m_errorChannel = nullptr;
        }
    }
    emit ErrorChannelOpenedClosed(m_errorChannel);
}

void Pelto::updateUpdateProgress(float value)
{
    m_updatePercentage = value;
    emit UpdateProgressChanged(value);
}

void Pelto::updateUpdateState(SoftwareUpdate::UpdateState value)
{
    DatalinkManager *links = manager();
    if (!links)
        return;
    // Three outcomes end an update and share the longer value; the states not listed leave the
    // watchdog as it is.
    switch (value) {
    case SoftwareUpdate::Started:
        links->commChannel()->restartWatchdog(10000);
        break;
    case SoftwareUpdate::UpdateFinished:
    case SoftwareUpdate::TimedOut:
    case SoftwareUpdate::UpdateError:
        links->commChannel()->restartWatchdog(15000);
        break;
    default:
        break;
    }
}
