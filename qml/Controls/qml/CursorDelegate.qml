import QtQuick
import orvane.Branding

// The text cursor of every text field of the program: solid while it moves, blinking at the
// platform's rate while it is shown. A focused field's cursor is hidden by a selection, and with
// the field's page or popup; a blink there would still make the window draw a frame, as Quick
// Controls' own cursor does. Its look is the brand's thin black line; a field dressed in the
// Material style sets `color` and `width` to that style's (the accent colour, 2 wide).
Rectangle {
    id: cursor

    width: 1
    color: OrvaneColors.cursorColor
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
