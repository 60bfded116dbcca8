#pragma once

#include "UsbDeviceSpec.h"
#include "UsbUrbRecord.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;
typedef struct _GObject GObject;

namespace nimbrel::test {

// The usbdevfs side of one simulated device: answers the ioctls of every handle open on its node,
// keeps its URBs and records them, and signals readiness through the node (a FIFO kept full while
// nothing can be reaped, drained when something can, as poll() on a real usbfs handle reports).
//
// handleIoctl() and clientVanished() run on umockdev's worker thread, deliverIn() and simClosed()
// on the pump thread, the rest on the test's thread; one mutex guards the state. Completing an
// ioctl happens outside the mutex.
class UsbDeviceEmulator
{
public:
    using OutSink = std::function<void(const QByteArray &data)>;
    // What the simulator may have waiting here before the testbed stops taking its bytes: a
    // device's own buffer before its endpoint. Large enough that the pump, woken when the host's
    // URBs have taken it down below this, reads on before they have taken all of it: a device that
    // is faster than its host keeps every packet full.
    static constexpr qsizetype PacedIntakeBytes = 64 * 1024;

    UsbDeviceEmulator(const UsbDeviceSpec &spec, OutSink outSink);
    ~UsbDeviceEmulator();
    UsbDeviceEmulator(const UsbDeviceEmulator &) = delete;
    UsbDeviceEmulator &operator=(const UsbDeviceEmulator &) = delete;

    // Opens the node's FIFO (made by the caller) and makes it "nothing to reap".
    bool openReadiness(const QString &fifoPath, QString *error);

    // The user data umockdev's callbacks carry for this emulator: its generation, a number no
    // other emulator in the process gets. Not its address, which a later emulator may be given.
    void *callbackData() const;

    // umockdev worker thread. The worker can outlive the testbed's teardown by a moment (it
    // finalizes a closed handle's client after the handle is gone): each callback runs only on the
    // emulator of its generation while that one is not destroyed, and an emulator is not destroyed
    // while one of them runs on it.
    static int handleIoctlOf(void *callbackData, UMockdevIoctlClient *client);
    static void clientConnectedTo(void *callbackData, UMockdevIoctlClient *client);
    static void clientFinalized(void *callbackData, GObject *client);

    // pump thread
    void deliverIn(const QByteArray &data);
    void simClosed();
    // Whether the testbed takes more of the simulator's bytes now (see setUnpacedIntake).
    bool takesIn();
    // Called (under the emulator's lock) when the intake stopped and IN URBs have made room.
    void setRoomCallback(std::function<void()> room);

    // test thread
    void unplug();
    void setHold(int count); // -1: every OUT URB, 0: none, n: the next n
    // Every OUT URB submitted within `milliseconds` of the first one submitted after this call is
    // held (until the host discards it); later ones are taken.
    void setBusy(int milliseconds);
    void failNextIn(int errnoValue, int count);
    // Late: a discarded URB completes only when this is switched off again.
    void setDiscardsLate(bool late);
    int lateDiscards() const;
    // Paused: what the simulator sends waits in the testbed; IN URBs stay pending.
    void setInPaused(bool paused);
    // Unpaced: every byte the simulator sends is taken in at once, however little the host
    // reads (the testbed as it was first).
    void setUnpacedIntake(bool unpaced);

    QList<UsbUrbRecord> records() const;
    void clearRecords();
    QList<int> claimedInterfaces() const;
    int configuration() const;
    int openHandles() const;
    qsizetype inWaiting() const;
    QStringList unhandledRequests() const;

private:
    struct Urb
    {
        UMockdevIoctlData *header = nullptr; // the usbdevfs_urb, resolved (own reference)
        UMockdevIoctlData *buffer = nullptr; // its buffer (own reference), null when empty
        quint64 clientAddress = 0;
        UMockdevIoctlClient *client = nullptr;
        int sequence = 0;
    };
    struct Reply
    {
        long result = 0;
        int error = 0;
    };

    void clientVanished(UMockdevIoctlClient *client);
    Reply submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    Reply discard(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    Reply reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    Reply claim(UMockdevIoctlClient *client, unsigned interface);
    Reply release(UMockdevIoctlClient *client, unsigned interface);
    Reply setConfiguration(int value);
    Reply setInterface(UMockdevIoctlData *arg);

    bool handleIoctl(UMockdevIoctlClient *client);
    void clientConnected(UMockdevIoctlClient *client);
    std::set<int> &claimsOf(UMockdevIoctlClient *client);
    bool endpointType(quint8 address, quint8 *attributes, int *interface) const;
    bool holdsOut();
    UsbUrbRecord *record(int sequence);
    void complete(Urb *urb, int status, int actualLength);
    void fillPendingIn();
    void takeOut(Urb *urb);
    void updateReadiness();
    static void release(Urb *urb);

    const quintptr m_generation;
    const UsbDeviceSpec m_spec;
    const OutSink m_outSink;
    mutable std::mutex m_mutex;
    int m_readinessFd = -1;
    bool m_ready = true;
    bool m_gone = false;
    int m_configuration = 0;
    int m_hold = 0;
    int m_busyMs = 0; // a busy span asked for and not yet started
    std::chrono::steady_clock::time_point m_busyUntil;
    bool m_discardsLate = false;
    bool m_inPaused = false;
    int m_failInCount = 0;
    int m_failInErrno = 0;
    QByteArray m_inBuffer; // what the simulator sent that no IN URB took yet
    bool m_unpaced = false;
    bool m_intakeStopped = false;
    std::function<void()> m_room;
    std::map<UMockdevIoctlClient *, std::set<int>> m_clients; // open handles and their claims
    std::deque<Urb *> m_pendingIn;
    std::deque<Urb *> m_heldOut;
    std::deque<Urb *> m_discarding; // discarded, completion held back (setDiscardsLate)
    std::deque<Urb *> m_completed;
    QList<UsbUrbRecord> m_records;
    int m_recordBase = 0; // sequence of m_records.first()
    int m_nextSequence = 0;
    QStringList m_unhandled;
};

} // namespace nimbrel::test
