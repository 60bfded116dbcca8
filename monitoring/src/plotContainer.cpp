/*
 * Drives a plot of up to SlotCount signals: it owns their buffers, fills the chart series and
 * moves the axes. addSignal() creates a buffer and registers it with the signal; new points then
 * raise updatePending through requestUpdate(), and qSGUpdate() does the drawing work in one go.
 * There the automatic limits are computed first, then changed series are refilled, and the x axis
 * moves last. The axes and series come from outside through setGuiPointers() and setSeries(), so
 * the methods check for them before use.
 */
#include "plotContainer.h"

#include "ActiveScalar.h"
#include "ExternalMonitor_signalViewBuffer.h"
#include "SimulinkSignal.h"

#include <QLoggingCategory>
#include <QValueAxis>
#include <QXYSeries>

#include <algorithm>
#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcPlotContainer, "Monitoring.plotContainer")

namespace {

QList<QPointF> toPoints(const monitoring::PlotWindow &w)
{
    QList<QPointF> points;
    points.reserve(qsizetype(w.points.size()));
    for (const monitoring::PlotPoint &p : w.points)
        points.append(QPointF(p.x, p.y));
    return points;
}

// An automatic limit to the nearest multiple of the power of ten that is a hundredth to a
// thousandth of the range. The limit fields show these figures: a sampled sine of amplitude 1
// never quite reaches 1, and its limits read 1.4 rather than 1.39999. The data keeps clear of
// the edges: the margin is a fifth of its span, the rounding at most a two-hundredth of the range.
double roundedLimit(double limit, double range)
{
    // Without a finite limit and a positive range there is no step to round to.
    if (!std::isfinite(limit) || !std::isfinite(range) || !(range > 0))
        return limit;
    // A range of 2.8 gives exponent -2 and steps of 0.01, so 1.39999 becomes 140 / 100 = 1.4. A
    // range of 5000 gives exponent 1 and steps of 10, so 1234 becomes 1230.
    const int exponent = int(std::floor(std::log10(range))) - 2;
    const double scale = std::pow(10.0, std::abs(exponent));
    // Divided for negative exponents, so that 140 / 100 is the double nearest to 1.4.
    const double rounded
        = exponent < 0 ? std::round(limit * scale) / scale : std::round(limit / scale) * scale;
    // Scaling can overflow for very large limits; the unrounded one is kept then.
    return std::isfinite(rounded) ? rounded : limit;
}

} // namespace

plotContainer::plotContainer(QObject *parent)
    : QObject(parent)
{
    // Each moves the axes the next update sets.
    connect(this, &plotContainer::autoRangeChanged, this, &plotContainer::requestUpdate);
    connect(this, &plotContainer::dynamicXrangeChanged, this, &plotContainer::requestUpdate);
}

plotContainer::~plotContainer()
{
    // The signals hold plain pointers to the buffers and can outlive the plot, so they must let go
    // of them first.
    for (Slot &s : plotSlots) {
        if (s.signal && s.buffer)
            s.signal->removeScalar(s.handle);
    }
}

void plotContainer::setXRangeIndex(uint index)
{
    if (index == xRangeIndex)
        return;
    xRangeIndex = index;
    emit xRangeIndexChanged();
    requestUpdate();
}

void plotContainer::setYMin(double value)
{
    // A minimum at or above yMax is refused. The change signal goes out even so, and a field
    // showing the refused entry can read back the limit in force.
    if (yAxis && value < yMax) {
        yMin = value;
        yAxis->setMin(value);
    }
    emit yMinChanged();
}

void plotContainer::setYMax(double value)
{
    if (yAxis && value > yMin) {
        yMax = value;
        yAxis->setMax(value);
    }
    emit yMaxChanged();
}

// Stores and signals just on a real change, so a property bound both ways comes to rest.
#define NIMBREL_SETTER(Setter, member, signal)                                                     \
    void plotContainer::Setter(decltype(member) value)                                             \
    {                                                                                              \
        if (member == value)                                                                       \
            return;                                                                                \
        member = value;                                                                            \
        emit signal();                                                                             \
    }
NIMBREL_SETTER(setAutoRange, autoRange, autoRangeChanged)
NIMBREL_SETTER(setDynamicTick, dynamicTick, dynamicTickChanged)
NIMBREL_SETTER(setDynamicXrange, dynamicXrange, dynamicXrangeChanged)
NIMBREL_SETTER(setRequestedODR, requestedODR, requestedODRChanged)
#undef NIMBREL_SETTER

