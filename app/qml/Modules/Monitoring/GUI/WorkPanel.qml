import QtQuick

// The grid of plot panels, one per plot container of the selected device's monitor, and the
// frame clock every panel updates its series on.
Item {
    id: workPanel

    property var device: null
    property bool dragActive: false
    readonly property var externalMonitor: device && device.appRunning ? device.externalMonitor
                                                                        : null
    readonly property alias refreshTimer: refreshTimer
    readonly property alias grid: grid

    // Asks for one frame when a panel that can be seen has something new to show (its plot
    // running and samples arriving): each such panel takes what came on that frame, however
    // fast the samples come, and the clock stops until more come. A running clock would ask for
    // every frame, and the window would draw on while nothing changes.
    FrameAnimation {
        id: refreshTimer
        property bool requested: false
        function request() { requested = true }
        running: requested && workPanel.visible
        onTriggered: requested = false
    }

    GridView {
        id: grid
        objectName: "plotGrid"
        anchors.fill: parent
        visible: workPanel.device !== null
        leftMargin: 7 * uScale
        rightMargin: 7 * uScale
        cellWidth: width
        cellHeight: hRef * 460 / 1080
        boundsBehavior: Flickable.StopAtBounds
        snapMode: GridView.SnapToRow
        cacheBuffer: cellHeight * 10
        clip: true
        model: workPanel.externalMonitor ? workPanel.externalMonitor.plotContainers : []
        delegate: Monitor_multiPlot2D {
            width: grid.width - grid.leftMargin - grid.rightMargin
            externalMonitor: workPanel.externalMonitor
            dragActive: workPanel.dragActive
            frameClock: refreshTimer
        }
    }
}
