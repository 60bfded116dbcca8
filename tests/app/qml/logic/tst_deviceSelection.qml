import QtQuick
import QtTest
import "qrc:/Qml/Forms"

// The IP Discover dialog against the real device factory, whose link maker records the addresses
// it is asked for and dials loopback only. The "Direct" address is looked at, never connected to.
Item {
    id: root

    readonly property int hRef: 1080
    readonly property real uScale: 1

    width: 1000
    height: 700

    Component { id: dialogComponent; DiscoveryDialog {} }
    Component { id: spyComponent; SignalSpy {} }

    TestCase {
        name: "DeviceSelection"
        when: windowShown

        function openDialog() {
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.open()
            tryCompare(dialog, "opened", true, 5000 * timeFactor)
            return dialog
        }

        function init() {
            testRecorder.clear()
        }
        function cleanup() {
            animationClock.release()
            orvFactory.cancelConnectionAttempt()
        }

        // Runs first (alphabetical order): nothing was stored yet.
        function test_a_firstOpenOffersTheDirectAddress() {
            const dialog = openDialog()
            compare(dialog.addressField.text, "192.168.192.2")
            dialog.addressField.text = ""
            mouseClick(findChild(dialog.contentItem, "directButton"))
            compare(dialog.addressField.text, "192.168.192.2")
            mouseClick(findChild(dialog.contentItem, "cancelButton"))
            tryCompare(dialog, "visible", false, 5000 * timeFactor)
            compare(testRecorder.linkRequests, [])
        }

        function test_b_continueConnectsAndRemembers() {
            const dialog = dialogComponent.createObject(root)
            dialog.open()
            tryCompare(dialog, "opened", true, 5000 * timeFactor)
            dialog.addressField.text = "127.0.0.78"
            mouseClick(findChild(dialog.contentItem, "continueButton"))
            tryCompare(dialog, "visible", false, 5000 * timeFactor)
            compare(testRecorder.linkRequests, ["127.0.0.78"])
            tryCompare(orvFactory, "connectionAttemptAddress", "127.0.0.78", 5000 * timeFactor)
            orvFactory.cancelConnectionAttempt()
            // The next dialog, as after a restart, starts from the address last used.
            // The settings are written a moment later; a new dialog reads them.
            tryVerify(() => {
                const probe = dialogComponent.createObject(root)
                const text = probe.addressField.text
                probe.destroy()
                return text === "127.0.0.78"
            }, 5000 * timeFactor)
            dialog.destroy()
        }

        function test_c_enterConnects_data() {
            return [
                { tag: "loopback", address: "127.0.0.79", requests: ["127.0.0.79"] },
                // The factory starts nothing for text that is not an address.
                { tag: "not an address", address: "pelto.local!", requests: [] }
            ]
        }
        function test_c_enterConnects(data) {
            const dialog = openDialog()
            dialog.addressField.text = data.address
            dialog.addressField.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(dialog, "visible", false, 5000 * timeFactor)
            compare(testRecorder.linkRequests, data.requests)
        }

        // A person types as soon as the dialog shows, and on a loaded machine its opening runs
        // on meanwhile, ending anywhere in the typing: the address shown is selected and has the
        // keys from the start, so every key arrives and replaces it, however late the opening
        // ends. The opening is held by the animation clock where each row says.
        function test_c_typingWhileTheDialogOpens_data() {
            return [
                { tag: "all typed before the opening ends", keysBefore: 9, click: false },
                { tag: "the opening ends after the first key", keysBefore: 1, click: false },
                { tag: "clicked into the field, the opening ends midway", keysBefore: 4,
                  click: true }
            ]
        }
        function test_c_typingWhileTheDialogOpens(data) {
            const typed = "127.0.0.2"
            verify(animationClock.hold(), "the animations could not be held")
            const dialog = createTemporaryObject(dialogComponent, root)
            // Each row types what the row before connected to: the field offers another address.
            dialog.useDirectAddress()
            dialog.open()
            tryCompare(dialog, "visible", true, 5000 * timeFactor)
            const field = dialog.addressField
            if (data.click) {
                // As a person does it: into the field, everything selected again.
                mouseClick(field)
                keyClick(Qt.Key_A, Qt.ControlModifier)
            }
            tryVerify(() => field.activeFocus, 5000 * timeFactor,
                      "the address field has no keys while the dialog opens")
            compare(field.selectedText, field.text)
            for (let i = 0; i < data.keysBefore; ++i)
                keyClick(typed[i])
            verify(!dialog.opened, "the opening ended before the keys were typed")
            animationClock.advanceBy(5000)
            tryCompare(dialog, "opened", true, 5000 * timeFactor)
            for (let i = data.keysBefore; i < typed.length; ++i)
                keyClick(typed[i])
            compare(field.text, typed)
            animationClock.release()
            keyClick(Qt.Key_Return)
            tryCompare(dialog, "visible", false, 5000 * timeFactor)
            compare(testRecorder.linkRequests, [typed])
        }

        function test_d_establishedConnectionClosesTheDialog() {
            const dialog = openDialog()
            orvFactory.wifiConnectionEstablished()
            tryCompare(dialog, "visible", false, 5000 * timeFactor)
        }
    }
}
