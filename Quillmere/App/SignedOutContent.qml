import QtQuick
import Quillmere.App
import Quillmere.SignIn

// The main window's content while nobody is signed in: the signed-out screen, which signs in through
// the application model.
SignedOutView {
    id: root

    // The application model.
    required property ApplicationModel model

    auth: root.model.auth
    errorMessage: root.model.mainChat.errorMessage
    signInAddress: root.model.signInAddress
    focus: true
    onSignInRequested: root.model.session.signIn()
    onCancelRequested: root.model.session.cancelSignIn()
}
