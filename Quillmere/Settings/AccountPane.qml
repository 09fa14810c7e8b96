import QtQuick
import Quillmere.Design
import Quillmere.Settings

// The "Account" section. Signed in: the email and the three amounts, then refreshing the balance, the
// account page on the website and signing out. Signed out: signing in, and cancelling a pending
// attempt. Everything is read from the settings' host; the whole pane is disabled while signing out.
Column {
    id: root

    // What the settings read and do of the application.
    required property SettingsHost host

    readonly property DesktopAuth auth: root.host.auth
    readonly property AccountModel account: root.host.account
    readonly property bool failed: root.account.errorMessage !== ""

    width: parent ? parent.width : implicitWidth
    spacing: 24
    enabled: !root.auth.isSigningOut

    SettingsGroup {
        objectName: "accountGroup"
        visible: root.auth.isSignedIn
        title: qsTr("Account")

        SettingsValue {
            objectName: "emailRow"
            title: qsTr("Email")
            value: root.account.email !== "" ? root.account.email : qsTr("Loading\u2026")
        }
        SettingsValue {
            objectName: "availableRow"
            title: qsTr("Available credit")
            value: SettingsText.amount(root.account.availableUSD, root.failed)
        }
        SettingsValue {
            objectName: "balanceRow"
            title: qsTr("Balance")
            value: SettingsText.amount(root.account.balanceUSD, root.failed)
        }
        SettingsValue {
            objectName: "reservedRow"
            title: qsTr("Reserved credit")
            value: SettingsText.amount(root.account.heldUSD, root.failed)
        }
    }

    SettingsGroup {
        objectName: "manageGroup"
        visible: root.auth.isSignedIn
        title: qsTr("Manage account")

        SettingsRow {
            objectName: "refreshRow"
            title: qsTr("Balance")
            error: root.account.errorMessage
            SettingsButton {
                objectName: "refreshBalance"
                text: root.account.isRefreshing ? qsTr("Refreshing\u2026") : qsTr("Refresh balance")
                enabled: !root.account.isRefreshing
                onClicked: root.host.refreshBalance()
            }
        }
        SettingsRow {
            objectName: "websiteRow"
            title: qsTr("Account and billing")
            detail: qsTr("Manage your account on the Quillmere website.")
            SettingsButton {
                objectName: "openWebsite"
                text: qsTr("Open website")
                onClicked: Qt.openUrlExternally(SettingsText.websiteURL(root.host.client))
            }
        }
        SettingsRow {
            objectName: "signOutRow"
            title: qsTr("Sign out of Quillmere")
            SettingsButton {
                objectName: "signOut"
                text: qsTr("Sign out")
                role: SettingsButton.Destructive
                enabled: !root.auth.isSigningOut && !(root.host.chat && root.host.chat.isSaving)
                onClicked: root.host.signOut()
            }
        }
    }

    SettingsGroup {
        objectName: "signedOutGroup"
        visible: !root.auth.isSignedIn
        title: qsTr("Account")

        SettingsRow {
            objectName: "signInRow"
            title: qsTr("Sign in to Quillmere")
            detail: root.auth.isSigningIn ? qsTr("Complete sign-in in your browser.") : qsTr("You are signed out.")
            // The sign-in state's own sentence wins over the application's.
            error: root.auth.errorMessage !== "" ? root.auth.errorMessage : root.host.errorMessage
            SettingsButton {
                objectName: "signIn"
                text: root.auth.isSigningIn ? qsTr("Retry sign-in") : qsTr("Sign in")
                onClicked: root.host.signIn()
            }
        }
        SettingsRow {
            objectName: "cancelSignInRow"
            visible: root.auth.isSigningIn
            title: qsTr("Cancel pending sign-in")
            SettingsButton {
                objectName: "cancelSignIn"
                text: qsTr("Cancel")
                onClicked: root.host.cancelSignIn()
            }
        }
    }
}
