/*
 * A timer polls the simulator's connection and keeps the device on the bus in step with it. plug()
 * adds the device and starts the timer; each tick runs follow(), which removes a device whose
 * connection is gone and tries to add it again until that succeeds. An m_id of -1 means off the
 * bus.
 */
#include "UsbAttachment.h"

#include "UsbTestbed.h"

#include <utility>

namespace nimbrel::test {

namespace {

// How often the attachment is looked at: a re-enumeration takes a real host longer than this.
constexpr int kFollowMs = 20;

} // namespace

UsbAttachment::UsbAttachment(UsbTestbed &testbed, UsbDeviceSpec spec, QString simSocketPath,
                             QObject *parent)
    : QObject(parent)
    , m_testbed(testbed)
    , m_spec(std::move(spec))
    , m_simSocketPath(std::move(simSocketPath))
{
    m_timer.setInterval(kFollowMs);
    connect(&m_timer, &QTimer::timeout, this, &UsbAttachment::follow);
}

UsbAttachment::~UsbAttachment() = default;

bool UsbAttachment::plug()
{
    if (m_id < 0) {
        const int id = m_testbed.addDevice(m_spec, m_simSocketPath);
        if (id < 0) {
            m_error = m_testbed.errorString();
            return false;
        }
        m_id = id;
    }
    m_wanted = true;
    m_timer.start();
    return true;
}

void UsbAttachment::unplug()
{
    m_wanted = false;
    m_timer.stop();
    // The id is cleared before the removal runs, so isPlugged() is already false during it.
    if (m_id >= 0)
        m_testbed.removeDevice(std::exchange(m_id, -1));
}

void UsbAttachment::follow()
{
    if (m_id >= 0) {
        if (m_testbed.simConnected(m_id))
            return;
        m_testbed.removeDevice(std::exchange(m_id, -1));
        Q_EMIT left();
    }
    // Refused until the simulator listens again.
    const int id = m_testbed.addDevice(m_spec, m_simSocketPath);
    // Not an error here: m_error stays as it was and the next tick tries again.
    if (id < 0)
        return;
    m_id = id;
    ++m_returns;
    Q_EMIT returned(id);
}

} // namespace nimbrel::test
