/*
 * Feeds time and value pairs into a buffer and turns what the buffer reports into Qt signals for
 * the range and the points.
 */
#include "ActiveScalar.h"

#include <vector>

ActiveScalar::ActiveScalar(QObject *parent, int elementOffset, uint16_t odr, int buckets,
                           const QList<double> &xRanges)
    : QObject(parent)
    , buffer(buckets, std::vector<double>(xRanges.begin(), xRanges.end()))
    , elementOffset(elementOffset)
    , odr(odr)
{ }

ActiveScalar::~ActiveScalar() = default;

void ActiveScalar::setEnabled(bool on)
{
    if (enabled == on)
        return;
    enabled = on;
    emit enabledChanged();
}

void ActiveScalar::addData(RawBufferData data)
{
    int changed = 0;
    // A point that add() turns down ends here without a signal; for an accepted one the range
    // signal goes out before pointsChanged.
    if (!buffer.add({ data.time, data.value }, &changed))
        return;
    if (changed > 0)
        emit minMaxChanged();
    emit pointsChanged();
}

void ActiveScalar::updatePointBuffers(RawBufferData incoming_point)
{
    if (buffer.updatePointBuffers({ incoming_point.time, incoming_point.value }) > 0)
        emit minMaxChanged();
    emit pointsChanged();
}

void ActiveScalar::swapMinMax(uint window_size_index)
{
    // Emits without asking whether the range moved, unlike the two paths that add points.
    buffer.swapMinMax(window_size_index);
    emit minMaxChanged();
}

void ActiveScalar::swapMinMax()
{
    swapMinMax(0);
}