void plotContainer::setPause(bool on)
{
    if (pause == on)
        return;
    pause = on;
    emit pauseChanged();
    // Running again, it shows what came meanwhile.
    requestUpdate();
}

void plotContainer::requestUpdate()
{
    // While paused no update is requested; setPause(false) asks for one when it ends.
    if (!pause)
        setUpdatePending(true);
}

void plotContainer::setUpdatePending(bool on)
{
    // Samples arriving between two updates share one request, because the signal goes out just
    // when the state changes.
    if (updatePending == on)
        return;
    updatePending = on;
    emit updatePendingChanged();
}

void plotContainer::setNumberOfBuckets(int buckets)
{
    // Narrowed before comparing, so the test sees the value that would be stored. Existing buffers
    // keep their bucket count; addSignal() passes the new one to the next buffer.
    const auto cut = uint16_t(buckets);
    if (cut == numberOfBuckets)
        return;
    numberOfBuckets = cut;
    emit numberOfBucketsChanged();
}

SimulinkDataTypes::SimulinkSignal *plotContainer::slotSignal(int slot) const
{
    // Slot numbers come from outside; one out of range gives null here and in the two getters
    // below.
    return slot >= 0 && slot < SlotCount ? plotSlots[size_t(slot)].signal.data() : nullptr;
}

ActiveScalar *plotContainer::slotBuffer(int slot) const
{
    return slot >= 0 && slot < SlotCount ? plotSlots[size_t(slot)].buffer : nullptr;
}

ExternalMonitor_signalViewBuffer *plotContainer::slotView(int slot) const
{
    return slot >= 0 && slot < SlotCount ? plotSlots[size_t(slot)].view : nullptr;
}

void plotContainer::clearSlot(Slot &slot)
{
    // The order matters: the signal lets go of the buffer before it is deleted, and the view goes
    // before the buffer it was built on. The series stays with the slot for the next signal.
    if (slot.signal && slot.buffer)
        slot.signal->removeScalar(slot.handle);
    delete slot.view;
    slot.view = nullptr;
    delete slot.buffer;
    slot.buffer = nullptr;
    slot.shown = false;
    slot.signal = nullptr;
    slot.handle = -1;
    slot.elementOffset = 0;
}

void plotContainer::addSignal(SimulinkDataTypes::SimulinkSignal *signal, QPoint elementIndex,
                              int slotNumber)
{
    // A signal with a data rate of 0 is not plotted.
    if (!signal || signal->getODR() == 0 || slotNumber < 0 || slotNumber >= SlotCount)
        return;
    Slot &slot = plotSlots[size_t(slotNumber)];
    if (slot.buffer) {
        if (!slot.series) {
            // The old signal stays, with its buffer and handle, until it can be taken out.
            qCWarning(lcPlotContainer)
                << "Tried to disable a signal while the series is not loaded";
            return;
        }
        // Emptied before the new element is checked, so an element outside the signal's dimensions
        // leaves the slot empty and does not bring the old signal back.
        clearSlot(slot);
    }
    const auto offset = signal->elementOffset({ elementIndex.x(), elementIndex.y() });
    if (!offset)
        return; // warned by the signal: an element outside its dimensions plots nothing
    slot.elementOffset = *offset;
    slot.buffer = new ActiveScalar(this, *offset, signal->getODR(), numberOfBuckets, xRanges);
    slot.view = new ExternalMonitor_signalViewBuffer(slot.buffer, signal->getODR(), this);
    // The buffer has to exist by now: addScalar() subscribes, and values may arrive from then on.
    slot.handle = signal->addScalar(*offset, signal->getODR(), slot.buffer);
    slot.signal = signal;
    // The connection ends with the buffer, so clearSlot() need not undo it.
    connect(slot.buffer, &ActiveScalar::pointsChanged, this, &plotContainer::requestUpdate);
}

void plotContainer::removeSignal(SimulinkDataTypes::SimulinkSignal *, int slotNumber)
{
    if (slotNumber < 0 || slotNumber >= SlotCount)
        return;
    Slot &slot = plotSlots[size_t(slotNumber)];
    // The slot number alone decides; the signal passed in is not looked at.
    if (!slot.series) {
        qCWarning(lcPlotContainer) << "Tried to disable a signal while the series is not loaded";
        return;
    }
    clearSlot(slot);
    // Nothing refills an empty slot's series, so the old curve must be wiped here.
    slot.series->clear();
}

