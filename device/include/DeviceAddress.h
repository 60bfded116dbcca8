#pragma once

#include <QObject>
#include <QString>

// The address a person gives to reach a device over Wi-Fi. A Pelto has one IPv4 address in its
// network (its settings and its state report hold four bytes), so only an IPv4 address that can
// stand for one host is taken: four decimal numbers from 0 to 255, as a person writes them. The
// shorthand forms the C library also reads ("1.2.3" is 1.2.0.3, "010" is octal 8) are refused, as
// they would dial an address nobody typed; so are the addresses that name no single host (0.x.x.x,
// the broadcast address, multicast groups, the reserved block from 240 on), which no device can
// answer from and which would be dialled again and again for good. Loopback stays usable: a
// simulated device listens there.
//
// The one rule for every address the program dials on a person's word: the connection dialog
// asks it before it closes (QML: DeviceAddress in "com.orvane"), and the device factory refuses
// what it refuses.
class DeviceAddress : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Empty when `text` (blanks around it aside) is such an address; otherwise why not, in the
    // words the person reads, naming the text.
    static QString problem(const QString &text);
    // The address written as four plain numbers ("192.168.1.10" for " 192.168.001.010"); empty
    // when problem() is not.
    static QString normalised(const QString &text);

    // problem() for QML.
    Q_INVOKABLE QString problemOf(const QString &text) const { return problem(text); }
};
