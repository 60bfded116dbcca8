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

    // Ticks on every frame and so asks for the next one: only while there are panels of a live
    // monitor to update and they can be seen (the page stays loaded behind the others).
    FrameAnimation {
        id: refreshTimer
        running: workPanel.visible && workPanel.externalMonitor !== null && grid.count > 0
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
