#pragma once

#include <QAnimationDriver>

namespace nimbrel::test {

// The clock of every animation of the GUI thread (a popup's opening and closing transitions, the
// behaviours of sizes and colours), moved only by the test: an opening can be held half-way for
// as long as the test needs, as a loaded machine holds it at random. Held, nothing animates;
// released, the animations go on from where they stood, at the pace of the real clock.
class AnimationClock : public QAnimationDriver
{
    Q_OBJECT

public:
    explicit AnimationClock(QObject *parent = nullptr);

    // Takes the animations over. False when another clock keeps them (a threaded render loop
    // installs its own, and only one is taken): then nothing can be held.
    Q_INVOKABLE bool hold();
    // Moves the held clock on and brings every running animation to the new time (the events
    // waiting are handled first).
    Q_INVOKABLE void advanceBy(int milliseconds);
    // Gives the animations back to the real clock.
    Q_INVOKABLE void release();

    qint64 elapsed() const override { return m_now; }

protected:
    void start() override;

private:
    qint64 m_now = 0;
    bool m_held = false;
};

} // namespace nimbrel::test
