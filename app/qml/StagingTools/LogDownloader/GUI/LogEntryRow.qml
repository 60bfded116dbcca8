import QtQuick
import "../../../Qml/OrvaneUI"
import "../../../Qml/Forms"
import "LogColumns.js" as LogColumns

// One log file: its actions, device, name and details. Texts from the device are shown as plain
// text.
Item {
    id: rowItem
    objectName: "logRow"

    property var entry: null
    property int row: -1
    property var list: null
    property bool selected: false
    readonly property var queue: list ? list.queue : null
    readonly property var device: list && list.dataGrabber ? list.dataGrabber.selectedDevice : null
    readonly property bool deviceSafe: device !== null && device.appStateSafeForDownload === true
                                       && entry !== null && device.serialNumber === entry.serialNumber
    // Why the row's device controls are off, for their tips: "stop" (a model runs on it),
    // "other" (connected, but another device is the selected one) or "absent".
    readonly property string deviceBlock: {
        if (!entry || deviceSafe)
            return ""
        if (device !== null && device.serialNumber === entry.serialNumber)
            return "stop"
        return list && list.producer && list.producer.deviceIsConnected ? "other" : "absent"
    }
    function blockedTip(stopText) {
        if (deviceBlock === "stop")
            return stopText
        if (deviceBlock === "other") {
            const notSelected = "Device \"" + entry.serialNumber + "\" is not the selected device"
            // The device factory's way to it, in the words of its "Device connected" notice:
            // past every device listed before it, and while the selected one restarts too. Read
            // as a property, so that a binding calling this follows every change of the way.
            const factory = list && list.dataGrabber ? list.dataGrabber.factory : null
            const way = factory && factory.ways ? factory.ways[entry.serialNumber] : undefined
            if (way !== undefined && way !== "")
                return notSelected + ": to work with it, " + way
            return notSelected
        }
        return "Connect the device to work with its copy"
    }
    readonly property bool listedOnDevice: entry ? entry.hasOnOrvDeviceLink : false
    readonly property bool hasLocal: entry ? entry.hasLocalFile : false
    readonly property bool localValid: entry ? entry.isLocalFileValid : false
    readonly property bool converting: entry ? entry.converting : false
    readonly property bool queued: entry ? entry.queuedForDownload : false
    // What its cancel withdraws, in its words: the one button stands for every command that
    // waits for the row, and where an export waits it stands where Export was.
    readonly property int queuedExports: entry && entry.queuedExports ? entry.queuedExports : 0
    readonly property int queuedDownloads: entry && entry.queuedDownloads ? entry.queuedDownloads : 0
    readonly property string cancelWords: queuedExports === 0 ? "Cancel queued download"
                                        : queuedDownloads > 0 ? "Cancel queued download and export"
                                        : queuedExports > 1 ? "Cancel queued exports"
                                        : "Cancel queued export"
    // Handed to the device: it can be neither started again nor cancelled, only watched.
    readonly property bool downloading: !!entry && !!queue && queue.runningEntry === entry
    readonly property color sectionColour: selected ? "#D1ECE7" : hover.containsMouse ? "#E6E6E6" : "#F3F3F3"
    readonly property color fieldColour: selected ? "#9FD8CD" : hover.containsMouse ? "#D9D9D9" : "#E6E6E6"
    readonly property color bodyColour: selected ? "#D1ECE7" : hover.containsMouse ? "#CCCCCC" : "#E6E6E6"
    readonly property real textSize: 12 * uScale

    // The list's column layout, so that each cell sits under its header; a row on its own
    // lays out its own width.
    readonly property var geometry: list && list.columnGeometry ? list.columnGeometry
                                                                : LogColumns.layout(width, uScale)
    readonly property real gap: 6 * uScale

    // The row's buttons take clicks, not double-clicks: a click changes what lies under the
    // pointer (another button, the download's progress, or the next row when this one leaves),
    // so the later clicks of a double- or triple-click would land where the person never aimed.
    // The list keeps the burst (RowClickBurst), as the row under the pointer changes; a row on
    // its own keeps its own.
    readonly property var clickBurst: list && list.clickBurst ? list.clickBurst : ownClickBurst
    RowClickBurst { id: ownClickBurst }

    component RowButton: RoundButton_rev2 {
        id: button
        // The row's clickBurst (an inline component does not see the row's ids).
        required property var burst
        // What the button does: its click, unless that click goes on with a burst.
        signal activated()
        TapHandler {
            // A press held long is a click all the same, as it is to MouseArea (seconds).
            longPressThreshold: 3600
            onTapped: function (eventPoint) {
                if (button.burst.goesOn(eventPoint) || !button.enabled)
                    return
                // Before it acts: the click may take this row away.
                button.burst.acted(eventPoint)
                button.activated()
            }
        }
    }

    // A click on the row or its selection indicator selects; one that goes on with a burst of
    // clicks on a button (which took the row away or left nothing there that takes clicks) does
    // not, so that the rows the person checked stay checked.
    function rowTapped(handler, eventPoint) {
        if (clickBurst.goesOn(eventPoint) || !list)
            return
        const modifiers = handler.point.modifiers
        list.rowClicked(row, (modifiers & Qt.ShiftModifier) !== 0, (modifiers & Qt.ControlModifier) !== 0)
    }

    width: list && list.tableWidth ? list.tableWidth : 1650 * uScale
    height: hRef * 34.7 / 1080

    // Cell places in the pill's coordinates.
    function cellX(label) { return LogColumns.column(geometry, label).x - geometry.indent }
    function cellWidth(label) { return LogColumns.column(geometry, label).width }
    function cellEnd(label) { return cellX(label) + cellWidth(label) }

    function refreshSelection() {
        selected = list && list.selection && entry !== null
                   && list.selection.isSelected(list.entryModel.index(row, 0))
    }
    onRowChanged: refreshSelection()
    onEntryChanged: refreshSelection()
    ListView.onReused: refreshSelection()
    Component.onCompleted: refreshSelection()
    Connections {
        target: rowItem.list ? rowItem.list.selection : null
        function onSelectionChanged() { rowItem.refreshSelection() }
    }

    MouseArea {
        id: hover
        anchors.fill: pill
        hoverEnabled: true
        // Its clicks come from a TapHandler, which tells their events' times.
        TapHandler {
            id: rowTap
            longPressThreshold: 3600
            onTapped: function (eventPoint) { rowItem.rowTapped(rowTap, eventPoint) }
        }
    }

    Rectangle {
        id: pill
        x: rowItem.geometry.indent
        width: rowItem.geometry.end - rowItem.geometry.indent
        height: parent.height - 2.7 * uScale
        anchors.verticalCenter: parent.verticalCenter
        radius: height / 2
        color: rowItem.bodyColour

        // The four sections span their columns, a gap apart.
        Repeater {
            model: [
                { first: "Actionbar", last: "Actionbar" },
                { first: "Serial ID", last: "Device Type" },
                { first: "Log Name", last: "Model Name" },
                { first: "Date & time", last: "File type" },
            ]
            Rectangle {
                readonly property real leftEdge: index === 0 ? 0 : rowItem.cellX(modelData.first) + rowItem.gap / 2
                readonly property real rightEdge: index === 3 ? pill.width
                                                              : rowItem.cellEnd(modelData.last) - rowItem.gap / 2
                x: leftEdge
                width: rightEdge - leftEdge
                height: pill.height
                radius: height / 2
                color: rowItem.sectionColour
            }
        }

            // 1. Actions: the buttons sit on the section's own background.
            Item {
                id: actions
                objectName: "cell_Actionbar"
                x: rowItem.cellX("Actionbar")
                width: rowItem.cellWidth("Actionbar")
                height: parent.height
                clip: true

                FileSelectionIndicator {
                    objectName: "selectionIndicator"
                    x: 8 * uScale
                    width: parent.height * 0.7
                    height: width
                    anchors.verticalCenter: parent.verticalCenter
                    checkable: false
                    checked: rowItem.selected
                    TapHandler {
                        id: indicatorTap
                        longPressThreshold: 3600
                        onTapped: function (eventPoint) { rowItem.rowTapped(indicatorTap, eventPoint) }
                    }
                }

                Image {
                    x: 40 * uScale
                    width: parent.width - x - rowItem.gap / 2
                    height: parent.height
                    source: "qrc:/Images/ImageAssets/hashedClippedDark.png"
                    fillMode: Image.Tile
                    opacity: 0.6
                }

                // Laid out by bindings rather than by a Row: a positioner places its children at
                // the next polish, and a click that comes first (on a row just made, or just
                // changed by the click before) finds them stacked at its left edge, the last on
                // top, so it lands on Download where Delete Device copy is drawn. As a Row does,
                // an item hidden or of no width takes no place.
                Item {
                    id: actionRow
                    x: 44 * uScale
                    width: after(exportSlot) - spacing
                    height: parent.height
                    readonly property real spacing: 6 * uScale
                    function after(item) {
                        return item.visible && item.width > 0 ? item.x + item.width + spacing : item.x
                    }

                    RowButton {
                        id: deleteOnDeviceButton
                        objectName: "deleteOnDeviceButton"
                        burst: rowItem.clickBurst
                        anchors.verticalCenter: parent.verticalCenter
                        state: "Cross"
                        visible: rowItem.listedOnDevice
                        // The device is sending this file: deleting it would cut the download off.
                        enabled: rowItem.deviceSafe && !rowItem.downloading
                        onActivated: rowItem.entry.removeFileOnDevice()
                        OrvToolTip {
                            buttonToolTip: parent.enabled ? "Delete Device copy of log file"
                                         : rowItem.downloading ? "Downloading: delete the Device copy once the download has ended"
                                         : rowItem.blockedTip("Stop Application to Delete")
                        }
                    }
                    Image {
                        id: deviceIndicator
                        objectName: "deviceIndicator"
                        x: actionRow.after(deleteOnDeviceButton)
                        anchors.verticalCenter: parent.verticalCenter
                        width: 22 * uScale
                        height: width
                        source: rowItem.listedOnDevice ? "qrc:/Images/GUI/BinList/Delegates/FilePresent.png"
                                                 : "qrc:/Images/GUI/BinList/Delegates/FileAbsent.png"
                        OrvToolTip {
                            buttonToolTip: rowItem.listedOnDevice ? "File Present on Device"
                                                            : "File Not Present on Device"
                        }
                    }
                    Image {
                        id: localIndicator
                        objectName: "localIndicator"
                        x: actionRow.after(deviceIndicator)
                        anchors.verticalCenter: parent.verticalCenter
                        width: 22 * uScale
                        height: width
                        source: !rowItem.hasLocal ? "qrc:/Images/GUI/BinList/Delegates/FileAbsent.png"
                              : rowItem.localValid ? "qrc:/Images/GUI/BinList/Delegates/FilePresent.png"
                              : "qrc:/Images/GUI/BinList/Delegates/FileMedium.png"
                        OrvToolTip {
                            buttonToolTip: !rowItem.hasLocal ? "File Not Present Locally"
                                         : rowItem.localValid ? "File Present Locally"
                                         : "Local File Is Corrupt"
                        }
                    }
                    RowButton {
                        id: deleteLocalButton
                        objectName: "deleteLocalButton"
                        x: actionRow.after(localIndicator)
                        burst: rowItem.clickBurst
                        anchors.verticalCenter: parent.verticalCenter
                        state: "CrossDark"
                        visible: rowItem.hasLocal
                        onActivated: rowItem.entry.removeLocalFile()
                        OrvToolTip { buttonToolTip: "Delete local copy of log file" }
                    }
                    Item {
                        id: downloadSlot
                        x: actionRow.after(deleteLocalButton)
                        width: downloadButton.visible || cancelButton.visible || downloadSpinner.visible
                               ? downloadButton.width : 0
                        height: parent.height
                        RowButton {
                            id: downloadButton
                            objectName: "downloadButton"
                            burst: rowItem.clickBurst
                            anchors.verticalCenter: parent.verticalCenter
                            state: "Download"
                            visible: !rowItem.hasLocal && rowItem.listedOnDevice && !rowItem.queued
                                     && !rowItem.downloading
                            enabled: rowItem.deviceSafe
                            onActivated: rowItem.queue.scheduleDownload(rowItem.entry)
                            OrvToolTip {
                                buttonToolTip: parent.enabled ? "Download Log file"
                                                              : rowItem.blockedTip("Stop Application to Download")
                            }
                        }
                        CircularProgressBar_rev1 {
                            id: downloadSpinner
                            objectName: "downloadProgress"
                            anchors.centerIn: downloadButton
                            width: downloadButton.width
                            height: width
                            progress: rowItem.entry ? rowItem.entry.downloadProgress : 0
                            visible: rowItem.downloading || (progress > 0 && progress < 1)
                        }
                    }
                    // Every command that waits for the row can be cancelled: in the download's
                    // place, or beside the running download when an export waits behind it.
                    RowButton {
                        id: cancelButton
                        objectName: "cancelButton"
                        x: rowItem.downloading ? exportSlot.x : downloadSlot.x
                        burst: rowItem.clickBurst
                        anchors.verticalCenter: parent.verticalCenter
                        state: "Stop"
                        visible: rowItem.queued
                        onActivated: rowItem.queue.unschedule(rowItem.entry)
                        OrvToolTip { buttonToolTip: rowItem.cancelWords }
                    }
                    Item {
                        id: exportSlot
                        x: actionRow.after(downloadSlot)
                        width: exportButton.visible || parseBar.visible
                               || (cancelButton.visible && rowItem.downloading)
                               ? exportButton.width : 0
                        height: parent.height
                        RowButton {
                            id: exportButton
                            objectName: "exportButton"
                            burst: rowItem.clickBurst
                            anchors.verticalCenter: parent.verticalCenter
                            state: "Upload"
                            // A conversion that waits its turn shows as the ring, not as an Export
                            // that would not run.
                            visible: !rowItem.queued && !rowItem.converting
                            // A copy to export, or a device that holds the log to send it.
                            enabled: rowItem.localValid
                                     && (rowItem.hasLocal || (rowItem.deviceSafe && rowItem.listedOnDevice))
                            onActivated: rowItem.list.exportEntry(rowItem.entry)
                            OrvToolTip {
                                buttonToolTip: rowItem.hasLocal
                                               ? (rowItem.localValid ? "Export log file to .mat"
                                                  : "Log file cannot be exported to .mat because it is corrupted")
                                               : "Download and export log file to .mat"
                            }
                        }
                        CircularProgressBar_rev1 {
                            id: parseBar
                            objectName: "parseProgress"
                            anchors.centerIn: exportButton
                            width: exportButton.width
                            height: width
                            property bool done: false
                            progress: rowItem.entry ? rowItem.entry.parseProgress : 0
                            onProgressChanged: if (progress < 1) done = false
                            onFinished: done = true
                            visible: rowItem.converting || (progress > 0 && progress < 1 && !done)
                        }
                    }
                }
            }

            // 2. Device
            Item {
                objectName: "cell_Serial ID"
                x: rowItem.cellX("Serial ID")
                width: rowItem.cellWidth("Serial ID")
                height: parent.height
                Text {
                    objectName: "serialText"
                    anchors.fill: parent
                    anchors.leftMargin: rowItem.gap
                    anchors.rightMargin: rowItem.gap / 2
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    text: rowItem.entry ? rowItem.entry.serialNumber : ""
                    textFormat: Text.PlainText
                    font.family: "Poppins"
                    font.weight: Font.DemiBold
                    font.pixelSize: rowItem.textSize
                }
            }
            RowCellPill {
                label: "Device Type"
                objectName: "cell_Device Type"
                text: rowItem.list && rowItem.list.producer ? rowItem.list.producer.deviceType : ""
            }

            // 3. Name
            Item {
                objectName: "cell_Log Name"
                x: rowItem.cellX("Log Name")
                width: rowItem.cellWidth("Log Name")
                height: parent.height
                clip: true
                MinimalTextField {
                    id: nameField
                    objectName: "nameField"
                    x: 12 * uScale
                    width: parent.width - x - rowItem.gap / 2
                    anchors.verticalCenter: parent.verticalCenter
                    topPadding: 0
                    bottomPadding: 0
                    leftPadding: 0
                    rightPadding: 0
                    color: "#1C75BC"
                    selectByMouse: true
                    mouseSelectionMode: TextInput.SelectCharacters
                    font.family: "Poppins"
                    font.pixelSize: rowItem.textSize
                    placeholderText: ""
                    text: rowItem.entry ? rowItem.entry.fileName : ""
                    // A long name shows its start, not its end, unless it is being edited.
                    onTextChanged: if (!activeFocus) cursorPosition = 0
                    onAccepted: {
                        if (!rowItem.entry.renameFile(text))
                            text = Qt.binding(function () { return rowItem.entry ? rowItem.entry.fileName : "" })
                    }
                }
            }
            RowCellPill {
                label: "Model Name"
                objectName: "cell_Model Name"
                text: rowItem.entry ? rowItem.entry.modelName : ""
            }

            // 4. Details
            RowCellPill {
                label: "Date & time"
                objectName: "cell_Date & time"
                textObjectName: "dateText"
                bold: true
                richText: true
                text: rowItem.entry
                      ? Qt.formatDateTime(rowItem.entry.createDate,
                            "yyyy <font color=\"white\">•</font> MM <font color=\"#B4B4B5\">•</font> dd <font color=\"#B4B4B5\">|</font>")
                        + "<font color=\"#B4B4B5\">"
                        + Qt.formatDateTime(rowItem.entry.createDate, "  hh:mm") + "</font>"
                      : ""
            }
            RowCellPill {
                label: "Size"
                objectName: "cell_Size"
                text: rowItem.entry ? rowItem.entry.fileSize : ""
            }
            RowCellPill {
                label: "File type"
                objectName: "cell_File type"
                text: ".zlf"
            }
    }

    // A column's cell holding a sub-field pill with one text.
    component RowCellPill: Item {
        id: cell
        property string label
        property string text
        property string textObjectName: ""
        property bool bold: false
        property bool richText: false
        x: rowItem.cellX(label)
        width: rowItem.cellWidth(label)
        height: pill.height
        Rectangle {
            anchors.fill: parent
            anchors.margins: 3 * uScale
            radius: height / 2
            color: rowItem.fieldColour
            clip: true
            Text {
                objectName: cell.textObjectName
                anchors.fill: parent
                anchors.leftMargin: 4 * uScale
                anchors.rightMargin: 4 * uScale
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: cell.richText ? Text.ElideNone : Text.ElideRight
                text: cell.text
                textFormat: cell.richText ? Text.RichText : Text.PlainText
                font.family: "Poppins"
                font.weight: cell.bold ? Font.DemiBold : Font.Normal
                font.pixelSize: rowItem.textSize
            }
        }
    }
}