void plotContainer::setGuiPointers(QObject *w, QValueAxis *Yaxis, QValueAxis *Xaxis)
{
    window = w;
    yAxis = Yaxis;
    xAxis = Xaxis;
    // New axes take over the stored limits, so the visible range survives a change of axes.
    if (yAxis) {
        yAxis->setMin(yMin);
        yAxis->setMax(yMax);
    }
    // Called again whenever QML hands new axes: the connections must not pile up.
    connect(this, &plotContainer::autoRangeChanged, this, &plotContainer::setMinMax,
            Qt::UniqueConnection);
    connect(this, &plotContainer::autoRangeChanged, this, &plotContainer::checkForTimer,
            Qt::UniqueConnection);
    connect(this, &plotContainer::xRangeIndexChanged, this, &plotContainer::setXrange,
            Qt::UniqueConnection);
}

QString plotContainer::formatDouble(double value) const
{
    // Gives six significant digits: 1234567 reads 1.23457e+06.
    return QString::asprintf("%g", value);
}

void plotContainer::setSeries(QXYSeries *s1, QXYSeries *s2, QXYSeries *s3, QXYSeries *s4)
{
    plotSlots[0].series = s1;
    plotSlots[1].series = s2;
    plotSlots[2].series = s3;
    plotSlots[3].series = s4;
    for (Slot &s : plotSlots)
        s.shown = false; // whatever a series holds now, the next update fills it
    released = false;
    requestUpdate();
}

void plotContainer::setMinMax()
{
    if (!yAxis || !xAxis)
        return;
    // Automatic limits are just computed here and reach the axis in qSGUpdate(); manual ones are
    // set at once.
    if (autoRange)
        setMinMaxAuto();
    else
        yAxis->setRange(yMin, yMax);
}

// Computes axisMin and axisMax from the extremes of the filled slots in the chosen window and
// leaves the axis itself alone. While paused the last limits stay.
void plotContainer::setMinMaxAuto()
{
    if (!yAxis || !xAxis || !autoRange || pause)
        return;
    // Starting from opposite infinities lets the first slot set both ends; with no slot filled
    // they remain and become 0 below.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const Slot &s : plotSlots) {
        if (!s.signal || !s.buffer || int(xRangeIndex) >= s.buffer->windowCount())
            continue;
        lo = std::fmin(lo, s.buffer->windowMin(int(xRangeIndex)));
        hi = std::fmax(hi, s.buffer->windowMax(int(xRangeIndex)));
    }
    if (std::isinf(lo))
        lo = 0;
    if (std::isinf(hi))
        hi = 0;
    const double span = std::fabs(hi - lo);
    // The margin is a fifth of the span: data from 0 to 10 gets 2 on either side. A flat line has
    // no span and takes the fixed margin, or the axis would have no height.
    const double margin = span == 0 ? double(flatRangeMargin) : 0.2 * span;
    axisMin = lo - margin;
    axisMax = hi + margin;
    const double q = (axisMax - axisMin) / 4;
    for (int i = 0; i <= 4; ++i) {
        const double t = axisMin + i * q;
        if (std::fabs(t) < q / 2) {
            axisMin += t;
            axisMax += t;
            break;
        }
    }
    // Taken before rounding, so that both ends are rounded in the same steps.
    const double range = axisMax - axisMin;
    axisMin = roundedLimit(axisMin, range);
    axisMax = roundedLimit(axisMax, range);
}

// Widens the axis for the last point of each slot and never narrows it, apart from the flat case
// at the end.
void plotContainer::setMinMaxSingleSample()
{
    if (!yAxis)
        return;
    for (const Slot &s : plotSlots) {
        if (!s.signal || !s.buffer || int(xRangeIndex) >= s.buffer->windowCount())
            continue;
        const auto &points = s.buffer->window(int(xRangeIndex)).points;
        if (points.empty())
            continue;
        const double a = points.back().y;
        if (std::isinf(a))
            continue;
        // axisMin and axisMax keep the bare value while the axis gets a fifth more room. With
        // limits 0 and 10, a point at -5 sets axisMin to -5 and the axis minimum to -5 - 0.2 * 15
        // = -8.
        if (a > axisMax) {
            axisMax = a;
            yAxis->setMax(a + 0.2 * std::fabs(a - axisMin));
        } else if (a < axisMin) {
            axisMin = a;
            yAxis->setMin(a - 0.2 * std::fabs(axisMax - a));
        }
    }
    if (std::fabs(axisMax - axisMin) == 0)
        yAxis->setRange(axisMin - flatRangeMargin, axisMax + flatRangeMargin);
}

