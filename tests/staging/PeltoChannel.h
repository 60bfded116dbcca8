#pragma once

#include "FileControlChannel.h"
#include "OrvDevice.h"
#include "OrvDeviceLogProducer.h"
#include "Pelto.h"

#include <QSignalSpy>

// A Pelto and its file channel without a link, for a log list to list from: the channel records
// what the host writes to the device on its write() signal, and the test emits the replies.
struct PeltoChannel
{
    OrvDevice source{ static_cast<QObject *>(nullptr) };
    Pelto pelto{ &source };
    FileControlChannel channel{ nullptr, 9, true, nullptr };
    QSignalSpy writes{ &channel, &AbstractService::write };

    void attach(OrvDeviceLogProducer &producer)
    {
        producer.setDevice(&pelto, false);
        producer.setFileControlChannel(&channel);
    }
};
