import QtQuick

// A person's quick burst of clicks on a log list. A click that acts (a row's button doing what it
// says) starts a burst; a click pressed within the double-click interval of the release of the
// burst's last click, and within the double-click distance of it (for a finger on a touch screen,
// the double-tap distance), goes on with the burst: it does nothing, neither on a button nor on a
// row's selection, and the burst lasts on from it. A click that acts changes what lies under the
// pointer: Download gives way to Cancel, to "Delete local copy of log file" or to the download's
// progress, and a deleted log's row leaves at once, so that the next row moves up into its place.
// The later clicks of a double- or triple-click land there, so the list keeps the burst, not a row.
// The times are the input events' own, as with Qt's double-clicks, so a busy machine does not split
// a burst into separate clicks.
QtObject {
    // The burst's last click: its release by the events' clock (ms; -1: none yet) and its place
    // in the scene, where a row that moved up lies under the same point.
    property real lastRelease: -1
    property point lastPlace

    // Whether the tapped `eventPoint` goes on with a burst and so must do nothing.
    function goesOn(eventPoint) {
        if (lastRelease < 0)
            return false
        const gap = eventPoint.pressTimestamp - lastRelease
        const dx = eventPoint.scenePosition.x - lastPlace.x
        const dy = eventPoint.scenePosition.y - lastPlace.y
        // A finger lands less precisely than a mouse pointer: a touch screen's taps stay
        // together farther apart, as Qt's own double-tap does.
        const touch = eventPoint.device && eventPoint.device.type === PointerDevice.TouchScreen
        const reach = touch ? Qt.styleHints.touchDoubleTapDistance
                            : Qt.styleHints.mouseDoubleClickDistance
        if (gap < 0 || gap >= Qt.styleHints.mouseDoubleClickInterval || dx * dx + dy * dy > reach * reach)
            return false
        remember(eventPoint)
        return true
    }

    // The tapped `eventPoint` acted: a burst starts with it.
    function acted(eventPoint) {
        remember(eventPoint)
    }

    function remember(eventPoint) {
        lastRelease = eventPoint.timestamp
        lastPlace = eventPoint.scenePosition
    }
}
