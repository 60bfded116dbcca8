.pragma library

// The top bar's texts and its Wi-Fi button as functions of one plain description of the state:
// { hasDevice, connecting, fallback, downloadProgress, hasUpdateRow, updateState, updateProgress,
//   wifiState, attempt, catalogueMissing, catalogueChecking }. connecting: the selected device is
// listed but has not yet taken the link it was asked to use (it is given up if it does not
// answer in time), so nothing of it works yet. catalogueMissing: no version
// catalogue was ever loaded, so nothing can be called up-to-date; catalogueChecking: its download
// is still running, so it is not known yet whether it can be reached. Update states:
// NoUpdateAvailable 0, UpdateAvailable 1, RestartAfterUpload 2, DownloadingFirmware 3,
// UploadingFirmware 4, VerifyingUpdate 5, ErrorWhileUpdating 6, Restarting 7. Link state
// Connected is 2.

const wifiConnectedState = 2

function percent(value) {
    return Math.round(value * 100) + "%"
}

function tooltipText(s) {
    if (s.downloadProgress > 0)
        return "Downloading log file from device"
    if (s.hasDevice && s.fallback)
        return "Your device is in fallback mode, update the firmware to resolve this issue"
    if (s.hasDevice && s.connecting)
        return "Waiting for the device to take the connection"
    if (s.hasUpdateRow) {
        switch (s.updateState) {
        case 2:
        case 7:
            return "Device is restarting"
        case 3:
        case 4:
            return "Device firmware is being updated"
        case 5:
            return "Device firmware is being verified"
        case 0:
            if (!s.catalogueMissing)
                return "Device is up-to-date"
            return s.catalogueChecking ? "The version catalogue is being checked"
                                       : "The version catalogue could not be reached"
        case 1:
            return "A firmware update is available for this device"
        case 6:
            return "An error occurred during the last firmware update"
        default:
            return "Device is connected"
        }
    }
    // A failing address is tried again until the person aborts: the blinking attempt text alone
    // does not say that it never stops by itself.
    if (s.attempt)
        return "The device does not answer yet: Nimbrel Lab keeps trying to connect until it does "
                + "or you abort the attempt"
    if (!s.hasDevice && s.awaited)
        return "Device is restarting"
    return ""
}

function statusText(s) {
    // The selected device restarting: its object is gone until it is back.
    if (!s.hasDevice && s.awaited)
        return "Restarting"
    if (s.hasDevice && s.fallback)
        return "Fallback Mode"
    if (s.downloadProgress > 0)
        return "Downloading: " + percent(s.downloadProgress)
    if (s.hasDevice && s.connecting)
        return "Connecting"
    if (s.hasUpdateRow) {
        switch (s.updateState) {
        case 2:
        case 7:
            return "Restarting"
        case 4:
            return "Updating: " + percent(s.updateProgress)
        case 5:
            return "Verifying: " + percent(s.updateProgress)
        default:
            return "Connected"
        }
    }
    return ""
}

// What the device field shows: a running dial and the selected device side by side, so that
// neither hides the other (a dial that runs while a USB device is selected stays in sight).
function fieldShows(s) {
    return { attemptShown: s.attempt === true,
             deviceShown: s.hasDevice === true || s.awaited === true }
}

// { connected, scheme, enabled, text, tooltip, action } where action is "disconnect", "abort"
// or "discover". A running dial comes first: the button is what ends it, whatever is selected
// (the device's own Wi-Fi link is ended once no dial runs). Its red says that the selected
// device's Wi-Fi link is connected, and stays while a dial beside it has the button. The device
// layer's selection rules decide the same from the same facts; one table of cases checks both.
function wifiButton(s) {
    const connected = s.hasDevice && s.wifiState === wifiConnectedState
    // Waiting for the selected device's restart is ended the same way as a dial.
    const action = s.attempt || s.awaited ? "abort" : connected ? "disconnect" : "discover"
    const enabled = action !== "discover" || !s.hasDevice
    return {
        connected: connected,
        scheme: connected ? "red" : "black",
        enabled: enabled,
        text: action === "abort" ? "Abort attempt"
              : action === "disconnect" ? "Disconnect Wi-Fi" : "Add Wi-Fi Connection",
        tooltip: !enabled ? "Simultaneous USB and Wi-Fi connections are currently not supported"
                 : action === "abort" ? "Stop trying to connect to the device"
                 : action === "disconnect" ? "End the Wi-Fi connection to this device"
                 : "Connect a Pelto through Wi-Fi",
        action: action
    }
}

function linkLight(state) {
    switch (state) {
    case 1:
        return "qrc:/Images/GUI/HomeScreen/Connection_indicator_orange.png"
    case 2:
        return "qrc:/Images/GUI/HomeScreen/Connection_indicator_green.png"
    default:
        return "qrc:/Images/GUI/HomeScreen/Connection_indicator_red.png"
    }
}
