import QtQuick
import QtTest

// The main window at the sizes a person meets it in: its minimum, the size it opens at when no
// window manager maximises it, and the whole screen. At each, with a device selected and a page
// open (the widest top bar), every control of the top bar stays inside the window, the bell
// opens the notification panel, and the panel's title, CLEAR ALL and close are inside the
// window, below the top bar, and work. Every page, opened from its tile with a device connected
// and an update on offer, keeps what a user needs inside the window (scrolled to where the page
// scrolls) and under the mouse. Pictures: window-<size>[-<page>][-<screen>].png in the screens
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
    // The Pelto the pages work with: no application running, so every page offers its actions.
    QtObject {
        id: pagePelto
        property string serialNumber: "P0042137"
        property bool isInFallback: false
        property bool peltoMscState: false
        property var datalinkManager: fakeLinks
        property int appStatus: 2
        property bool appRunning: false
        property bool appStateSafeForDownload: true
        property bool firmwareVerified: true
        property bool monitoringServiceRunning: false
        property var externalMonitor: null
        property int extendedDeviceType: 12
        property string ipAddress: "192.168.4.1"
        function deletePelto() {}
        function toggleAppState() {}
        function setPeltoMscState(on) {}
        function startMonitoring() {}
    }
    // The simulated Pelto as the end-to-end tests meet it: connected, up to date.
    QtObject {
        id: simPelto
        property string serialNumber: "PLT-SIM-0001"
        property bool isInFallback: false
        property bool peltoMscState: false
        property var datalinkManager: fakeLinks
        property int appStatus: 2
        property bool appRunning: false
        property bool isConnected: true
        function deletePelto() {}
        function toggleAppState() {}
    }
    QtObject {
        id: simUpdateRow
        property int updateState: 0
        property real updateProgress: 0
    }
    QtObject {
        id: orvFactory
        property var selectedDevice: null
        property bool connectionAttempt: false
        property string connectionAttemptAddress: ""
        property string awaitedDevice: ""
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
            if (fed["Hardware Setup"])
                hwSettingsFeed.detach()
            window.viewStack.focus = false
            window.close()
            window.destroy()
            wait(0)
        }

        // The screen's name in picture names: none on the 1600x1000 screen.
        function screenSuffix() {
            return window.Screen.width === 1600 && window.Screen.height === 1000
                    ? "" : "-" + window.Screen.width + "x" + window.Screen.height
        }

        function resizeTo(which) {
            const sizes = {
                minimum: Qt.size(window.minimumWidth, window.minimumHeight),
                opening: openingSize,
                screen: Qt.size(window.Screen.width, window.Screen.height),
            }
            const size = sizes[which]
            verify(size.width >= window.minimumWidth && size.height >= window.minimumHeight)
            window.width = size.width
            window.height = size.height
            tryCompare(window, "width", size.width, 5000 * timeFactor)
            tryCompare(window, "height", size.height, 5000 * timeFactor)
        }

        // Flickables the checks scrolled, with where they were, to put back afterwards.
        property var scrolled: []

        function clamp(value, low, high) {
            return Math.max(low, Math.min(Math.max(low, high), value))
        }

        // Scrolls every scrolling view around the item, innermost first, as far as a user can
        // scroll it (no further than its content), until the item is in its view and, where the
        // view has room, clear of its edges, where scroll bars lie.
        function reveal(item) {
            for (let view = item.parent; view; view = view.parent) {
                if (view.contentY === undefined || view.flickableDirection === undefined
                        || !view.interactive)
                    continue
                const direction = view.flickableDirection
                const vertical = direction === Flickable.VerticalFlick
                        || direction === Flickable.HorizontalAndVerticalFlick
                        || (direction === Flickable.AutoFlickDirection
                            && view.contentHeight !== view.height)
                const horizontal = direction === Flickable.HorizontalFlick
                        || direction === Flickable.HorizontalAndVerticalFlick
                        || (direction === Flickable.AutoFlickDirection
                            && view.contentWidth !== view.width)
                const r = item.mapToItem(view, 0, 0, item.width, item.height)
                const before = [view.contentX, view.contentY]
                const edge = 20 * window.uScale
                const padY = Math.max(0, Math.min(edge, (view.height - r.height) / 2))
                const padX = Math.max(0, Math.min(edge, (view.width - r.width) / 2))
                if (vertical && (r.y < padY || r.y + r.height > view.height - padY)) {
                    const by = r.y < padY ? r.y - padY
                                          : Math.min(r.y, r.y + r.height - view.height + padY)
                    view.contentY = clamp(view.contentY + by, view.originY - view.topMargin,
                                          view.originY + view.contentHeight + view.bottomMargin
                                          - view.height)
                }
                if (horizontal && (r.x < padX || r.x + r.width > view.width - padX)) {
                    const by = r.x < padX ? r.x - padX
                                          : Math.min(r.x, r.x + r.width - view.width + padX)
                    view.contentX = clamp(view.contentX + by, view.originX - view.leftMargin,
                                          view.originX + view.contentWidth + view.rightMargin
                                          - view.width)
                }
                if (before[0] !== view.contentX || before[1] !== view.contentY)
                    scrolled.push([view, before[0], before[1]])
            }
        }

        function scrollBack() {
            while (scrolled.length > 0) {
                const [view, x, y] = scrolled.pop()
                view.contentX = x
                view.contentY = y
            }
        }

        // Inside the window once scrolled to, and (unless it is only read) a press at its
        // middle goes to it.
        function verifyInReach(item, what, readOnly) {
            verify(item, what + " does not exist")
            verify(item.visible, what + " is hidden")
            reveal(item)
            verifyInside(box(item), what)
            if (readOnly)
                return
            const middle = item.mapToItem(null, item.width / 2, item.height / 2)
            const target = testPages.mouseTargetAt(item, middle.x, middle.y)
            let reached = target
            while (reached && reached !== item)
                reached = reached.parent
            verify(reached === item, what + ": a click at its middle goes to "
                   + (target ? target + " (" + target.objectName + ")" : "nothing"))
        }

        // Opens the page from its tile on the home screen, with a click where the tile shows.
        function openFromHome(name) {
            window.viewStack.source = window.viewStack.homeSource
            const tile = findChild(window.viewStack.currentPage, "tile_" + name)
            verifyInReach(tile, "the tile \"" + name + "\"")
            mouseClick(tile, tile.width / 2, tile.height / 2)
            scrollBack()
            tryVerify(() => window.viewStack.currentPage !== null
                      && window.viewStack.source !== window.viewStack.homeSource,
                      5000 * timeFactor, "the tile \"" + name + "\" opens nothing")
            return window.viewStack.currentPage
        }

        // The back ends with something to show, given once to each page (pages are kept).
        property var fed: ({})
        property var updateList: null

        function feed(name, page) {
            if (fed[name])
                return
            if (name === "Device Updates") {
                verify(testUpdates.loadCatalogue(JSON.stringify({
                    "Version": 1,
                    "Devices": { "Pelto": { "LatestVersion": "2.0.0", "Versions": {
                        "1.0.0": { "PeltoOS": "1.3.0", "PeltoWireless": "1.0.0" },
                        "2.0.0": { "PeltoOS": "1.4.0", "PeltoWireless": "1.1.0" } } } },
                    "Components": {} })))
                updateList = testUpdates.makeList()
                page.updates = updateList
                const device = testUpdates.connectDevice(updateList, "P0042137", 1, 10)
                testUpdates.reportFirmware(device, true, "1.3.0", 0, 0, "1.0.0")
                tryVerify(() => findChild(page, "updateButton") !== null
                          && findChild(page, "updateButton").text === "Update",
                          10000 * timeFactor, "no update on offer")
            } else if (name === "Data Grabber") {
                const logs = testPages.makeLogs("P0042137", 3)
                verify(logs, "the log generator failed")
                page.logDownloader = logs
                tryVerify(() => page.visibleList && page.visibleList.count === 3, 10000 * timeFactor)
            } else if (name === "Bin list") {
                page.manager = testPages.makeBinaries()
                page.importUrls([testPages.writeApp("alphamodel", "alphaModel", 3),
                                 testPages.writeApp("beta", "beta", 2)])
                tryVerify(() => page.list && page.list.count === 2, 10000 * timeFactor)
            } else if (name === "Hardware Setup") {
                tryVerify(() => page.panel(0) !== null && page.panel(0).tabView.rowItem(6) !== null,
                          5000 * timeFactor)
            } else if (name === "Global Settings") {
                tryVerify(() => findChild(page, "matlabRow_R2022a") !== null, 5000 * timeFactor)
            } else if (name === "Robot discovery") {
                testPages.addRobot(page.networkDeviceManager, "robot-1", "127.0.0.1")
                tryVerify(() => findChild(page, "discoveredRobotRow") !== null, 5000 * timeFactor)
            }
            const all = fed
            all[name] = true
            fed = all
        }

        // What a user needs on each page: [item, name, only read] triples.
        function controlsOf(name, page) {
            const named = (parent, objectName, readOnly) => [findChild(parent, objectName),
                                                              objectName, readOnly === true]
            // The visible buttons of a table row, by their object names.
            const buttons = (row, names) => names.map(n => named(row, n)).filter(c => c[0] && c[0].visible)
            if (name === "Device Updates") {
                return [named(page, "cardTitle", true), named(page, "stateIndicator", true),
                        named(page, "progressText", true),
                        named(page, "currentFirmware", true), named(page, "updateButton")]
            }
            if (name === "Data Grabber") {
                const row = findChild(page.visibleList, "logRow")
                const rowButtons = buttons(row, ["downloadButton", "deleteLocalButton", "exportButton",
                                                 "deleteOnDeviceButton"])
                verify(rowButtons.length >= 2, "row buttons shown: " + rowButtons.length)
                return [named(page, "downloadSelectionButton"), named(page, "clearQueueButton"),
                        named(page, "searchBar"), named(row, "serialText", true),
                        named(row, "nameField")].concat(rowButtons)
            }
            if (name === "Bin list") {
                const row = findChild(page.list, "binaryRow")
                const rowButtons = buttons(row, ["deleteButton", "uploadButton"])
                verify(rowButtons.length === 2, "row buttons shown: " + rowButtons.length)
                return [named(page, "importButton"), named(page, "searchBar"),
                        named(row, "versionText", true), named(row, "nameField")].concat(rowButtons)
            }
            if (name === "Hardware Setup") {
                const tab = page.panel(0).tabView
                return [[tab.refreshButton, "Refresh"], [tab.applyButton, "Apply"],
                        [tab.rowItem(6).field, "the SSID field"]]
            }
            if (name === "Workspace") {
                return [[page.workPanel, "the plot panels", true],
                        [page.listPanel, "the list panel", true], named(page, "foldStrip"),
                        named(page, "kindTabs")]
            }
            if (name === "Global Settings") {
                const list = []
                for (const release of ["R2020b", "R2021a", "R2022a"]) {
                    const row = findChild(page, "matlabRow_" + release)
                    for (const button of ["installButton", "uninstallButton"]) {
                        const item = findChild(row, button)
                        if (item && item.visible)
                            list.push([item, button + " of " + release])
                    }
                }
                verify(list.length >= 3, "release buttons shown: " + list.length)
                return list
            }
            if (name === "Robot discovery") {
                const row = findChild(page, "discoveredRobotRow")
                return [named(row, "sshButton"), named(row, "hostnameCell"), named(row, "ipv4Cell")]
            }
            fail("no controls for " + name)
        }

        function test_pages_data() {
            const rows = []
            for (const size of [["minimum", "minimum"], ["opening", "opening"],
                                ["full screen", "screen"]]) {
                for (const page of ["Device Updates", "Data Grabber", "Bin list", "Hardware Setup",
                                    "Workspace", "Global Settings", "Robot discovery"])
                    rows.push({ tag: size[0] + ": " + page, size: size[1], page: page,
                                picture: size[0].replace(/ /g, "-") })
            }
            return rows
        }

        function test_pages(data) {
            if (data.page === "Hardware Setup" && !fed["Hardware Setup"]) {
                hwSettingsFeed.attach()
                verify(hwSettingsFeed.answer(hwRecordHex(), "010100"))
            }
            orvFactory.selectedDevice = pagePelto
            resizeTo(data.size)
            const page = openFromHome(data.page)
            feed(data.page, page)
            waitForRendering(window.contentItem)
            wait(300) // the page's fades
            const slug = data.page.replace(/ /g, "")
            grabImage(window.contentItem).save(screensFolder + "/window-" + data.picture + "-" + slug
                                               + screenSuffix() + ".png")
            for (const [item, what, readOnly] of controlsOf(data.page, page))
                verifyInReach(item, what, readOnly)
            if (scrolled.length > 0) {
                waitForRendering(window.contentItem)
                grabImage(window.contentItem).save(screensFolder + "/window-" + data.picture + "-"
                                                   + slug + "-scrolled" + screenSuffix() + ".png")
            }
            // The clicks that only show something: the robot's terminal dialog opens. The robot's
            // name and address show whole.
            if (data.page === "Robot discovery") {
                const robotRow = box(findChild(page, "discoveredRobotRow"))
                const last = box(findChild(page, "ipv6Cell"))
                verify(last.x + last.width <= robotRow.x + robotRow.width + 0.5,
                       "the IPv6 cell " + describe(last) + " runs off its row " + describe(robotRow))
                for (const name of ["hostnameCell", "ipv4Cell"]) {
                    const cell = findChild(findChild(page, "discoveredRobotRow"), name)
                    const room = cell.width - cell.leftPadding - cell.rightPadding
                    verify(cell.contentWidth <= room + 0.5, name + " needs " + cell.contentWidth
                           + " of " + room)
                }
                const ssh = findChild(findChild(page, "discoveredRobotRow"), "sshButton")
                mouseClick(ssh, ssh.width / 2, ssh.height / 2)
                const dialog = findChild(page, "sshConnectDialog")
                tryCompare(dialog, "opened", true, 5000 * timeFactor, "the SSH button does nothing")
                dialog.close()
                tryCompare(dialog, "visible", false, 5000 * timeFactor)
            }
            scrollBack()
        }

        // The IP Discover dialog over the page: all of it inside the window, and its buttons work.
        function test_pages_ipDiscover_data() {
            return [
                { tag: "minimum", size: "minimum" },
                { tag: "opening", size: "opening" },
                { tag: "full screen", size: "screen" },
            ]
        }

        function test_pages_ipDiscover(data) {
            orvFactory.selectedDevice = null
            resizeTo(data.size)
            window.viewStack.source = window.viewStack.homeSource
            const dialog = window.applicationMenu.discoveryDialog
            dialog.open()
            tryCompare(dialog, "opened", true, 5000 * timeFactor)
            waitForRendering(window.contentItem)
            grabImage(window.contentItem).save(screensFolder + "/window-"
                                               + data.tag.replace(/ /g, "-") + "-ipDiscover"
                                               + screenSuffix() + ".png")
            verifyInside(box(dialog.contentItem), "the dialog")
            verifyInside(box(dialog.background), "the dialog's frame")
            const content = dialog.contentItem
            for (const name of ["closeButton", "directButton", "addressField", "cancelButton",
                                "continueButton"])
                verifyInReach(findChild(content, name), name)
            // Each control lies on the dialog's frame.
            const frame = box(dialog.background)
            for (const name of ["closeButton", "directButton", "addressField", "cancelButton",
                                "continueButton"]) {
                const r = box(findChild(content, name))
                verify(r.x >= frame.x && r.y >= frame.y && r.x + r.width <= frame.x + frame.width
                       && r.y + r.height <= frame.y + frame.height,
                       name + " " + describe(r) + " is off the dialog " + describe(frame))
            }
            // A refused address's reason lies on the frame, below the field and above the
            // buttons, in the compact layout too.
            dialog.addressField.text = "255.255.255.255"
            const proceed = findChild(content, "continueButton")
            mouseClick(proceed, proceed.width / 2, proceed.height / 2)
            const problem = findChild(content, "addressProblem")
            tryVerify(() => problem.visible, 5000 * timeFactor)
            waitForRendering(window.contentItem)
            grabImage(window.contentItem).save(screensFolder + "/window-"
                                               + data.tag.replace(/ /g, "-") + "-ipDiscover-refused"
                                               + screenSuffix() + ".png")
            const reason = box(problem)
            const fieldBox = box(findChild(content, "addressField"))
            verify(reason.x >= frame.x && reason.x + reason.width <= frame.x + frame.width
                   && reason.y >= fieldBox.y + fieldBox.height
                   && reason.y + reason.height <= box(proceed).y,
                   "the reason " + describe(reason) + " is off its place between the field "
                   + describe(fieldBox) + " and the buttons " + describe(box(proceed)))
            const direct = findChild(content, "directButton")
            dialog.addressField.text = "10.1.2.3"
            mouseClick(direct, direct.width / 2, direct.height / 2)
            compare(dialog.addressField.text, dialog.directAddress)
            const close = findChild(content, "closeButton")
            mouseClick(close, close.width / 2, close.height / 2)
            tryCompare(dialog, "visible", false, 5000 * timeFactor)
        }

        // A Pelto's settings record as the device answers it (the Hardware Setup rows).
        function hwRecordHex() {
            const bytes = new Array(404).fill(0)
            const put = (offset, text) => {
                for (let i = 0; i < text.length; ++i)
                    bytes[offset + i] = text.charCodeAt(i)
            }
            put(0, "Lab bench 7")
            put(32, "Nimbrel-Lab")
            put(64, "s3cret-pass")
            put(128, "Pelto-P0042137")
            put(160, "pelto-ap-pass")
            bytes[239] = 1
            return bytes.map(b => (b < 16 ? "0" : "") + b.toString(16)).join("")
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
            verify(waitForItemPolished(findChild(bar, "devicePill").parent, 5000 * timeFactor))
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
            // The row lays the field out again after the banner came (a polish, which a loaded
            // machine may hold past the frame the banner was seen in).
            tryVerify(() => box(findChild(bar, "devicePill")).x
                            >= box(findChild(bar, "backBanner")).x + box(findChild(bar, "backBanner")).width,
                      5000 * timeFactor,
                      "the device field " + describe(box(findChild(bar, "devicePill")))
                      + " starts under the back banner " + describe(box(findChild(bar, "backBanner"))))
            const pill = box(findChild(bar, "devicePill"))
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

        // The device's name is what says which device the window works on. At the window's
        // narrowest it stays whole, with a dial beside it and without, and while the device
        // restarts, on the home screen and on a page (the back banner at the bar's left end):
        // the status, the dial's text and the application switch's text give way, each keeping
        // clear of the name and of the others. With room (the size the window opens at) the
        // application switch keeps its text. The " - " after the name leads to the status: where
        // the status gives way, the dash goes with it. A device that has not yet taken its link
        // (it has up to the set-interface wait to answer) says so.
        function test_topBarNameKeepsItsRoom_data() {
            const rows = []
            for (const where of ["home", "page"]) {
                for (const restarting of [false, true]) {
                    for (const dial of [false, true]) {
                        rows.push({ tag: "minimum, " + where + (restarting ? ", restarting" : ", connected")
                                         + (dial ? ", a dial beside" : ""),
                                    size: "minimum", where: where, restarting: restarting, dial: dial })
                    }
                }
            }
            rows.push({ tag: "opening, page, connected, a dial beside", size: "opening", where: "page",
                        restarting: false, dial: true })
            for (const size of ["minimum", "screen"]) {
                rows.push({ tag: size + ", home, connecting", size: size, where: "home",
                            restarting: false, connecting: true, dial: false })
            }
            return rows
        }

        function test_topBarNameKeepsItsRoom(data) {
            resizeTo(data.size)
            orvFactory.connectionAttempt = false
            orvFactory.connectionAttemptAddress = "192.168.192.2"
            // Its update row comes once it has taken its link.
            HardwareUpdate.selectedDevice = data.restarting || data.connecting ? null : simUpdateRow
            simPelto.isConnected = !data.connecting
            orvFactory.selectedDevice = data.restarting ? null : simPelto
            orvFactory.awaitedDevice = data.restarting ? "PLT-SIM-0001" : ""
            window.viewStack.source = data.where === "home" ? window.viewStack.homeSource
                                                            : "qrc:/Qml/Settings/GlobalSettings.qml"
            const bar = window.applicationMenu
            const serial = findChild(bar, "serialText")
            const status = findChild(bar, "statusText")
            const attempt = findChild(bar, "attemptText")
            const banner = findChild(bar, "backBanner")
            const wantStatus = data.restarting ? "Restarting" : data.connecting ? "Connecting" : "Connected"
            tryVerify(() => bar.onHome === (data.where === "home") && status.text === wantStatus
                      && serial.text.startsWith("PLT-SIM-0001")
                      && (bar.onHome ? banner.x <= -120 * window.uScale + 0.5
                                     : banner.x >= -10 * window.uScale),
                      5000 * timeFactor, "the bar shows \"" + serial.text + status.text + "\"")
            orvFactory.connectionAttempt = data.dial
            tryCompare(attempt, "visible", data.dial, 5000 * timeFactor)
            // The row lays the bar out again once the banner has come or gone (a polish).
            const row = findChild(bar, "devicePill").parent
            verify(waitForItemPolished(row, 5000 * timeFactor))
            // The picture shows the Wi-Fi button in its scheme, not fading from the last one.
            const button = findChild(bar, "wifiButton")
            const schemeEnd = { green: "#1e8c9f", black: "#222a32", red: "#dc2145" }
            tryVerify(() => Qt.colorEqual(findChild(button, "secondStop").color,
                                          schemeEnd[button.originalState]), 5000 * timeFactor)
            waitForRendering(window.contentItem)
            grabImage(window.contentItem).save(screensFolder + "/window-" + data.size + "-name-"
                                               + data.where + (data.restarting ? "-restarting" : "")
                                               + (data.connecting ? "-connecting" : "")
                                               + (data.dial ? "-dial" : "") + screenSuffix() + ".png")

            // The name whole: not elided, not stepped aside, its width holds it.
            const shows = "\"" + serial.text + "\" needs " + serial.implicitWidth + " and has "
                    + serial.width + (serial.truncated ? ", elided" : "") + "; the status \""
                    + status.text + "\" has " + status.width + "; the dial's text \"" + attempt.text
                    + "\" has " + attempt.width
            verify(serial.opacity > 0 && serial.width > 0 && !serial.truncated
                   && serial.implicitWidth <= serial.width + 0.5, "the name " + shows)
            // The dash with the status, or neither: a name ending in " - " with nothing after it
            // reads as a status lost.
            const statusShown = status.visible && status.opacity > 0 && status.width > 0
            compare(serial.text, "PLT-SIM-0001" + (statusShown ? " - " : ""), shows)
            // With the whole window's room the status is there to be read.
            if (data.size === "screen")
                verify(statusShown && !status.truncated, shows)
            // Left to right in the field: the name, what the status shows, the dial's text, the
            // Wi-Fi button; none over another.
            const pill = box(findChild(bar, "devicePill"))
            const wifi = box(findChild(bar, "wifiButton"))
            const name = box(serial)
            verify(name.x >= pill.x && name.x + name.width <= wifi.x + 0.5,
                   "the name " + describe(name) + " leaves the field " + describe(pill)
                   + " or runs under the Wi-Fi button " + describe(wifi))
            let end = name.x + name.width
            for (const text of [status, attempt]) {
                if (!text.visible || text.width <= 0 || text.opacity <= 0)
                    continue
                const b = box(text)
                verify(b.x >= end - 0.5 && b.x + b.width <= wifi.x + 0.5,
                       text.objectName + " " + describe(b) + " runs over the text before it (ending at "
                       + end + ") or under the Wi-Fi button " + describe(wifi) + ": " + shows)
                end = b.x + b.width
            }
            // The other parts stay in the window: the application switch with its picture at
            // least, its text whole where there is room for it.
            const appText = findChild(bar, "appStatusText")
            const appSwitch = appText.parent
            verifyInside(box(appSwitch), "the application switch")
            verifyInside(drawnBox(findChild(appSwitch, "appPicture")), "the application switch's picture")
            verifyInside(drawnBox(findChild(findChild(bar, "bell"), "bellImage")), "the bell")
            if (data.size !== "minimum")
                verify(appText.opacity > 0 && !appText.truncated
                       && box(appText).x + box(appText).width <= box(appSwitch).x + box(appSwitch).width + 0.5,
                       "the application switch's text \"" + appText.text + "\" in " + describe(box(appSwitch)))

            orvFactory.connectionAttempt = false
            orvFactory.awaitedDevice = ""
            orvFactory.selectedDevice = null
            simPelto.isConnected = true
            HardwareUpdate.selectedDevice = null
            window.viewStack.source = window.viewStack.homeSource
        }

        // A dial beside the selected device, in the widest top bar (a page with the back banner):
        // the device's serial number and status keep the room they have without the dial, and
        // the dial's text takes only what they leave (shortened to its address, cut, or stepping
        // aside), never over them. `givesWay`: the field cannot hold every text whole, so the
        // dial's text must yield.
        function test_topBarDialBesideDevice_data() {
            const rows = []
            for (const size of [["minimum", "minimum", true], ["opening", "opening", undefined],
                                ["full screen", "screen", undefined]]) {
                rows.push({ tag: size[0], size: size[1], device: pagePelto, givesWay: size[2],
                            picture: size[0].replace(/ /g, "-") })
                // A long status, which has the room before the serial number.
                rows.push({ tag: size[0] + ", in fallback", size: size[1], device: fakePelto,
                            givesWay: size[2],
                            picture: size[0].replace(/ /g, "-") + "-fallback" })
            }
            return rows
        }

        function test_topBarDialBesideDevice(data) {
            resizeTo(data.size)
            orvFactory.connectionAttempt = false
            orvFactory.selectedDevice = data.device
            orvFactory.connectionAttemptAddress = "192.168.192.2"
            window.viewStack.source = "qrc:/Qml/Settings/GlobalSettings.qml"
            const bar = window.applicationMenu
            const serial = findChild(bar, "serialText")
            const status = findChild(bar, "statusText")
            const attempt = findChild(bar, "attemptText")
            const wantStatus = data.device.isInFallback ? "Fallback Mode" : ""
            tryVerify(() => !bar.onHome && findChild(bar, "backBanner").x >= -10 * window.uScale
                      && status.text === wantStatus && !attempt.visible, 5000 * timeFactor)
            // The row lays the field out again after the banner came: a polish, which a loaded
            // machine may hold past the frame the banner was seen in.
            const row = findChild(bar, "devicePill").parent
            verify(waitForItemPolished(row, 5000 * timeFactor))
            waitForRendering(window.contentItem)
            // Whole: not elided, its width holds it.
            const whole = text => text.width > 0 && !text.truncated
                          && text.implicitWidth <= text.width
            const alone = { serial: box(serial), status: box(status), serialWhole: whole(serial),
                            statusWhole: whole(status) }
            // On a full HD screen the field holds this serial number at every size of the window
            // when no dial runs: the case where a dial must not take it away.
            if (window.Screen.width === 1920 && window.Screen.height === 1080
                    && data.device === pagePelto)
                verify(alone.serialWhole, "without a dial the serial number needs "
                       + serial.implicitWidth + " and has " + serial.width)

            orvFactory.connectionAttempt = true
            tryVerify(() => attempt.visible && attempt.opacity > 0.9, 5000 * timeFactor)
            verify(waitForItemPolished(row, 5000 * timeFactor))
            // The picture shows the Wi-Fi button in its scheme, not fading from the last one.
            const button = findChild(bar, "wifiButton")
            const schemeEnd = { green: "#1e8c9f", black: "#222a32", red: "#dc2145" }
            tryVerify(() => Qt.colorEqual(findChild(button, "secondStop").color,
                                          schemeEnd[button.originalState]), 5000 * timeFactor)
            waitForRendering(window.contentItem)
            grabImage(window.contentItem).save(screensFolder + "/window-" + data.picture
                                               + "-dialBesideDevice" + screenSuffix() + ".png")

            // The device's texts are where they were without the dial.
            for (const [text, before] of [[serial, alone.serial], [status, alone.status]]) {
                const now = box(text)
                verify(Math.abs(now.width - before.width) < 0.01,
                       text.objectName + " \"" + text.text + "\" is " + describe(now)
                       + " beside the dial and " + describe(before) + " without it")
            }
            for (const [text, before] of [[serial, alone.serialWhole], [status, alone.statusWhole]])
                verify(!before || (text.opacity > 0 && whole(text)), text.objectName + " \""
                       + text.text + "\" needs " + text.implicitWidth + " and has " + text.width
                       + (text.truncated ? ", elided" : "") + " beside the dial")

            // Left to right: serial, status, the dial's text, the Wi-Fi button, none over another.
            const gap = findChild(bar, "devicePill").height / 2
            const wifi = box(findChild(bar, "wifiButton"))
            const statusBox = box(status)
            const deviceEnd = statusBox.x + statusBox.width
            const attemptBox = box(attempt)
            if (attemptBox.width > 0) {
                verify(attemptBox.x >= deviceEnd - 0.5, "the dial's text " + describe(attemptBox)
                       + " runs over the status " + describe(statusBox))
                verify(attemptBox.x + attemptBox.width <= wifi.x + 0.5, "the dial's text "
                       + describe(attemptBox) + " runs under the Wi-Fi button " + describe(wifi))
            }
            // What the device leaves is the dial's: its address shows whole where it fits.
            const metrics = Qt.createQmlObject("import QtQuick; TextMetrics {}", attempt)
            metrics.font = attempt.font
            metrics.text = "192.168.192.2"
            const left = wifi.x - deviceEnd - 3 * gap
            if (left >= metrics.advanceWidth)
                verify(attempt.width >= metrics.advanceWidth - 0.5
                       && attempt.text.endsWith("192.168.192.2"),
                       "the dial's text \"" + attempt.text + "\" has " + attempt.width + " of "
                       + left + " left beside the device")
            metrics.destroy()
            verify(attempt.text === "Attempting connection: 192.168.192.2"
                   || attempt.text === "192.168.192.2", attempt.text)
            if (data.givesWay !== undefined)
                compare(!(attempt.text.startsWith("Attempting")
                          && attempt.implicitWidth <= attempt.width + 0.5), data.givesWay,
                        "the dial's text \"" + attempt.text + "\" needs "
                        + attempt.implicitWidth + " and has " + attempt.width)
            compare(findChild(bar, "wifiButton").text, "Abort attempt")

            orvFactory.connectionAttempt = false
            orvFactory.selectedDevice = null
            window.viewStack.source = window.viewStack.homeSource
        }
    }
}
