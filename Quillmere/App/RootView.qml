import QtQuick
import QtQuick.Layouts
import Quillmere.Design
import Quillmere.App

// Stand-in for the root view until it lands: signed out, a "Sign in" button; signed in, a line that
// says so. Its start-up task applies the appearance and restores the stored sign-in. It reads the
// sign-in object of the model, whose type the linter does not know.
// qmllint disable
Item {
    id: root

    required property ApplicationModel model

    Component.onCompleted: {
        root.model.preferences.applyAppearance()
        root.model.session.restore()
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 12
        Text {
            objectName: "signInState"
            Layout.alignment: Qt.AlignHCenter
            text: root.model.auth.isSignedIn ? "Signed in" : "You are signed out."
            textFormat: Text.PlainText
            font: Typography.body
            color: ThemeScope.palette.ink
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            visible: text !== ""
            text: root.model.auth.errorMessage
            textFormat: Text.PlainText
            font: Typography.body
            color: ThemeScope.palette.secondary
        }
        PrimaryButton {
            objectName: "signIn"
            Layout.alignment: Qt.AlignHCenter
            visible: !root.model.auth.isSignedIn
            large: true
            text: "Sign in"
            Accessible.name: text
            onClicked: root.model.session.signIn()
        }
    }
}
