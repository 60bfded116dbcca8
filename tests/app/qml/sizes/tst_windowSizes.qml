import QtQuick
import QtTest

// The main window at the sizes a person meets it in: its minimum, the size it opens at when no
// window manager maximises it, and the whole screen. At each, with a device selected and a page
// open (the widest top bar), every control of the top bar stays inside the window, the bell
// opens the notification panel, and the panel's title, CLEAR ALL and close are inside the
// window, below the top bar, and work. Pictures: window-<size>[-<screen>].png in the screens
// folder.
Item {
    id: root

    width: 200
    height: 200

    QtObject {
        id: fakeLinks
        property int wifiLinkState: 2
        property int usbLinkState: 2
    }
    QtObject {
        id: fakePelto
        property string serialNumber: "P0042137"
        property bool isInFallback: true
        property bool peltoMscState: false
        property var datalinkManager: fakeLinks
        property int appStatus: 2
        property bool appRunning: false
        function deletePelto() {}
        function toggleAppState() {}
    }
    QtObject {
        id: orvFactory
        property var selectedDevice: null
        property bool connectionAttempt: false
        property string connectionAttemptAddress: ""
        signal wifiConnectionEstablished
        function cancelConnectionAttempt() {}
        function insertNetworkOrvDevice(address) {}
    }

    TestCase {
        name: "WindowSizes"
        when: windowShown

        property var window: null
        // The size the window has before anything resizes it.
        property size openingSize: Qt.size(0, 0)

        // Where the item is drawn in the window (scaled items included).
        function box(item) {
            const a = item.mapToItem(window.contentItem, 0, 0)
            const b = item.mapToItem(window.contentItem, item.width, item.height)
            return Qt.rect(a.x, a.y, b.x - a.x, b.y - a.y)
        }

        function describe(r) {
            return "(" + Math.round(r.x) + ", " + Math.round(r.y) + ", " + Math.round(r.width)
                    + " x " + Math.round(r.height) + ")"
        }

        // Inside the window's content, half a pixel of rounding allowed.
        function verifyInside(r, what) {
            verify(r.width > 0 && r.height > 0, what + " has no size: " + describe(r))
            verify(r.x >= -0.5 && r.y >= -0.5 && r.x + r.width <= window.width + 0.5
                   && r.y + r.height <= window.height + 0.5,
                   what + " " + describe(r) + " is not inside the window of " + window.width
                   + " x " + window.height)
        }

        // The rectangle a picture is drawn in (a picture keeping its aspect draws in the middle).
        function drawnBox(image) {
            const b = box(image)
            if (image.paintedWidth === undefined)
                return b
            const w = image.paintedWidth * b.width / image.width
            const h = image.paintedHeight * b.height / image.height
            return Qt.rect(b.x + (b.width - w) / 2, b.y + (b.height - h) / 2, w, h)
        }

        function findBySource(item, suffix) {
            if (item.source !== undefined && String(item.source).endsWith(suffix))
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findBySource(item.children[i], suffix)
                if (found)
                    return found
            }
            return null
        }

        // Pixels of the rectangle whose channels are all at least `level` (0..1).
        function countLight(shot, r, level) {
            let n = 0
            for (let y = Math.round(r.y); y < Math.round(r.y + r.height); ++y) {
                for (let x = Math.round(r.x); x < Math.round(r.x + r.width); ++x) {
                    const c = shot.pixel(x, y)
                    if (c.r >= level && c.g >= level && c.b >= level)
                        ++n
                }
            }
            return n
        }

        function initTestCase() {
            const component = Qt.createComponent("qrc:/Qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            window = component.createObject(root)
            verify(window !== null)
            openingSize = Qt.size(window.width, window.height)
            window.x = 0
            window.y = 0
            tryVerify(() => window.applicationMenu !== null, 10000 * timeFactor)
            tryVerify(() => window.viewStack.currentPage !== null, 10000 * timeFactor)
            waitForRendering(window.contentItem)
        }

        function cleanupTestCase() {
            if (!window)
                return
            orvFactory.selectedDevice = null
            window.viewStack.focus = false
            window.close()
            window.destroy()
            wait(0)
        }

        function test_topBarAndNotifications_data() {
            return [
                { tag: "minimum", size: "minimum" },
                { tag: "opening", size: "opening" },
                { tag: "full screen", size: "screen" },
            ]
        }

        function test_topBarAndNotifications(data) {
            const sizes = {
                minimum: Qt.size(window.minimumWidth, window.minimumHeight),
                opening: openingSize,
                screen: Qt.size(window.Screen.width, window.Screen.height),
            }
            const size = sizes[data.size]
            verify(size.width >= window.minimumWidth && size.height >= window.minimumHeight)
            window.width = size.width
            window.height = size.height
            tryCompare(window, "width", size.width, 5000 * timeFactor)
            tryCompare(window, "height", size.height, 5000 * timeFactor)

            // The widest top bar: a device with its links and a page with the back banner.
            orvFactory.selectedDevice = fakePelto
            window.viewStack.source = "qrc:/Qml/Settings/GlobalSettings.qml"
            const bar = window.applicationMenu
            tryVerify(() => !bar.onHome && findChild(bar, "backBanner").x >= -10 * window.uScale
                      && findChild(bar, "statusText").text === "Fallback Mode", 5000 * timeFactor)
            waitForRendering(window.contentItem)

            // Every control of the bar is inside the window and on the bar; the device field
            // starts after the back banner.
            const barBox = box(bar)
            verifyInside(barBox, "the top bar")
            const bell = findChild(bar, "bell")
            const row = bell.parent
            for (let i = 0; i < row.children.length; ++i) {
                const item = row.children[i]
                if (!item.visible || item.width === 0)
                    continue
                const r = box(item)
                verify(r.x >= barBox.x - 0.5 && r.x + r.width <= barBox.x + barBox.width + 0.5,
                       "item " + i + " of the top bar " + describe(r) + " is off the bar "
                       + describe(barBox))
            }
            const bellImage = drawnBox(findChild(bell, "bellImage"))
            verifyInside(bellImage, "the bell")
            const pill = box(findChild(bar, "devicePill"))
            const banner = box(findChild(bar, "backBanner"))
            verify(pill.x >= banner.x + banner.width, "the device field " + describe(pill)
                   + " starts under the back banner " + describe(banner))
            // The texts in the device field stay left of its Wi-Fi button.
            const wifi = box(findChild(bar, "wifiButton"))
            verifyInside(wifi, "the Wi-Fi button")
            verify(wifi.x + wifi.width <= pill.x + pill.width + 0.5)
            for (const name of ["serialText", "statusText"]) {
                const t = box(findChild(bar, name))
                verify(t.x >= pill.x && t.x + t.width <= wifi.x + 0.5,
                       name + " " + describe(t) + " runs under the Wi-Fi button " + describe(wifi))
            }
            // However narrow, the status shows its first letters.
            const status = findChild(bar, "statusText")
            verify(status.width >= 2 * status.font.pixelSize, "status " + status.width + " wide")

            // The bell opens the panel.
            testNotifications.push(2, 0, "Log download failed",
                                   "The device closed the file before it was complete.",
                                   "P0042137")
            const frame = bar.notificationFrame
            const bellItem = findChild(bell, "bellImage")
            mouseClick(bellItem, bellItem.width / 2, bellItem.height / 2)
            tryCompare(frame, "opened", true, 10000 * timeFactor, "the bell does not open the panel")
            waitForRendering(window.contentItem)
            wait(900) // the blur's fade
            const shot = grabImage(window.contentItem)
            const screen = window.Screen.width === 1600 && window.Screen.height === 1000
                    ? "" : "-" + window.Screen.width + "x" + window.Screen.height
            shot.save(screensFolder + "/window-" + data.tag.replace(/ /g, "-") + screen + ".png")

            // The panel's picture, its title band (rows 3 to 57 of the 540 pixel wide picture)
            // with the title, and its two buttons are inside the window and below the top bar.
            const picture = findBySource(frame.background, "NotificationFrame.png")
            verify(picture, "no frame picture")
            const drawn = drawnBox(picture)
            verifyInside(drawn, "the notification panel")
            verify(drawn.y >= barBox.y + barBox.height - 0.5, "the panel " + describe(drawn)
                   + " covers the top bar " + describe(barBox))
            const title = Qt.rect(drawn.x, drawn.y + drawn.width * 3 / 540, drawn.width,
                                  drawn.width * 54 / 540)
            verifyInside(title, "the panel's title band")
            // The title's white letters, in the middle third of the band.
            const letters = countLight(shot, Qt.rect(title.x + title.width / 3, title.y,
                                                     title.width / 3, title.height), 0.9)
            verify(letters > 30 * window.uScale, "white title pixels: " + letters)
            const clearAll = findChild(frame.contentItem, "clearAllButton")
            const close = findChild(frame.contentItem, "closeButton")
            for (const [item, name] of [[clearAll, "CLEAR ALL"], [close, "close"]]) {
                verify(item.visible, name + " is hidden")
                const r = box(item)
                verifyInside(r, name)
                verify(r.x >= drawn.x && r.x + r.width <= drawn.x + drawn.width
                       && r.y >= drawn.y && r.y + r.height <= drawn.y + drawn.height,
                       name + " " + describe(r) + " is off the panel " + describe(drawn))
            }

            // Both work.
            mouseClick(clearAll, clearAll.width / 2, clearAll.height / 2)
            tryCompare(Notifications, "notificationCount", 0, 5000 * timeFactor)
            mouseClick(close, close.width / 2, close.height / 2)
            tryCompare(frame, "visible", false, 5000 * timeFactor)

            // No device and a connection attempt running: its text stays in the field too.
            orvFactory.selectedDevice = null
            orvFactory.connectionAttemptAddress = "192.168.192.2"
            orvFactory.connectionAttempt = true
            const attempt = findChild(bar, "attemptText")
            tryVerify(() => attempt.visible && attempt.opacity > 0.9, 5000 * timeFactor)
            waitForRendering(window.contentItem)
            grabImage(window.contentItem).save(screensFolder + "/window-" + data.tag.replace(/ /g, "-")
                                               + "-attempt" + screen + ".png")
            const field = box(findChild(bar, "devicePill"))
            const abort = box(findChild(bar, "wifiButton"))
            const text = box(attempt)
            verify(text.x >= field.x && text.x + text.width <= abort.x + 0.5,
                   "the attempt's text " + describe(text) + " leaves the field " + describe(field)
                   + " or runs under its button " + describe(abort))
            verifyInside(drawnBox(findChild(bell, "bellImage")), "the bell")
            orvFactory.connectionAttempt = false
            window.viewStack.source = window.viewStack.homeSource
        }
    }
}
