#pragma once

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Support/Uuid.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace qm {
class ToolExecutor;
struct ToolApproval;
} // namespace qm

namespace qm::ui {

// The user's side of one chat's pending tool approval: what the approval window shows of the call
// the chat's executor is waiting on, and the three answers. It holds the approval it shows by id, so
// an answer can only ever reach that approval; every way the window goes (a dismissal, a new session,
// its own destruction) denies it. "Allow" is armed only a moment after each approval appears, so a
// click or key meant for the window underneath cannot allow it.
//
// Every text that comes from the model is shown in its marked form (ToolText::marked): control,
// format, bidirectional and escape characters, and whatever else draws nothing or blank space, appear
// as visible markers and are counted, and so do (uncounted) the look-alikes of path and command
// characters and marks piled past a few, so what the user reads is what runs; an address's host that
// is not plain ASCII is shown beside the ASCII form it is fetched by. The window lays each line out in
// the order it runs (ApprovalText).
class ToolApprovalModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The chat's session; its executor is watched.
    Q_PROPERTY(qm::ChatSession* session READ session WRITE setSession NOTIFY sessionChanged FINAL)
    Q_PROPERTY(bool pending READ pending NOTIFY approvalChanged FINAL)
    Q_PROPERTY(QString approvalID READ approvalID NOTIFY approvalChanged FINAL)
    Q_PROPERTY(QString toolName READ toolName NOTIFY approvalChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY approvalChanged FINAL)
    Q_PROPERTY(QString targetLabel READ targetLabel NOTIFY approvalChanged FINAL)
    Q_PROPERTY(QString target READ target NOTIFY approvalChanged FINAL)
    Q_PROPERTY(QString hostNotice READ hostNotice NOTIFY approvalChanged FINAL)
    Q_PROPERTY(QString disclosure READ disclosure NOTIFY approvalChanged FINAL)
    Q_PROPERTY(int hiddenCount READ hiddenCount NOTIFY approvalChanged FINAL)
    Q_PROPERTY(QString hiddenNotice READ hiddenNotice NOTIFY approvalChanged FINAL)
    Q_PROPERTY(QString commandLabel READ commandLabel NOTIFY approvalChanged FINAL)
    Q_PROPERTY(QString command READ command NOTIFY approvalChanged FINAL)
    Q_PROPERTY(QString editLabel READ editLabel NOTIFY approvalChanged FINAL)
    Q_PROPERTY(QString content READ content NOTIFY approvalChanged FINAL)
    Q_PROPERTY(QString arguments READ arguments NOTIFY approvalChanged FINAL)
    Q_PROPERTY(bool allowArmed READ allowArmed NOTIFY allowArmedChanged FINAL)
    Q_PROPERTY(QString tipText READ tipText CONSTANT FINAL)
public:
    static constexpr std::chrono::milliseconds armingDelay{1000};
    static constexpr const char* tip =
        "Closing or waiting two minutes denies this operation. File text cannot grant permission.";

    explicit ToolApprovalModel(QObject* parent = nullptr);
    ~ToolApprovalModel() override;

    ChatSession* session() const;
    void setSession(ChatSession* session);

    bool pending() const { return m_shown.has_value(); }
    QString approvalID() const;
    QString toolName() const { return m_toolName; }
    QString title() const { return m_title; }
    QString targetLabel() const { return m_targetLabel; }
    QString target() const { return m_target; }
    // For an address whose host is not plain ASCII, which can read as another host: the host as
    // written (marked) beside the ASCII form the fetch connects to (WebURLGuard::hostOf); empty otherwise.
    QString hostNotice() const { return m_hostNotice; }
    QString disclosure() const { return m_disclosure; }
    int hiddenCount() const { return m_hiddenCount; }
    QString hiddenNotice() const;
    // run_shell's command, search's query, as parsed; empty for the other tools.
    QString commandLabel() const { return m_commandLabel; }
    QString command() const { return m_command; }
    QString editLabel() const { return m_editLabel; }
    QString content() const { return m_content; }
    QString arguments() const { return m_arguments; }
    bool allowArmed() const { return m_armed; }
    static QString tipText() { return QString::fromLatin1(tip); }

    // Shows `approval` without a chat, as the design gallery does; its answers go nowhere. A session
    // set later replaces it.
    void preview(const ToolApproval& approval);

    // Answers for the approval shown; nothing when none is, and "allow" nothing before it is armed.
    Q_INVOKABLE void allow();
    Q_INVOKABLE void deny();
    // Stops the chat's turn and denies the approval shown.
    Q_INVOKABLE void stopTurn();

Q_SIGNALS:
    void sessionChanged();
    void approvalChanged();
    void allowArmedChanged();

private:
    ToolExecutor* executor() const;
    void follow();
    void show(const ToolApproval* approval);
    void denyShown();
    void setArmed(bool armed);

    QPointer<ChatSession> m_session;
    QMetaObject::Connection m_pendingConnection;
    QMetaObject::Connection m_destroyedConnection;
    std::optional<Uuid> m_shown;
    QString m_toolName;
    QString m_title;
    QString m_targetLabel;
    QString m_target;
    QString m_hostNotice;
    QString m_disclosure;
    int m_hiddenCount = 0;
    QString m_commandLabel;
    QString m_command;
    QString m_editLabel;
    QString m_content;
    QString m_arguments;
    bool m_armed = false;
    QTimer m_arming;
};

} // namespace qm::ui
