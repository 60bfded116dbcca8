import QtQuick
import QtQuick.Controls.Material
import Qt.labs.settings
import "../OrvaneUI"
import "../OrvaneUI/OrvaneControls"
import com.orvane 1.0

// Connects a Pelto over Wi-Fi by its address.
Popup {
    id: dialog

    // The device's own address in the network of its access point.
    readonly property string directAddress: "192.168.192.2"
    readonly property alias addressField: addressField
    // Why the address last given was not taken, shown under it; empty when none was refused.
    property string refusal: ""

    function useDirectAddress() {
        addressField.text = directAddress
        refusal = ""
    }

    // An address no device can have is refused here, by the device factory's own rule, and the
    // dialog stays for the person to correct it: given to the factory, it would be refused there
    // with nothing left on the screen to correct, or dialled again and again for good.
    function connectDevice() {
        const problem = DeviceAddress.problemOf(addressField.text)
        if (problem !== "") {
            refusal = problem
            addressField.forceActiveFocus()
            addressField.selectAll()
            return
        }
        refusal = ""
        settings.lastConnectedIP = addressField.text
        orvFactory.insertNetworkOrvDevice(addressField.text)
        close()
    }

    // The design's size, or what the window leaves: a window lower than the design (its
    // minimum height is) gets the compact layout, the address row between the texts and the
    // buttons.
    readonly property real designHeight: hRef * 470 / 1080
    readonly property real windowMargin: hRef * 8 / 1080
    readonly property bool compact: height < designHeight - 0.5

    width: Math.min(hRef * 657 / 1080, parent ? parent.width - 2 * windowMargin : Infinity)
    height: Math.min(designHeight, parent ? parent.height - 2 * windowMargin : Infinity)
    padding: 0
    modal: true
    Material.elevation: 50

    // The address is what the dialog is for: keys go to it at once, so Enter connects and typing
    // replaces the address shown. From the moment the dialog shows, not when its opening ends: on
    // a loaded machine the opening outlasts a person's first keys, and selecting the field then
    // would let the next key replace what was typed.
    focus: true
    onAboutToShow: {
        refusal = ""
        inputRow.visible = true
        addressField.forceActiveFocus()
        addressField.selectAll()
    }

    Component.onCompleted: {
        addressField.text = settings.lastConnectedIP
        if (addressField.text === "")
            useDirectAddress()
    }

    Settings {
        id: settings
        category: "OrvDeviceConnections/Wifi"
        property string lastConnectedIP
    }

    Connections {
        target: orvFactory
        function onWifiConnectionEstablished() { dialog.close() }
    }

    background: Image {
        source: "qrc:/Images/GUI/Prompts/PromptFrame.png"
        fillMode: Image.Stretch
    }

    contentItem: Item {
        RoundButton_rev2 {
            objectName: "closeButton"
            state: "Cross"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: hRef * 22 / 1080
            onClicked: dialog.close()
        }

        Column {
            id: texts
            x: hRef * 40 / 1080
            y: hRef * 36 / 1080
            width: parent.width - 2 * x
            spacing: hRef * 10 / 1080

            Text {
                text: "IP Discover"
                font.family: "Raleway"
                font.bold: true
                font.pixelSize: Math.max(1, hRef * 17 / 1080)
                color: "black"
            }
            Rectangle { width: 312 * uScale; height: Math.max(1, 1 * uScale); color: "#181344" }
            Text {
                text: "Connect to your device over IP"
                font.family: "Raleway"
                font.pixelSize: Math.max(1, hRef * 18 / 1080)
            }
            Text {
                width: parent.width * 0.9
                wrapMode: Text.Wrap
                text: "Enter the IP that is currently assigned to your device on the network. "
                      + "Make sure you are on the right network to reach the device"
                font.family: "Raleway"
                font.pixelSize: Math.max(1, hRef * 18 / 1080)
                color: "#3C454D"
            }
        }

        Item {
            id: inputRow
            objectName: "inputRow"
            anchors.horizontalCenter: parent.horizontalCenter
            y: dialog.compact ? texts.y + texts.height
                                + Math.max(0, buttonRow.y - texts.y - texts.height - height) / 2
                              : hRef * 150 / 1080 + hRef * 80 / 1080
            width: hRef * 350 / 1080
            height: dialog.compact ? hRef * 50 / 1080 : hRef * 100 / 1080

            Row {
                anchors.centerIn: parent
                spacing: 14 * uScale

                SimpleButtonRev3 {
                    objectName: "directButton"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 100 * uScale
                    originalState: "black"
                    text: "Direct"
                    onClicked: dialog.useDirectAddress()
                }
                OrvTextField {
                    id: addressField
                    objectName: "addressField"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 200 * uScale
                    horizontalAlignment: TextInput.AlignHCenter
                    font.pixelSize: Math.max(1, 17 * uScale)
                    selectByMouse: true
                    onAccepted: dialog.connectDevice()
                    onTextEdited: dialog.refusal = ""
                }
            }
        }

        Text {
            objectName: "addressProblem"
            x: texts.x
            width: texts.width
            // Under the address field, clear of the buttons below.
            y: inputRow.y + inputRow.height / 2 + addressField.height / 2 + hRef * 8 / 1080
            visible: dialog.refusal !== ""
            text: dialog.refusal
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: "#E31F40"
            font.family: "Raleway"
            font.pixelSize: Math.max(1, hRef * 14 / 1080)
        }

        Row {
            id: buttonRow
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.rightMargin: hRef * 40 / 1080
            anchors.bottomMargin: (dialog.compact ? 28 : 50) * hRef / 1080
            spacing: 14 * uScale

            SimpleButtonRev3 {
                objectName: "cancelButton"
                originalState: "red"
                text: "Cancel"
                onClicked: dialog.close()
            }
            SimpleButtonRev3 {
                objectName: "continueButton"
                text: "Continue"
                onClicked: dialog.connectDevice()
            }
        }
    }
}
