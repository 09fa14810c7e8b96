#pragma once

#include "QuillmereKit/Async/EndsWithObject.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

class ApplicationModel;

// The signed-in account's session: sign-in and sign-out, the activation of its local data, the
// stop of its local work and the erasing of that data, with the bookkeeping views and tests follow.
// A part of the application model, which owns it and keeps the state it shows.
class SignedInSession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of the application model.")
    Q_PROPERTY(bool hasLocalData READ hasLocalData NOTIFY localDataChanged)
    Q_PROPERTY(bool closingLocalWork READ closingLocalWork NOTIFY closingLocalWorkChanged)
    Q_PROPERTY(QString dataDirectory READ dataDirectory CONSTANT)
    Q_PROPERTY(bool hasClearLocalAccountHandler READ hasClearLocalAccountHandler NOTIFY onClearLocalAccountChanged)
    Q_PROPERTY(qint64 signedInGeneration READ signedInGeneration NOTIFY signedInGenerationChanged)
    Q_PROPERTY(bool activatingLocalAccount READ activatingLocalAccount NOTIFY activatingLocalAccountChanged)
    Q_PROPERTY(int activationWaiterCount READ activationWaiterCount NOTIFY activatingLocalAccountChanged)

public:
    // Its window start-up ends at a wait it does not outlive (Async/EndsWithObject.h).
    using CoroutineLifetime = EndsWithObject;

    explicit SignedInSession(ApplicationModel& model);

    bool hasLocalData() const;
    bool closingLocalWork() const;
    QString dataDirectory() const;
    bool hasClearLocalAccountHandler() const;
    qint64 signedInGeneration() const;
    bool activatingLocalAccount() const;
    int activationWaiterCount() const;

    // The main window's start-up: reads the stored sign-in, then loads the agent presets; returns at once.
    Q_INVOKABLE void restore();
    // Opens the service's sign-in page in the browser.
    Q_INVOKABLE void signIn();
    // Drops the pending sign-in attempt and clears the window's error sentence.
    Q_INVOKABLE void cancelSignIn();
    // What the main window does each time its content is built: applies the appearance, restores the
    // stored sign-in, then reloads the agents; returns at once.
    Q_INVOKABLE void startWindow();
    // The application became active: while signed in, refreshes the account (at most every 30
    // seconds) and then reloads the agents; returns at once.
    Q_INVOKABLE void refreshOnActivation();
    // Asks about an unsaved chat, stops local work and signs out; returns at once.
    Q_INVOKABLE void signOut();
    // While signed in, loads the account again unless it was loaded in the last 30 seconds or a load
    // runs (the settings screen, each time it opens); returns at once.
    Q_INVOKABLE void refreshAccount();
    // Loads the account and its balance again now, however recently it was loaded; returns at once.
    Q_INVOKABLE void refreshBalance();
    // Opens the signed-in account's local data; returns at once.
    Q_INVOKABLE void activate();
    // Winds the account's local work down; returns at once.
    Q_INVOKABLE void stopLocalWork();
    // Erases the account's local data (after the model's own prompt); returns at once.
    Q_INVOKABLE void forgetLocalData();

Q_SIGNALS:
    void localDataChanged();
    void closingLocalWorkChanged();
    void onClearLocalAccountChanged();
    void signedInGenerationChanged();
    void activatingLocalAccountChanged();

private:
    QCoro::Task<void> windowStartUp();
    QCoro::Task<void> activationRefresh();

    ApplicationModel& m_model;
};

} // namespace qm::ui
