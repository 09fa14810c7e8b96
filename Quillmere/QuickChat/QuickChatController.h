#pragma once

#include "Quillmere/Composer/ChatDraft.h"
#include "Quillmere/Conversation/ChatContext.h"
#include "Quillmere/Design/DialogService.h"
#include "Quillmere/QuickChat/QuickChatHost.h"

#include "QuillmereKit/Chat/ChatSession.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class QQmlEngine;

namespace qm {
class DesktopPreferences;
}

namespace qm::ui {

// The quick chat: a conversation of its own beside the main window's, in a small panel that the
// global hot key (or the tray) brings up over whatever is in front. It owns the panel, the quick
// chat's session, context and draft; it decides when the panel shows and hides, when the quick chat
// starts over (on request, after the idle time, at sign-out, after a hand-over to the main window),
// how tall the panel is and where it sits. Main thread only.
//
// The panel is a frameless, always-on-top tool window: it takes the keyboard focus but is never the
// application's main window, and Escape hides it. It is created on the first show and kept; a close
// request only hides it.
//
// Its coroutines end at a wait it does not outlive (ChatDraft's lifetime rule, Async/EndsWithObject.h).
class QuickChatController : public ChatDraft {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application delegate builds the one quick chat.")
    // The quick chat's session; a new one when it starts over.
    Q_PROPERTY(qm::ChatSession* session READ sessionObject NOTIFY sessionChanged FINAL)
    Q_PROPERTY(qm::ChatContext* context READ context NOTIFY contextChanged FINAL)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged FINAL)
    Q_PROPERTY(bool isExpanded READ isExpanded NOTIFY isExpandedChanged FINAL)
    // The send button's gate; true while streaming too, when the same button stops the answer.
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged FINAL)
    // What the composer reads of the application, as the host gives it (QuickChatHost::state()).
    Q_PROPERTY(qm::ui::ComposerHost* host READ modelObject CONSTANT FINAL)
    // The quick chat's own questions, shown by the panel in front of itself.
    Q_PROPERTY(qm::ui::DialogService* questions READ questionsObject CONSTANT FINAL)

public:
    using OpenMain = std::function<void()>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // The panel's lower-left corner, in the standard user defaults.
    static constexpr std::string_view positionKey = "desktop.quickChatPosition";

    // `host` is the application; `preferences` and `engine` must outlive the controller; `openMain`
    // brings up the main window. `clock` is the idle clock (the system's when empty).
    QuickChatController(std::unique_ptr<QuickChatHost> host, DesktopPreferences& preferences, QQmlEngine& engine,
                        OpenMain openMain, Clock clock = {}, QObject* parent = nullptr);
    ~QuickChatController() override;

    ChatSession& session() const { return *m_session; }
    ChatSession* sessionObject() const { return m_session.get(); }
    ChatContext* context() const { return m_context.get(); }
    ChatSession* draftChat() const override { return m_session.get(); }
    QString draft() const override { return m_draft; }
    // Typing restarts the idle clock.
    void setDraft(const QString& draft) override;
    bool isExpanded() const { return m_isExpanded; }
    bool canSend() const { return m_canSend; }
    ComposerHost* modelObject() const;
    DialogService& questions() { return m_questions; }
    DialogService* questionsObject() { return &m_questions; }
    QQuickWindow* panel() const { return m_panel; }
    std::chrono::system_clock::time_point lastActivity() const { return m_lastActivity; }

    // The hot key and the tray: hides the panel when it has the focus, else shows it (after the idle
    // reset, which may ask); signed out, the main window comes up instead.
    Q_INVOKABLE void toggle();
    // Starts over, asking first ("Start a new quick chat?") when something would be lost; refused
    // while the session saves or the question is open. True when it started over.
    QCoro::Task<bool> reset();
    // The panel's "New chat".
    Q_INVOKABLE void newChat();
    // Sign-out and clearing of local data: starts over without asking and hides the panel.
    void clearAccount();
    // Before quitting: asks ("Quit with unsaved quick chat changes?") when something would be lost.
    // True when quitting may go on. Changes nothing.
    QCoro::Task<bool> confirmQuit();
    // Sends the draft as the next turn when the gate allows; the first send expands the panel.
    Q_INVOKABLE void send();
    // The send/stop button.
    Q_INVOKABLE void sendOrStop();
    // "Open in Quillmere": hands session, draft and files to the main window, then starts over.
    Q_INVOKABLE void transfer();
    Q_INVOKABLE void hide();
    Q_INVOKABLE void editorDidResize(double height);
    // Files dropped on the panel become the next message's attachments, unless the chat is busy.
    Q_INVOKABLE void dropFiles(const QList<QUrl>& urls);
    // Recomputes the panel's frame: 470 wide, compact or expanded height, the top edge kept.
    void resize();
    // Builds the panel hidden ahead of its first show, so the hot key then only has to show it.
    void preparePanel();

    // Something would be lost by starting over: unsaved turns, a running answer, pending files or a
    // draft (blank text counts only when not trimmed).
    bool holdsUnsavedContent(bool trimDraft) const;

protected:
    // Escape on the panel, whatever inside it has the keyboard.
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void sessionChanged();
    void contextChanged();
    void draftChanged();
    void isExpandedChanged();
    void canSendChanged();
    // The panel was created, or shown (after the editor was given the focus).
    void panelCreated();
    void panelShown();

private:
    QCoro::Task<void> showPanel();
    QCoro::Task<void> runSend(std::string prompt);
    QCoro::Task<void> transferToMain();
    QCoro::Task<void> refreshAccount();
    // Gives the main window the session and context, and starts over.
    QuickChatHost::Handoff::Parts releaseChat();
    // Asks in front of the panel, which comes up for it: the always-on-top panel would cover a
    // question of the main window. Without a panel the main window asks. The question is the
    // service's, not this controller's: it may go meanwhile (its own service then answers with the
    // cancel button).
    QCoro::Task<int> ask(DialogAlert alert);
    // The host's state is still there.
    bool hasHost() const { return m_host->state() != nullptr; }

    void connectToModel();
    void startOver(bool stopOld);
    void createPanel();
    void placePanel();
    // Shows the panel (built first if need be) over other windows and asks for the keyboard.
    bool presentPanel();
    void clampToScreen(std::optional<QRect> frame);
    void focusEditor();
    void touch();
    void setExpanded(bool expanded);
    void updateGate();
    bool passesGates() const;
    bool hasSomethingToSend() const;
    void panelMoved();

    std::unique_ptr<QuickChatHost> m_host;
    DesktopPreferences& m_preferences;
    QQmlEngine& m_engine;
    OpenMain m_openMain;
    Clock m_clock;
    std::unique_ptr<ChatSession> m_session;
    std::unique_ptr<ChatContext> m_context;
    QString m_draft;
    bool m_isExpanded = false;
    bool m_canSend = false;
    // "Start a new quick chat?" is open.
    bool m_askingReset = false;
    double m_editorHeight = 44;
    std::chrono::system_clock::time_point m_lastActivity;
    DialogService m_questions;
    QPointer<QQuickWindow> m_panel;
    bool m_placed = false; // the panel was given its screen, place and theme (at its first show)
    std::vector<QMetaObject::Connection> m_sessionWatches;
};

} // namespace qm::ui
