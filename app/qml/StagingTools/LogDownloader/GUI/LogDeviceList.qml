import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQml.Models
import com.orvane 1.0
import "../../../Qml/OrvaneUI/OrvaneControls"
import "LogColumns.js" as LogColumns

// The log files of one device: the sortable column header over the rows, the selection, the
// output-folder dialog and the tool bar's actions while this list is the visible one.
ListView {
    id: deviceList
    objectName: "logDeviceList"

    property var producer: null
    property var queue: null
    property var dataGrabber: null
    readonly property alias selection: selection
    // The person's last burst of clicks on the rows' buttons, whichever row took them.
    readonly property RowClickBurst clickBurst: RowClickBurst { }
    readonly property var entryModel: producer ? producer.orvDeviceLogEntryList : null
    // One column layout for the header and every row. Below the width every column needs, the
    // table keeps that width and flicks sideways instead of squeezing its cells.
    readonly property real tableWidth: Math.max(width, LogColumns.minimumWidth(uScale))
    readonly property var columnGeometry: LogColumns.layout(tableWidth, uScale)

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: tableWidth > width ? Flickable.HorizontalAndVerticalFlick : Flickable.VerticalFlick
    contentWidth: tableWidth
    // Rows are not pooled for reuse. Rows leave the list when a link is lost (a download cut
    // off); pooled, they outlived this list, and the gradient inside their progress rings still
    // pointed at the window: QApplication deleted them after the window at exit and the program
    // crashed. A device holds tens of logs, so making rows afresh costs nothing seen.
    reuseItems: false
    topMargin: 7.7 * uScale
    displayMarginBeginning: -20
    model: entryModel
    headerPositioning: ListView.OverlayHeader
    ScrollBar.vertical: OrvScrollBar {
        visible: deviceList.contentHeight > deviceList.height
        policy: visible ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        topPadding: 40 * uScale
        topInset: 40 * uScale
        rightPadding: 5 * uScale
        rightInset: 5 * uScale
        bottomPadding: 15 * uScale
        bottomInset: 15 * uScale
    }

    ItemSelectionModel {
        id: selection
        model: deviceList.entryModel
    }

    function entryAt(row) {
        return entryModel ? entryModel.data(entryModel.index(row, 0), Qt.UserRole) : null
    }

    function selectedEntries() {
        const entries = []
        for (const index of selection.selectedIndexes) {
            const entry = entryModel.data(index, Qt.UserRole)
            if (entry)
                entries.push(entry)
        }
        return entries
    }

    // Shift adds the range to the current row, Ctrl toggles, a plain click selects only the row.
    function rowClicked(row, shift, ctrl) {
        const index = entryModel.index(row, 0)
        if (shift) {
            const current = selection.currentIndex.valid ? selection.currentIndex.row : row
            selection.select(producer.getRangeLogsSelection(row, current), ItemSelectionModel.Select)
        } else if (ctrl) {
            selection.select(index, ItemSelectionModel.Toggle)
        } else {
            selection.select(index, ItemSelectionModel.ClearAndSelect)
        }
        selection.setCurrentIndex(index, ItemSelectionModel.NoUpdate)
    }

    function selectAll() {
        selection.select(producer.getAllLogsSelection(), ItemSelectionModel.Select)
        selection.setCurrentIndex(entryModel.index(0, 0), ItemSelectionModel.NoUpdate)
    }

    // A tool bar button for the selected logs pressed with none selected did nothing a person
    // could see (the export's only after a folder had been chosen).
    function tellNothingSelected(verb, button) {
        Notifications.pushNotification(
                    Nimbrel.Info, AbstractNotification.NimbrelLab, qsTr("No log file selected"),
                    qsTr("Nothing to %1: select the log files in the list, then choose \"%2\".")
                        .arg(verb).arg(button),
                    qsTr("Data Grabber"), new Date())
    }

    // An export asked in the folder dialog for a row that left while the dialog was open: it
    // was not exported, and the person is told why, naming the log, as the queue tells of the
    // exports that do not run.
    function tellNotExported(name, folder, why) {
        Notifications.pushNotification(
                    Nimbrel.Warning, AbstractNotification.NimbrelLab, qsTr("Log conversion failed"),
                    qsTr("%1 was not exported to %2: %3 while its output folder was being chosen.")
                        .arg(name).arg(localPath(folder)).arg(why),
                    qsTr("Data Grabber"), new Date())
    }

    function localPath(url) {
        const text = String(url)
        return text.startsWith("file://") ? decodeURIComponent(text.substring(7)) : text
    }

    function exportEntry(entry) {
        openFolderDialog([entry], false)
    }

    Shortcut {
        sequences: [StandardKey.SelectAll]
        enabled: deviceList.visible
        onActivated: deviceList.selectAll()
    }

    // Made when first needed: the dialog's own items outlive the window at program exit when
    // they exist from the start, and most lists never export.
    Loader {
        id: folderDialogLoader
        active: false
        sourceComponent: FolderDialog {
            objectName: "folderDialog"
            // The logs the dialog was opened for, each { entry, name, left }: rows may leave
            // while it is open (their device's link lost), and the entry with them; `left` is
            // why, heard as the row asks to leave.
            property var asked: []
            property bool batch: false
            // A folder typed in the path field that does not exist: nothing is exported until
            // another folder is chosen (the dialog shows the one before).
            property string refusedFolder: ""
            property string typedPath: ""
            property string folderWhenTyped: ""
            title: "Choose output location"
            acceptLabel: "Export"
            function ask(entries) {
                letGo()
                asked = entries.map(function (entry) {
                    const one = { entry: entry, name: entry.fileName, left: "" }
                    one.hear = function () { one.left = entry.leftBecause }
                    entry.RequestRemove.connect(one.hear)
                    return one
                })
            }
            function letGo() {
                for (const one of asked) {
                    if (isAlive(one.entry))
                        one.entry.RequestRemove.disconnect(one.hear)
                }
                asked = []
            }
            // A deleted entry reads as an object with no properties.
            function isAlive(entry) {
                return entry !== null && entry !== undefined && entry.serialNumber !== undefined
            }
            function refuseTyped(path) {
                refusedFolder = path
                missingFolderMessage.text = qsTr("The folder \"%1\" does not exist, and nothing is "
                                                 + "exported until a folder that exists is chosen. "
                                                 + "Choose another folder, or create this one first.")
                                                .arg(path)
                missingFolderMessage.open()
            }
            // On entering a folder the dialog highlights its first subfolder and would export
            // there, while the breadcrumb shows the folder itself. Until the person clicks or
            // keys to a row, the choice is the folder shown; this also lets a folder without
            // subfolders be chosen. Runs after the dialog's own pick of the entered folder.
            onCurrentFolderChanged: {
                if (visible) {
                    refusedFolder = ""
                    selectedFolder = currentFolder
                }
            }
            // A folder picked in the list is a choice again.
            onSelectedFolderChanged: {
                if (visible && String(selectedFolder) !== String(currentFolder))
                    refusedFolder = ""
            }
            onRejected: {
                refusedFolder = ""
                letGo()
            }
            onVisibleChanged: {
                if (visible) {
                    selectedFolder = currentFolder
                    closePathFieldOnceEntered()
                }
            }
            // Qt 6.4's dialog enters a folder whose path was typed (Ctrl+L, the path, Return) and
            // then opens the path field again, Export off: entering a folder that holds
            // subfolders moves the focus to the first of them, which closes the field, and the
            // end of the Return opens it once more. The Return seemed to do nothing. Once the
            // folder is entered, the field is closed as a second Return would close it: it
            // enters the folder shown, which changes nothing.
            // Qt's dialog lives in the window, not in this list: it would stay shown, shading
            // the window, with no list left to export for.
            Component.onDestruction: {
                letGo()
                close()
            }
            property Item pathBar: null
            function closePathFieldOnceEntered() {
                const walk = (item) => {
                    if (!item || !item.visible)
                        return null
                    if (item.textField !== undefined && item.dialog !== undefined
                            && item.dialog.title === title)
                        return item
                    for (let i = 0; i < item.children.length; ++i) {
                        const found = walk(item.children[i])
                        if (found)
                            return found
                    }
                    return null
                }
                const bar = walk(deviceList.Overlay.overlay)
                if (!bar || bar === pathBar || !bar.textField)
                    return
                pathBar = bar
                const field = bar.textField
                let closing = false
                field.textEdited.connect(function () {
                    typedPath = field.text
                    folderWhenTyped = String(currentFolder)
                })
                field.accepted.connect(function () {
                    // Qt's dialog enters a typed folder that exists and, without a word, stays
                    // where it was for one that does not; Export then wrote there.
                    if (typedPath !== "") {
                        const typed = typedPath
                        typedPath = ""
                        const shown = deviceList.localPath(currentFolder).replace(/\/+$/, "")
                        if (String(currentFolder) === folderWhenTyped
                                && typed.replace(/\/+$/, "") !== shown)
                            refuseTyped(typed)
                    }
                    if (field.visible && visible && !closing) {
                        closing = true
                        field.accepted()
                        closing = false
                    }
                })
            }
            onAccepted: {
                let folder = selectedFolder
                if (refusedFolder !== "") {
                    // Made since, as the message asks: the typed folder is the one chosen. The
                    // dialog still shows the folder before, which its list read long ago.
                    const made = LocalFolder.existingFolder(refusedFolder)
                    if (String(made) === "") {
                        // Shown again once it has closed (opened inside its accept, it stays
                        // closed).
                        Qt.callLater(function () {
                            open()
                            refuseTyped(refusedFolder)
                        })
                        return
                    }
                    refusedFolder = ""
                    folder = made
                }
                const chosen = asked
                letGo()
                if (batch && chosen.length === 0)
                    deviceList.tellNothingSelected("export", "Export all selected files")
                for (const one of chosen) {
                    if (one.left === "" && isAlive(one.entry))
                        deviceList.queue.scheduleDownloadAndParse(one.entry, folder)
                    else
                        deviceList.tellNotExported(one.name, folder, one.left !== ""
                                                   ? one.left : qsTr("it left the log list"))
                }
                currentFolder = folder
            }
        }
    }

    // What the folder dialog says of a typed folder that does not exist, over the dialog.
    Dialog {
        id: missingFolderMessage
        objectName: "missingFolderMessage"
        property string text: ""
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width * 0.8 : 480, 480)
        modal: true
        title: qsTr("Folder not found")
        standardButtons: Dialog.Ok
        Label {
            objectName: "missingFolderText"
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: missingFolderMessage.text
        }
    }

    // The logs are those of the click (the row's, or the selection of "Export all selected
    // files"), taken as the dialog opens: a row that leaves while it is open leaves the
    // selection too, and was dropped without a word.
    function openFolderDialog(entries, batch) {
        folderDialogLoader.active = true
        const dialog = folderDialogLoader.item
        dialog.ask(entries)
        dialog.batch = batch
        dialog.refusedFolder = ""
        dialog.open()
    }

    Connections {
        target: deviceList.dataGrabber
        enabled: deviceList.visible
        function onDeleteFromDevice() {
            if (selection.selectedIndexes.length === 0)
                deviceList.tellNothingSelected("delete", "Delete from device")
            deviceList.producer.removeSelectedPeltoLogs(selection.selectedIndexes)
        }
        function onDeleteFromLibrary() {
            const chosen = deviceList.selectedEntries()
            if (chosen.length === 0)
                deviceList.tellNothingSelected("delete", "Delete from library")
            for (const entry of chosen)
                entry.removeLocalFile()
        }
        function onDownloadSelection() {
            const chosen = deviceList.selectedEntries()
            if (chosen.length === 0)
                deviceList.tellNothingSelected("download", "Download all selected files")
            for (const entry of chosen)
                deviceList.queue.scheduleDownload(entry)
        }
        function onExportSelection() { deviceList.openFolderDialog(deviceList.selectedEntries(), true) }
    }

    header: LogColumnHeader {
        width: deviceList.tableWidth
        geometry: deviceList.columnGeometry
        z: 2
        onSortRequested: function (property, ascending) {
            if (deviceList.producer)
                deviceList.producer.setSortColumn(property, ascending ? Qt.AscendingOrder : Qt.DescendingOrder)
        }
    }

    delegate: LogEntryRow {
        required property var qtObject
        required property int index
        entry: qtObject
        row: index
        list: deviceList
    }
}
