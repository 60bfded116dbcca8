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

        // Text that is not an address is refused in the dialog (test_c_refusedAddress). An
        // address written with blanks or leading zeros is the address the numbers make.
        function test_c_enterConnects_data() {
            return [
                { tag: "loopback", address: "127.0.0.79", requests: ["127.0.0.79"] },
                { tag: "blanks and leading zeros", address: " 127.000.000.081 ",
                  requests: ["127.0.0.81"] }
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

        // An address no device can have is refused in the dialog: it says why, under the
        // field, and stays for the person to correct it; nothing is dialled, where such an
        // address was dialled and retried for good (or the dialog closed on a notice in the
        // bell). The first key typed takes the message away, and the corrected address connects.
        function test_c_refusedAddress_data() {
            const notAddress = "is not a network address"
            return [
                { tag: "three numbers", address: "1.2.3", why: notAddress, how: "enter" },
                { tag: "three numbers, Continue", address: "1.2.3", why: notAddress,
                  how: "continue" },
                { tag: "number above 255", address: "127.0.0.256", why: notAddress,
                  how: "enter" },
                { tag: "words", address: "pelto.local!", why: notAddress, how: "enter" },
                { tag: "empty", address: "", why: notAddress, how: "continue" },
                { tag: "unspecified", address: "0.0.0.0", why: "begin with 0", how: "enter" },
                { tag: "this network", address: "0.1.2.3", why: "begin with 0", how: "enter" },
                { tag: "broadcast", address: "255.255.255.255", why: "broadcast",
                  how: "continue" },
                { tag: "multicast", address: "224.0.0.1", why: "multicast", how: "enter" },
                { tag: "multicast, last block", address: "239.255.255.250", why: "multicast",
                  how: "enter" },
                { tag: "reserved", address: "240.0.0.1", why: "reserved", how: "enter" },
                { tag: "IPv6", address: "::1", why: "not an IPv4 address", how: "enter" }
            ]
        }
        function test_c_refusedAddress(data) {
            const dialog = openDialog()
            const field = dialog.addressField
            const problem = findChild(dialog.contentItem, "addressProblem")
            verify(!problem.visible)
            field.text = data.address
            if (data.how === "enter") {
                field.forceActiveFocus()
                keyClick(Qt.Key_Return)
            } else {
                mouseClick(findChild(dialog.contentItem, "continueButton"))
            }
            tryVerify(() => problem.visible, 5000 * timeFactor, "no reason shown")
            verify(problem.text.indexOf("\"" + data.address + "\"") >= 0, problem.text)
            verify(problem.text.indexOf(data.why) >= 0, problem.text)
            // Still open, nothing dialled; the next key replaces the refused text.
            wait(50)
            verify(dialog.visible)
            compare(testRecorder.linkRequests, [])
            verify(!orvFactory.connectionAttempt)
            verify(field.activeFocus)
            compare(field.selectedText, field.text)
            keyClick("1")
            verify(!problem.visible)
            for (const key of "27.0.0.83")
                keyClick(key)
            compare(field.text, "127.0.0.83")
            keyClick(Qt.Key_Return)
            tryCompare(dialog, "visible", false, 5000 * timeFactor)
            compare(testRecorder.linkRequests, ["127.0.0.83"])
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
