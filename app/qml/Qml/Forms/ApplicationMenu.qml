import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import QtQuick.Templates as T
import "../OrvaneUI"
import "../OrvaneUI/OrvaneControls"
import "../../NotificationHandling/GUI"
import "../../StagingTools/LogDownloader/GUI" as LogGui
import "TopBarRules.js" as Rules

// The top bar: the selected device and its links, the application switch, the notification bell
// and the back banner of every page but the home screen.
Rectangle {
    id: menu

    readonly property string homeSource: "qrc:/Qml/Forms/ModuleView.qml"
    readonly property bool onHome: viewStack.source === homeSource
    readonly property var device: orvFactory ? orvFactory.selectedDevice : null
    // The selected device while it restarts: named, with no object behind it until it is back.
    readonly property string awaitedSerial: orvFactory && orvFactory.awaitedDevice
                                            ? orvFactory.awaitedDevice : ""
    readonly property var updateRow: typeof HardwareUpdate !== "undefined" && HardwareUpdate
                                     ? HardwareUpdate.selectedDevice : null
    readonly property var logDevice: typeof LogDownloader !== "undefined" && LogDownloader
                                     ? LogDownloader.selectedDevice : null
    // Everything the texts and the Wi-Fi button depend on, in one plain object.
    readonly property var barState: ({
        hasDevice: device !== null,
        // Listed, but it has not yet taken the link it was asked to use.
        connecting: device !== null && device.isConnected === false,
        fallback: device !== null && device.isInFallback === true,
        downloadProgress: logDevice ? logDevice.currentDownloadProgress : 0,
        hasUpdateRow: updateRow !== null && updateRow !== undefined,
        updateState: updateRow ? updateRow.updateState : -1,
        updateProgress: updateRow ? updateRow.updateProgress : 0,
        wifiState: device && device.datalinkManager ? device.datalinkManager.wifiLinkState : 0,
        attempt: orvFactory ? orvFactory.connectionAttempt : false,
        awaited: awaitedSerial !== "",
        catalogueMissing: typeof versionControl !== "undefined" && versionControl
                          ? versionControl.catalogueAvailable === false : false,
        catalogueChecking: typeof versionControl !== "undefined" && versionControl
                           ? versionControl.catalogueChecking === true : false
    })
    // What the device field and the Wi-Fi button show: the very rules the shared table of cases
    // checks (the device layer's selection rules are checked against the same table), so the
    // window cannot show other than what was checked.
    readonly property var fieldShows: Rules.fieldShows(barState)
    readonly property string shownSerial: device ? device.serialNumber : awaitedSerial
    readonly property string statusWords: device || awaitedSerial !== "" ? Rules.statusText(barState)
                                                                         : ""
    readonly property var wifiButtonState: Rules.wifiButton(barState)
    readonly property alias notificationFrame: notificationFrame
    readonly property alias discoveryDialog: discoveryDialog
    // The window's overlay: its height is the window's.
    readonly property Item overlay: T.Overlay.overlay

    // The Wi-Fi button takes clicks, not double-clicks, as the log list's buttons do: a click
    // changes what the button does ("Disconnect Wi-Fi" gives way to "Add Wi-Fi Connection" once
    // the device has gone, "Abort attempt" to the device's "Disconnect Wi-Fi"), so the later
    // clicks of a double- or triple-click would do what the person never asked for (open the
    // connection dialog, disconnect the device). The burst is the log list's (RowClickBurst).
    readonly property LogGui.RowClickBurst wifiClickBurst: LogGui.RowClickBurst { }
    function wifiButtonActs() {
        switch (wifiButtonState.action) {
        case "disconnect":
            device.deletePelto()
            break
        case "abort":
            orvFactory.cancelConnectionAttempt()
            break
        default:
            discoveryDialog.open()
        }
    }

    // A narrower window takes room from the device field first, down to what its texts need;
    // then the gaps between the parts shrink alike, to 15 % of their design widths; then the
    // device field gives up more: the device's name keeps its room (it says which device the
    // window works on), and the status and a dial's text beside it give way; then the
    // application switch gives up its text, down to its picture, for the name and the first
    // letters of the status. The other parts keep their sizes, so the bell never leaves the
    // window. The window's minimum width counts the field at its Wi-Fi button and the first
    // letters of a status, and the switch whole.
    readonly property bool linksShown: device !== null
    readonly property real designSpacing: 20 * uScale
    readonly property real smallestGapScale: 0.15
    // Off the home screen the back banner covers the bar's left end.
    readonly property real bannerRoom: onHome ? 0 : 100 * uScale
    // The Wi-Fi button and the first letters of the status.
    readonly property real pillMinimum: wifiButton.width + wifiButton.anchors.rightMargin
                                        + 2 * deviceArea.textGap + 2 * statusText.font.pixelSize
    readonly property real pillDesign: hRef * 520 / 1080
    readonly property real pillMaximum: hRef * 760 / 1080
    readonly property real pillForTexts: Math.min(pillMaximum, Math.max(pillMinimum,
        wifiButton.width + wifiButton.anchors.rightMargin + 2 * deviceArea.textGap
        + (attemptText.visible ? fullAttempt.advanceWidth : 0)
        // Beside the device the dial's room is rounded down, with half a pixel to spare.
        + (deviceArea.besideDevice ? deviceArea.textGap + 1.5 : 0)
        + (fieldShows.deviceShown ? serialMeasure.implicitWidth + statusText.implicitWidth : 0)))
    readonly property real separatorWidth: 2
    readonly property real linksWidth: 2 * separatorWidth + menu.height / 2 + 3 * menu.height / 3
    // The items the row lays out, and the pixel each may gain when the layout rounds.
    function itemCount(withLinks) { return withLinks ? 15 : 8 }
    function partsWidth(withLinks, home) {
        return (home ? 0 : 100 * uScale) + appSwitch.stateWidth + separatorWidth + menu.height
                + (withLinks ? linksWidth : 0) + itemCount(withLinks)
    }
    // The gaps at their design widths: the left end on the home screen, after the device field,
    // before the links, right of the bell and the spacing between the items.
    function designGaps(barWidth, withLinks, home) {
        return (home ? 20 * uScale : 0) + 100 * uScale + (withLinks ? menu.height / 2 : 0)
                + barWidth * 215 / 1920 + designSpacing * (itemCount(withLinks) - 1)
    }
    readonly property real gapScale: Math.max(smallestGapScale, Math.min(1,
        (width - partsWidth(linksShown, onHome) - pillForTexts) / designGaps(width, linksShown, onHome)))
    // The device field with its Wi-Fi button, the device's name whole and the first letters of
    // its status, and the room the bar leaves the field with the application switch whole: what
    // the switch gives up when that is less.
    readonly property real pillForName: fieldShows.deviceShown
        ? wifiButton.width + wifiButton.anchors.rightMargin + 2 * deviceArea.textGap
          + Math.ceil(serialMeasure.implicitWidth) + 1
          + Math.min(statusText.implicitWidth, 2 * statusText.font.pixelSize) : 0
    readonly property real pillRoom: width - partsWidth(linksShown, onHome)
                                     - gapScale * designGaps(width, linksShown, onHome)
    readonly property real appSwitchWidth: Math.max(appSwitch.pictureWidth,
        appSwitch.stateWidth - Math.max(0, pillForName - pillRoom))
    // The narrowest bar that keeps every part at its size with the smallest gaps and the device
    // field at its minimum, in the widest case (a device with its links, a page with the back
    // banner): the window is no narrower. The gap right of the bell follows the bar's width,
    // hence the division.
    readonly property real neededWidth: (partsWidth(true, false) + pillMinimum
                                         + smallestGapScale * designGaps(0, true, false))
                                        / (1 - smallestGapScale * 215 / 1920)

    color: "#F3F3F3"

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: menu.designSpacing * menu.gapScale

        Item {
            Layout.preferredWidth: menu.bannerRoom + (menu.onHome ? 20 * uScale * menu.gapScale : 0)
            Layout.minimumWidth: Layout.preferredWidth
            Layout.fillHeight: true
        }

        Rectangle {
            id: devicePill
            objectName: "devicePill"
            Layout.preferredHeight: hRef * 39 / 1080
            Layout.minimumWidth: menu.pillMinimum
            Layout.preferredWidth: Math.max(menu.pillDesign, menu.pillForTexts)
            Layout.maximumWidth: menu.pillMaximum
            Layout.fillWidth: true
            radius: height / 2
            color: "white"

            Item {
                id: deviceArea
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.right: wifiButton.left

                // Clear of the pill's rounded end and of the Wi-Fi button.
                readonly property real textGap: devicePill.height / 2
                // A dial that runs while a device is selected is shown beside the device's name
                // and status, at the right. The device comes first: the dial's text has only the
                // room the serial number and status leave whole, so it is the dial's text that
                // is shortened, cut or steps aside in a narrow field, never the device's name.
                readonly property bool besideDevice: menu.fieldShows.attemptShown
                                                     && menu.fieldShows.deviceShown
                readonly property real deviceNeeds: besideDevice
                                                    ? 2 * textGap + serialMeasure.implicitWidth
                                                      + statusText.implicitWidth : 0
                // Where the device's texts end.
                readonly property real deviceRight: besideDevice && attemptText.width > 0
                                                    ? attemptText.x : width
                // The " - " after the name belongs to the status: where the status has no text,
                // or no room for its first letters beside the whole name, the name stands alone
                // rather than end in a dash that leads nowhere. Judged by the name with its dash
                // (never by the shown text, which this decides).
                readonly property bool serialShown: deviceRight - 2 * textGap
                                                    >= 3 * serialText.font.pixelSize
                readonly property bool statusBesideName: menu.statusWords !== ""
                    && deviceRight - 2 * textGap - serialMeasure.implicitWidth
                       >= Math.min(statusText.implicitWidth, 2 * statusText.font.pixelSize)

                // The name as it is shown beside a status, measured out of sight.
                Text {
                    id: serialMeasure
                    visible: false
                    textFormat: Text.PlainText
                    text: menu.shownSerial + (menu.statusWords !== "" ? " - " : "")
                    font: serialText.font
                }

                Text {
                    id: serialText
                    objectName: "serialText"
                    // Ends at the centre while the status fits after it; a long status pushes it
                    // left, so "Downloading: n%" never runs under the Wi-Fi button. Stepped
                    // aside (only where not even its first letters fit), it leaves the status
                    // centred.
                    x: width > 0 ? Math.max(deviceArea.textGap,
                                            Math.min(deviceArea.deviceRight / 2,
                                                     deviceArea.deviceRight - deviceArea.textGap
                                                     - (deviceArea.statusBesideName
                                                        ? statusText.implicitWidth : 0))
                                            - width)
                                 : Math.max(deviceArea.textGap,
                                            (deviceArea.deviceRight - statusText.implicitWidth) / 2)
                    // The serial number has the room first: it is what says which device the
                    // window works on. It steps aside only when that room would show little
                    // more than an ellipsis.
                    readonly property real roomLeft: deviceArea.deviceRight - 2 * deviceArea.textGap
                    width: roomLeft >= 3 * font.pixelSize ? Math.min(implicitWidth, roomLeft) : 0
                    // A text of no width would be drawn whole.
                    opacity: width > 0 ? 1 : 0
                    elide: Text.ElideRight
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: menu.shownSerial + (deviceArea.statusBesideName ? " - " : "")
                    font.family: "Raleway"
                    font.weight: Font.Light
                    font.pixelSize: Math.max(1, 21 * uScale)
                    visible: menu.fieldShows.deviceShown
                }

                Text {
                    id: statusText
                    objectName: "statusText"
                    anchors.left: serialText.right
                    anchors.verticalCenter: parent.verticalCenter
                    // What the serial number leaves: cut short rather than drawn under the button,
                    // and stepped aside where not even its first letters fit.
                    readonly property real roomLeft: deviceArea.deviceRight - deviceArea.textGap - x
                    width: (deviceArea.statusBesideName || !deviceArea.serialShown)
                           && roomLeft >= Math.min(implicitWidth, 2 * font.pixelSize)
                           ? Math.max(0, Math.min(implicitWidth, roomLeft)) : 0
                    // A text of no width would be drawn whole.
                    opacity: width > 0 ? 1 : 0
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: menu.statusWords
                    color: menu.barState.fallback ? "#E31F40" : "black"
                    font.family: "Raleway"
                    font.weight: Font.Light
                    font.pixelSize: Math.max(1, 21 * uScale)
                    visible: menu.fieldShows.deviceShown
                }

                Text {
                    id: attemptText
                    objectName: "attemptText"
                    anchors.verticalCenter: parent.verticalCenter
                    // Centred alone; beside a device, at the right end.
                    x: deviceArea.besideDevice ? deviceArea.width - deviceArea.textGap - width
                                               : (deviceArea.width - width) / 2
                    readonly property string address: orvFactory
                                                      ? orvFactory.connectionAttemptAddress : ""
                    // Beside a device, what the device's texts leave, in whole pixels and with
                    // half a pixel to spare: a serial number short of its width by a rounding
                    // error is elided all the same.
                    readonly property real room: deviceArea.besideDevice
                        ? Math.floor(deviceArea.width - deviceArea.deviceNeeds
                                     - deviceArea.textGap - 0.5)
                        : deviceArea.width - 2 * deviceArea.textGap
                    // In a narrow field the address alone, which is what the person needs to
                    // see; cut at the field's edge when even that does not fit. Beside a
                    // device it steps aside rather than show only the first digits (the button
                    // still says "Abort attempt"). Not elided: eliding this blinking text left
                    // Qt 6.4's font engine cache with a freed face (a FreeType crash in the next
                    // dialog that loaded a font).
                    width: deviceArea.besideDevice && room < 3 * font.pixelSize
                           ? 0 : Math.max(0, Math.min(implicitWidth, room))
                    clip: true
                    visible: menu.fieldShows.attemptShown
                    textFormat: Text.PlainText
                    text: fullAttempt.advanceWidth <= room ? fullAttempt.text : address
                    font.family: "Raleway"
                    font.weight: Font.Light
                    font.pixelSize: Math.max(1, 21 * uScale)
                    TextMetrics {
                        id: fullAttempt
                        font: attemptText.font
                        text: "Attempting connection: " + attemptText.address
                    }
                    // Fades out and in every two seconds in steps of a fifth, five a second: a
                    // dial to an address that never answers runs until the person aborts it,
                    // and a fade on every frame kept the window drawing all that time.
                    Timer {
                        property int step: 0
                        interval: 200
                        repeat: true
                        // Nothing to fade while it steps aside.
                        running: attemptText.visible && attemptText.width > 0
                        onRunningChanged: {
                            step = 0
                            attemptText.opacity = 1
                        }
                        onTriggered: {
                            step = (step + 1) % 10
                            attemptText.opacity = Math.abs(5 - step) / 5
                        }
                    }
                }

                OrvToolTip {
                    objectName: "deviceToolTip"
                    buttonToolTip: Rules.tooltipText(menu.barState)
                    horizontalPosition: OrvToolTip.HPosition.Center
                }
            }

            SimpleButtonRev3 {
                id: wifiButton
                objectName: "wifiButton"
                anchors.right: parent.right
                anchors.rightMargin: 8.7 * uScale
                anchors.verticalCenter: parent.verticalCenter
                height: 24 * uScale
                width: 173 * uScale
                originalState: menu.wifiButtonState.scheme
                enabled: menu.wifiButtonState.enabled
                text: menu.wifiButtonState.text
                // The pointer's clicks act through the tap handler, which tells the events' own
                // times (a busy machine does not split a burst); the button's own click acts
                // only for a press that was not the pointer's (the keyboard's).
                property bool pointerPress: false
                onPressed: pointerPress = wifiTap.pressed
                onClicked: {
                    if (!pointerPress)
                        menu.wifiButtonActs()
                }
                TapHandler {
                    id: wifiTap
                    // A press held long is a click all the same, as it is to the button.
                    longPressThreshold: 3600
                    onTapped: function (eventPoint) {
                        if (menu.wifiClickBurst.goesOn(eventPoint) || !wifiButton.enabled)
                            return
                        menu.wifiClickBurst.acted(eventPoint)
                        menu.wifiButtonActs()
                    }
                }
                // A disabled button takes no hover; the tooltip sits in an area over it.
                Item {
                    anchors.fill: parent
                    OrvToolTip {
                        buttonToolTip: menu.wifiButtonState.tooltip
                        horizontalPosition: OrvToolTip.HPosition.Center
                    }
                }
            }
        }

        Item {
            Layout.preferredWidth: 100 * uScale * menu.gapScale
            Layout.minimumWidth: Layout.preferredWidth
            Layout.fillHeight: true
        }

        DeviceAppSwitch {
            id: appSwitch
            Layout.preferredHeight: hRef * 39 / 1080
            Layout.preferredWidth: menu.appSwitchWidth
            Layout.minimumWidth: menu.appSwitchWidth
        }

        Item { Layout.fillWidth: true; Layout.fillHeight: true }

        // Every part keeps its width: a part the layout squeezed would still draw at its size,
        // over its neighbours.
        Item {
            visible: menu.linksShown
            Layout.preferredWidth: menu.height / 2 * menu.gapScale
            Layout.minimumWidth: Layout.preferredWidth
            Layout.preferredHeight: menu.height / 2
        }
        Separator_Vertical {
            Layout.preferredHeight: menu.height * 0.78
            Layout.preferredWidth: menu.separatorWidth
            Layout.minimumWidth: menu.separatorWidth
            visible: menu.linksShown
        }
        Indicator_Wifi {
            Layout.preferredHeight: menu.height / 2
            Layout.preferredWidth: menu.height / 2
            Layout.minimumWidth: menu.height / 2
            visible: menu.linksShown
        }
        Image {
            objectName: "wifiLight"
            Layout.preferredHeight: menu.height / 3
            Layout.preferredWidth: menu.height / 3
            Layout.minimumWidth: menu.height / 3
            fillMode: Image.PreserveAspectFit
            source: Rules.linkLight(menu.barState.wifiState)
            visible: menu.linksShown
        }
        Separator_Vertical {
            Layout.preferredHeight: menu.height * 0.78
            Layout.preferredWidth: menu.separatorWidth
            Layout.minimumWidth: menu.separatorWidth
            visible: menu.linksShown
        }
        Image {
            Layout.preferredHeight: menu.height / 6
            Layout.preferredWidth: menu.height / 3
            Layout.minimumWidth: menu.height / 3
            fillMode: Image.PreserveAspectFit
            rotation: 90
            source: "qrc:/Images/GUI/MainMenu/Usb.png"
            visible: menu.linksShown
        }
        Image {
            objectName: "usbLight"
            Layout.preferredHeight: menu.height / 3
            Layout.preferredWidth: menu.height / 3
            Layout.minimumWidth: menu.height / 3
            fillMode: Image.PreserveAspectFit
            source: Rules.linkLight(menu.device && menu.device.datalinkManager
                                    ? menu.device.datalinkManager.usbLinkState : 0)
            visible: menu.linksShown
        }
        Separator_Vertical {
            Layout.preferredHeight: menu.height * 0.78
            Layout.preferredWidth: menu.separatorWidth
            Layout.minimumWidth: menu.separatorWidth
        }
        NotificationsIndicator {
            id: bell
            objectName: "bell"
            Layout.preferredHeight: menu.height
            Layout.preferredWidth: menu.height
            Layout.minimumWidth: menu.height
            onPressed: {
                if (notificationFrame.opened)
                    notificationFrame.close()
                else
                    notificationFrame.open()
            }
        }
        Item {
            Layout.preferredWidth: menu.width * 215 / 1920 * menu.gapScale
            Layout.minimumWidth: Layout.preferredWidth
            Layout.fillHeight: true
        }
        Item { visible: false } // user picture: not shown
    }

    Rectangle {
        id: backBanner
        objectName: "backBanner"
        color: "#E31F40"
        width: 107 * uScale
        height: 45 * uScale
        anchors.verticalCenter: parent.verticalCenter
        x: (menu.onHome ? -120 : -10) * uScale
        Behavior on x { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }

        Image {
            anchors.right: parent.right
            anchors.rightMargin: 10 * uScale
            anchors.verticalCenter: parent.verticalCenter
            height: parent.height * 0.7
            width: height
            fillMode: Image.PreserveAspectFit
            source: "qrc:/Images/GUI/MainMenu/BackLines.png"
        }

        MouseArea {
            anchors.fill: parent
            onClicked: viewStack.source = menu.homeSource
        }
    }

    NotificationFrame {
        id: notificationFrame
        objectName: "notificationFrame"
        y: menu.height
        x: bell.x - width / 2 + bell.width / 2.3
        // Below the bar, and no taller than the window leaves under it (the frame's border
        // kept): a panel taller than that would be pushed up over the bar and lose its title.
        readonly property real windowHeight: menu.overlay ? menu.overlay.height : 0
        readonly property real bottomInWindow: (menu.parent ? menu.parent.y : 0) + menu.y + menu.height
        height: windowHeight > 0 ? Math.min(hRef * 870 / 1080,
                                            windowHeight - bottomInWindow - hRef * 9 / 1080)
                                 : hRef * 870 / 1080
    }

    DiscoveryDialog {
        id: discoveryDialog
        objectName: "discoveryDialog"
        parent: T.Overlay.overlay
        x: (parent ? parent.width - width : 0) / 2
        y: (parent ? parent.height - height : 0) / 2
    }
}
