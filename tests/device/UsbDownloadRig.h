#pragma once

#include "DatalinkCommChannel.h"
#include "DatalinkManager.h"
#include "FactoryTestRig.h"
#include "FileControlChannel.h"
#include "PeltoSimProcess.h"
#include "TestSupport.h"
#include "UsbTestbed.h"

#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// A Pelto on the USB testbed serving one file of random bytes (a log, as far as the link can
// tell), found and connected by the device factory with its file-control channel open: the
// download tests and the benchmark of a download over USB start here.
//
// Order, as the testbed needs it: the testbed before the factory (libusb looks where the testbed
// says), the factory gone before the testbed (tearDown(), or the destructor).
class UsbDownloadRig
{
public:
    static inline const QString kSerial = QStringLiteral("USB-LOG-1");
    static inline const QString kFile = QStringLiteral("big.zlf");

    ~UsbDownloadRig() { tearDown(); }

    // Everything up to an open file-control channel; false and why() otherwise. `adjust` changes
    // the factory's settings (USB on, a first pass at once) before it starts; `simArguments` go to
    // pelto-sim (a fault that must be on before the device is plugged in).
    bool setUp(qint64 fileBytes, const std::function<void(OrvFactorySettings &)> &adjust = {},
               const QStringList &simArguments = {})
    {
        using namespace nimbrel::test;
        testbed = std::make_unique<nimbrel::test::UsbTestbed>();
        if (!testbed->isValid())
            return fail(testbed->errorString());
        if (!m_files.isValid() || !m_local.isValid() || !m_sockets.isValid())
            return fail(QStringLiteral("no temporary folder"));
        fileSize = fileBytes;
        if (!writeFile(m_files.filePath(kFile), fileBytes))
            return fail(QStringLiteral("cannot write the device's file"));
        const QString socket = m_sockets.filePath(QStringLiteral("pelto.sock"));
        if (!sim.start(QStringList{ QStringLiteral("--usb-socket"), socket,
                                    QStringLiteral("--serial"), kSerial, QStringLiteral("--files"),
                                    m_files.path() }
                       + simArguments))
            return fail(QStringLiteral("pelto-sim did not start"));
        id = testbed->addDevice(nimbrel::test::UsbDeviceSpec::pelto(512), socket);
        if (id <= 0)
            return fail(testbed->errorString());
        OrvFactorySettings settings = rig.settings();
        settings.useUsb = true;
        settings.usbFirstPassDelayMs = 0;
        settings.usbPassIntervalMs = 300;
        if (adjust)
            adjust(settings);
        rig.start(settings);
        if (!waitFor([this] { return rig.connected(0); }, 15000))
            return fail(QStringLiteral("the Pelto was not connected over USB"));
        return openFileControl();
    }

    bool openFileControl()
    {
        Pelto *device = pelto();
        if (!device)
            return fail(QStringLiteral("no Pelto listed"));
        QSignalSpy opened(device, &Pelto::FileControlOpenedClosed);
        device->openCloseFileControl(true);
        if (!opened.wait(nimbrel::test::scaled(10000)))
            return fail(QStringLiteral("the file-control service did not open"));
        channel = opened.last().at(0).value<FileControlChannel *>();
        return channel ? true : fail(QStringLiteral("no file-control channel"));
    }

    Pelto *pelto() const { return rig.device(0); }
    OrvFactory &factory() const { return *rig.factory; }
    // The channel that carries the link-management heartbeats of a listed device.
    static DatalinkCommChannel *commChannel(OrvDevice *device)
    {
        auto *manager
            = device ? device->property("datalinkManager").value<DatalinkManager *>() : nullptr;
        return manager ? manager->findChild<DatalinkCommChannel *>() : nullptr;
    }

    // Starts the download of the device's file; DownloadFileReceived tells its end.
    bool startDownload()
    {
        return channel && channel->downloadFile(QStringLiteral("/") + kFile, localPath()) == 0;
    }
    QString localPath() const { return m_local.filePath(kFile); }
    QString devicePath() const { return m_files.filePath(kFile); }
    // Download messages the device has sent so far (of any download).
    int messagesSent()
    {
        return sim.counters()[QStringLiteral("channel9")][QStringLiteral("chunks_sent")].toInt();
    }
    // Download messages of the whole file: its bytes and its header, 1011 bytes to a message at
    // most, so never fewer than this.
    int fewestMessagesOfTheFile() const { return int(fileSize / 1011); }

    // The factory first, then the testbed and the simulator.
    void tearDown()
    {
        rig.factory.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        testbed.reset();
    }

    QString why() const { return m_why; }

    std::unique_ptr<nimbrel::test::UsbTestbed> testbed;
    PeltoSimProcess sim;
    FactoryTestRig rig;
    QPointer<FileControlChannel> channel;
    int id = 0;
    qint64 fileSize = 0;

private:
    bool fail(const QString &why)
    {
        m_why = why;
        return false;
    }

    static bool writeFile(const QString &path, qint64 bytes)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QRandomGenerator random(7);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < bytes;) {
            random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            const qint64 n = qMin<qint64>(block.size(), bytes - written);
            if (file.write(block.constData(), n) != n)
                return false;
            written += n;
        }
        return file.flush();
    }

    QTemporaryDir m_files{ nimbrel::test::testRoot() + QStringLiteral("/device-XXXXXX") };
    QTemporaryDir m_local{ nimbrel::test::testRoot() + QStringLiteral("/local-XXXXXX") };
    QTemporaryDir m_sockets{ QDir::tempPath() + QStringLiteral("/usb-XXXXXX") };
    QString m_why;
};
