import QtQuick
import QtTest
import orvane.Branding
import "../../../app/qml/StagingTools/BinaryHandling/GUI"
import "../../../app/qml/StagingTools/BinaryHandling/GUI/UploadRules.js" as Rules
import "../../../app/qml/StagingTools/TableColumns.js" as TableColumns

// The "Bin list" page over a real app-binary library: import, search, sorting, deleting and the
// upload button's rules.
Item {
    id: root
    width: 1800
    height: 900
    property real uScale: 1
    property int hRef: 1080

    Component {
        id: sizedPageComponent
        BinList { factory: testSelection }
    }

    Component {
        id: rowComponent
        BinaryFileDelegate { }
    }

    Component {
        id: pageComponent
        BinList {
            anchors.fill: parent
            factory: testSelection
        }
    }

    TestCase {
        name: "BinList"
        when: windowShown

        function makePage(manager) {
            const page = createTemporaryObject(pageComponent, root, { manager: manager })
            verify(page)
            tryVerify(function () { return page.list !== null }, 5000 * timeFactor)
            return page
        }

        function rowTexts(page) {
            const model = page.manager.appBinaryList
            const names = []
            for (let row = 0; row < model.rowCount(); ++row)
                names.push(model.data(model.index(row, 0), Qt.UserRole).applicationName)
            return names
        }

        function importThree(page) {
            page.importUrls([testBinaries.writeApp("alphamodel", "1.0.0", "alphaModel", 3),
                             testBinaries.writeApp("beta", "1.2.0", "beta", 2),
                             testBinaries.writeApp("GammaModel", "2.0.0", "gammaMODEL", 1)])
            tryCompare(page.list, "count", 3, 5000 * timeFactor)
        }

        function init() {
            testSelection.select(null)
        }

        function test_uploadRules_data() {
            return [
                { tag: "no device", device: null, flash: true, text: "Connect a device" },
                { tag: "not verified", device: { firmwareVerified: false }, flash: true,
                  text: "Cannot upload while device firmware is being verified" },
                { tag: "fallback", device: { firmwareVerified: true, isInFallback: true },
                  flash: true,
                  text: "Your device has booted fallback mode, update the firmware to resolve the issue" },
                { tag: "running", device: { firmwareVerified: true, appRunning: true }, flash: true,
                  text: "Stop application to upload" },
                { tag: "other board", device: { firmwareVerified: true }, flash: false,
                  text: "Incompatible target device" },
                { tag: "ready", device: { firmwareVerified: true }, flash: true,
                  text: "Upload binary to device" },
            ]
        }

        function test_uploadRules(data) {
            compare(Rules.uploadTooltip(data.device, data.flash), data.text)
            compare(Rules.uploadEnabled(data.device, data.flash), data.text === "Upload binary to device")
        }

        // Imported files are listed newest first; the search keeps names containing the text in
        // any case.
        function test_importAndSearch() {
            const page = makePage(testBinaries.make())
            importThree(page)
            compare(rowTexts(page), ["gammaMODEL", "beta", "alphaModel"])
            const bar = findChild(page, "searchBar")
            mouseClick(bar, bar.width - 40, bar.height / 2)
            for (const c of "model")
                keyClick(c)
            compare(bar.searchQuery, "model")
            tryCompare(page.list, "count", 2, 5000 * timeFactor)
            page.manager.setFilterQuery("")
            tryCompare(page.list, "count", 3, 5000 * timeFactor)
        }

        function test_sorting() {
            const page = makePage(testBinaries.make())
            importThree(page)
            const header = page.list.headerItem
            const before = rowTexts(page)
            mouseClick(findChild(header, "column_Version"))
            mouseClick(findChild(header, "column_Actionbar"))
            compare(rowTexts(page), before)
            compare(findChild(header, "column_Date & time").state, "down")
            const name = findChild(header, "column_Binary Name")
            mouseClick(name)
            compare(rowTexts(page), ["gammaMODEL", "beta", "alphaModel"])
            compare(findChild(header, "column_Date & time").state, "inactiveSortable")
            mouseClick(name)
            compare(name.state, "up")
            compare(rowTexts(page), ["alphaModel", "beta", "gammaMODEL"])
        }

        // Nothing selected: nothing deleted; the ticked rows go.
        function test_deleteSelected() {
            const page = makePage(testBinaries.make())
            importThree(page)
            const model = page.manager.appBinaryList
            for (let row = 0; row < 3; ++row)
                model.data(model.index(row, 0), Qt.UserRole).selected = false
            mouseClick(findChild(page, "deleteSelectedButton"))
            wait(300)
            compare(page.list.count, 3)
            const box = findChild(page.list.itemAtIndex(1), "selectionBox")
            mouseClick(box)
            verify(model.data(model.index(1, 0), Qt.UserRole).selected)
            mouseClick(findChild(page, "deleteSelectedButton"))
            tryCompare(page.list, "count", 2, 5000 * timeFactor)
            compare(rowTexts(page), ["gammaMODEL", "alphaModel"])
        }

        // Rows in the list's view, those it keeps out of sight included.
        function rowItems(page) {
            const rows = []
            const children = page.list.contentItem.children
            for (let i = 0; i < children.length; ++i) {
                const child = children[i]
                if (child.children.length > 0 && child.children[0].objectName === "binaryRow")
                    rows.push(child.children[0])
            }
            return rows
        }

        // A row's trash control deletes that file only, and its row leaves the view: no row is
        // kept for reuse, bound to a file that has gone.
        function test_deleteRow() {
            const page = makePage(testBinaries.make())
            importThree(page)
            tryVerify(function () { return rowItems(page).length === 3 }, 5000 * timeFactor)
            const row = page.list.itemAtIndex(1).children[0]
            compare(row.file.applicationName, "beta")
            mouseClick(findChild(row, "deleteButton"))
            tryCompare(page.list, "count", 2, 5000 * timeFactor)
            compare(rowTexts(page), ["gammaMODEL", "alphaModel"])
            tryVerify(function () { return rowItems(page).length === 2 }, 5000 * timeFactor)
            compare(rowItems(page).map(function (r) { return r.file.applicationName }),
                    ["gammaMODEL", "alphaModel"])
        }

        function test_uploadWhileRunning() {
            const page = makePage(testBinaries.make())
            importThree(page)
            const device = testLogs.makeDevice("pt-a")
            device.setApp(true)
            testSelection.select(device)
            for (let row = 0; row < 3; ++row) {
                tryVerify(function () { return page.list.itemAtIndex(row) !== null }, 5000 * timeFactor)
                const delegate = page.list.itemAtIndex(row).children[0]
                verify(!findChild(delegate, "uploadButton").enabled)
                compare(delegate.uploadTooltip, "Stop application to upload")
            }
            device.setApp(false)
            // Stopped, the application's board decides (the files name none).
            const delegate = page.list.itemAtIndex(0).children[0]
            compare(delegate.uploadTooltip, delegate.canBeFlashed ? "Upload binary to device"
                                                                  : "Incompatible target device")
        }

        // From the click on, the row shows that it waits for the device (its update channel to
        // open, its seed to come): a turning ring and the word why; once the device answers, the
        // ring counts the upload.
        function test_rowWaitsForTheDevice() {
            const file = createTemporaryQmlObject("import QtQuick; QtObject {"
                + " property bool waitsForDevice: true; property real updateProgress: 0;"
                + " property bool selected: false; property bool appCanBeFlashed: true;"
                + " property string applicationName: \"model\";"
                + " property string appVersionNumber: \"1.0.0\"; property string deviceType: \"P1\";"
                + " property string createDateString: \"2026-12-18\";"
                + " property string createTimeString: \"10:00\"; property string fileSize: \"1 kB\";"
                + " signal uploadFinished() }", root)
            const row = createTemporaryObject(rowComponent, root, { file: file })
            verify(row)
            const ring = findChild(row, "uploadRing")
            verify(ring, "no ring on the upload button")
            verify(ring.visible && ring.busy)
            compare(findChild(row, "uploadToolTip").buttonToolTip, "Waiting for the device to answer")
            grabImage(row).save(screensFolder + "/binRow-waiting.png")
            file.waitsForDevice = false
            file.updateProgress = 0.3
            verify(ring.visible && !ring.busy)
            compare(findChild(row, "uploadToolTip").buttonToolTip, row.uploadTooltip)
            file.updateProgress = 0
            verify(!ring.visible)
        }

        // "Show Files in Explorer" hands the library folder to the desktop; with no program
        // there to show it, the person is told and the log says so instead of "binaries folder
        // opened".
        function test_showFilesInExplorer_data() {
            return [
                { tag: "a file manager", fileManager: true },
                { tag: "no file manager", fileManager: false }
            ]
        }
        function test_showFilesInExplorer(data) {
            const page = makePage(testBinaries.make())
            waitForRendering(page)
            const opened = testLogs.openedUrls.length
            const before = testLogs.notices().length
            if (!data.fileManager)
                verify(testLogs.takeAwayFileManager(), "a program to open folders is still there")
            testLogs.recordLog()
            mouseClick(findChild(page, "explorerButton"))
            const log = testLogs.stopRecordingLog()
            testLogs.giveBackFileManager()
            const told = testLogs.notices().slice(before)
            const shown = testLogs.openedUrls.slice(opened)
            if (data.fileManager) {
                compare(shown.length, 1)
                verify(/^file:\/\/.*\/AppBinaries$/.test(shown[0]), shown[0])
                compare(told, [])
                verify(log.indexOf("debug: binaries folder opened") >= 0, log.join("\n"))
                return
            }
            compare(shown, [])
            compare(told.length, 1, told.join("\n"))
            verify(/^Folder not shown\|No program could show the folder \/.*\/AppBinaries: /
                   .test(told[0]), told[0])
            verify(log.indexOf("debug: binaries folder opened") < 0, log.join("\n"))
            verify(log.some((line) => /^warning: Folder not shown: .*\/AppBinaries$/.test(line)),
                   log.join("\n"))
        }

        function test_screenshot() {
            const page = makePage(testBinaries.make())
            importThree(page)
            grabImage(page).save(screensFolder + "/binList.png")
        }

        // Header and rows share one column layout: each header column lies over its row cell
        // and neither reaches past the table's right edge (the view's, or the flickable
        // content's when the view is too narrow for every column).
        function test_columnsLineUp_data() {
            return [
                { tag: "1920x1080 screen, narrowest window", hRef: 1080, width: 960, fits: true },
                { tag: "1920x1080 screen, 1280 wide", hRef: 1080, width: 1280, fits: true },
                { tag: "1920x1080 screen, 1920 wide", hRef: 1080, width: 1920, fits: true },
                { tag: "1280x800 screen, narrowest window", hRef: 800, width: 640, fits: false },
                { tag: "1280x800 screen, 1280 wide", hRef: 800, width: 1280, fits: true },
            ]
        }
        function test_columnsLineUp(data) {
            const labels = ["Actionbar", "Version", "Target Device", "Binary Name", "Date & time", "Size"]
            root.hRef = data.hRef
            root.uScale = data.hRef / 1080.01
            try {
                const page = createTemporaryObject(sizedPageComponent, root,
                                                   { manager: testBinaries.make(), width: data.width,
                                                     height: 700 })
                tryVerify(function () { return page.list !== null }, 5000 * timeFactor)
                importThree(page)
                const list = page.list
                const header = list.headerItem
                tryVerify(function () { return list.itemAtIndex(0) !== null }, 5000 * timeFactor)
                const row = list.itemAtIndex(0)
                const edge = data.fits ? list.width : list.contentWidth
                compare(list.contentWidth > list.width + 0.5, !data.fits)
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
                    verify(previousEnd <= edge + 0.5, label + " ends at " + previousEnd + ", edge " + edge)
                    verify(r.x + cell.width <= edge + 0.5, label + " cell past the edge")
                }
                // The buttons and the date show in full.
                const actions = findChild(row, "cell_Actionbar")
                for (const name of ["deleteButton", "uploadButton"]) {
                    const button = findChild(row, name)
                    const b = button.mapToItem(actions, 0, 0)
                    verify(b.x + button.width <= actions.width, name + " ends at " + (b.x + button.width)
                           + " of " + actions.width)
                }
                const date = findChild(row, "dateText")
                const dateCell = findChild(row, "cell_Date & time")
                verify(date.contentWidth <= dateCell.width - 4 * root.uScale,
                       "date needs " + date.contentWidth + ", has " + dateCell.width)
                for (const label of ["Target Device", "Binary Name", "Date & time"]) {
                    const column = findChild(header, "column_" + label)
                    verify(column.implicitWidth <= column.width, label)
                }
            } finally {
                root.hRef = 1080
                root.uScale = 1
            }
        }

        // The page as the main window shows it on a full-HD and on a 1280x800 screen (the
        // window's frame and top bar taken off), saved as binList-<screen>.png.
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
                const page = createTemporaryObject(sizedPageComponent, root,
                                                   { manager: testBinaries.make(), width: data.width,
                                                     height: data.height })
                tryVerify(function () { return page.list !== null }, 5000 * timeFactor)
                importThree(page)
                wait(300)
                grabImage(page).save(screensFolder + "/binList-" + data.tag + ".png")
            } finally {
                root.hRef = 1080
                root.uScale = 1
                window.width = oldWidth
                window.height = oldHeight
            }
        }

        // Sharing a table's width: the widths fill it exactly, no column falls below its floor,
        // the columns above their floors keep the ratio of their shares, and a width below all
        // floors together shrinks every column alike.
        function test_columnWidths_data() {
            const items = [{ share: 100, floor: 10 }, { share: 300, floor: 200 },
                           { share: 50, floor: 60 }, { share: 150, floor: 20 }]
            return [
                { tag: "roomy", items: items, total: 1200 },
                { tag: "some at their floors", items: items, total: 500 },
                { tag: "exactly the floors", items: items, total: 290 },
                { tag: "below the floors", items: items, total: 145 },
                { tag: "one column", items: [{ share: 1, floor: 5 }], total: 40 },
            ]
        }
        function test_columnWidths(data) {
            const widths = TableColumns.distribute(data.items, data.total)
            compare(widths.length, data.items.length)
            const sum = widths.reduce((a, b) => a + b, 0)
            verify(Math.abs(sum - data.total) < 1e-6, "sum " + sum)
            const floors = data.items.reduce((a, item) => a + item.floor, 0)
            if (data.total < floors) {
                for (let i = 0; i < widths.length; ++i)
                    verify(Math.abs(widths[i] / data.items[i].floor - data.total / floors) < 1e-9)
                return
            }
            // Width per share of the columns above their floors.
            let ratio = null
            for (let i = 0; i < widths.length; ++i) {
                if (ratio === null && widths[i] > data.items[i].floor + 1e-9)
                    ratio = widths[i] / data.items[i].share
            }
            for (let i = 0; i < widths.length; ++i) {
                verify(widths[i] >= data.items[i].floor - 1e-9, "column " + i + ": " + widths[i])
                if (widths[i] > data.items[i].floor + 1e-9) {
                    verify(Math.abs(widths[i] / data.items[i].share - ratio) < 1e-9,
                           "column " + i + " out of proportion")
                } else if (ratio !== null) {
                    // Held at its floor only because its share of the rest fell below it.
                    verify(data.items[i].share * ratio <= data.items[i].floor + 1e-9,
                           "column " + i + " kept at its floor though its share is wider")
                }
            }
        }
    }
}
