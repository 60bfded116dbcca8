import QtQuick
import QtTest
import com.orvane 1.0
import "qrc:/Qml"
import "qrc:/NotificationHandling/GUI"

// The bell and the notification list against the real notification hub.
Item {
    id: root

    readonly property int hRef: 1080
    readonly property real uScale: 1
    readonly property Item applicationMenu: bar

    width: 1200
    height: 1000

    Rectangle { id: bar; width: parent.width; height: 83; color: "#F3F3F3" }
    OrvLoader { id: viewStack; y: 83; width: parent.width; height: parent.height - 83 }

    NotificationsIndicator {
        id: bell
        x: 800
        width: 83
        height: 83
        onPressed: frame.opened ? frame.close() : frame.open()
    }
    NotificationFrame { id: frame; x: 300; y: 83 }

    TestCase {
        name: "Notifications"
        when: windowShown

        // The rows the list shows now, top to bottom. Every change of the list makes its rows
        // again, so a test finds a row afresh after anything that may change the list instead
        // of holding one; rows on their way out are not among these.
        function rows() {
            const list = findChild(frame.contentItem, "notificationListView")
            const found = []
            for (let i = 0; i < list.count; ++i) {
                const item = list.itemAtIndex(i)
                if (item)
                    found.push(item)
            }
            return found
        }
        function rowTitled(title) {
            return rows().find(row => row.note && row.note.title === title) || null
        }
        function waitForRows(count) {
            tryVerify(() => rows().length === count, 5000 * timeFactor, "rows shown: " + count)
        }

        function openFrame() {
            frame.open()
            tryCompare(frame, "opened", true, 5000 * timeFactor)
        }

        function init() {
            Notifications.clearNotifications()
            frame.close()
            tryCompare(frame, "visible", false, 5000 * timeFactor)
        }

        function test_bellCountsNotifications() {
            const count = findChild(bell, "bellCount")
            const image = findChild(bell, "bellImage")
            verify(!count.visible)
            compare(image.source, "qrc:/Images/GUI/Notifications/Notification_zero.png")
            testNotifications.push(3, AbstractNotification.NimbrelLab, "Title", "Message", "here")
            verify(count.visible)
            compare(count.text, "1")
            compare(image.source, "qrc:/Images/GUI/Notifications/Notification_nonzero.png")
            mouseClick(bell)
            tryCompare(frame, "opened", true, 5000 * timeFactor)
            mouseClick(bell)
            tryCompare(frame, "visible", false, 5000 * timeFactor)
        }

        // The most severe levels look like errors, the rest like warnings.
        // A glow is told apart by its own properties, whatever item type draws it; the blur
        // passes inside it are not counted again.
        function glows(item) {
            let found = []
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.spread !== undefined && child.samples !== undefined)
                    found.push(child)
                else
                    found = found.concat(glows(child))
            }
            return found
        }

        // The glow shows only while the mouse is over the bell, and is not built before: the
        // top bar is part of the first frame.
        function test_glowOnlyWhileHovered() {
            // Over the bell and away again: the clicks of the tests before leave the bell's
            // hover state behind the list they opened.
            mouseMove(bell)
            mouseMove(root, 10, 500)
            tryVerify(() => glows(bell).length === 0, 5000 * timeFactor)
            mouseMove(bell)
            tryVerify(() => glows(bell).length === 1, 5000 * timeFactor)
            const glow = glows(bell)[0]
            verify(glow.visible)
            compare(String(glow.color), String(Qt.color("lightgrey")))
            compare(glow.radius, 4)
            compare(glow.opacity, 0.5)
            mousePress(bell)
            tryCompare(glow, "radius", 9, 5000 * timeFactor)
            compare(glow.opacity, 0.8)
            // Let go away from the bell: no click, so the list stays closed.
            mouseMove(root, 10, 500)
            mouseRelease(root, 10, 500)
            tryVerify(() => glows(bell).length === 0, 5000 * timeFactor)
            verify(!frame.visible)
        }

        function test_levelStrip_data() {
            return [
                { tag: "None", level: 0, error: false },
                { tag: "CriticalError", level: 1, error: true },
                { tag: "Error", level: 2, error: true },
                { tag: "Warning", level: 3, error: false },
                { tag: "Info", level: 4, error: false }
            ]
        }
        function test_levelStrip(data) {
            testNotifications.push(data.level, AbstractNotification.NimbrelLab, "T", "M", "o")
            openFrame()
            waitForRows(1)
            const strip = findChild(rows()[0], "levelStrip")
            verify(Qt.colorEqual(strip.color, data.error ? "#F1DEE2" : "#F2EADF"))
            compare(findChild(strip, "levelImage").source,
                    data.error ? "qrc:/Images/GUI/Notifications/app_error.png"
                               : "qrc:/Images/GUI/Notifications/app_warning.png")
        }

        function test_originLineAndPlainText_data() {
            return [
                { tag: "device", source: AbstractNotification.Device, origin: "P0000042",
                  line: "Pelto | S/N:P0000042" },
                { tag: "program", source: AbstractNotification.NimbrelLab, origin: "Updater",
                  line: "Nimbrel Lab | Updater" },
                { tag: "markup from a device", source: AbstractNotification.Device,
                  origin: "<b>P1</b>", line: "Pelto | S/N:<b>P1</b>" }
            ]
        }
        function test_originLineAndPlainText(data) {
            testNotifications.push(3, data.source, "<i>title</i>", "a <b>b</b> & c", data.origin)
            openFrame()
            waitForRows(1)
            const row = rows()[0]
            compare(findChild(row, "originText").text, data.line)
            // Texts from devices are shown as typed.
            for (const name of ["originText", "titleText", "messageText"])
                compare(findChild(row, name).textFormat, Text.PlainText)
            compare(findChild(row, "messageText").text, "a <b>b</b> & c")
        }

        // MORE and LESS follow the notification, also when other notifications come and go and
        // the rows are made again; CLEAR removes its own row only.
        function test_moreLessAndClear() {
            testNotifications.push(3, AbstractNotification.NimbrelLab, "First", "one two three "
                                   .repeat(30), "o")
            testNotifications.push(3, AbstractNotification.NimbrelLab, "Second", "M", "o")
            openFrame()
            waitForRows(2)
            const first = () => rowTitled("First")
            const collapsed = first().settledHeight
            compare(findChild(first(), "moreLessText").text, "MORE")
            mouseClick(findChild(first(), "moreLessArea"))
            tryVerify(() => first() && first().state === "expanded", 5000 * timeFactor)
            compare(findChild(first(), "moreLessText").text, "LESS")
            tryVerify(() => first().height > collapsed + 60, 5000 * timeFactor)

            // A notification comes and one goes: the expanded one keeps its long form.
            testNotifications.push(3, AbstractNotification.NimbrelLab, "Third", "M", "o")
            waitForRows(3)
            compare(first().state, "expanded")
            compare(findChild(first(), "moreLessText").text, "LESS")
            verify(first().settledHeight > collapsed + 60)
            mouseClick(findChild(rowTitled("Third"), "clearArea"))
            waitForRows(2)
            compare(rowTitled("Third"), null)
            compare(first().state, "expanded")
            verify(first().settledHeight > collapsed + 60)

            mouseClick(findChild(first(), "moreLessArea"))
            tryVerify(() => first() && first().state === "collapsed", 5000 * timeFactor)
            verify(!first().note.expanded)
            tryVerify(() => Math.abs(first().height - collapsed) < 0.5, 5000 * timeFactor)
            // CLEAR removes that row only.
            mouseClick(findChild(rowTitled("Second"), "clearArea"))
            tryCompare(Notifications, "notificationCount", 1, 5000 * timeFactor)
            waitForRows(1)
            compare(findChild(rows()[0], "titleText").text, "First")
            mouseClick(findChild(frame.contentItem, "clearAllButton"))
            tryCompare(Notifications, "notificationCount", 0, 5000 * timeFactor)
            verify(!findChild(bell, "bellCount").visible)
        }

        function test_buttonAndProgress() {
            const note = testNotifications.pushProgressButton("Flash", "Cancel")
            openFrame()
            waitForRows(1)
            const button = findChild(rows()[0], "notificationButton")
            verify(button.visible)
            compare(button.text, "Cancel")
            const bar = findChild(rows()[0], "notificationProgress")
            verify(!bar.visible)
            note.enableProgress(true)
            note.updateProgress(0.25)
            tryVerify(() => bar.visible && Math.abs(bar.value - 0.25) < 1e-6, 5000 * timeFactor)
        }

        function test_modalOpensOnlyWhenNew() {
            testNotifications.pushModal(2, "Modal", "M")
            tryCompare(frame, "opened", true, 5000 * timeFactor)
            frame.close()
            tryCompare(frame, "visible", false, 5000 * timeFactor)
            // Any later change of the list leaves the old modal notification where it is.
            testNotifications.push(3, AbstractNotification.NimbrelLab, "Other", "M", "o")
            wait(100)
            verify(!frame.visible)
            testNotifications.pushModal(2, "Second modal", "M")
            tryCompare(frame, "opened", true, 5000 * timeFactor)
        }

        function test_closesOnlyOnEscapeOrItsButton() {
            openFrame()
            mouseClick(root, 50, 900)
            wait(50)
            verify(frame.opened)
            keyClick(Qt.Key_Escape)
            tryCompare(frame, "visible", false, 5000 * timeFactor)
            openFrame()
            mouseClick(findChild(frame.contentItem, "closeButton"))
            tryCompare(frame, "visible", false, 5000 * timeFactor)
        }

        // Expanded, a row is as tall as what it shows: below a long message there is as much
        // room as above the title; a short one leaves the row the height LESS and the arrow
        // under it need, the arrow close under the label. Nothing is left empty below.
        function test_expandedRowIsAsTallAsItsText_data() {
            return [
                { tag: "one line", words: 2, lines: [1, 1], text: false },
                { tag: "several lines", words: 60, lines: [6, 9], text: true },
                // All of it, where the row once stopped at ten lines and cut the rest.
                { tag: "more than ten lines, whole", words: 200, lines: [11, 40], text: true }
            ]
        }
        function test_expandedRowIsAsTallAsItsText(data) {
            testNotifications.push(3, AbstractNotification.NimbrelLab, "Title",
                                   "link dropped ".repeat(data.words / 2).trim(), "o")
            openFrame()
            waitForRows(1)
            const row = rows()[0]
            mouseClick(findChild(row, "moreLessArea"))
            tryCompare(row, "state", "expanded", 5000 * timeFactor)
            tryVerify(() => Math.abs(row.height - row.settledHeight) < 0.5, 5000 * timeFactor)
            const message = findChild(row, "messageText")
            verify(message.lineCount >= data.lines[0] && message.lineCount <= data.lines[1],
                   message.lineCount + " lines")
            verify(!message.truncated, "the message is cut at " + message.lineCount + " lines")
            const top = findChild(row, "titleText").mapToItem(row, 0, 0).y
            const below = row.height - message.mapToItem(row, 0, message.height).y
            const label = findChild(row, "moreLessText")
            const arrow = findChild(row, "lessArrow")
            const gap = arrow.mapToItem(row, 0, 0).y - label.mapToItem(row, 0, label.height).y
            const seen = "row of " + message.lineCount + " line(s), " + row.height + " px high: "
                       + below + " px under the message, " + top + " px above the title, " + gap
                       + " px between LESS and its arrow"
            verify(arrow.visible)
            verify(gap >= 0, "the arrow covers LESS: " + seen)
            verify(below >= top - 0.5, "the message is cut: " + seen)
            if (data.text)
                verify(below <= top + 1, seen)
            else
                verify(gap <= top, seen)
        }

        // A notice names what it is about, then says why: a name as long as the file system
        // allows, or longer (the very fault the notice tells of), comes before the reason.
        // Collapsed, the row keeps to one line; expanded, it shows the whole message, so the
        // reason is there to read at its end, and the list scrolls to a row taller than itself.
        function test_longNameNoticeShowsItsReason_data() {
            const name = "log[7]_M2_App_2026-01-07_10-00-00_" + "bench-run-".repeat(22)
            const folder = "/home/person/NimbrelStudio/" + ("d".repeat(250) + "/").repeat(16)
            return [
                { tag: "export of a log with a name at the limit", title: "Log conversion failed",
                  message: name + ".zlf was not exported to /home/person/NimbrelStudio/Exports/"
                           + name + ".mat: Could not open file: File name too long",
                  reason: "File name too long" },
                { tag: "a path longer than the system takes", title: "Removing log file failed",
                  message: "The file " + folder + name + ".zlf could not be moved to the trash: "
                           + "File name too long",
                  reason: "File name too long" },
                { tag: "a short notice", title: "Folder not shown",
                  message: "No program could show the folder /tmp/x: no file manager.",
                  reason: "no file manager." }
            ]
        }
        function test_longNameNoticeShowsItsReason(data) {
            testNotifications.push(2, AbstractNotification.NimbrelLab, data.title, data.message,
                                   "Log conversion")
            openFrame()
            waitForRows(1)
            const message = findChild(rows()[0], "messageText")
            compare(message.lineCount, 1)
            mouseClick(findChild(rows()[0], "moreLessArea"))
            tryVerify(() => rows().length === 1 && rows()[0].state === "expanded", 5000 * timeFactor)
            const row = rows()[0]
            tryVerify(() => Math.abs(row.height - row.settledHeight) < 0.5, 5000 * timeFactor)
            const shown = findChild(row, "messageText")
            compare(shown.text, data.message)
            verify(!shown.truncated, "the message is cut after " + shown.lineCount + " lines")
            // Every line, the last one with the reason included, lies inside the row.
            verify(shown.contentHeight <= shown.height + 0.5,
                   "the lines end at " + shown.contentHeight + " of " + shown.height)
            const endInRow = shown.mapToItem(row, 0, shown.height)
            verify(endInRow.y <= row.height + 0.5,
                   "the reason ends at " + endInRow.y + ", the row at " + row.height)
            // Scrolled to its end, the list shows the reason.
            const list = findChild(frame.contentItem, "notificationListView")
            // The list settles its content's height after the row's: position again until it
            // has.
            const endInList = () => shown.mapToItem(list, 0, shown.height).y
            tryVerify(() => {
                list.positionViewAtEnd()
                return endInList() > 0 && endInList() <= list.height + 0.5
            }, 5000 * timeFactor, "the reason is not brought into the list's view")
            verify(shown.text.endsWith(data.reason))
        }

        // A row grows with what it holds: every shown part (button, progress bar, message) lies
        // fully inside the row, collapsed and expanded.
        function test_rowHoldsItsContent_data() {
            return [
                { tag: "text", button: false, progress: false, expand: false },
                { tag: "button", button: true, progress: false, expand: false },
                { tag: "button and progress", button: true, progress: true, expand: false },
                { tag: "button and progress, expanded", button: true, progress: true, expand: true },
                { tag: "long text, expanded", button: false, progress: false, expand: true }
            ]
        }
        function test_rowHoldsItsContent(data) {
            const longText = "The device refused the image; it is kept for the next try. ".repeat(8)
            let note = null
            if (data.button) {
                note = testNotifications.pushProgressButton("Flashing application", "Cancel")
                if (data.progress) {
                    note.enableProgress(true)
                    note.updateProgress(0.62)
                }
            } else {
                testNotifications.push(3, AbstractNotification.NimbrelLab, "Title", longText, "o")
            }
            openFrame()
            waitForRows(1)
            const row = rows()[0]
            if (data.expand) {
                mouseClick(findChild(row, "moreLessArea"))
                tryCompare(row, "state", "expanded", 5000 * timeFactor)
            }
            const parts = ["titleText", "timeText", "originText", "messageText"]
            if (data.button)
                parts.push("notificationButton")
            if (data.progress)
                parts.push("notificationProgress")
            // The height animation has to end before the sizes can be compared.
            tryVerify(() => Math.abs(row.height - row.settledHeight) < 0.5, 5000 * timeFactor)
            for (const name of parts) {
                const part = findChild(row, name)
                verify(part.visible, name)
                const box = part.mapToItem(row, 0, 0)
                verify(box.y >= 0, name)
                verify(box.y + part.height <= row.height + 0.5,
                       name + " ends at " + (box.y + part.height) + ", row height " + row.height)
            }
            // The message shows every line it may show when expanded.
            if (data.expand && !data.button)
                verify(findChild(row, "messageText").lineCount > 1)
        }
    }
}
