#pragma once

#include "Quillmere/Conversation/SavedToolDetailsModel.h"

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Async/ContinuousTimer.h"
#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Wire/SavedConversation.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qm {


// The transcript of one chat, one row per message: each turn's user message, then each of its replies.
// It follows the session's conversation without copying it whole on every change: a change that adds
// or removes turns or replies is applied at once, row by row; a change inside the last turn (a streamed
// token, the turn's end) is gathered and applied at most once per frame, as one dataChanged per row
// with only the roles that changed. So the work per streamed token does not grow with the transcript.
//
// Only the last turn changes in place (turns before it are removed or replaced whole, and a replaced
// record has fresh ids), and a reply's text changes in place only by growing; so the rows of earlier
// turns are never compared again, and a grown text converts only its new end.
//
// It also holds the transcript's view state that must outlive the rows' delegates, which a list view
// drops when they scroll away: the copy marks (a message shows "Copied" for two seconds after its
// latest copy) and the one message open for editing.
class TranscriptModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qm::ChatSession* session READ session WRITE setSession NOTIFY sessionChanged FINAL)
    // Whether every notice line under a reply is listed, or only the warnings.
    Q_PROPERTY(bool showMessageCost READ showMessageCost WRITE setShowMessageCost NOTIFY showMessageCostChanged FINAL)
    Q_PROPERTY(int turnCount READ turnCount NOTIFY turnCountChanged FINAL)
    // The id of the turn whose message is open in the editor; empty when none.
    Q_PROPERTY(QString editTurn READ editTurn NOTIFY editChanged FINAL)
    Q_PROPERTY(QString editText READ editText WRITE setEditText NOTIFY editTextChanged FINAL)
    // How long a copy mark lasts, in milliseconds.
    Q_PROPERTY(int copyFeedbackDuration READ copyFeedbackDuration WRITE setCopyFeedbackDuration NOTIFY copyFeedbackDurationChanged FINAL)

public:
    // Its wait for the next copy mark to end ends with it (Async/EndsWithObject.h).
    using CoroutineLifetime = EndsWithObject;

    enum Role {
        KindRole = Qt::UserRole + 1, // "user" or "assistant"
        MessageIdRole,               // the turn's id for a user message, the reply's for an answer
        TurnIdRole,                  // the id of the message's turn
        TextRole,                    // the user's text, or the answer's markdown (plain text to every view)
        LatestRole,                  // the message belongs to the conversation's last turn
        WorkingRole,                 // an answer of the last turn that streams and has no text yet
        CopiedRole,                  // the message shows its copy feedback
        EditingRole,                 // the user message is open in the editor
        AttachmentsRole,             // user: the turn's files, each {name, text}
        StateRole,                   // answer: "complete", "error" or "stopped"
        NoticeRole,                  // answer: the failure or stop notice, empty when none
        StoppedRole,                 // answer: the notice is the stop notice
        NoticeLinesRole,             // answer: the notice lines shown, each {text, error}
        ToolDetailsRole,             // answer: the saved tool exchange (ToolExchanges)
        HasToolDetailsRole,          // answer: the saved tool exchange holds messages
    };
    Q_ENUM(Role)

    static constexpr int defaultCopyFeedbackMilliseconds = 2000;
    // Streamed changes are applied at most this often.
    static constexpr std::chrono::milliseconds frameInterval{16};

    explicit TranscriptModel(QObject* parent = nullptr);
    ~TranscriptModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    ChatSession* session() const { return m_session; }
    void setSession(ChatSession* session);
    // Follows a conversation that is not a session's (benchmarks, tests): `conversation` must outlive
    // the model or the next call; call conversationChanged() after every change of it.
    void watch(const SavedConversation* conversation, bool streaming = false);
    void setStreaming(bool streaming);

    bool showMessageCost() const { return m_showMessageCost; }
    void setShowMessageCost(bool show);
    int turnCount() const { return int(m_turns.size()); }
    QString editTurn() const;
    QString editText() const { return m_editText; }
    void setEditText(const QString& text);
    int copyFeedbackDuration() const { return m_copyDuration; }
    void setCopyFeedbackDuration(int milliseconds);
    // The clock the copy marks end on (tests drive their own); null: the system's.
    void setTimer(std::shared_ptr<ContinuousTimer> timer);

    // The row of a message id, or -1.
    Q_INVOKABLE int rowOf(const QString& messageId) const;
    // Copies the message of `row` as plain text (a user message without its files) and marks it
    // copied; an empty text copies nothing and marks nothing.
    Q_INVOKABLE void copyMessage(int row);
    // Opens the user message of `row` in the editor with the text as it was sent (closing another).
    Q_INVOKABLE void beginEdit(int row);
    Q_INVOKABLE void cancelEdit();
    // Whether sending the edit replaces later turns (and so must be confirmed first).
    Q_INVOKABLE bool editReplacesLaterTurns() const;
    // Closes the editor and resends its text as the edited turn; the resend runs to its end on its
    // own. False (and nothing happens) when no editor is open or the text is blank.
    Q_INVOKABLE bool submitEdit();
    // Asks for the last answer again.
    Q_INVOKABLE void regenerate();
    // Applies what changed since the last frame now.
    Q_INVOKABLE void flush();

