/*
 * Polls libusb's device list for Pelto devices, opens a new one, wraps it in a USBDataLink and
 * passes that to the hand-over callback. Discovery, release and shutdown share m_known and
 * m_lingering, and the methods ending in Locked expect the caller to hold m_usbMutex. A device
 * enters m_known when it is opened and leaves it through forgetLocked or when shutdown clears the
 * list. What release cannot free yet waits in m_lingering, which is looked through again on each
 * pass, release and shutdown.
 */
#include "UsbDiscovery.h"

#include "USBDataLink.h"

#include <QLoggingCategory>
#include <QDeadlineTimer>
#include <QThread>

#include <libusb.h>

#include <algorithm>
#include <chrono>

Q_LOGGING_CATEGORY(lcUsbDiscovery, "Device.UsbDiscovery")

namespace {

constexpr std::uint16_t PeltoVendorId = 0x1FC9;
constexpr std::uint16_t PeltoProductId = 0x828A;
// How long quitting waits for transfers whose cancellation libusb has not answered yet.
constexpr int LingeringWaitMs = 3000;

UsbOpenFailureLog::Device identify(libusb_device *device)
{
    return { libusb_get_bus_number(device), libusb_get_device_address(device) };
}

bool isPelto(libusb_device *device)
{
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) < 0)
        return false;
    return descriptor.idVendor == PeltoVendorId && descriptor.idProduct == PeltoProductId;
}

} // namespace

UsbDiscovery::UsbDiscovery(Timing timing, HandOver handOver, QThread *linkThread)
    : m_timing(timing)
    , m_handOver(std::move(handOver))
    , m_linkThread(linkThread)
{
    libusb_context *context = nullptr;
    // On failure m_context stays null, which makes start() do nothing and isAvailable() return
    // false.
    if (libusb_init(&context) < 0)
        return;
    libusb_set_option(context, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
    m_context = context;
}

UsbDiscovery::~UsbDiscovery()
{
    shutdown();
}

void UsbDiscovery::start()
{
    if (!m_context || m_discoveryThread.joinable())
        return;
    m_discoveryRunning = true;
    m_discoveryThread = std::thread([this] { discoveryLoop(); });
}

// m_discoveryMutex is held except while waiting, so stopDiscovery cannot get past its own lock
// until a running pass has ended, and the hand-over callback must not call it. With the default
// timing the first pass comes after 2000 ms, later ones 1000 ms after the previous pass or its
// hand-over has ended.
void UsbDiscovery::discoveryLoop()
{
    std::unique_lock lock(m_discoveryMutex);
    int waitMs = m_timing.firstPassDelayMs;
    for (;;) {
        m_discoveryCondition.wait_for(lock, std::chrono::milliseconds(waitMs),
                                      [this] { return !m_discoveryRunning.load(); });
        if (!m_discoveryRunning)
            return;
        waitMs = m_timing.passIntervalMs;
        if (!discoveryPass())
            continue;
        // The next pass waits until the GUI thread has claimed or dropped the link, so that a
        // device is never taken twice. stopDiscovery releases the semaphore as well.
        lock.unlock();
        m_handOverSemaphore.acquire();
        lock.lock();
    }
}

bool UsbDiscovery::discoveryPass()
{
    USBDataLink *link = nullptr;
    {
        std::lock_guard usbLock(m_usbMutex);
        ++m_passes;
        releaseLingeringLocked();
        libusb_device **list = nullptr;
        const ssize_t count = libusb_get_device_list(m_context, &list);
        if (count < 0) {
            qCWarning(lcUsbDiscovery).noquote() << QStringLiteral("USB discover error, ")
                    + QLatin1String(libusb_error_name(int(count)));
            return false;
        }
        std::vector<UsbOpenFailureLog::Device> present;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device *device = list[i];
            if (!isPelto(device))
                continue;
            // Noted before the checks below, so that known devices and those that fail to open
            // count as present too, and keepOnly does not forget their reported failures.
            present.push_back(identify(device));
            const bool known
                = std::any_of(m_known.begin(), m_known.end(),
                              [device](const KnownDevice &k) { return k.device == device; });
            // At most one new device per pass: the GUI thread takes them one at a time.
            if (link || known)
                continue;

            libusb_device_handle *handle = nullptr;
            int result = libusb_open(device, &handle);
            libusb_config_descriptor *configuration = nullptr;
            if (result == 0) {
                libusb_set_auto_detach_kernel_driver(handle, 1);
                // A device whose configuration cannot be read is closed again and takes the same
                // path as one that did not open.
                result = libusb_get_config_descriptor(device, 0, &configuration);
                if (result < 0) {
                    libusb_close(handle);
                    handle = nullptr;
                }
            }
            if (result < 0) {
                // A device that cannot be opened is tried again next pass, and a device further
                // down the list is not kept waiting behind it.
                for (const QString &line :
                     m_openFailures.report(identify(device), result, libusb_error_name(result)))
                    qCWarning(lcUsbDiscovery).noquote() << line;
                continue;
            }
            m_openFailures.opened(identify(device));

            // The event thread starts with the first device, before its link exists, so it is
            // there for the link's first transfer.
            if (m_known.empty())
                startEventThreadLocked();
            link = new USBDataLink(handle, configuration, &m_context, device, nullptr);
            // A QObject can only be pushed to another thread by the thread it lives in, here the
            // discovery thread that created it.
            link->moveToThread(m_linkThread);
            // The extra reference keeps the device pointer valid after the list is freed below, so
            // comparing pointers can recognise the device in later passes.
            m_known.push_back({ libusb_ref_device(device), handle });
            qCInfo(lcUsbDiscovery) << "Pelto found on USB bus" << libusb_get_bus_number(device)
                                   << "address" << libusb_get_device_address(device);
        }
        m_openFailures.keepOnly(present);
        libusb_free_device_list(list, 1);
    }
    // m_usbMutex is free again here, so the receiver can get through release() even from inside
    // the callback.
    if (link)
        m_handOver(link);
    return link != nullptr;
}