void plotContainer::qSGUpdate()
{
    // Cleared before the work, so a request raised during it stays pending for the next update.
    setUpdatePending(false);
    if (pause && isVisible)
        return;
    if (autoRange && yAxis) {
        setMinMaxAuto();
        const bool minMoved = axisMin != yMin;
        const bool maxMoved = axisMax != yMax;
        // Both ends at once, where they would be after setting the minimum and then the
        // maximum: each change of the axis lays out every series again.
        if (minMoved || maxMoved) {
            double lo = yAxis->min();
            double hi = yAxis->max();
            // Moving an axis from 0..1 to 5..8 first gives lo = 5 with hi drawn up to 5, and then
            // hi = 8.
            if (minMoved) {
                lo = axisMin;
                hi = std::max(hi, lo);
            }
            if (maxMoved) {
                hi = axisMax;
                lo = std::min(lo, hi);
            }
            yAxis->setRange(lo, hi);
        }
        // Stored directly: setYMin() would refuse a minimum above the old yMax and would move the
        // axis a second time.
        if (minMoved) {
            yMin = axisMin;
            emit yMinChanged();
        }
        if (maxMoved) {
            yMax = axisMax;
            emit yMaxChanged();
        }
    }
    for (Slot &s : plotSlots) {
        if (!s.signal || !s.buffer || !s.series || int(xRangeIndex) >= s.buffer->windowCount())
            continue;
        const uint64_t revision = s.buffer->samples().revision();
        // Refilling a series is skipped if it already shows the same window at the same revision.
        // The series pointer is compared too, because a new series starts without these points.
        if (s.shown && s.shownSeries == s.series.data() && s.shownWindow == xRangeIndex
            && s.shownRevision == revision)
            continue;
        // Replaced as a whole, because the last bucket's points change in place and old ones drop
        // off the front.
        s.series->replace(toPoints(s.buffer->window(int(xRangeIndex))));
        s.shown = true;
        s.shownSeries = s.series.data();
        s.shownWindow = xRangeIndex;
        s.shownRevision = revision;
    }
    setXrange();
}

void plotContainer::setXrange()
{
    if (!xAxis || !isVisible || int(xRangeIndex) >= xRanges.size())
        return;
    // The newest time of all slots leads, so the curves share one time axis.
    double latest = 0;
    for (const Slot &s : plotSlots) {
        if (s.buffer)
            latest = std::max(latest, s.buffer->lastSampleTime());
    }
    const double w = xRanges[int(xRangeIndex)];
    if (dynamicXrange) {
        // The dynamic range moves in whole windows, the other one slides. With w = 10 and latest =
        // 37, k is 3 and the axis shows 30 to 40; sliding, it shows 27 to 37.
        const auto k = uint32_t(latest / w);
        xAxis->setRange(k * w, k * w + w);
    } else {
        xAxis->setRange(latest - w, latest);
    }
}

double plotContainer::getLatestValue(uint index) const
{
    if (index >= uint(SlotCount))
        return 0;
    const Slot &s = plotSlots[index];
    // An empty store has no last sample, and rawCount() - 1 would wrap.
    if (!s.signal || !s.buffer || s.buffer->samples().rawCount() == 0)
        return 0;
    // The newest sample itself: looked up by time through doubles, it is missed now and then.
    const auto &b = s.buffer->samples();
    return b.rawAt(b.rawCount() - 1).value;
}

double plotContainer::getValueAtTime(uint index, double time) const
{
    if (index >= uint(SlotCount))
        return 0;
    const Slot &s = plotSlots[index];
    if (!s.signal || !s.buffer)
        return 0;
    const auto &b = s.buffer->samples();
    // Finds the first sample at or after the given time, which needs the rising times that
    // ScalarBuffer::add() keeps. With samples at 1, 2 and 3 s, a time of 2.5 gives the one at 3 s.
    size_t lo = 0;
    size_t hi = b.rawCount();
    const double ns = time * 1e9;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (double(b.rawAt(mid).time) < ns)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Past the newest sample there is nothing to find, and the result is 0.
    return lo < b.rawCount() ? b.rawAt(lo).value : 0.0;
}