public Q_SLOTS:
    void conversationChanged();

Q_SIGNALS:
    void sessionChanged();
    void showMessageCostChanged();
    void turnCountChanged();
    void editChanged();
    void editTextChanged();
    void copyFeedbackDurationChanged();
    // The text of the last message changed (or another message became the last).
    void lastMessageChanged();
    // Another conversation is shown: the session was replaced.
    void conversationReplaced();

private:
    enum class Kind { user, assistant };
    struct Row {
        Kind kind = Kind::user;
        Uuid id;
        std::size_t turn = 0;
        std::size_t reply = 0; // assistant rows
        QString text;
        std::size_t textBytes = 0; // bytes of the record's text that `text` holds
        bool latest = false;
        bool working = false;
        QVariantList attachments;
        int state = 0;
        QString notice;
        bool stopped = false;
        QVariantList noticeLines;
        ToolExchanges toolDetails;
        std::size_t exchangeCount = 0;
        std::size_t exchangeBytes = 0;
    };
    struct Turn {
        Uuid id;
        int firstRow = 0;
        std::size_t replyCount = 0;
    };

    const std::vector<SavedConversation::Turn>& turns() const;
    bool structureDiffers() const;
    void schedule();
    void rebuildStructure();
    void appendRows(std::size_t firstTurn, std::vector<Row>& rows, std::vector<Turn>& table) const;
    QList<int> refresh(Row& row) const;
    void refreshLastTurn();
    void replaceAll();
    void clearMarks();
    void expireMarks();
    QCoro::Task<void> expireMarksAt(std::shared_ptr<ContinuousTimer> timer, ContinuousTimer::TimePoint deadline,
                                    CancellationToken cancellation);
    void setEditTurn(std::optional<Uuid> turn);
    const SavedConversation::Reply* replyOf(const Row& row) const;

    QPointer<ChatSession> m_session;
    const SavedConversation* m_conversation = nullptr;
    bool m_streaming = false;
    bool m_showMessageCost = false;
    std::vector<Row> m_rows;
    std::vector<Turn> m_turns;
    QTimer m_frame;
    bool m_pending = false;

    // Copy marks: each message copied in the last moments and when its mark ends.
    std::shared_ptr<ContinuousTimer> m_timer;
    std::map<Uuid, ContinuousTimer::TimePoint> m_copied;
    std::unique_ptr<CancellationSource> m_copyWait; // the wait for the next mark to end
    int m_copyDuration = defaultCopyFeedbackMilliseconds;

    std::optional<Uuid> m_editTurn;
    QString m_editText;
};

} // namespace qm
