#pragma once

#include "UsbDeviceSpec.h"

#include <QObject>
#include <QString>
#include <QTimer>

namespace nimbrel::test {

class UsbTestbed;

// One simulated device on the testbed's bus for as long as its pelto-sim serves it, as a real
// controller is on the bus while it runs. A controller that resets drops off the bus and comes
// back: when the simulator ends the attachment (it restarts after an upload), the device is
// unplugged, and once the simulator's socket accepts again it is plugged in again, at a new
// address as after a real re-enumeration. unplug() (a person pulling the cable) keeps it out
// until plug().
//
// Lives on the thread that owns the testbed and needs that thread's event loop: it looks at the
// attachment every few milliseconds there, since the simulator's close is seen on the pump's
// thread, where the testbed may not be touched. Destroy it before the testbed.
class UsbAttachment : public QObject
{
    Q_OBJECT

public:
    UsbAttachment(UsbTestbed &testbed, UsbDeviceSpec spec, QString simSocketPath,
                  QObject *parent = nullptr);
    ~UsbAttachment() override;

    // Plugs the device in (and keeps it in from now on); false and errorString() when it cannot.
    bool plug();
    // Unplugs it and keeps it out.
    void unplug();
    // Follows the simulator now: a test that holds this thread's event loop (a program too busy to
    // look) calls it while it polls, so that the device still leaves the bus and comes back.
    void follow();

    bool isPlugged() const { return m_id >= 0; }
    // Between plug() and unplug(), also while the device is off the bus restarting.
    bool isFollowing() const { return m_wanted; }
    // The testbed's id of the device while it is on the bus, else -1.
    int deviceId() const { return m_id; }
    // How many times the device dropped off the bus on its own and came back.
    int returns() const { return m_returns; }
    QString errorString() const { return m_error; }

Q_SIGNALS:
    // The simulator ended the attachment: the device is off the bus.
    void left();
    // Back on the bus after it left, as device `id`.
    void returned(int id);

private:
    UsbTestbed &m_testbed;
    UsbDeviceSpec m_spec;
    QString m_simSocketPath;
    QTimer m_timer;
    int m_id = -1;
    int m_returns = 0;
    bool m_wanted = false;
    QString m_error;
};

} // namespace nimbrel::test
