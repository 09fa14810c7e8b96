import QtQuick
import QtQuick.Layouts
import Quillmere.Design

// The whole window while nobody is signed in: the product mark and name, a note while the browser
// sign-in is pending, the latest sign-in error, and "Sign in" (or "Cancel" and "Retry"), over the
// aurora backdrop on the surface colour. No default button: Return does not start a sign-in.
FocusScope {
    id: root

    // The sign-in state, the application's own error sentence, and the page of the pending attempt
    // when no browser could open it (empty otherwise).
    required property DesktopAuth auth
    required property string errorMessage
    required property string signInAddress
    // "Sign in" (or "Retry") and "Cancel" were pressed.
    signal signInRequested()
    signal cancelRequested()

    readonly property ThemePalette colors: ThemeScope.palette
    readonly property bool signingIn: root.auth.isSigningIn
    // The sign-in state's own sentence wins over the application's.
    readonly property string errorText: root.auth.errorMessage !== "" ? root.auth.errorMessage : root.errorMessage

    objectName: "signedOutView"

    Rectangle {
        anchors.fill: parent
        color: root.colors.surface
    }
    AuroraBackdrop {
        anchors.centerIn: parent
        width: Math.min(parent.width, nominalSize.width)
        height: Math.min(parent.height, nominalSize.height)
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width - 48)
        spacing: 24

        GlowingQuillmereMark {
            objectName: "mark"
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Quillmere")
            textFormat: Text.PlainText
            font: Typography.emptyHeading
            color: root.colors.ink
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        // The note, the error and the address to open by hand sit on a backing of the surface colour,
        // so they read clearly (4.5:1 in every theme) over the aurora's glyphs.
        Rectangle {
            objectName: "messageBacking"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: messages.implicitWidth + 32
            implicitHeight: messages.implicitHeight + 24
            visible: root.signingIn || root.errorText !== ""
            radius: 10
            color: root.colors.surface

            ColumnLayout {
                id: messages
                anchors.centerIn: parent
                spacing: 12

                Text {
                    objectName: "pendingNote"
                    Layout.alignment: Qt.AlignHCenter
                    visible: root.signingIn
                    text: qsTr("Complete sign-in in your browser")
                    textFormat: Text.PlainText
                    font: Typography.body
                    color: root.colors.secondary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                TextEdit {
                    objectName: "errorText"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: 384
                    Layout.preferredWidth: Math.min(384, errorMetrics.advanceWidth + 1)
                    visible: root.errorText !== ""
                    text: root.errorText
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    horizontalAlignment: TextEdit.AlignHCenter
                    font: Typography.body
                    color: root.colors.brand
                    selectionColor: root.colors.selectedRow
                    selectedTextColor: root.colors.ink
                    activeFocusOnTab: false
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text

                    TextMetrics {
                        id: errorMetrics
                        font: Typography.body
                        text: root.errorText
                    }
                }

                // No browser opened the page: its address, to open by hand.
                ColumnLayout {
                    objectName: "addressByHand"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: 384
                    visible: root.signingIn && root.signInAddress !== ""
                    spacing: 8

                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: qsTr("Open this address in a browser to sign in:")
                        textFormat: Text.PlainText
                        font: Typography.caption
                        color: root.colors.secondary
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    TextEdit {
                        objectName: "signInAddress"
                        Layout.preferredWidth: 384
                        text: root.signInAddress
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        selectByKeyboard: true
                        wrapMode: TextEdit.WrapAnywhere
                        font: Typography.caption
                        color: root.colors.ink
                        selectionColor: root.colors.selectedRow
                        selectedTextColor: root.colors.ink
                        Accessible.role: Accessible.EditableText
                        Accessible.name: qsTr("Sign-in address")
                    }
                    SecondaryButton {
                        objectName: "copySignInAddress"
                        Layout.alignment: Qt.AlignHCenter
                        text: qsTr("Copy address")
                        symbol: "doc.on.doc"
                        onClicked: Clipboard.copyText(root.signInAddress)
                    }
                }
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12

            SecondaryButton {
                objectName: "cancelSignIn"
                visible: root.signingIn
                large: true
                text: qsTr("Cancel")
                onClicked: root.cancelRequested()
            }
            PrimaryButton {
                objectName: "signIn"
                large: true
                focus: true
                text: root.signingIn ? qsTr("Retry") : qsTr("Sign in")
                onClicked: root.signInRequested()
            }
        }
    }
}
