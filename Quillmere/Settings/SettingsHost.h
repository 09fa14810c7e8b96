#pragma once

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/AccountModel.h"
#include "QuillmereKit/Service/DesktopAuth.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// What the settings screen and its panes read and do of the application, and all they may: the
// settings sit below the application's module, which implements this over its model. Main thread only.
class SettingsHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application provides the settings' host.")
    Q_PROPERTY(qm::DesktopAuth* auth READ auth CONSTANT FINAL)
    Q_PROPERTY(qm::AccountModel* account READ account CONSTANT FINAL)
    Q_PROPERTY(qm::APIClient* client READ client CONSTANT FINAL)
    // The main window's chat (signing out waits while it saves) and the application's error sentence.
    Q_PROPERTY(qm::ChatSession* chat READ chat NOTIFY chatChanged FINAL)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged FINAL)
    // The window preferences, as the application stores them.
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged FINAL)
    Q_PROPERTY(QString textSize READ textSize WRITE setTextSize NOTIFY textSizeChanged FINAL)
    Q_PROPERTY(double transcriptScale READ transcriptScale NOTIFY textSizeChanged FINAL)
    Q_PROPERTY(bool enterToSend READ enterToSend WRITE setEnterToSend NOTIFY enterToSendChanged FINAL)
    // The section shown (a SettingsPane), kept by the application so the screen reopens on it.
    Q_PROPERTY(int pane READ pane WRITE setPane NOTIFY paneChanged FINAL)

public:
    using QObject::QObject;

    virtual DesktopAuth* auth() const = 0;
    virtual AccountModel* account() const = 0;
    virtual APIClient* client() const = 0;
    virtual ChatSession* chat() const = 0;
    virtual QString errorMessage() const = 0;
    virtual QString appearance() const = 0;
    virtual void setAppearance(const QString& appearance) = 0;
    virtual QString textSize() const = 0;
    virtual void setTextSize(const QString& size) = 0;
    virtual double transcriptScale() const = 0;
    virtual bool enterToSend() const = 0;
    virtual void setEnterToSend(bool enabled) = 0;
    virtual int pane() const = 0;
    virtual void setPane(int pane) = 0;

    // Closes the settings screen.
    Q_INVOKABLE virtual void close() = 0;
    // Loads the account again unless it was loaded in the last 30 seconds (each opening).
    Q_INVOKABLE virtual void refreshAccount() = 0;
    // Loads the account and its balance again now.
    Q_INVOKABLE virtual void refreshBalance() = 0;
    Q_INVOKABLE virtual void signIn() = 0;
    Q_INVOKABLE virtual void cancelSignIn() = 0;
    // Asks about an unsaved chat, stops local work and signs out.
    Q_INVOKABLE virtual void signOut() = 0;

Q_SIGNALS:
    void chatChanged();
    void errorMessageChanged();
    void appearanceChanged();
    void textSizeChanged();
    void enterToSendChanged();
    void paneChanged();
    // The settings were asked to open (from a menu or a shortcut), also while they are open.
    void openSettings();
};

} // namespace qm::ui