// The semaphore keeps the count, so a call that comes before discoveryLoop starts to wait is not
// lost.
void UsbDiscovery::handOverDone()
{
    m_handOverSemaphore.release();
}

void UsbDiscovery::release(libusb_device_handle *handle, libusb_device *device, int interfaceNumber,
                           libusb_transfer *transferIn, libusb_transfer *transferOut)
{
    std::lock_guard lock(m_usbMutex);
    const Released released{ handle, device, interfaceNumber, transferIn, transferOut };
    if (USBDataLink::transfersBack(transferIn, transferOut)) {
        releaseLocked(released);
    } else {
        // libusb has not answered the link's cancellation yet. The device stays known (the event
        // thread runs on, nothing opens it again) until it has: the next pass, or shutdown.
        m_lingering.push_back(released);
    }
    releaseLingeringLocked();
}

// The order matters: the transfers go before the handle they were filled with, the interface is
// released while the handle is still open, and the event thread stops last, once no known device
// needs it.
void UsbDiscovery::releaseLocked(const Released &released)
{
    USBDataLink::freeTransfers(released.transferIn, released.transferOut);
    if (released.handle) {
        if (released.interfaceNumber >= 0)
            libusb_release_interface(released.handle, released.interfaceNumber);
        libusb_close(released.handle);
    }
    forgetLocked(released.device);
    if (m_known.empty())
        stopEventThreadLocked();
}

void UsbDiscovery::forgetLocked(libusb_device *device)
{
    const auto known = std::find_if(m_known.begin(), m_known.end(),
                                    [device](const KnownDevice &k) { return k.device == device; });
    if (known != m_known.end()) {
        libusb_unref_device(known->device);
        m_known.erase(known);
    }
}

void UsbDiscovery::releaseLingeringLocked()
{
    for (auto it = m_lingering.begin(); it != m_lingering.end();) {
        if (USBDataLink::transfersBack(it->transferIn, it->transferOut)) {
            const Released released = *it;
            it = m_lingering.erase(it);
            releaseLocked(released);
        } else {
            ++it;
        }
    }
}

void UsbDiscovery::startEventThreadLocked()
{
    // Assigning to a std::thread that is still joinable ends the program, so an earlier one is
    // joined first.
    if (m_eventThread.joinable())
        m_eventThread.join();
    m_eventLoopRunning = true;
    m_eventThread = std::thread([this] { eventLoop(); });
}

// The flag is cleared before the interrupt, so the woken loop sees it and ends. Without the
// interrupt the join could wait as long as libusb blocks for events. The caller holds m_usbMutex
// during the join, so nothing on the event thread may wait for that mutex.
void UsbDiscovery::stopEventThreadLocked()
{
    m_eventLoopRunning = false;
    if (m_context)
        libusb_interrupt_event_handler(m_context);
    if (m_eventThread.joinable())
        m_eventThread.join();
}

void UsbDiscovery::eventLoop()
{
    while (m_eventLoopRunning)
        libusb_handle_events_completed(m_context, nullptr);
}

void UsbDiscovery::stopDiscovery()
{
    {
        // Changing the flag under the mutex keeps the wake-up from falling between the loop's
        // check and its sleep.
        std::lock_guard lock(m_discoveryMutex);
        m_discoveryRunning = false;
    }
    m_discoveryCondition.notify_all();
    // Ends a wait for a hand-over the GUI thread will no longer process.
    m_handOverSemaphore.release();
    if (m_discoveryThread.joinable())
        m_discoveryThread.join();
}

void UsbDiscovery::shutdown()
{
    stopDiscovery();
    {
        // Transfers whose cancellation is still on its way come back while the event thread runs.
        const QDeadlineTimer deadline(LingeringWaitMs);
        std::unique_lock lock(m_usbMutex);
        for (;;) {
            releaseLingeringLocked();
            if (m_lingering.empty() || deadline.hasExpired())
                break;
            // Unlocked while sleeping so that release() can get in. The transfers are looked at
            // again about every 5 ms until the 3000 ms are over.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            lock.lock();
        }
        stopEventThreadLocked();
        for (const Released &released : m_lingering) {
            // Never answered: closing takes the transfers from libusb, and only then are they
            // freed.
            qCWarning(lcUsbDiscovery) << "USB transfer never came back after cancelling";
            if (released.handle)
                libusb_close(released.handle);
            USBDataLink::freeTransfers(released.transferIn, released.transferOut);
            // Takes the device out of m_known, so the loop below does not close its handle a
            // second time.
            forgetLocked(released.device);
        }
        m_lingering.clear();
        // Devices whose link never handed them back: close what is still open.
        for (const KnownDevice &known : m_known) {
            if (known.handle)
                libusb_close(known.handle);
            libusb_unref_device(known.device);
        }
        m_known.clear();
    }
    // libusb_exit must come after the last handle is closed. A second shutdown finds null here and
    // skips it.
    if (m_context) {
        libusb_exit(m_context);
        m_context = nullptr;
    }
}

int UsbDiscovery::knownDeviceCount() const
{
    std::lock_guard lock(m_usbMutex);
    return int(m_known.size());
}

// Reports the flag, not the thread: it turns false when a stop is asked for, before the join.
bool UsbDiscovery::isEventThreadRunning() const
{
    return m_eventLoopRunning;
}
