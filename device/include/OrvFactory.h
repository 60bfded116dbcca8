#pragma once

#include "AbstractDataLink.h"
#include "DeviceSelection.h"
#include "OrvDevice.h"
#include "OrvFactorySettings.h"
#include "Pelto.h"
#include "USBDataLink.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <memory>

class UsbDiscovery;
class WifiDatalink;

// Finds controllers and turns links into device objects. Every new link is wrapped in a temporary
// OrvDevice until the device has told its serial number and family; then the link is handed to
// the known Pelto with that serial ("Coupled") or a new Pelto is built from the temporary device.
// Other families are dropped. The factory keeps the list of Peltos, the links of the one Wi-Fi
// connection attempt that runs at a time, the retry timer, and a memory of which link a device
// must be made active on when it comes back. Which device is selected, which address is dialled
// (and retried every reconnectDelayMs), when a dial ends and what the person is told about either
// is decided by DeviceSelection: the factory reports every event to it and carries out what it
// returns. connectionAttempt is true while any dial runs (a link dialled, the device it reached
// telling who it is, or a retry waiting), with no false in between; connectionAttemptAddress is
// the address dialled now or next. connectionAttemptAddress takes network addresses only.
//
// USB: the factory owns the libusb context, a discovery thread that opens each new Pelto on the
// bus and hands its USBDataLink over (USBOrvdeviceDiscovered, queued), and the libusb event
// thread; when a USB link is gone its device is released here (DeleteUsb -> deinitUSBDevice).
// Without libusb ("Could not initialise USB driver.") the factory works over Wi-Fi alone.
//
// Ownership: the factory owns every device it made (QObject children) and the link of a running
// connection attempt; devices go with deferred deletion when they ask to, and synchronously when
// the factory is destroyed. Destruction ends discovery first, then deletes devices and links
// while the event thread still runs (so their transfers come back), releases their USB devices,
// stops the event thread and only then leaves libusb. Threading: everything here runs on the GUI
// thread except the discovery and event threads of UsbDiscovery.
class OrvFactory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<Pelto *> _deviceList READ deviceList NOTIFY DeviceListChanged)
    Q_PROPERTY(OrvDevice *selectedDevice READ selectedDevice WRITE setSelectedDevice NOTIFY
                   SelectedDeviceChanged)
    Q_PROPERTY(bool autoConnectState READ getAutoConnectState NOTIFY AutoConnectStateChanged)
    Q_PROPERTY(bool connectionAttempt READ connectionAttempt WRITE setConnectionAttempt NOTIFY
                   ConnectionAttemptChanged)
    // The selected device's serial while it restarts (no device object exists meanwhile, and no
    // other device is selected); empty otherwise.
    Q_PROPERTY(QString awaitedDevice READ awaitedDevice NOTIFY AwaitedDeviceChanged)
    Q_PROPERTY(QVariantMap ways READ ways NOTIFY WaysChanged)
    Q_PROPERTY(QString connectionAttemptAddress READ connectionAttemptAddress WRITE
                   setConnectionAttemptAddress NOTIFY ConnectionAttemptAddressChanged)

public:
    explicit OrvFactory(QObject *parent = nullptr, const OrvFactorySettings &settings = {});
    ~OrvFactory() override;

    const OrvFactorySettings &settings() const { return m_settings; }
    QList<Pelto *> deviceList() const { return m_deviceList; }
    OrvDevice *selectedDevice() const { return m_selectedDevice; }
    bool connectionAttempt() const { return m_attemptShown; }
    // Writing false aborts what runs; nothing else is written here.
    void setConnectionAttempt(bool running);
    QString connectionAttemptAddress() const { return m_shownAddress; }
    QString awaitedDevice() const { return m_shownAwaited; }
    void setConnectionAttemptAddress(const QString &address);
    // Temporary devices still waiting for their identity.
    int pendingDeviceCount() const { return int(m_pendingDevices.size()); }
    // USB: whether libusb runs, the devices open now, whether the event thread runs, and how many
    // discovery passes have walked the bus.
    bool isUsbAvailable() const;
    int usbDeviceCount() const;
    bool isUsbEventThreadRunning() const;
    long usbDiscoveryPasses() const;

    Q_INVOKABLE void insertNetworkOrvDevice(QString hostAdress);
    Q_INVOKABLE void cancelConnectionAttempt();
    Q_INVOKABLE void autoConnectUpdated(bool checked);
    // Work the person watches on a device (an update, an upload, a download, monitoring), by
    // name: while any runs, the program does not take the selection from that device.
    Q_INVOKABLE void setWorkRunning(OrvDevice *device, const QString &work, bool running);
    // Whether any such work runs on the device now.
    bool isWorkRunning(const OrvDevice *device) const { return m_works.contains(device); }
    // How to reach each listed device in this window, by serial, in the words of its "Device
    // connected" notice ("disconnect ..."); none for the selected device. A property, so that
    // what shows it follows every change of the way: the devices listed, the one restarting, and
    // a link gained or lost by a device on the way.
    QVariantMap ways() const { return m_shownWays; }

