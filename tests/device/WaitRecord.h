#pragma once

#include <QMessageLogContext>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

// What the program tells of its bounded waits, from whichever thread tells it: a flush that ran
// out, a cancellation that did not come back in time, a transfer never handed back. A test that
// asks whether a wait ran out judges what the program decided; how long the wait took is only
// what a busy machine made of it. Every message still goes on to the handler before (QTest's, so
// ignoreMessage and failures on warnings keep working).
//
// One at a time: it installs itself as the message handler for its life.
class WaitRecord
{
public:
    // Said when a link gave up waiting for its transfer's cancellation (it closes the handle once
    // the transfer is back).
    static constexpr const char *CancelGaveUp = "did not come back after cancelling";
    // Said for each wait for a cancelled USB transfer that ran out before it was back.
    static constexpr const char *CancelWaitRanOut = "cancelled USB transfer not back within";
    // Said when the transfer was not back either by the end of the USB shutdown's own wait.
    static constexpr const char *NeverCameBack = "never came back after cancelling";
    // Said when a USB link's last frames were out within the flush's bound, and when they were not.
    static constexpr const char *FlushedOut = "frames for the device out in";
    static constexpr const char *FlushRanOut = "did not take its frames within";
    // Said when the Wi-Fi link's stream was not written out within the flush's bound.
    static constexpr const char *WifiFlushRanOut = "were not written before the link closed";

    explicit WaitRecord(QStringList phrases = { CancelGaveUp, CancelWaitRanOut, NeverCameBack,
                                                FlushedOut, FlushRanOut, WifiFlushRanOut })
        : m_phrases(std::move(phrases))
    {
        std::lock_guard lock(s_mutex);
        Q_ASSERT(!s_current);
        s_current = this;
        s_previous = qInstallMessageHandler(&WaitRecord::handle);
    }
    ~WaitRecord()
    {
        qInstallMessageHandler(s_previous);
        std::lock_guard lock(s_mutex);
        s_current = nullptr;
    }
    WaitRecord(const WaitRecord &) = delete;
    WaitRecord &operator=(const WaitRecord &) = delete;

    // How many messages so far held `phrase` (one of those given).
    int count(const char *phrase) const
    {
        std::lock_guard lock(s_mutex);
        return int(m_said.filter(QLatin1String(phrase)).size());
    }
    bool seen(const char *phrase) const { return count(phrase) > 0; }
    void clear()
    {
        std::lock_guard lock(s_mutex);
        m_said.clear();
    }
    // The messages kept, in order, for a failure's text.
    QString told() const
    {
        std::lock_guard lock(s_mutex);
        return m_said.isEmpty() ? QStringLiteral("nothing of its waits")
                                : m_said.join(QStringLiteral(" | "));
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        QtMessageHandler previous = nullptr;
        {
            std::lock_guard lock(s_mutex);
            previous = s_previous;
            if (s_current) {
                for (const QString &phrase : std::as_const(s_current->m_phrases))
                    if (message.contains(phrase)) {
                        s_current->m_said << message;
                        break;
                    }
            }
        }
        if (previous)
            previous(type, context, message);
    }

    const QStringList m_phrases;
    QStringList m_said;
    static inline std::mutex s_mutex;
    static inline WaitRecord *s_current = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
};
