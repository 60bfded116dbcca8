/*
 * Checks a device address typed as text and brings it into one plain form. dottedQuad() reads the
 * four numbers, problem() returns a message to show or an empty string if the address can be used,
 * and normalised() builds on both. The checks look at the text alone; nothing is looked up or
 * contacted.
 */
#include "DeviceAddress.h"

#include <QStringList>

#include <array>
#include <optional>

namespace {

// The four numbers of a dotted IPv4 address written in decimal, or none.
std::optional<std::array<int, 4>> dottedQuad(const QString &text)
{
    // Empty parts are kept, so 1..2.3 gives four parts and fails on the empty one.
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> numbers{};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        // Three digits at most keep value below 1000, so it cannot overflow; leading zeros pass,
        // and 010 is read as 10.
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        int value = 0;
        for (const QChar c : part) {
            // Compared with 0 to 9 directly, since QChar::isDigit() would also accept digits of
            // other scripts.
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255)
            return std::nullopt;
        numbers[std::size_t(i)] = value;
    }
    return numbers;
}

QString notAnAddress(const QString &text)
{
    return QStringLiteral("\"%1\" is not a network address. Enter the IP address of the device, "
                          "for example 192.168.192.2.")
        .arg(text);
}

QString noDevice(const QString &text, const QString &why)
{
    return QStringLiteral("\"%1\" is not the address of a device: %2. Enter the IP address of the "
                          "device, for example 192.168.192.2.")
        .arg(text, why);
}

} // namespace

QString DeviceAddress::problem(const QString &text)
{
    const QString trimmed = text.trimmed();
    const std::optional<std::array<int, 4>> numbers = dottedQuad(trimmed);
    if (!numbers) {
        if (trimmed.contains(u':'))
            return QStringLiteral("\"%1\" is not an IPv4 address. The device is reached by its "
                                  "IPv4 address: enter its four numbers, for example "
                                  "192.168.192.2.")
                .arg(text);
        return notAnAddress(text);
    }
    const int first = (*numbers)[0];
    if (first == 0)
        return noDevice(text,
                        QStringLiteral("addresses that begin with 0 stand for the network "
                                       "itself"));
    // Tested before the range from 240 on, which also contains 255 and would give the less exact
    // reason.
    if (*numbers == std::array<int, 4>{ 255, 255, 255, 255 })
        return noDevice(text,
                        QStringLiteral("it reaches every device of the network at once "
                                       "(broadcast)"));
    if (first >= 224 && first <= 239)
        return noDevice(text,
                        QStringLiteral("addresses from 224 to 239 stand for groups of "
                                       "devices (multicast)"));
    if (first >= 240)
        return noDevice(text, QStringLiteral("addresses from 240 on are reserved"));
    return QString();
}

QString DeviceAddress::normalised(const QString &text)
{
    if (!problem(text).isEmpty())
        return QString();
    const std::array<int, 4> numbers = *dottedQuad(text.trimmed());
    return QStringLiteral("%1.%2.%3.%4")
        .arg(numbers[0])
        .arg(numbers[1])
        .arg(numbers[2])
        .arg(numbers[3]);
}
