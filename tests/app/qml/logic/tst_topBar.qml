import QtQuick
import QtTest
import "qrc:/Qml/Forms/TopBarRules.js" as Rules

// The top bar's texts and its Wi-Fi button, as tables over the states a person meets.
TestCase {
    name: "TopBarRules"

    // A selected, USB-connected device and nothing else going on; rows change what they name.
    function bar(changes) {
        const s = { hasDevice: true, fallback: false, downloadProgress: 0, hasUpdateRow: false,
                    updateState: -1, updateProgress: 0, wifiState: 0, attempt: false,
                    awaited: false }
        for (const key in changes)
            s[key] = changes[key]
        return s
    }

    function test_texts_data() {
        return [
            { tag: "no device", s: { hasDevice: false }, tip: "", status: "" },
            { tag: "device, nothing known", s: {}, tip: "", status: "" },
            // Retried until the person aborts: the field says so while "Attempting connection"
            // blinks.
            { tag: "no device, attempt running", s: { hasDevice: false, attempt: true },
              tip: "The device does not answer yet: Nimbrel Lab keeps trying to connect until "
                   + "it does or you abort the attempt", status: "" },
            // The selected device restarting, dialled again or not: it is named as restarting.
            { tag: "selected device restarting", s: { hasDevice: false, awaited: true },
              tip: "Device is restarting", status: "Restarting" },
            { tag: "selected device restarting, dialled again",
              s: { hasDevice: false, awaited: true, attempt: true },
              tip: "The device does not answer yet: Nimbrel Lab keeps trying to connect until "
                   + "it does or you abort the attempt", status: "Restarting" },
            // Listed, its answer to the request to use the link still awaited: nothing of it
            // works yet, and neither "Connected" nor nothing at all would be true.
            { tag: "device yet to take its link", s: { connecting: true },
              tip: "Waiting for the device to take the connection", status: "Connecting" },
            { tag: "device yet to take its link, in fallback", s: { connecting: true, fallback: true },
              tip: "Your device is in fallback mode, update the firmware to resolve this issue",
              status: "Fallback Mode" },
            { tag: "fallback", s: { fallback: true },
              tip: "Your device is in fallback mode, update the firmware to resolve this issue",
              status: "Fallback Mode" },
            // Fallback wins the status, the download wins the tooltip.
            { tag: "fallback with a download running", s: { fallback: true, downloadProgress: 0.426 },
              tip: "Downloading log file from device", status: "Fallback Mode" },
            { tag: "download", s: { downloadProgress: 0.426 },
              tip: "Downloading log file from device", status: "Downloading: 43%" },
            { tag: "download beats update row", s: { downloadProgress: 0.5, hasUpdateRow: true,
                                                      updateState: 4, updateProgress: 0.2 },
              tip: "Downloading log file from device", status: "Downloading: 50%" },
            { tag: "state 0", s: { hasUpdateRow: true, updateState: 0 },
              tip: "Device is up-to-date", status: "Connected" },
            // Without any catalogue nothing is known to be up-to-date.
            { tag: "state 0, no catalogue", s: { hasUpdateRow: true, updateState: 0,
                                                  catalogueMissing: true },
              tip: "The version catalogue could not be reached", status: "Connected" },
            // The first fetch still runs: not known yet, and not "not reached" either.
            { tag: "state 0, no catalogue yet, being checked",
              s: { hasUpdateRow: true, updateState: 0, catalogueMissing: true,
                   catalogueChecking: true },
              tip: "The version catalogue is being checked", status: "Connected" },
            // A copy from before is in use while the check runs.
            { tag: "state 0, catalogue being checked again",
              s: { hasUpdateRow: true, updateState: 0, catalogueChecking: true },
              tip: "Device is up-to-date", status: "Connected" },
            { tag: "state 1", s: { hasUpdateRow: true, updateState: 1 },
              tip: "A firmware update is available for this device", status: "Connected" },
            { tag: "state 2", s: { hasUpdateRow: true, updateState: 2 },
              tip: "Device is restarting", status: "Restarting" },
            { tag: "state 3", s: { hasUpdateRow: true, updateState: 3, updateProgress: 0.3 },
              tip: "Device firmware is being updated", status: "Connected" },
            { tag: "state 4", s: { hasUpdateRow: true, updateState: 4, updateProgress: 0.255 },
              tip: "Device firmware is being updated", status: "Updating: 26%" },
            { tag: "state 5", s: { hasUpdateRow: true, updateState: 5, updateProgress: 1 },
              tip: "Device firmware is being verified", status: "Verifying: 100%" },
            { tag: "state 6", s: { hasUpdateRow: true, updateState: 6 },
              tip: "An error occurred during the last firmware update", status: "Connected" },
            { tag: "state 7", s: { hasUpdateRow: true, updateState: 7 },
              tip: "Device is restarting", status: "Restarting" },
            { tag: "unknown state", s: { hasUpdateRow: true, updateState: 9 },
              tip: "Device is connected", status: "Connected" }
        ]
    }
    function test_texts(data) {
        const s = bar(data.s)
        compare(Rules.tooltipText(s), data.tip)
        compare(Rules.statusText(s), data.status)
    }

    function test_wifiButton_data() {
        const usbOnly = "Simultaneous USB and Wi-Fi connections are currently not supported"
        const connect = "Connect a Pelto through Wi-Fi"
        const disconnect = "End the Wi-Fi connection to this device"
        return [
            { tag: "no device", s: { hasDevice: false }, text: "Add Wi-Fi Connection",
              scheme: "black", enabled: true, tip: connect, action: "discover" },
            { tag: "no device, attempt running", s: { hasDevice: false, attempt: true },
              text: "Abort attempt", scheme: "black", enabled: true,
              tip: "Stop trying to connect to the device", action: "abort" },
            { tag: "Wi-Fi connected", s: { wifiState: 2 }, text: "Disconnect Wi-Fi",
              scheme: "red", enabled: true, tip: disconnect, action: "disconnect" },
            // A dial beside the selected device is what the button ends first; the device's
            // Wi-Fi link is still connected, and the button keeps its red.
            { tag: "Wi-Fi connected, attempt running", s: { wifiState: 2, attempt: true },
              text: "Abort attempt", scheme: "red", enabled: true,
              tip: "Stop trying to connect to the device", action: "abort" },
            { tag: "USB only, attempt running", s: { wifiState: 0, attempt: true },
              text: "Abort attempt", scheme: "black", enabled: true,
              tip: "Stop trying to connect to the device", action: "abort" },
            { tag: "USB only", s: { wifiState: 0 }, text: "Add Wi-Fi Connection",
              scheme: "black", enabled: false, tip: usbOnly, action: "discover" },
            { tag: "Wi-Fi link still being made", s: { wifiState: 1 },
              text: "Add Wi-Fi Connection", scheme: "black", enabled: false, tip: usbOnly,
              action: "discover" },
            { tag: "Wi-Fi link invalid", s: { wifiState: 3 }, text: "Add Wi-Fi Connection",
              scheme: "black", enabled: false, tip: usbOnly, action: "discover" }
        ]
    }
    function test_wifiButton(data) {
        const b = Rules.wifiButton(bar(data.s))
        compare(b.text, data.text)
        compare(b.scheme, data.scheme)
        compare(b.enabled, data.enabled)
        compare(b.tooltip, data.tip)
        compare(b.action, data.action)
    }

    // The table the device layer's selection rules are checked against as well.
    function test_sharedTable_data() {
        const request = new XMLHttpRequest()
        request.open("GET", Qt.resolvedUrl("../../../fixtures/top-bar-cases.json"), false)
        request.send(null)
        const rows = JSON.parse(request.responseText)
        verify(rows.length >= 6, "the shared table is read")
        return rows.map(row => ({ tag: row.name, facts: row.facts, shows: row.shows }))
    }
    function test_sharedTable(data) {
        const s = bar({ hasDevice: data.facts.hasDevice,
                        wifiState: data.facts.wifiConnected ? 2 : 0,
                        attempt: data.facts.attempt,
                        awaited: data.facts.awaited })
        const b = Rules.wifiButton(s)
        const field = Rules.fieldShows(s)
        compare(field.attemptShown, data.shows.attemptShown)
        compare(field.deviceShown, data.shows.deviceShown)
        compare(b.text, data.shows.buttonText)
        compare(b.enabled, data.shows.buttonEnabled)
        compare(b.scheme, data.shows.buttonScheme)
        compare(b.action, data.shows.action)
    }
}
