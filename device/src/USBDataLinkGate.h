#pragma once

#include "USBDataLink.h"

#include <QLoggingCategory>

#include <libusb.h>

#include <mutex>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcUsbDataLink)

// What the transfers' callbacks reach through their user data. It holds the transfer buffers and
// a pointer back to the link, so that a callback that comes after the link has gone (a transfer
// that did not come back in time) finds the pointer cleared and its buffer still there. Both
// transfers point to it (user_data); it goes with them (USBDataLink::freeTransfers), or with the
// link when the link had no transfer at all.
struct USBDataLink::TransferGate
{
    // Held by a callback for its whole run and by the link while it clears `link`.
    std::mutex mutex;
    USBDataLink *link = nullptr;
    // Once `link` is cleared: the transfers whose cancellation libusb has not answered yet.
    bool inFlying = false;
    bool outFlying = false;
    std::vector<unsigned char> readBuffer;
    std::vector<unsigned char> writeBuffer;

    static void LIBUSB_CALL readCallback(libusb_transfer *transfer);
    static void LIBUSB_CALL writeCallback(libusb_transfer *transfer);
};
