import QtQuick
import QtTest
import "qrc:/Qml"
import "qrc:/Qml/Forms"
import "qrc:/Qml/OrvaneUI"

// The top bar with a selected device: a small stand-in for the factory and its Pelto.
Item {
    id: root

    readonly property int hRef: 1080
    readonly property real uScale: 1
    readonly property real frameBorderWidth: 9

    // Wide enough for the device field at its widest, with the links shown or not: a click that
    // changes the bar leaves the Wi-Fi button where it was, under the person's pointer.
    width: 2400
    height: 300

    QtObject {
        id: fakeLinks
        property int wifiLinkState: 0
        property int usbLinkState: 2
    }
    QtObject {
        id: fakePelto
        property string serialNumber: "P1234567"
        property bool isInFallback: false
        property bool peltoMscState: false
        property var datalinkManager: fakeLinks
        property int appStatus: 255
        property bool appRunning: false
        property bool isConnected: true
        property int deleteCalls: 0
        property int toggleCalls: 0
        // As the program's device does: it goes once its link has closed, a little later.
        property bool goesWhenDeleted: false
        function deletePelto() {
            deleteCalls++
            if (goesWhenDeleted)
                Qt.callLater(() => orvFactory.selectedDevice = null)
        }
        function toggleAppState() { toggleCalls++ }
    }
    QtObject {
        id: fakeDownload
        property real currentDownloadProgress: 0
    }
    QtObject {
        id: orvFactory
        property var selectedDevice: null
        property bool connectionAttempt: false
        property string connectionAttemptAddress: ""
        property string awaitedDevice: ""
        property int cancelCalls: 0
        property bool attemptEndsWhenCancelled: false
        signal wifiConnectionEstablished
        function cancelConnectionAttempt() {
            cancelCalls++
            if (attemptEndsWhenCancelled)
                Qt.callLater(() => connectionAttempt = false)
        }
        function insertNetworkOrvDevice(address) {}
    }

    OrvLoader { id: viewStack; visible: false }

    DeviceAppSwitch {
        id: appSwitch
        x: 100
        y: 200
        height: 39
    }

    ApplicationMenu {
        id: menu
        width: parent.width
        height: 83
    }

    TestCase {
        name: "TopBarDevice"
        when: windowShown

        function init() {
            fakePelto.isInFallback = false
            fakePelto.deleteCalls = 0
            fakePelto.toggleCalls = 0
            fakePelto.appStatus = 255
            fakePelto.appRunning = false
            fakePelto.isConnected = true
            fakeLinks.wifiLinkState = 0
            fakeDownload.currentDownloadProgress = 0
            LogDownloader.selectedDevice = fakeDownload
            orvFactory.selectedDevice = fakePelto
            orvFactory.cancelCalls = 0
        }
        function cleanup() {
            LogDownloader.selectedDevice = null
            orvFactory.selectedDevice = null
            orvFactory.connectionAttempt = false
            orvFactory.awaitedDevice = ""
            orvFactory.attemptEndsWhenCancelled = false
            fakePelto.goesWhenDeleted = false
            if (menu.discoveryDialog.visible) {
                menu.discoveryDialog.close()
                tryCompare(menu.discoveryDialog, "visible", false, 5000 * timeFactor)
            }
        }

        // The window's top bar against the table the rules (and the device layer's selection
        // rules) are checked with: given each row's facts, the device field and the Wi-Fi button
        // (its text, state and colours) show what the row says, and a click does the row's
        // action.
        function test_followsTheSharedTable_data() {
            const request = new XMLHttpRequest()
            request.open("GET", Qt.resolvedUrl("../../../fixtures/top-bar-cases.json"), false)
            request.send(null)
            const rows = JSON.parse(request.responseText)
            verify(rows.length >= 6, "the shared table is read")
            return rows.map(row => ({ tag: row.name, facts: row.facts, shows: row.shows }))
        }
        function test_followsTheSharedTable(data) {
            orvFactory.selectedDevice = data.facts.hasDevice ? fakePelto : null
            fakeLinks.wifiLinkState = data.facts.wifiConnected ? 2 : 0
            orvFactory.connectionAttemptAddress = "10.0.0.7"
            orvFactory.connectionAttempt = data.facts.attempt
            orvFactory.awaitedDevice = data.facts.awaited ? "P7654321" : ""
            // A device known to be connected, so its status has a text to show.
            fakePelto.isInFallback = true
            const serial = findChild(menu, "serialText")
            const status = findChild(menu, "statusText")
            const attempt = findChild(menu, "attemptText")
            const button = findChild(menu, "wifiButton")
            waitForRendering(menu)
            // Shown: in sight and with room to be read.
            const shown = text => text.visible && text.width > 0
            compare(shown(attempt), data.shows.attemptShown, "the dial's text")
            compare(shown(serial), data.shows.deviceShown, "the serial number")
            compare(shown(status), data.shows.deviceShown, "the status")
            compare(button.text, data.shows.buttonText)
            compare(button.enabled, data.shows.buttonEnabled)
            compare(button.originalState, data.shows.buttonScheme)

            const dialog = menu.discoveryDialog
            mouseClick(button)
            const did = { abort: orvFactory.cancelCalls, disconnect: fakePelto.deleteCalls,
                          discover: dialog.visible ? 1 : 0 }
            for (const action in did)
                compare(did[action], action === data.shows.action && data.shows.buttonEnabled ? 1 : 0,
                        "a click did \"" + action + "\"")
            if (dialog.visible) {
                dialog.close()
                tryCompare(dialog, "visible", false, 5000 * timeFactor)
            }
        }

        function test_fallbackIsRedWhileTheDownloadKeepsTheTooltip() {
            const status = findChild(menu, "statusText")
            const serial = findChild(menu, "serialText")
            const tip = findChild(menu, "deviceToolTip")
            fakePelto.isInFallback = true
            compare(serial.text, "P1234567 - ")
            fakeDownload.currentDownloadProgress = 0.3
            compare(status.text, "Fallback Mode")
            verify(Qt.colorEqual(status.color, "#E31F40"))
            compare(tip.buttonToolTip, "Downloading log file from device")
            fakePelto.isInFallback = false
            compare(status.text, "Downloading: 30%")
            verify(Qt.colorEqual(status.color, "black"))
        }

        // The " - " after the serial number leads to the status: with nothing to say of the
        // device, the name stands alone. A device still to take the link it was asked to use
        // (up to the set-interface wait) is connecting, not silent.
        function test_dashComesWithTheStatus_data() {
            return [
                { tag: "connected, nothing to say", connected: true, fallback: false,
                  serial: "P1234567", status: "" },
                { tag: "yet to take its link", connected: false, fallback: false,
                  serial: "P1234567 - ", status: "Connecting",
                  tip: "Waiting for the device to take the connection" },
                { tag: "in fallback", connected: true, fallback: true,
                  serial: "P1234567 - ", status: "Fallback Mode" }
            ]
        }
        function test_dashComesWithTheStatus(data) {
            fakePelto.isConnected = data.connected
            fakePelto.isInFallback = data.fallback
            const serial = findChild(menu, "serialText")
            const status = findChild(menu, "statusText")
            waitForRendering(menu)
            compare(serial.text, data.serial)
            compare(status.text, data.status)
            verify(serial.width > 0 && !serial.truncated, serial.text)
            compare(status.width > 0, data.status !== "")
            if (data.tip !== undefined)
                compare(findChild(menu, "deviceToolTip").buttonToolTip, data.tip)
            fakePelto.isConnected = true
        }

        // The serial number and the status text share the pill with the Wi-Fi button: however
        // long they are, they end before the button and start inside the pill.
        function test_statusStaysClearOfTheWifiButton_data() {
            return [
                { tag: "short, wide bar", serial: "P1234567", progress: 0.17, wifi: 0, width: 1600 },
                { tag: "sim serial, connected, wide bar", serial: "PLT-SIM-0001", progress: 0.17, wifi: 2, width: 1600 },
                { tag: "sim serial, connected, narrow bar", serial: "PLT-SIM-0001", progress: 0.17, wifi: 2, width: 900 },
                { tag: "100%, narrow bar", serial: "PLT-SIM-0001", progress: 1, wifi: 2, width: 900 },
                { tag: "long serial, narrow bar", serial: "PLT-SIM-0001-LONGER-SERIAL", progress: 0.5, wifi: 2, width: 900 }
            ]
        }
        function test_statusStaysClearOfTheWifiButton(data) {
            menu.width = data.width
            fakePelto.serialNumber = data.serial
            fakeLinks.wifiLinkState = data.wifi
            fakeDownload.currentDownloadProgress = data.progress
            const pill = findChild(menu, "devicePill")
            const status = findChild(menu, "statusText")
            const serial = findChild(menu, "serialText")
            const button = findChild(menu, "wifiButton")
            verify(status.text.startsWith("Downloading: "), status.text)
            waitForRendering(menu)
            const statusEnd = status.mapToItem(pill, Math.min(status.width, status.contentWidth), 0).x
            const serialStart = serial.mapToItem(pill, 0, 0).x
            verify(statusEnd <= button.x - 4, "status ends at " + statusEnd + ", button starts at " + button.x)
            verify(serialStart >= pill.height / 2 - 1, "serial starts at " + serialStart)
            menu.width = Qt.binding(() => root.width)
            fakePelto.serialNumber = "P1234567"
        }

        function test_wifiButtonFollowsTheLinks() {
            const button = findChild(menu, "wifiButton")
            // USB only: no second link can be added.
            verify(!button.enabled)
            compare(button.originalState, "black")
            fakeLinks.wifiLinkState = 2
            verify(button.enabled)
            compare(button.text, "Disconnect Wi-Fi")
            compare(button.originalState, "red")
            mouseClick(button)
            compare(fakePelto.deleteCalls, 1)
        }

        // A click on the Wi-Fi button changes what the button does: "Disconnect Wi-Fi" gives way
        // to "Add Wi-Fi Connection" once the device has gone, "Abort attempt" beside a Wi-Fi
        // device to its "Disconnect Wi-Fi". The later clicks of a person's quick burst (by the
        // events' own clock, `after` ms after the click before) do nothing; a click well after
        // (-1) does what the button says by then.
        function test_wifiButtonTakesABurst_data() {
            return [
                { tag: "double-click on Disconnect Wi-Fi", attempt: false, after: [120],
                  disconnects: 1, aborts: 0, dialog: false, button: "Add Wi-Fi Connection" },
                { tag: "three quick clicks on Disconnect Wi-Fi", attempt: false, after: [120, 120],
                  disconnects: 1, aborts: 0, dialog: false, button: "Add Wi-Fi Connection" },
                { tag: "Disconnect Wi-Fi, later a click", attempt: false, after: [-1],
                  disconnects: 1, aborts: 0, dialog: true, button: "Add Wi-Fi Connection" },
                { tag: "double-click on Abort attempt beside a Wi-Fi device", attempt: true,
                  after: [120], disconnects: 0, aborts: 1, dialog: false,
                  button: "Disconnect Wi-Fi" },
                { tag: "Abort attempt beside a Wi-Fi device, later a click", attempt: true,
                  after: [-1], disconnects: 1, aborts: 1, dialog: false,
                  button: "Add Wi-Fi Connection" }
            ]
        }
        function test_wifiButtonTakesABurst(data) {
            fakeLinks.wifiLinkState = 2
            orvFactory.connectionAttemptAddress = "10.0.0.7"
            orvFactory.connectionAttempt = data.attempt
            orvFactory.attemptEndsWhenCancelled = true
            fakePelto.goesWhenDeleted = true
            const button = findChild(menu, "wifiButton")
            const first = data.attempt ? "Abort attempt" : "Disconnect Wi-Fi"
            compare(button.text, first)
            verify(waitForItemPolished(findChild(menu, "devicePill").parent, 5000 * timeFactor))
            waitForRendering(menu)
            // Where the person's pointer rests, in the bar.
            const at = button.mapToItem(menu, button.width / 2, button.height / 2)
            personClicks.click(menu, at.x, at.y, -1)
            // The premise: the first click's outcome is on screen, and the button under the
            // pointer says what a click would do now.
            tryVerify(() => button.text !== first, 5000 * timeFactor, "the first click did nothing")
            verify(waitForItemPolished(findChild(menu, "devicePill").parent, 5000 * timeFactor))
            waitForRendering(menu)
            const under = button.mapFromItem(menu, at.x, at.y)
            verify(button.contains(under), "the button " + button.text + " moved from under the pointer")
            for (const after of data.after) {
                personClicks.click(menu, at.x, at.y, after)
                if (after < 0)
                    tryVerify(() => menu.discoveryDialog.visible || button.text === data.button,
                              5000 * timeFactor)
            }
            compare(fakePelto.deleteCalls, data.disconnects, "disconnects asked for")
            compare(orvFactory.cancelCalls, data.aborts, "attempts aborted")
            compare(menu.discoveryDialog.visible, data.dialog, "the connection dialog shown")
            tryCompare(button, "text", data.button, 5000 * timeFactor)
        }

        // The keyboard's click (Space on the focused button) acts once, as the pointer's does.
        function test_wifiButtonTakesTheKeyboard() {
            fakeLinks.wifiLinkState = 2
            const button = findChild(menu, "wifiButton")
            compare(button.text, "Disconnect Wi-Fi")
            button.forceActiveFocus()
            verify(button.activeFocus)
            keyClick(Qt.Key_Space)
            compare(fakePelto.deleteCalls, 1)
            button.focus = false
        }

        // What the mouse over the Wi-Fi button shows: the tooltip names what a click does.
        function test_wifiButtonTooltip_data() {
            return [
                { tag: "no device", device: false, wifi: 0, attempt: false, text: "Add Wi-Fi Connection",
                  tip: "Connect a Pelto through Wi-Fi" },
                { tag: "attempt running", device: false, wifi: 0, attempt: true, text: "Abort attempt",
                  tip: "Stop trying to connect to the device" },
                { tag: "Wi-Fi connected", device: true, wifi: 2, attempt: false, text: "Disconnect Wi-Fi",
                  tip: "End the Wi-Fi connection to this device" },
                { tag: "USB only", device: true, wifi: 0, attempt: false, text: "Add Wi-Fi Connection",
                  tip: "Simultaneous USB and Wi-Fi connections are currently not supported" }
            ]
        }
        function test_wifiButtonTooltip(data) {
            orvFactory.selectedDevice = data.device ? fakePelto : null
            fakeLinks.wifiLinkState = data.wifi
            orvFactory.connectionAttempt = data.attempt
            const button = findChild(menu, "wifiButton")
            compare(button.text, data.text)
            mouseMove(menu, 0, menu.height - 1)
            mouseMove(button, button.width / 2, button.height / 2)
            tryVerify(() => shownTips(button).length > 0, 5000 * timeFactor)
            compare(shownTips(button), [data.tip])
            mouseMove(menu, 0, menu.height - 1)
            orvFactory.connectionAttempt = false
        }
        function shownTips(item) {
            let tips = []
            if (item.shown === true && item.buttonToolTip !== undefined)
                tips.push(item.buttonToolTip)
            for (let i = 0; i < item.children.length; ++i)
                tips = tips.concat(shownTips(item.children[i]))
            return tips
        }

        function test_noDeviceOpensTheDiscoveryDialog() {
            orvFactory.selectedDevice = null
            const button = findChild(menu, "wifiButton")
            compare(findChild(menu, "serialText").text, "")
            verify(button.enabled)
            mouseClick(button)
            tryCompare(menu.discoveryDialog, "opened", true, 5000 * timeFactor)
            menu.discoveryDialog.close()
            tryCompare(menu.discoveryDialog, "visible", false, 5000 * timeFactor)
        }

        function test_appSwitchTogglesOnlyAfterAHold() {
            const area = findChild(appSwitch, "appSwitchArea")
            mouseClick(area)
            wait(200)
            compare(fakePelto.toggleCalls, 0)
            mousePress(area)
            tryCompare(fakePelto, "toggleCalls", 1, 4000 * timeFactor)
            wait(300)
            mouseRelease(area)
            compare(fakePelto.toggleCalls, 1)
            compare(appSwitch.holdProgress, 0)
            mouseDoubleClickSequence(area)
            compare(fakePelto.toggleCalls, 2)
        }

        // Selected but not connected (back after a restart, its link not yet taken over): a
        // double-click or a hold would start nothing, so the switch takes neither.
        function test_appSwitchWaitsForTheConnection() {
            const area = findChild(appSwitch, "appSwitchArea")
            fakePelto.isConnected = false
            // Shown dimmed, so a person sees why a click does nothing.
            tryCompare(appSwitch, "opacity", 0.5)
            mouseDoubleClickSequence(area)
            mousePress(area)
            wait(1800)
            mouseRelease(area)
            compare(fakePelto.toggleCalls, 0)
            fakePelto.isConnected = true
            tryCompare(appSwitch, "opacity", 1)
            mouseDoubleClickSequence(area)
            compare(fakePelto.toggleCalls, 1)
        }

        function test_appSwitchTexts_data() {
            return [
                { tag: "Crashed", status: 4, running: false, text: "Crashed",
                  tip: "The loaded application has crashed", picture: "Play" },
                { tag: "Running", status: 3, running: true, text: "Running",
                  tip: "The loaded application is being executed", picture: "Pause" },
                { tag: "NotLoaded", status: 0, running: false, text: "Not Loaded",
                  tip: "No application is loaded", picture: "Play" },
                { tag: "Unknown", status: 255, running: false, text: "Unknown",
                  tip: "The current application status is not known", picture: "Play" }
            ]
        }
        function test_appSwitchTexts(data) {
            fakePelto.appStatus = data.status
            fakePelto.appRunning = data.running
            compare(findChild(appSwitch, "appStatusText").text, data.text)
            compare(appSwitch.toolTipText, data.tip)
            compare(findChild(appSwitch, "appPicture").source,
                    "qrc:/Images/GUI/MainMenu/" + data.picture + ".png")
            orvFactory.selectedDevice = null
            compare(findChild(appSwitch, "appStatusText").text, "Unknown")
            compare(appSwitch.toolTipText, "")
        }
    }
}
