import QtQuick
import QtTest
import orvane.Branding
import "../../../app/qml/StagingTools/LogDownloader/GUI"

// The Data Grabber over real device log lists: tabs and storage texts, row selection, sorting,
// the download queue and renaming.
Item {
    id: root
    width: 1800
    height: 900
    property real uScale: 1
    property int hRef: 1080

    Component {
        id: pageComponent
        DataGrabber {
            anchors.fill: parent
            factory: testSelection
        }
    }

    Component {
        id: sizedPageComponent
        DataGrabber { factory: testSelection }
    }

    Component {
        id: fakeEntry
        QtObject {
            property string fileName: "log[9]_M_App_2026-02-01_08-00-00.zlf"
            property string modelName: "M"
            property string serialNumber: "pt-a"
            property var createDate: new Date(2026, 1, 1, 8, 0)
            property string fileSize: "4 kB"
            property bool hasOnOrvDeviceLink: true
            property bool hasLocalFile: false
            property bool isLocalFileValid: false
            property bool queuedForDownload: false
            property real downloadProgress: 0
            property real parseProgress: 0
            property bool converting: false
            property string renamedTo: ""
            property var removals: []
            function renameFile(name) { renamedTo = name; return false }
            function removeLocalFile() { removals.push("local") }
            function removeFileOnDevice() { removals.push("device") }
        }
    }
    Component {
        id: fakeQueue
        QtObject {
            property var calls: []
            property var runningEntry: null
            function scheduleDownload(entry) { calls.push("schedule"); entry.queuedForDownload = true }
            function unschedule(entry) { calls.push("unschedule"); entry.queuedForDownload = false }
        }
    }
    Component {
        id: fakeGrabber
        QtObject {
            property var selectedDevice: null
            property var factory: null
        }
    }
    // The device factory's part the rows read: the way to each device, as its notice says it,
    // by serial. The factory's list of devices and the device restarting are there too, and
    // change apart from the ways: a way can change with neither (a device on the way gains a
    // link), and the rows must follow it.
    Component {
        id: fakeFactory
        QtObject {
            property var _deviceList: []
            property string awaitedDevice: ""
            property var ways: ({})
        }
    }
    Component {
        id: fakeList
        QtObject {
            property var queue: null
            property var dataGrabber: null
            property var selection: null
            property var producer: null
            function rowClicked(row, shift, ctrl) { }
            function exportEntry(entry) { }
        }
    }
    Component {
        id: fakeProducer
        QtObject {
            property bool deviceIsConnected: false
            property string deviceType: "Pelto"
        }
    }
    Component {
        id: rowComponent
        LogEntryRow { }
    }

    TestCase {
        name: "DataGrabber"
        when: windowShown

        property var currentPage: null

        function makePage(downloader) {
            const page = pageComponent.createObject(root, { logDownloader: downloader })
            verify(page)
            currentPage = page
            return page
        }

        function cleanup() {
            if (currentPage)
                currentPage.destroy()
            currentPage = null
            wait(50)
        }

        // Waits for the window's next frame, asked for now. waitForRendering alone waits for a
        // frame the window draws of its own accord, which a still window never does: its whole
        // time-out went by.
        function waitForFrame(item) {
            item.Window.window.update()
            verify(waitForRendering(item, 5000 * timeFactor), "no frame drawn")
        }

        function rowAt(list, row) {
            tryVerify(function () { return list.itemAtIndex(row) !== null }, 3000 * timeFactor)
            return list.itemAtIndex(row)
        }

        function clickRow(list, row, modifiers) {
            const item = rowAt(list, row)
            mouseClick(item, item.width - 60, item.height / 2, Qt.LeftButton, modifiers || Qt.NoModifier)
        }

        function selectedRows(list) {
            const rows = []
            for (const index of list.selection.selectedIndexes)
                rows.push(index.row)
            return rows.sort(function (a, b) { return a - b })
        }

        function names(list) {
            const result = []
            for (let row = 0; row < list.count; ++row)
                result.push(list.entryAt(row).fileName)
            return result
        }

        function init() {
            testSelection.select(null)
        }

        function test_noDevices() {
            const page = makePage(testLogs.make([], 0))
            compare(page.deviceTabs.count, 0)
            compare(findChild(page, "storageText").text, "")
            compare(page.visibleList, null)
        }

        function test_storageText_data() {
            return [
                { tag: "known", used: 0.426, text: "Storage usage: 43 %" },
                { tag: "full", used: 1, text: "Storage usage: 100 %" },
                { tag: "unknown", used: NaN, text: "Storage usage: Unavailable" },
            ]
        }

        function test_storageText(data) {
            const page = makePage(testLogs.make([], 0))
            compare(page.storageText({ usedStorage: data.used }), data.text)
        }

        // One tab per device, its serial in capitals; without a storage answer the usage is
        // unavailable.
        function test_tabs() {
            const page = makePage(testLogs.make(["pt-a", "pt-b"], 3))
            compare(page.deviceTabs.count, 2)
            const texts = [page.deviceTabs.itemAt(0).text, page.deviceTabs.itemAt(1).text].sort()
            compare(texts, ["PT-A", "PT-B"])
            compare(findChild(page, "storageText").text, "Storage usage: Unavailable")
            tryCompare(page.visibleList, "count", 3, 5000 * timeFactor)
        }

        // While the shown device sends the rest of a download nobody waits for, a band under
        // its list says why nothing comes and that it comes by itself; the list gives it room
        // and takes it back when the device answers. Another device's rest is not shown.
        function test_deviceBusyBanner() {
            const downloader = testLogs.make(["pt-a", "pt-b"], 2)
            const producers = downloader.orvDeviceLogList
            const shown = producers.get(0)
            testLogs.attachDevice(producers.get(0))
            testLogs.attachDevice(producers.get(1))
            downloader.selectedDevice = shown
            const page = makePage(downloader)
            const banner = findChild(page, "deviceBusyBanner")
            const stack = findChild(page, "deviceStack")
            tryVerify(function () { return page.selectedProducer === shown
                                           && page.visibleList
                                           && page.visibleList.producer === shown },
                      5000 * timeFactor)
            const fullHeight = stack.height
            verify(!banner.visible)
            testLogs.sendRest(producers.get(1), 1 << 20)
            testLogs.sendRest(shown, 3 << 20)
            tryVerify(function () { return banner.visible }, 5000 * timeFactor)
            compare(findChild(page, "deviceBusyText").text,
                    "The device is still sending the rest of a download that ended early: 3.0 MiB "
                    + "so far. Its logs are listed once it has sent it.")
            verify(stack.height < fullHeight)
            verify(stack.y + stack.height <= banner.y)
            waitForFrame(page)
            grabImage(page).save(screensFolder + "/dataGrabber-device-busy.png")
            testLogs.answerListing(shown)
            tryVerify(function () { return !banner.visible }, 5000 * timeFactor)
            compare(stack.height, fullHeight)
        }

        // The page opens on the connected device's tab, also when the library knows other
        // devices from before, and follows the device selected later.
        function test_opensOnTheSelectedDevice_data() {
            return [ { tag: "second", serial: "pt-b" }, { tag: "last", serial: "pt-c" },
                     { tag: "first", serial: "pt-a" } ]
        }
        function test_opensOnTheSelectedDevice(data) {
            const downloader = testLogs.make(["pt-a", "pt-b", "pt-c"], 1)
            const producers = downloader.orvDeviceLogList
            tryCompare(producers, "count", 3, 5000 * timeFactor)
            const producerOf = serial => {
                for (let i = 0; i < producers.count; ++i) {
                    if (String(producers.get(i).serialNumber).toLowerCase() === serial)
                        return producers.get(i)
                }
                return null
            }
            downloader.selectedDevice = producerOf(data.serial)
            verify(downloader.selectedDevice !== null)
            const page = makePage(downloader)
            tryCompare(page.deviceTabs, "count", 3, 5000 * timeFactor)
            tryVerify(() => page.deviceTabs.currentItem
                      && page.deviceTabs.currentItem.text === data.serial.toUpperCase(), 3000 * timeFactor,
                      "tab " + (page.deviceTabs.currentItem ? page.deviceTabs.currentItem.text : "none"))
            compare(page.visibleList.producer, producerOf(data.serial))
            if (data.tag === "last") {
                waitForFrame(page)
                grabImage(page).save(screensFolder + "/dataGrabber-selected-tab.png")
            }
            const other = data.serial === "pt-a" ? "pt-c" : "pt-a"
            downloader.selectedDevice = producerOf(other)
            tryVerify(() => page.deviceTabs.currentItem.text === other.toUpperCase(), 5000 * timeFactor)
            compare(page.visibleList.producer, producerOf(other))
        }

        // Shift adds the range to the current row; Ctrl toggles one row; a plain click selects
        // only the clicked row.
        function test_selection() {
            const page = makePage(testLogs.make(["pt-a"], 8))
            const list = page.visibleList
            tryCompare(list, "count", 8, 5000 * timeFactor)
            clickRow(list, 2)
            compare(selectedRows(list), [2])
            clickRow(list, 5, Qt.ShiftModifier)
            compare(selectedRows(list), [2, 3, 4, 5])
            verify(rowAt(list, 4).selected)
            clickRow(list, 3, Qt.ControlModifier)
            compare(selectedRows(list), [2, 4, 5])
            verify(!rowAt(list, 3).selected)
            clickRow(list, 7)
            compare(selectedRows(list), [7])
            // The row's selection indicator takes the same clicks as the row.
            const indicator = findChild(rowAt(list, 5), "selectionIndicator")
            mouseClick(indicator, indicator.width / 2, indicator.height / 2, Qt.LeftButton,
                       Qt.ControlModifier)
            compare(selectedRows(list), [5, 7])
        }

        // The newest log comes first; "Log Name" sorts descending, then ascending, and the date
        // column goes inactive.
        function test_sorting() {
            const page = makePage(testLogs.make(["pt-a"], 4))
            const list = page.visibleList
            tryCompare(list, "count", 4, 5000 * timeFactor)
            compare(list.entryAt(0).fileName, "log[4]_M1_App_2026-01-04_10-00-00.zlf")
            const header = list.headerItem
            const logName = findChild(header, "column_Log Name")
            mouseClick(logName)
            const descending = names(list)
            compare(descending, descending.slice().sort().reverse())
            compare(findChild(header, "column_Date & time").state, "inactiveSortable")
            mouseClick(logName)
            compare(logName.state, "up")
            const ascending = names(list)
            compare(ascending, ascending.slice().sort())
            verify(JSON.stringify(ascending) !== JSON.stringify(descending))
        }

        // The row's buttons follow its entry: a device-only file offers a download while its
        // device is safe; queued, the cancel button replaces it.
        function test_rowButtons() {
            const entry = createTemporaryObject(fakeEntry, root)
            const queue = createTemporaryObject(fakeQueue, root)
            const device = testLogs.makeDevice("pt-a")
            const grabber = createTemporaryObject(fakeGrabber, root)
            const list = createTemporaryObject(fakeList, root, { queue: queue, dataGrabber: grabber })
            const row = createTemporaryObject(rowComponent, root, { entry: entry, list: list })
            const download = findChild(row, "downloadButton")
            const cancel = findChild(row, "cancelButton")
            const exportButton = findChild(row, "exportButton")
            verify(download.visible)
            verify(!download.enabled)
            verify(!exportButton.enabled)
            grabber.selectedDevice = device
            verify(download.enabled)
            mouseClick(download)
            compare(queue.calls, ["schedule"])
            verify(!download.visible)
            verify(cancel.visible)
            verify(!exportButton.visible)
            mouseMove(cancel, cancel.width / 2, cancel.height / 2)
            tryVerify(() => shownTips(row).indexOf("Cancel queued download") >= 0, 5000 * timeFactor)
            mouseClick(cancel)
            compare(queue.calls, ["schedule", "unschedule"])
            verify(download.visible)

            // Handed to the device (the queue runs it, it is no longer queued): only the progress
            // shows; no button offers to download it again or promises to cancel it.
            const spinner = findChild(row, "downloadProgress")
            // A second row of the same list, whose entry is not the one running, keeps its own
            // download button and shows no progress.
            const otherEntry = createTemporaryObject(fakeEntry, root, { fileName: "other.zlf" })
            const otherRow = createTemporaryObject(rowComponent, root,
                                                   { entry: otherEntry, list: list,
                                                     y: row.height * 2 })
            mouseClick(download)
            entry.queuedForDownload = false
            queue.runningEntry = entry
            verify(!download.visible)
            verify(!cancel.visible)
            verify(spinner.visible)
            verify(findChild(otherRow, "downloadButton").visible)
            verify(findChild(otherRow, "downloadButton").enabled)
            verify(!findChild(otherRow, "cancelButton").visible)
            verify(!findChild(otherRow, "downloadProgress").visible)
            // Its device copy cannot be deleted while the device sends it, and the tip says why;
            // the other row's can.
            const deleteRunning = findChild(row, "deleteOnDeviceButton")
            verify(deleteRunning.visible)
            verify(!deleteRunning.enabled)
            mouseClick(deleteRunning)
            compare(entry.removals, [])
            verify(findChild(otherRow, "deleteOnDeviceButton").enabled)
            mouseMove(deleteRunning, deleteRunning.width / 2, deleteRunning.height / 2)
            tryVerify(() => shownTips(row).indexOf(
                          "Downloading: delete the Device copy once the download has ended") >= 0,
                      5000 * timeFactor)
            mouseMove(spinner, spinner.width / 2, spinner.height / 2)
            entry.downloadProgress = 0.4
            verify(spinner.visible)
            // The cancel button's tip, shown while it was hovered, fades out as the button goes;
            // only then does an empty list say the spinner itself shows none.
            tryVerify(() => shownTips(row).length === 0, 5000 * timeFactor,
                      "the cancel button's tip never closed")
            mouseMove(spinner, spinner.width / 2, spinner.height / 2)
            wait(1300 * timeFactor) // the tooltips' delay is 1000 ms: none may appear
            compare(shownTips(row), [])
            mouseClick(spinner)
            compare(queue.calls, ["schedule", "unschedule", "schedule"])
            // The same entry queued again behind its own running download (an export asked for
            // meanwhile): the progress shows, and beside it the waiting export's cancel, which
            // cancels it.
            entry.queuedForDownload = true
            verify(spinner.visible)
            verify(cancel.visible)
            verify(cancel.mapToItem(row, 0, 0).x >= spinner.mapToItem(row, spinner.width, 0).x)
            mouseClick(cancel)
            compare(queue.calls, ["schedule", "unschedule", "schedule", "unschedule"])
            verify(!cancel.visible)
            entry.queuedForDownload = false
            queue.runningEntry = null
            entry.downloadProgress = 0
            verify(!spinner.visible)
            verify(download.visible)
            entry.hasLocalFile = true
            entry.isLocalFileValid = true
            verify(!download.visible)
            verify(findChild(row, "deleteLocalButton").visible)
            verify(exportButton.enabled)
            // Its conversion waits its turn behind another log's (progress 0): the ring shows
            // where Export was, and Export comes back when it has ended.
            const parseRing = findChild(row, "parseProgress")
            verify(!parseRing.visible)
            entry.converting = true
            verify(parseRing.visible)
            verify(!exportButton.visible)
            entry.parseProgress = 0.5
            verify(parseRing.visible)
            entry.parseProgress = 0
            entry.converting = false
            verify(!parseRing.visible)
            verify(exportButton.visible)
            device.setApp(true)
            verify(!findChild(row, "deleteOnDeviceButton").enabled)
        }

        // A row whose device controls are off says why in their tips: what the person can do in
        // this window to work with that device's copy, in the words of the device factory's way
        // to it (past every device listed before it, and while the selected one restarts).
        function test_deviceTips_data() {
            const beside = "disconnect \"pt-b\" (unplug its USB cable). If the top bar shows it "
                         + "as \"Restarting\", click \"Abort attempt\" instead."
            const past = "disconnect \"pt-b\" (unplug its USB cable), then \"pt-c\" (click "
                       + "\"Disconnect Wi-Fi\" in the top bar). If the top bar shows one of them as "
                       + "\"Restarting\", click \"Abort attempt\" instead."
            const restarting = "disconnect \"pt-b\" (click \"Disconnect Wi-Fi\" in the top bar). "
                             + "If the top bar shows it as \"Restarting\", click \"Abort attempt\" "
                             + "instead."
            const other = "Device \"pt-a\" is not the selected device: to work with it, "
            return [
                { tag: "a model runs on it", selected: "pt-a", app: true, connected: true, way: "",
                  download: "Stop Application to Download", remove: "Stop Application to Delete" },
                { tag: "connected beside the selected one", selected: "pt-b", app: false,
                  connected: true, way: beside, download: other + beside, remove: other + beside },
                { tag: "listed after another beside the selected one", selected: "pt-b",
                  app: false, connected: true, way: past, download: other + past,
                  remove: other + past },
                { tag: "beside the selected one while it restarts", selected: "", awaited: "pt-b",
                  app: false, connected: true, way: restarting, download: other + restarting,
                  remove: other + restarting },
                { tag: "not connected", selected: "", app: false, connected: false, way: "",
                  download: "Connect the device to work with its copy",
                  remove: "Connect the device to work with its copy" },
            ]
        }
        function test_deviceTips(data) {
            function tipOf(button) {
                for (let i = 0; i < button.children.length; ++i) {
                    if (button.children[i].buttonToolTip !== undefined)
                        return button.children[i].buttonToolTip
                }
                return undefined
            }
            const entry = createTemporaryObject(fakeEntry, root)
            const queue = createTemporaryObject(fakeQueue, root)
            const device = data.selected ? testLogs.makeDevice(data.selected) : null
            if (device)
                device.setApp(data.app)
            const factory = createTemporaryObject(fakeFactory, root,
                                                  { awaitedDevice: data.awaited || "" })
            factory.ways = { "pt-a": data.way }
            const grabber = createTemporaryObject(fakeGrabber, root,
                                                  { selectedDevice: device, factory: factory })
            const producer = createTemporaryObject(fakeProducer, root, { deviceIsConnected: data.connected })
            const list = createTemporaryObject(fakeList, root, { queue: queue, dataGrabber: grabber,
                                                                 producer: producer })
            // The row binds to what the list's producer has; a fake that lacks some of it is
            // told at once, not passed by with an empty cell.
            failOnWarning(/Unable to assign/)
            const row = createTemporaryObject(rowComponent, root, { entry: entry, list: list })
            const download = findChild(row, "downloadButton")
            const remove = findChild(row, "deleteOnDeviceButton")
            compare(findChild(row, "cell_Device Type").text, "Pelto")
            verify(download.visible && !download.enabled)
            verify(remove.visible && !remove.enabled)
            compare(tipOf(download), data.download)
            compare(tipOf(remove), data.remove)
            if (data.way === "")
                return
            const other = "Device \"pt-a\" is not the selected device: to work with it, "
            // The way changes with the devices listed, a restart, or a link a device on the way
            // gains or loses (the selected one gains Wi-Fi beside its USB cable): the factory's
            // ways change alone, and the tips follow.
            const gained = "disconnect \"pt-b\" (unplug its USB cable and click \"Disconnect "
                         + "Wi-Fi\" in the top bar)."
            factory.ways = { "pt-a": gained }
            compare(tipOf(download), other + gained)
            compare(tipOf(remove), other + gained)
            factory.ways = { "pt-a": "disconnect \"pt-y\" (unplug its USB cable)." }
            compare(tipOf(remove), other + "disconnect \"pt-y\" (unplug its USB cable).")
            // A device the factory knows no way to (it became the selected one): the tip says
            // only that it is not selected, never "undefined".
            factory.ways = {}
            compare(tipOf(download), "Device \"pt-a\" is not the selected device")
        }
        // A row's buttons take a click where they are drawn at once, before the window's next
        // frame: on a row just made, and on one the click before changed (the local copy gone,
        // Download shown beside Delete Device copy), Delete Device copy takes it, not Download.
        function test_buttonsTakeClicksBeforeTheNextFrame_data() {
            return [
                { tag: "a row just made", local: false },
                { tag: "a row whose local copy went", local: true },
            ]
        }
        function test_buttonsTakeClicksBeforeTheNextFrame(data) {
            const entry = createTemporaryObject(fakeEntry, root,
                                                { hasLocalFile: data.local, isLocalFileValid: data.local })
            const queue = createTemporaryObject(fakeQueue, root)
            const grabber = createTemporaryObject(fakeGrabber, root,
                                                  { selectedDevice: testLogs.makeDevice("pt-a") })
            const list = createTemporaryObject(fakeList, root, { queue: queue, dataGrabber: grabber })
            const row = createTemporaryObject(rowComponent, root, { entry: entry, list: list })
            if (data.local) {
                waitForFrame(row)
                entry.hasLocalFile = false
                entry.isLocalFileValid = false
            }
            const download = findChild(row, "downloadButton")
            const deleteOnDevice = findChild(row, "deleteOnDeviceButton")
            verify(download.visible && download.enabled, "the premise: Download is offered")
            verify(deleteOnDevice.visible && deleteOnDevice.enabled)
            mouseClick(deleteOnDevice)
            compare(entry.removals, ["device"])
            compare(queue.calls, [])
        }

        // A person's quick clicks on a row's button: 120 ms apart by the events' own clock, the
        // second after the first one's outcome is on screen. Whatever button the first click
        // puts under the pointer takes neither the second click of a double-click nor a third
        // quick one; clicks that come later (-1: after the double-click interval) still do what
        // each button says, a burst before them or not.
        function test_doubleClickOnRowButtons_data() {
            return [
                // The file was put into the folder by hand: the first click takes it up, and
                // "Delete local copy of log file" comes under the pointer.
                { tag: "double-click on Download, the file already in the folder", start: "by hand",
                  button: "downloadButton", then: "deleteLocalButton", clicks: [120],
                  kept: true, local: true, queued: false },
                { tag: "three quick clicks on Download, the file already in the folder",
                  start: "by hand", button: "downloadButton", then: "deleteLocalButton",
                  clicks: [120, 120], kept: true, local: true, queued: false },
                { tag: "a click on Download, later a click on delete", start: "by hand",
                  button: "downloadButton", then: "deleteLocalButton", clicks: [-1],
                  kept: false, local: false, queued: false },
                { tag: "three quick clicks on Download, later a click on delete", start: "by hand",
                  button: "downloadButton", then: "deleteLocalButton", clicks: [120, 120, -1],
                  kept: false, local: false, queued: false },
                // The first click moves the file to the trash, and Download comes under the
                // pointer.
                { tag: "double-click on delete local copy", start: "in the folder",
                  button: "deleteLocalButton", then: "downloadButton", clicks: [120],
                  kept: false, local: false, queued: false },
                // Another download runs: the first click queues this one, and "Cancel queued
                // download" comes under the pointer.
                { tag: "double-click on Download behind another download", start: "behind another",
                  button: "downloadButton", then: "cancelButton", clicks: [120],
                  kept: true, local: false, queued: true },
                { tag: "three quick clicks on Download behind another download",
                  start: "behind another", button: "downloadButton", then: "cancelButton",
                  clicks: [120, 120], kept: true, local: false, queued: true },
                { tag: "double-click on Download behind another download, later a click on Cancel",
                  start: "behind another", button: "downloadButton", then: "cancelButton",
                  clicks: [120, -1], kept: true, local: false, queued: false },
            ]
        }
        function test_doubleClickOnRowButtons(data) {
            const downloader = testLogs.make(["pt-a"], 1)
            const producer = downloader.orvDeviceLogList.get(0)
            testLogs.attachDevice(producer)
            testSelection.select(testLogs.makeDevice("pt-a"))
            const page = makePage(downloader)
            const list = page.visibleList
            tryCompare(list, "count", 1, 5000 * timeFactor)
            let name = list.entryAt(0).fileName
            let runningName = ""
            if (data.start === "by hand") {
                // After the folder was read, so only a download can find it.
                name = "log[2]_M2_App_2026-01-02_10-00-00.zlf"
                testLogs.listOnDeviceSized(producer, [name], testLogs.putLog(producer, name))
                tryCompare(list, "count", 2, 5000 * timeFactor)
            } else if (data.start === "behind another") {
                // Two logs only on the device; nobody answers a download, so the first one
                // started runs for the whole test.
                name = "log[2]_M2_App_2026-01-02_10-00-00.zlf"
                runningName = "log[3]_M2_App_2026-01-03_10-00-00.zlf"
                testLogs.listOnDeviceSized(producer, [name, runningName], 4096)
                tryCompare(list, "count", 3, 5000 * timeFactor)
            } else {
                testLogs.listOnDeviceSized(producer, [name], testLogs.localSize(producer, name))
            }
            const rowOf = (fileName) => {
                for (let r = 0; r < list.count; ++r) {
                    if (list.entryAt(r).fileName === fileName)
                        return r
                }
                return -1
            }
            let running = null
            if (runningName !== "") {
                const runningRow = rowOf(runningName)
                verify(runningRow >= 0)
                running = list.entryAt(runningRow)
                const start = findChild(rowAt(list, runningRow), "downloadButton")
                tryVerify(() => start.visible && start.enabled, 5000 * timeFactor)
                const requests = testLogs.downloadRequests()
                testLogs.click(start, start.width / 2, start.height / 2, -1)
                tryCompare(list.queue, "runningEntry", running, 5000 * timeFactor)
                tryVerify(() => testLogs.downloadRequests() === requests + 1, 5000 * timeFactor,
                          "the other download's request never went out")
            }
            const row = rowOf(name)
            verify(row >= 0)
            const entry = list.entryAt(row)
            const item = rowAt(list, row)
            const first = findChild(item, data.button)
            const then = findChild(item, data.then)
            tryVerify(() => first.visible && first.enabled, 5000 * timeFactor)
            const size = testLogs.localSize(producer, name)
            verify((size > 0) === (data.start !== "behind another"))
            const downloadsBefore = testLogs.downloadRequests()

            // Where the pointer is: the first button may move once its click hid it.
            const point = first.mapToItem(page, first.width / 2, first.height / 2)
            testLogs.click(first, first.width / 2, first.height / 2, -1)
            // The premise: the other button is now under the pointer, drawn where it is.
            tryVerify(() => {
                if (!then.visible || !then.enabled)
                    return false
                const p = then.mapFromItem(page, point.x, point.y)
                return p.x >= 0 && p.y >= 0 && p.x < then.width && p.y < then.height
            }, 5000 * timeFactor, "the first click did not put the other button under the pointer")
            waitForFrame(page)
            const at = then.mapFromItem(page, point.x, point.y)
            for (const after of data.clicks)
                testLogs.click(then, at.x, at.y, after)

            compare(testLogs.localSize(producer, name) === size, data.kept, "the file in the folder")
            compare(entry.hasLocalFile, data.local)
            compare(list.queue.runningEntry, running)
            compare(testLogs.isScheduled(list.queue, entry), data.queued)
            tryCompare(entry, "queuedForDownload", data.queued, 5000 * timeFactor)
            compare(testLogs.downloadRequests() - downloadsBefore, 0)
        }

        // The shown output-folder dialog's own items, which live in the window's overlay.
        function dialogItem(test) {
            const walk = (item) => {
                if (!item.visible)
                    return null
                if (test(item))
                    return item
                for (let i = 0; i < item.children.length; ++i) {
                    const found = walk(item.children[i])
                    if (found)
                        return found
                }
                return null
            }
            return walk(root.Window.window.contentItem)
        }

        // A folder chosen by typing its path (Ctrl+L, the path, Return) is taken as one entered
        // with the mouse: the path field closes, Export is on and exports there. Entering a
        // folder that holds subfolders from one that does too, the dialog moved the focus to
        // the first subfolder in the middle of the Return, which closed the field, and the
        // Return's end opened it again with Export off.
        function test_folderTypedInTheDialog_data() {
            return [
                { tag: "from a folder with subfolders", start: "typedFromFull" },
                { tag: "from a folder without", start: "" },
            ]
        }
        function test_folderTypedInTheDialog(data) {
            const typed = testLogs.folderWithSubfolders("typedTarget" + data.tag.length)
            const downloader = testLogs.make(["pt-a"], 1)
            const page = makePage(downloader)
            const list = page.visibleList
            tryCompare(list, "count", 1, 5000 * timeFactor)
            const entry = list.entryAt(0)
            list.exportEntry(entry)
            const dialog = findChild(list, "folderDialog")
            verify(dialog)
            tryCompare(dialog, "visible", true, 5000 * timeFactor)
            const bar = dialogItem((item) => item.textField !== undefined && item.dialog !== undefined)
            verify(bar)
            // Shown as though the person had gone there.
            const shown = data.start === "" ? testLogs.folderWithSubfolders("typedFromEmpty") + "/first"
                                            : testLogs.folderWithSubfolders(data.start)
            bar.dialog.currentFolder = "file://" + shown
            const folders = dialogItem((item) => item.objectName === "folderDialogListView")
            verify(folders)
            // The premise: the list shows the folder's subfolders, or that it has none.
            tryCompare(folders, "count", data.start === "" ? 0 : 2, 5000 * timeFactor)
            keyClick(Qt.Key_L, Qt.ControlModifier)
            tryCompare(bar.textField, "visible", true, 5000 * timeFactor)
            for (const c of typed)
                keyClick(c)
            compare(bar.textField.text, typed)
            keyClick(Qt.Key_Return)
            tryCompare(dialog, "currentFolder", "file://" + typed, 5000 * timeFactor)
            tryCompare(bar.textField, "visible", false, 5000 * timeFactor)
            const exportButton = dialogItem((item) => item.text === "Export" && item.visible
                                                      && item.clicked !== undefined)
            verify(exportButton)
            tryCompare(exportButton, "enabled", true, 5000 * timeFactor)
            compare(dialog.selectedFolder, "file://" + typed)
            mouseClick(exportButton)
            tryCompare(dialog, "visible", false, 5000 * timeFactor)
            tryVerify(() => testLogs.filesIn(typed).length === 1
                            && testLogs.filesIn(typed)[0].endsWith(".zlf.mat"),
                      30000 * timeFactor, "no export in the typed folder")
        }

        // Each tool bar button for the selected logs, pressed with none selected, says so once
        // and changes nothing. Nothing at all happened, the export's only after a folder had
        // been chosen.
        function test_selectionButtonsWithNothingSelected_data() {
            return [
                { tag: "download", button: "downloadSelectionButton", verb: "download",
                  label: "Download all selected files", dialog: false },
                { tag: "export", button: "exportSelectionButton", verb: "export",
                  label: "Export all selected files", dialog: true },
                { tag: "delete from the library", button: "deleteFromLibraryButton",
                  verb: "delete", label: "Delete from library", dialog: false },
                { tag: "delete from the device", button: "deleteFromDeviceButton",
                  verb: "delete", label: "Delete from device", dialog: false },
            ]
        }
        function test_selectionButtonsWithNothingSelected(data) {
            const downloader = testLogs.make(["pt-a"], 2)
            const producer = downloader.orvDeviceLogList.get(0)
            testLogs.attachDevice(producer)
            testSelection.select(testLogs.makeDevice("pt-a"))
            const page = makePage(downloader)
            const list = page.visibleList
            tryCompare(list, "count", 2, 5000 * timeFactor)
            const names = [list.entryAt(0).fileName, list.entryAt(1).fileName]
            testLogs.listOnDevice(producer, names)
            const sizes = names.map((name) => testLogs.localSize(producer, name))
            const before = testLogs.notices().length
            const button = findChild(page, data.button)
            tryVerify(() => button.enabled, 5000 * timeFactor)
            const requests = testLogs.downloadRequests()
            mouseClick(button)
            if (data.dialog) {
                const dialog = findChild(list, "folderDialog")
                verify(dialog)
                tryCompare(dialog, "visible", true, 5000 * timeFactor)
                const accept = dialogItem((item) => item.text === "Export" && item.visible
                                                    && item.clicked !== undefined)
                tryCompare(accept, "enabled", true, 5000 * timeFactor)
                mouseClick(accept)
                tryCompare(dialog, "visible", false, 5000 * timeFactor)
            }
            compare(testLogs.notices().slice(before),
                    ["No log file selected|Nothing to " + data.verb
                     + ": select the log files in the list, then choose \"" + data.label + "\"."])
            compare(list.count, 2)
            for (let row = 0; row < list.count; ++row) {
                const entry = list.entryAt(row)
                verify(!testLogs.isScheduled(list.queue, entry))
                verify(entry.hasOnOrvDeviceLink, "the device's copy")
            }
            compare(names.map((name) => testLogs.localSize(producer, name)), sizes)
            compare(testLogs.downloadRequests(), requests)
        }

        // With a log selected, the buttons act and say nothing of a selection.
        function test_selectionButtonsWithALogSelected() {
            const downloader = testLogs.make(["pt-a"], 2)
            const producer = downloader.orvDeviceLogList.get(0)
            testLogs.attachDevice(producer)
            testSelection.select(testLogs.makeDevice("pt-a"))
            const page = makePage(downloader)
            const list = page.visibleList
            tryCompare(list, "count", 2, 5000 * timeFactor)
            const before = testLogs.notices().length
            clickRow(list, 0)
            const entry = list.entryAt(0)
            mouseClick(findChild(page, "deleteFromLibraryButton"))
            tryCompare(entry, "hasLocalFile", false, 5000 * timeFactor)
            verify(testLogs.notices().slice(before).every((n) => !n.startsWith("No log file selected")))
        }

        // A page that goes while its output-folder dialog is open takes the dialog with it: the
        // dialog stayed shown, over a window it shaded, with no list left to export for.
        function test_folderDialogLeavesWithItsPage() {
            const page = makePage(testLogs.make(["pt-a"], 1))
            const list = page.visibleList
            tryCompare(list, "count", 1, 5000 * timeFactor)
            list.exportEntry(list.entryAt(0))
            const dialog = findChild(list, "folderDialog")
            tryCompare(dialog, "visible", true, 5000 * timeFactor)
            const isPathBar = (item) => item.textField !== undefined && item.dialog !== undefined
            verify(dialogItem(isPathBar), "the premise: the dialog is shown")
            page.destroy()
            currentPage = null
            tryVerify(() => dialogItem(isPathBar) === null, 5000 * timeFactor,
                      "the dialog is still shown")
        }

        function isPathBar(item) {
            return item.textField !== undefined && item.dialog !== undefined
        }

        // The shown output-folder dialog's Export, once it takes a click.
        function dialogExportButton() {
            const accept = dialogItem((item) => item.text === "Export" && item.visible
                                                && item.clicked !== undefined)
            verify(accept, "the dialog's Export")
            tryCompare(accept, "enabled", true, 5000 * timeFactor)
            return accept
        }

        // The list's output-folder dialog, shown: it is on the folder `path`.
        function dialogOn(list, path) {
            const dialog = findChild(list, "folderDialog")
            verify(dialog)
            tryCompare(dialog, "visible", true, 5000 * timeFactor)
            const bar = dialogItem(isPathBar)
            verify(bar)
            bar.dialog.currentFolder = "file://" + path
            tryCompare(dialog, "currentFolder", "file://" + path, 5000 * timeFactor)
            return dialog
        }

        function rowNamed(list, name) {
            for (let r = 0; r < list.count; ++r) {
                if (list.entryAt(r).fileName === name)
                    return r
            }
            return -1
        }

        // An export confirmed in the folder dialog for rows that left while it was open (their
        // device's link lost) is not written, and each is told by name, with why; the rows that
        // stayed are exported. Nothing at all was said, and of a batch only the rows still
        // selected at the end were exported.
        function test_exportWhoseRowsLeft_data() {
            return [
                { tag: "the row's Export", batch: false },
                { tag: "three selected, two of them leave", batch: true },
            ]
        }
        function test_exportWhoseRowsLeft(data) {
            const downloader = testLogs.make(["pt-a"], 1)
            const producer = downloader.orvDeviceLogList.get(0)
            testLogs.attachDevice(producer)
            testSelection.select(testLogs.makeDevice("pt-a"))
            const page = makePage(downloader)
            const list = page.visibleList
            tryCompare(list, "count", 1, 5000 * timeFactor)
            const local = list.entryAt(0).fileName
            const leaving = ["log[2]_M2_App_2026-01-02_10-00-00.zlf",
                             "log[3]_M0_App_2026-01-03_10-00-00.zlf"]
            testLogs.listOnDeviceSized(producer, [local].concat(leaving),
                                       testLogs.localSize(producer, local))
            tryCompare(list, "count", 3, 5000 * timeFactor)
            if (data.batch) {
                list.selectAll()
                compare(selectedNames(list), [local].concat(leaving).sort())
                mouseClick(findChild(page, "exportSelectionButton"))
            } else {
                const button = findChild(rowAt(list, rowNamed(list, leaving[0])), "exportButton")
                tryVerify(() => button.visible && button.enabled, 5000 * timeFactor)
                mouseClick(button)
            }
            const folder = testLogs.folderWithSubfolders("leftWhileChoosing" + data.tag.length)
            const dialog = dialogOn(list, folder)
            const entries = leaving.map((name) => list.entryAt(rowNamed(list, name)))
            const before = testLogs.notices().length
            testLogs.detachDevice(producer)
            // The premise: the device-only rows left, and their entries went with them, as they
            // have by the time a person clicks; the dialog stays.
            tryCompare(list, "count", 1, 5000 * timeFactor)
            compare(list.entryAt(0).fileName, local)
            tryVerify(() => entries.every((entry) => entry === null || entry.fileName === undefined),
                      5000 * timeFactor, "the entries that left are still there")
            verify(dialog.visible)
            mouseClick(dialogExportButton())
            tryCompare(dialog, "visible", false, 5000 * timeFactor)
            const told = (data.batch ? leaving : [leaving[0]]).map(
                      (name) => "Log conversion failed|" + name + " was not exported to " + folder
                      + ": the connection to the device was lost while its output folder was "
                      + "being chosen.")
            const failures = () => testLogs.notices().slice(before)
                                   .filter((n) => n.startsWith("Log conversion failed|"))
            tryVerify(() => failures().length >= told.length, 5000 * timeFactor,
                      "told: " + testLogs.notices().slice(before))
            compare(failures().sort(), told.sort())
            if (data.batch) {
                tryVerify(() => testLogs.filesIn(folder).indexOf(local + ".mat") >= 0,
                          30000 * timeFactor, "the row that stayed was not exported")
            }
            compare(testLogs.filesIn(folder), data.batch ? [local + ".mat"] : [])
        }

        // A row's one cancel says what it withdraws, and an export it withdraws is named. Where
        // the row's export runs and a second one, to another folder, waits behind it, the cancel
        // stands where Export was: its words said "download", and the second export went
        // without a word. The holder is another row's download, never answered, that keeps the
        // queue busy.
        function test_cancelSaysWhatItWithdraws_data() {
            return [
                { tag: "a second export behind the running one",
                  steps: ["export to first", "export to second"],
                  words: "Cancel queued export", withdrawn: ["second"], whereExportWas: true },
                { tag: "a download behind another's", steps: ["hold", "download"],
                  words: "Cancel queued download", withdrawn: [], whereExportWas: false },
                { tag: "a download and an export behind another's",
                  steps: ["hold", "download", "export to second"],
                  words: "Cancel queued download and export", withdrawn: ["second"],
                  whereExportWas: false },
            ]
        }
        function test_cancelSaysWhatItWithdraws(data) {
            const downloader = testLogs.make(["pt-a"], 0)
            tryCompare(downloader.orvDeviceLogList, "count", 1, 5000 * timeFactor)
            const producer = downloader.orvDeviceLogList.get(0)
            testLogs.attachDevice(producer)
            testSelection.select(testLogs.makeDevice("pt-a"))
            const page = makePage(downloader)
            const list = page.visibleList
            const name = "log[2]_M2_App_2026-01-02_10-00-00.zlf"
            const holder = "log[3]_M0_App_2026-01-03_10-00-00.zlf"
            testLogs.listOnDeviceSized(producer, [name, holder], 4096)
            tryCompare(list, "count", 2, 5000 * timeFactor)
            const folders = {}
            for (const which of ["first", "second"])
                folders[which] = testLogs.folderWithSubfolders("cancelled" + data.tag.length + which)
            // Looked up afresh each time: the rows may be made again.
            const button = (logName, objectName) => findChild(rowAt(list, rowNamed(list, logName)),
                                                              objectName)
            let exportWasAt = null
            for (const step of data.steps) {
                if (step === "hold" || step === "download") {
                    const download = button(step === "hold" ? holder : name, "downloadButton")
                    tryVerify(() => download.visible && download.enabled, 5000 * timeFactor)
                    mouseClick(download)
                } else {
                    const exportButton = button(name, "exportButton")
                    if (exportButton.visible) {
                        tryVerify(() => exportButton.enabled, 5000 * timeFactor)
                        exportWasAt = exportButton.mapToItem(page, exportButton.width / 2,
                                                             exportButton.height / 2)
                        mouseClick(exportButton)
                    } else {
                        list.exportEntry(list.entryAt(rowNamed(list, name)))
                    }
                    dialogOn(list, folders[step.substring("export to ".length)])
                    mouseClick(dialogExportButton())
                    tryCompare(findChild(list, "folderDialog"), "visible", false, 5000 * timeFactor)
                }
                if (step === "hold" || step === "export to first")
                    tryCompare(list.queue, "runningEntry",
                               list.entryAt(rowNamed(list, step === "hold" ? holder : name)),
                               5000 * timeFactor)
            }
            const entry = list.entryAt(rowNamed(list, name))
            verify(testLogs.isScheduled(list.queue, entry), "the premise: a command waits")
            const cancel = button(name, "cancelButton")
            tryVerify(() => cancel.visible && cancel.enabled, 5000 * timeFactor)
            if (data.whereExportWas) {
                const p = cancel.mapFromItem(page, exportWasAt.x, exportWasAt.y)
                verify(p.x >= 0 && p.x < cancel.width && p.y >= 0 && p.y < cancel.height,
                       "the cancel does not stand where Export was")
            }
            mouseMove(cancel, cancel.width / 2, cancel.height / 2)
            const row = rowAt(list, rowNamed(list, name))
            tryVerify(() => shownTips(row).indexOf(data.words) >= 0, 5000 * timeFactor,
                      "tips shown: " + shownTips(row))
            waitForFrame(page)
            grabImage(root.Window.window.contentItem).save(
                        screensFolder + "/dataGrabber-cancel-" + data.tag.replace(/[^a-z]+/g, "-")
                        + ".png")
            const before = testLogs.notices().length
            mouseClick(cancel)
            tryVerify(() => !testLogs.isScheduled(list.queue, entry), 5000 * timeFactor)
            const told = data.withdrawn.map(
                      (which) => "Log export cancelled|The queued export of " + name + " to "
                      + folders[which] + "/" + name + ".mat was cancelled: that MAT file is not "
                      + "written.")
            compare(testLogs.notices().slice(before), told)
            // The export that runs is the person's and goes on.
            if (data.steps[0] === "export to first")
                compare(list.queue.runningEntry, entry)
        }

        // A folder typed in the path field that does not exist: Qt's dialog stays on the folder
        // it showed, without a word, and Export wrote there. The dialog says so over itself, and
        // Export exports nowhere until another folder is chosen, or the typed one is made, as
        // the message asks: Export then exports there. Made meanwhile, Export was refused again
        // with the words that it does not exist. A plain file put at the typed path is no folder.
        function test_folderTypedThatDoesNotExist_data() {
            return [
                { tag: "another folder chosen", then: "choose", typedEnd: "" },
                { tag: "the folder made as told", then: "make", typedEnd: "" },
                { tag: "the folder made as told, typed with a slash at its end", then: "make",
                  typedEnd: "/" },
                { tag: "a file put where it was typed", then: "file", typedEnd: "" },
            ]
        }
        function test_folderTypedThatDoesNotExist(data) {
            const from = "typedMissingFrom" + data.then + data.typedEnd.length
            const shown = testLogs.folderWithSubfolders(from)
            const missing = shown + "/not/there"
            const typed = missing + data.typedEnd
            const downloader = testLogs.make(["pt-a"], 1)
            const page = makePage(downloader)
            const list = page.visibleList
            tryCompare(list, "count", 1, 5000 * timeFactor)
            const name = list.entryAt(0).fileName
            list.exportEntry(list.entryAt(0))
            const dialog = dialogOn(list, shown)
            const bar = dialogItem(isPathBar)
            keyClick(Qt.Key_L, Qt.ControlModifier)
            tryCompare(bar.textField, "visible", true, 5000 * timeFactor)
            for (const c of typed)
                keyClick(c)
            compare(bar.textField.text, typed)
            keyClick(Qt.Key_Return)
            const message = findChild(list, "missingFolderMessage")
            verify(message, "no message for a folder that does not exist")
            const words = "The folder \"" + typed + "\" does not exist, and nothing is exported "
                        + "until a folder that exists is chosen. Choose another folder, or create "
                        + "this one first."
            tryCompare(message, "opened", true, 5000 * timeFactor)
            compare(message.text, words)
            // The premise: Qt's dialog stayed on the folder it showed.
            compare(dialog.currentFolder, "file://" + shown)
            verify(dialog.visible)
            if (data.then === "choose") {
                waitForFrame(page)
                grabImage(root.Window.window.contentItem).save(screensFolder
                                                               + "/dataGrabber-folder-missing.png")
            }
            const ok = dialogItem((item) => item.text === "OK" && item.clicked !== undefined)
            verify(ok)
            mouseClick(ok)
            tryCompare(message, "visible", false, 5000 * timeFactor)
            // Export on the folder shown after it: not exported there; said again, the dialog
            // stays.
            mouseClick(dialogExportButton())
            tryCompare(message, "opened", true, 5000 * timeFactor)
            compare(message.text, words)
            tryCompare(dialog, "visible", true, 5000 * timeFactor)
            mouseClick(dialogItem((item) => item.text === "OK" && item.clicked !== undefined))
            tryCompare(message, "visible", false, 5000 * timeFactor)
            if (data.then === "file") {
                verify(testLogs.writeFile(missing))
                compare(testLogs.filesIn(shown + "/not"), ["there"]) // the premise
                mouseClick(dialogExportButton())
                tryCompare(message, "opened", true, 5000 * timeFactor)
                compare(message.text, words)
                tryCompare(dialog, "visible", true, 5000 * timeFactor)
                compare(testLogs.filesIn(shown), [])
                verify(!testLogs.isScheduled(list.queue, list.entryAt(0)))
                mouseClick(dialogItem((item) => item.text === "OK" && item.clicked !== undefined))
                tryCompare(message, "visible", false, 5000 * timeFactor)
                dialog.reject()
                tryCompare(dialog, "visible", false, 5000 * timeFactor)
                return
            }
            if (data.then === "make") {
                // Made as the message asks, the dialog still on the folder it showed: Export
                // exports into the typed folder, and never to the folder shown.
                testLogs.folderWithSubfolders(from + "/not/there")
                compare(testLogs.filesIn(missing), []) // the premise: a folder, and empty
                compare(dialog.currentFolder, "file://" + shown)
                mouseClick(dialogExportButton())
                tryVerify(() => testLogs.filesIn(missing).indexOf(name + ".mat") >= 0
                                || message.opened,
                          30000 * timeFactor, "no export in the folder made")
                verify(!message.opened, "refused again: " + message.text)
                verify(!dialog.visible)
                compare(testLogs.filesIn(missing), [name + ".mat"])
                compare(testLogs.filesIn(shown), [])
                // Named as written, in the folder made (one "/" before the file's name).
                tryVerify(() => testLogs.notices().indexOf("Log file exported|Written to " + missing
                                                           + "/" + name + ".mat") >= 0,
                          30000 * timeFactor, "no notice of the file written: " + testLogs.notices())
                return
            }
            // Another folder chosen: exported there, and never to the folder shown before (an
            // export there would have come first).
            const chosen = shown + "/second"
            bar.dialog.currentFolder = "file://" + chosen
            tryCompare(dialog, "currentFolder", "file://" + chosen, 5000 * timeFactor)
            mouseClick(dialogExportButton())
            tryCompare(dialog, "visible", false, 5000 * timeFactor)
            tryVerify(() => testLogs.filesIn(chosen).indexOf(name + ".mat") >= 0,
                      30000 * timeFactor, "no export in the folder chosen")
            compare(testLogs.filesIn(shown), [])
            verify(!testLogs.isScheduled(list.queue, list.entryAt(0)))
        }

        // Quick clicks on a log list whose rows leave or change under the pointer: a click that
        // acts (at the first step's place, on the row the step names; rows counted at the start)
        // starts a burst, and every later click at that place pressed within the double-click
        // interval of the burst's last one (120 ms by the events' own clock, once the last click's
        // outcome is on screen) does nothing, whichever row now lies under it, and leaves the
        // rows the person checked as they were. A click after the interval (-1) acts as usual;
        // so do quick clicks at places farther apart than the double-click distance, and a press
        // held longer than a press-and-hold. Each later step at the first step's place (or dx px
        // right of it) names what the premise puts under the pointer there: a button or the
        // progress of the first row ("same") or of a row that moved up into its place ("next").
        // A burst goes on from its last click, wherever the first was. Steps marked touch are a
        // finger's taps, which stay together farther apart than a mouse's clicks (10 px against
        // 5 px).
        function test_burstOverRows_data() {
            return [
                // Deleting a log that is only on the device takes its row away at once.
                { tag: "double-click on Delete Device copy, the next row moving under the pointer",
                  start: "device only", checked: [1, 2],
                  steps: [{ row: 0, button: "deleteOnDeviceButton" },
                          { after: 120, under: "deleteOnDeviceButton", of: "next" }],
                  gone: [0], trashed: [], downloads: 0, selected: "checked" },
                { tag: "three quick clicks on Delete Device copy, the next row moving under the pointer",
                  start: "device only", checked: [2],
                  steps: [{ row: 0, button: "deleteOnDeviceButton" },
                          { after: 120, under: "deleteOnDeviceButton", of: "next" },
                          { after: 120, under: "deleteOnDeviceButton", of: "next" }],
                  gone: [0], trashed: [], downloads: 0, selected: "checked" },
                { tag: "double-click on Delete Device copy, later a click on the next row's",
                  start: "device only", checked: [2],
                  steps: [{ row: 0, button: "deleteOnDeviceButton" },
                          { after: 120, under: "deleteOnDeviceButton", of: "next" },
                          { after: -1, under: "deleteOnDeviceButton", of: "next" }],
                  gone: [0, 1], trashed: [], downloads: 0, selected: "checked" },
                // Deleting the copy of a log that is only in the library takes its row away.
                { tag: "double-click on Delete local copy, the next row moving under the pointer",
                  start: "local only", checked: [1, 2],
                  steps: [{ row: 0, button: "deleteLocalButton" },
                          { after: 120, under: "deleteLocalButton", of: "next" }],
                  gone: [0], trashed: [0], downloads: 0, selected: "checked" },
                { tag: "double-click on Delete local copy, later a click on the next row's",
                  start: "local only", checked: [2],
                  steps: [{ row: 0, button: "deleteLocalButton" },
                          { after: 120, under: "deleteLocalButton", of: "next" },
                          { after: -1, under: "deleteLocalButton", of: "next" }],
                  gone: [0, 1], trashed: [0, 1], downloads: 0, selected: "checked" },
                // The download starts at once: its progress, which takes no click, comes under
                // the pointer, over the row itself.
                { tag: "three quick clicks on Download, other rows checked", start: "device only",
                  checked: [1, 2],
                  steps: [{ row: 0, button: "downloadButton" },
                          { after: 120, under: "downloadProgress", of: "same" },
                          { after: 120, under: "downloadProgress", of: "same" }],
                  gone: [], trashed: [], downloads: 1, selected: "checked" },
                { tag: "three quick clicks on Download, later a click on its row",
                  start: "device only", checked: [1, 2],
                  steps: [{ row: 0, button: "downloadButton" },
                          { after: 120, under: "downloadProgress", of: "same" },
                          { after: 120, under: "downloadProgress", of: "same" },
                          { after: -1, under: "downloadProgress", of: "same" }],
                  gone: [], trashed: [], downloads: 1, selected: "row 0" },
                // Each click within the double-click distance of the one before, the third
                // farther than that from the first.
                { tag: "three quick clicks on Download, each 4 px right of the one before",
                  start: "device only", checked: [1, 2],
                  steps: [{ row: 0, button: "downloadButton" },
                          { after: 120, under: "downloadProgress", of: "same", dx: 4 },
                          { after: 120, under: "downloadProgress", of: "same", dx: 8 }],
                  gone: [], trashed: [], downloads: 1, selected: "checked" },
                { tag: "two quick clicks on Download 8 px apart", start: "device only",
                  checked: [1, 2],
                  steps: [{ row: 0, button: "downloadButton" },
                          { after: 120, under: "downloadProgress", of: "same", dx: 8 }],
                  gone: [], trashed: [], downloads: 1, selected: "row 0" },
                { tag: "a double tap on Download, the taps 8 px apart", start: "device only",
                  checked: [1, 2],
                  steps: [{ row: 0, button: "downloadButton", touch: true },
                          { after: 120, under: "downloadProgress", of: "same", dx: 8, touch: true }],
                  gone: [], trashed: [], downloads: 1, selected: "checked" },
                // A press held longer than a press-and-hold is a click all the same.
                { tag: "a press held 1.5 s on Download", start: "device only", checked: [2],
                  steps: [{ row: 0, button: "downloadButton", hold: 1500 }],
                  gone: [], trashed: [], downloads: 1, selected: "checked" },
                // Two buttons of one row, farther apart than the double-click distance: the
                // local copy goes, then the log on the device, and with both its row.
                { tag: "quick clicks on Delete local copy and Delete Device copy of one row",
                  start: "local and device", checked: [2],
                  steps: [{ row: 0, button: "deleteLocalButton" },
                          { row: 0, button: "deleteOnDeviceButton", after: 120 }],
                  gone: [0], trashed: [0], downloads: 0, selected: "checked" },
            ]
        }
        function test_burstOverRows(data) {
            // Three logs: only on the device, only in the library, or in both with the newest
            // (row 0) also on the device.
            const downloader = testLogs.make(["pt-a"], data.start === "device only" ? 0 : 3)
            tryCompare(downloader.orvDeviceLogList, "count", 1, 5000 * timeFactor)
            const producer = downloader.orvDeviceLogList.get(0)
            if (data.start !== "local only") {
                testLogs.attachDevice(producer)
                testSelection.select(testLogs.makeDevice("pt-a"))
            }
            const page = makePage(downloader)
            const list = page.visibleList
            verify(list !== null)
            if (data.start === "device only") {
                testLogs.listOnDeviceSized(producer, ["log[1]_M1_App_2026-01-01_10-00-00.zlf",
                                                      "log[2]_M2_App_2026-01-02_10-00-00.zlf",
                                                      "log[3]_M0_App_2026-01-03_10-00-00.zlf"], 4096)
            }
            tryCompare(list, "count", 3, 5000 * timeFactor)
            const listed = names(list)
            if (data.start === "local and device") {
                testLogs.listOnDeviceSized(producer, [listed[0]], testLogs.localSize(producer, listed[0]))
                tryVerify(() => list.entryAt(0).hasOnOrvDeviceLink, 5000 * timeFactor)
            }
            for (let r = 0; r < 3; ++r) {
                compare(list.entryAt(r).hasOnOrvDeviceLink, data.start !== "local only"
                        && (r === 0 || data.start === "device only"), "row " + r + " on the device")
                compare(list.entryAt(r).hasLocalFile, data.start !== "device only", "row " + r + " local")
            }
            const sizes = listed.map(name => testLogs.localSize(producer, name))
            for (const r of data.checked)
                clickRow(list, r, Qt.ControlModifier)
            const checked = data.checked.map(r => listed[r])
            compare(selectedNames(list), checked.slice().sort(), "the premise: the rows checked")
            const downloadsBefore = testLogs.downloadRequests()

            // Rows are looked up afresh after every change, by place or by their log.
            const rowOf = (name) => {
                for (let r = 0; r < list.count; ++r) {
                    if (list.entryAt(r).fileName === name)
                        return r
                }
                return -1
            }
            const rowItemAt = (point) => {
                const p = list.contentItem.mapFromItem(page, point.x, point.y)
                return list.itemAt(p.x, p.y)
            }
            const holds = (item, point) => {
                if (!item || !item.visible)
                    return false
                const p = item.mapFromItem(page, point.x, point.y)
                return p.x >= 0 && p.y >= 0 && p.x < item.width && p.y < item.height
            }
            let point = null
            let at = null // where the step's click lands
            for (const step of data.steps) {
                if (step.button !== undefined) {
                    const name = listed[step.row]
                    tryVerify(() => {
                        const r = rowOf(name)
                        const button = r < 0 ? null : findChild(rowAt(list, r), step.button)
                        return button !== null && button.visible && button.enabled
                    }, 5000 * timeFactor, step.button + " of row " + step.row + " never came")
                    const button = findChild(rowAt(list, rowOf(name)), step.button)
                    point = button.mapToItem(page, button.width / 2, button.height / 2)
                    at = point
                } else {
                    at = Qt.point(point.x + (step.dx || 0), point.y)
                    // The premise: the outcome of the last click is on screen, and what the step
                    // names lies under the pointer.
                    tryVerify(() => {
                        const item = rowItemAt(at)
                        if (!item || !item.entry)
                            return false
                        const first = item.entry.fileName === listed[data.steps[0].row]
                        return first === (step.of === "same") && holds(findChild(item, step.under), at)
                    }, 5000 * timeFactor, "no " + step.under + " of the " + step.of
                       + " row came under the pointer")
                    waitForFrame(page)
                }
                const after = step.after !== undefined ? step.after : -1
                if (step.hold !== undefined) {
                    // Held by the events' clock, which tells a long press, and by the wall's.
                    mousePress(page, at.x, at.y)
                    mouseRelease(page, at.x, at.y, Qt.LeftButton, Qt.NoModifier, step.hold)
                } else if (step.touch) {
                    testLogs.tap(page, at.x, at.y, after)
                } else {
                    testLogs.click(page, at.x, at.y, after)
                }
            }

            // The outcome, once what the clicks asked for has had its time.
            const stay = listed.filter((name, r) => data.gone.indexOf(r) < 0)
            tryVerify(() => names(list).length === stay.length, 5000 * timeFactor,
                      "rows listed: " + names(list) + "; expected: " + stay)
            // A row leaves from the event loop: let a removal the last click asked for come.
            waitForFrame(page)
            compare(names(list), stay)
            for (let r = 0; r < 3; ++r) {
                const size = testLogs.localSize(producer, listed[r])
                compare(size !== sizes[r], data.trashed.indexOf(r) >= 0, "the local file of row " + r)
            }
            compare(testLogs.downloadRequests() - downloadsBefore, data.downloads, "downloads asked for")
            const selected = data.selected === "checked" ? checked.filter(name => stay.indexOf(name) >= 0)
                                                         : [listed[0]]
            compare(selectedNames(list), selected.sort())
        }

        function selectedNames(list) {
            const result = []
            for (const index of list.selection.selectedIndexes)
                result.push(list.entryAt(index.row).fileName)
            return result.sort()
        }

        // The texts of the row's tooltips on screen now.
        function shownTips(item) {
            let tips = []
            if (item.shown === true && item.buttonToolTip !== undefined)
                tips.push(item.buttonToolTip)
            for (let i = 0; i < item.children.length; ++i)
                tips = tips.concat(shownTips(item.children[i]))
            return tips
        }

        // "Show Files in Explorer" hands the log folder to the desktop. With no program there to
        // show it, the person is told, naming the folder, and the log says so instead of
        // "logs folder opened"; nothing at all was said, and the log told of an opened folder.
        function test_showFilesInExplorer_data() {
            return [
                { tag: "a file manager", fileManager: true },
                { tag: "no file manager", fileManager: false }
            ]
        }
        function test_showFilesInExplorer(data) {
            const page = makePage(testLogs.make(["pt-a"], 1))
            const button = findChild(page, "explorerButton")
            tryCompare(page.visibleList, "count", 1, 5000 * timeFactor)
            waitForFrame(page)
            const opened = testLogs.openedUrls.length
            const before = testLogs.notices().length
            if (!data.fileManager)
                verify(testLogs.takeAwayFileManager(), "a program to open folders is still there")
            testLogs.recordLog()
            mouseClick(button)
            const log = testLogs.stopRecordingLog()
            testLogs.giveBackFileManager()
            const told = testLogs.notices().slice(before)
            const shown = testLogs.openedUrls.slice(opened)
            if (data.fileManager) {
                compare(shown.length, 1)
                verify(/^file:\/\/.*\/LogData\d+$/.test(shown[0]), shown[0])
                compare(told, [])
                verify(log.indexOf("debug: logs folder opened") >= 0, log.join("\n"))
                return
            }
            compare(shown, [])
            compare(told.length, 1, told.join("\n"))
            verify(/^Folder not shown\|No program could show the folder \/.*\/LogData\d+: /
                   .test(told[0]), told[0])
            verify(log.indexOf("debug: logs folder opened") < 0, log.join("\n"))
            verify(log.some((line) => /^warning: Folder not shown: .*\/LogData\d+$/.test(line)),
                   log.join("\n"))
        }

        function test_renameRefused() {
            const entry = createTemporaryObject(fakeEntry, root, { fileName: "old.zlf" })
            const row = createTemporaryObject(rowComponent, root, { entry: entry })
            const field = findChild(row, "nameField")
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (const c of "new")
                keyClick(c)
            keyClick(Qt.Key_Return)
            compare(entry.renamedTo, "new")
            compare(field.text, "old.zlf")
        }

        function test_screenshot() {
            const downloader = testLogs.make(["pt-a", "pt-b"], 6)
            const page = makePage(downloader)
            testLogs.listOnDevice(downloader.orvDeviceLogList.get(0),
                                  ["log[9]_M_App_2026-02-01_08-00-00.zlf"])
            tryCompare(page.visibleList, "count", 7, 5000 * timeFactor)
            clickRow(page.visibleList, 1)
            clickRow(page.visibleList, 3, Qt.ShiftModifier)
            wait(200)
            grabImage(page).save(screensFolder + "/dataGrabber.png")
        }

        // Header and rows share one column layout: at the narrowest window of a screen and at
        // common widths each header column lies over its row cell, and neither header nor row
        // reaches past the table's right edge; the row's widest contents fit their cells.
        function test_columnsLineUp_data() {
            return [
                { tag: "1920x1080 screen, narrowest window", hRef: 1080, width: 960, fits: true },
                { tag: "1920x1080 screen, 1280 wide", hRef: 1080, width: 1280, fits: true },
                { tag: "1920x1080 screen, 1920 wide", hRef: 1080, width: 1920, fits: true },
                // Too narrow for every column: the table keeps its width and flicks sideways.
                { tag: "1280x800 screen, narrowest window", hRef: 800, width: 640, fits: false },
                { tag: "1280x800 screen, 1280 wide", hRef: 800, width: 1280, fits: true },
            ]
        }
        function test_columnsLineUp(data) {
            const labels = ["Actionbar", "Serial ID", "Device Type", "Log Name", "Model Name",
                            "Date & time", "Size", "File type"]
            root.hRef = data.hRef
            root.uScale = data.hRef / 1080.01
            try {
                const downloader = testLogs.make(["pt-a"], 2)
                testLogs.listOnDevice(downloader.orvDeviceLogList.get(0),
                                      ["log[9]_M_App_2026-02-01_08-00-00.zlf"])
                const page = sizedPageComponent.createObject(root, { logDownloader: downloader,
                                                                     width: data.width, height: 700 })
                currentPage = page
                const list = page.visibleList
                tryCompare(list, "count", 3, 5000 * timeFactor)
                const header = list.headerItem
                // The device-only row shows the most buttons (delete on device, download, export).
                let row = null
                for (let r = 0; r < 3; ++r) {
                    if (findChild(rowAt(list, r), "downloadButton").visible)
                        row = rowAt(list, r)
                }
                verify(row !== null)
                // The table's right edge: the view's, or the flickable content's when too narrow.
                const edge = data.fits ? list.width : list.contentWidth
                if (!data.fits) {
                    verify(list.contentWidth > list.width)
                    verify(list.flickableDirection === Flickable.HorizontalAndVerticalFlick)
                }
                let previousEnd = -1
                for (const label of labels) {
                    const column = findChild(header, "column_" + label)
                    const cell = findChild(row, "cell_" + label)
                    verify(column !== null, label)
                    verify(cell !== null, label)
                    const c = column.mapToItem(list.contentItem, 0, 0)
                    const r = cell.mapToItem(list.contentItem, 0, 0)
                    verify(Math.abs(c.x - r.x) <= 1, label + ": header at " + c.x + ", cell at " + r.x)
                    verify(Math.abs(column.width - cell.width) <= 1,
                           label + ": header " + column.width + " wide, cell " + cell.width)
                    verify(c.x >= previousEnd - 0.5, label + " overlaps the column before it")
                    previousEnd = c.x + column.width
                    verify(previousEnd <= edge + 0.5, label + " ends at " + previousEnd
                           + ", table width " + edge)
                    verify(r.x + cell.width <= edge + 0.5, label + " cell past the edge")
                }
                // What the cells must show in full: the last button of the actions and the date.
                const actions = findChild(row, "cell_Actionbar")
                for (const name of ["deleteOnDeviceButton", "downloadButton", "exportButton"]) {
                    const button = findChild(row, name)
                    const b = button.mapToItem(actions, 0, 0)
                    verify(b.x + button.width <= actions.width - 3 * root.uScale,
                           name + " ends at " + (b.x + button.width) + " of " + actions.width)
                }
                const date = findChild(row, "dateText")
                verify(date.contentWidth <= date.width + 0.5,
                       "date needs " + date.contentWidth + ", has " + date.width)
                // A sortable label and its arrow fit their column.
                for (const label of ["Log Name", "Model Name", "Date & time"]) {
                    const column = findChild(header, "column_" + label)
                    verify(column.implicitWidth <= column.width, label)
                }
            } finally {
                root.hRef = 1080
                root.uScale = 1
            }
        }

        // The page as the main window shows it on a full-HD and on a 1280x800 screen (the
        // window's frame and top bar taken off), saved as dataGrabber-<screen>.png.
        function test_screenshotSizes_data() {
            return [
                { tag: "1920x1080", hRef: 1080, width: 1902, height: 970 },
                { tag: "1280x800", hRef: 800, width: 1267, height: 718 },
            ]
        }
        function test_screenshotSizes(data) {
            const window = root.Window.window
            const oldWidth = window.width
            const oldHeight = window.height
            root.hRef = data.hRef
            root.uScale = data.hRef / 1080.01
            window.width = data.width
            window.height = data.height
            try {
                const downloader = testLogs.make(["pt-a", "pt-b"], 6)
                testLogs.listOnDevice(downloader.orvDeviceLogList.get(0),
                                      ["log[9]_M_App_2026-02-01_08-00-00.zlf"])
                const page = sizedPageComponent.createObject(root, { logDownloader: downloader,
                                                                     width: data.width,
                                                                     height: data.height })
                currentPage = page
                tryCompare(page.visibleList, "count", 7, 5000 * timeFactor)
                clickRow(page.visibleList, 1)
                clickRow(page.visibleList, 3, Qt.ShiftModifier)
                wait(300)
                grabImage(page).save(screensFolder + "/dataGrabber-" + data.tag + ".png")
            } finally {
                root.hRef = 1080
                root.uScale = 1
                window.width = oldWidth
                window.height = oldHeight
            }
        }
    }
}
