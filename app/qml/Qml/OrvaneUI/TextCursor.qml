import QtQuick
import QtQuick.Controls.Material

// The text cursor of the Material fields: solid while it moves, blinking at the platform's rate
// while it is shown. Quick Controls' own cursor keeps blinking while a selection or a hidden page
// hides it, and each blink makes the window draw a frame.
Rectangle {
    id: cursor

    color: parent.Material.accentColor
    width: 2
    visible: parent.activeFocus && !parent.readOnly && parent.selectionStart === parent.selectionEnd

    Connections {
        target: cursor.parent
        function onCursorPositionChanged() {
            cursor.opacity = 1
            // A new full period; a restart would also start a blink the cursor's hiding stopped
            // (a selection moves the cursor as it hides it).
            if (timer.running)
                timer.restart()
        }
    }

    Timer {
        id: timer
        objectName: "blinkTimer"
        interval: Qt.styleHints.cursorFlashTime / 2
        // `visible` is the cursor's visibility on screen: its own and its field's ancestors'.
        running: cursor.visible && interval !== 0
        repeat: true
        onTriggered: cursor.opacity = cursor.opacity === 0 ? 1 : 0
        onRunningChanged: cursor.opacity = 1
    }
}
