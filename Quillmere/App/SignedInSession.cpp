/*
 * Offers QML the account side of the application model: getters and change signals pass straight
 * through, and actions start the model's work. Actions that take time are coroutines whose task is
 * dropped, so the caller gets control back at their first wait and the rest runs from the event
 * loop. Where steps depend on each other, a small coroutine here puts them in order.
 */
#include "SignedInSession.h"

#include "ApplicationModel.h"

namespace qm::ui {

SignedInSession::SignedInSession(ApplicationModel& model) : QObject(&model), m_model(model)
{
    connect(&model, &ApplicationModel::localDataChanged, this, &SignedInSession::localDataChanged);
    connect(&model, &ApplicationModel::closingLocalWorkChanged, this, &SignedInSession::closingLocalWorkChanged);
    connect(&model, &ApplicationModel::onClearLocalAccountChanged, this, &SignedInSession::onClearLocalAccountChanged);
    connect(&model, &ApplicationModel::signedInGenerationChanged, this, &SignedInSession::signedInGenerationChanged);
    connect(&model, &ApplicationModel::activatingLocalAccountChanged, this, &SignedInSession::activatingLocalAccountChanged);
}

bool SignedInSession::hasLocalData() const { return m_model.hasLocalData(); }
bool SignedInSession::closingLocalWork() const { return m_model.closingLocalWork(); }
QString SignedInSession::dataDirectory() const { return m_model.dataDirectoryText(); }
bool SignedInSession::hasClearLocalAccountHandler() const { return m_model.hasClearLocalAccountHandler(); }
qint64 SignedInSession::signedInGeneration() const { return m_model.signedInGeneration(); }
bool SignedInSession::activatingLocalAccount() const { return m_model.activatingLocalAccount(); }
int SignedInSession::activationWaiterCount() const { return m_model.activationWaiterCount(); }
namespace {

QCoro::Task<void> restoreSignIn(ApplicationModel& model)
{
    // The agents are asked for after the stored sign-in has been read, so that the request is made
    // with the restored state.
    co_await model.auth().restore();
    co_await model.refreshAgents();
}

} // namespace

void SignedInSession::restore() { (void)restoreSignIn(m_model); }
void SignedInSession::signIn() { m_model.signIn(); }
void SignedInSession::signOut() { m_model.signOut(); }
void SignedInSession::cancelSignIn()
{
    m_model.auth().cancelSignIn();
    // Cleared after the attempt is dropped, so a sentence set while cancelling does not stay in
    // the window.
    m_model.setErrorMessage(std::nullopt);
}

void SignedInSession::startWindow() { (void)windowStartUp(); }

QCoro::Task<void> SignedInSession::windowStartUp()
{
    m_model.applyAppearance();
    co_await m_model.auth().restore();
    co_await m_model.refreshAgents();
}

// The sign-in is tested before the coroutine starts, so while signed out neither the account nor
// the agents are loaded.
void SignedInSession::refreshOnActivation()
{
    if (m_model.auth().isSignedIn())
        (void)activationRefresh();
}

QCoro::Task<void> SignedInSession::activationRefresh()
{
    // The argument decides whether a recent load is good enough: false accepts one, while true, as
    // in refreshBalance(), loads regardless. The agents follow once this refresh has ended.
    co_await m_model.account().refresh(false);
    co_await m_model.refreshAgents();
}

void SignedInSession::refreshAccount()
{
    if (m_model.auth().isSignedIn())
        (void)m_model.account().refresh(false);
}

void SignedInSession::refreshBalance() { (void)m_model.account().refresh(true); }
void SignedInSession::activate() { (void)m_model.activateLocalAccount(); }
void SignedInSession::stopLocalWork() { (void)m_model.stopLocalWork(); }
void SignedInSession::forgetLocalData() { (void)m_model.forgetLocalData(); }

} // namespace qm::ui