signals:
    void DeviceListChanged(QList<Pelto *> list);
    void SelectedDeviceChanged(const OrvDevice *dev);
    void ActiveDeviceChanged(const OrvDevice *dev);
    void AutoConnectStateChanged(bool state);
    void orvDeviceConnected(const OrvDevice *dev, bool isConnected);
    void wifiConnectionEstablished();
    void TempUploadFirmware(QString fw);
    void USBOrvdeviceDiscovered(USBDataLink *datalink);
    void ConnectionAttemptChanged(bool state);
    void ConnectionAttemptAddressChanged();
    void AwaitedDeviceChanged();
    void WaysChanged();
    // A device that went is not waited for and is not back: the person aborted the wait for its
    // restart, the wait ran out, or the person disconnected it (told for every such device, so
    // that a list that took its going for a restart lets go of it).
    void RestartWaitEnded(const QString &serial);

public slots:
    void removeDevice(OrvDevice *dev);
    void setSelectedDevice(OrvDevice *device);
    void orvDeviceConnectedCallback(OrvDevice *orvDevice, OrvDevice::DeviceType type,
                                    AbstractDataLink::LinkType linkType);
    void connectionAttemptCompleted();
    void connectionAttemptFailed();
    void connectionAttemptStateChanged(AbstractDataLink::LinkType type,
                                       AbstractDataLink::DatalinkState state);
    void deviceConnectionChanged(OrvDevice *dev, bool isConnected);
    void addToAutoConnect(OrvDevice *device, AbstractDataLink::LinkType linkType);
    bool getAutoConnectState() const { return m_autoConnect; }
    void promoteToUSBOrvdevice(USBDataLink *datalink);
    void promoteToWIFIOrvDevice(WifiDatalink *datalink);
    void handleReconnectTimerTimeOut();
    void deinitUSBDevice(void *devHandle, void *device, int interfaceNumber, void *transferIn,
                         void *transferOut);

private:
    static DeviceSelection::Key keyOf(const OrvDevice *device);
    OrvDevice *deviceOf(DeviceSelection::Key key) const;
    // Carries out what the selection rules decided and shows the state they are in.
    void apply(const DeviceSelection::Effects &fx);
    void withdrawNotice(DeviceSelection::Key about);
    void showState();
    // Makes and holds the link of a dial; started by the caller.
    WifiDatalink *makeAttempt(const QString &address);
    OrvDevice *promoteToOrvDevice(AbstractDataLink *datalink);
    bool checkAutoConnect(const QString &serialNumber, AbstractDataLink::LinkType linkType);
    Pelto *buildPelto(OrvDevice *source);
    OrvDevice *findDevice(const QString &serialNumber) const;
    void dropPendingDevice(OrvDevice *device);
    // The device did not take the link the factory asked it to: the link is given up (the
    // device goes when it has no other) and the person is told.
    void tellLinkNotTaken(OrvDevice *device, AbstractDataLink::LinkType link);
    void withdrawLinkNotTaken(const QString &serial, AbstractDataLink::LinkType link);
    void holdAttempt(WifiDatalink *link);
    WifiDatalink *releaseAttempt();
    void deleteDevicesNow();
    void startUsb();

    OrvFactorySettings m_settings;
    // Every decision about the selection and the dials; the members below carry them out.
    DeviceSelection m_rules;
    QList<Pelto *> m_deviceList;
    QPointer<OrvDevice> m_selectedDevice;
    // A device of no factory the person selected (tests and tools do).
    QPointer<OrvDevice> m_foreignSelection;
    QPointer<WifiDatalink> m_connectionAttempt;
    QList<QMetaObject::Connection> m_attemptConnections;
    QTimer m_reconnectTimer;
    // What the top bar was last told: a dial runs, and its address.
    bool m_attemptShown = false;
    QString m_shownAddress;
    QString m_shownAwaited;
    QVariantMap m_shownWays;
    QStringList m_restartsWaitedFor; // serials, as last shown
    QList<OrvDevice *> m_devices;
    QList<OrvDevice *> m_pendingDevices;
    QHash<QString, AbstractDataLink::LinkType> m_autoConnectMemory;
    QHash<const OrvDevice *, QSet<QString>> m_works;
    // The listed "Device connected" notice about each device, by the rules' key: withdrawn when
    // the rules say it no longer applies, or replaced by a newer one.
    QHash<DeviceSelection::Key, int> m_wayNotices;
    // Serials of USB devices told they did not take their link, until one connects: the
    // discovery opens a device it let go of again with its next pass, and that is no news.
    QSet<QString> m_toldUsbNotTaken;
    // The listed notice that a device did not take a link, by its serial and the link type:
    // withdrawn once that device takes that link.
    QHash<QPair<QString, int>, int> m_linkNotTakenNotices;
    // The Pelto devices announced connected (orvDeviceConnected) and not yet announced gone.
    QSet<const OrvDevice *> m_announced;
    bool m_shuttingDown = false;
    bool m_autoConnect = true;
    std::unique_ptr<UsbDiscovery> m_usb;
};
