/*
 * Keeps a flat list of message rows in step with a conversation record that it reads through a
 * pointer and does not own. Changes arrive in conversationChanged(), which either calls flush() at
 * once or starts the frame timer that calls it later; flush() repairs the row structure first and
 * then refreshes the last turn. Views read the cached rows, not the record. refresh() updates one
 * row and returns the changed roles, and its callers send the signal. Copy marks and the open edit
 * are keyed by message id, so they do not depend on row numbers.
 */
#include "TranscriptModel.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Support/Utf8.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string_view>
#include <utility>

namespace qm {

namespace {

// Bytes that are not whole, valid UTF-8 become replacement characters, so text that may still be
// cut goes through wholeCharactersEnd() first.
QString text(std::string_view bytes) { return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())); }

QString idText(const Uuid& id) { return QString::fromStdString(id.toString()); }

// The end of the whole characters in `bytes` from `from` on: a character cut at the end (its last bytes
// still to come in the next token) waits for them.
std::size_t wholeCharactersEnd(std::string_view bytes, std::size_t from)
{
    std::size_t end = bytes.size();
    // The lead byte of the last character is at most three bytes back.
    for (std::size_t back = 1; back <= 3 && back <= end - from; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[end - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        // A lead byte that announces more bytes than have arrived moves the end back before it.
        // For the bytes 63 61 66 C3 with `from` 0, C3 asks for two bytes and one is there, so the
        // result is 3; once A9 follows, the call with `from` 3 finds C3 two bytes back, complete,
        // and returns 5.
        if (length > back)
            end -= back;
        break;
    }
    return end;
}

// A failed turn's stored message is its sentence, a space and the turn's charge summary: the notice
// shows the charge on a line of its own, so the two do not read as one sentence. The summary is the
// last of the forms below that the message holds after a space.
QString failureNotice(std::string_view message)
{
    static constexpr std::string_view summaries[] = {
        ChatSession::totalChargedPrefix,
        "Charged $",
        ChatSession::billingNotReceived,
        "Charge confirmation not received",
        "Usage pending; not charged",
        "No charge. Credit reservation released.",
    };
    std::size_t split = std::string_view::npos;
    for (std::string_view summary : summaries) {
        const std::string needle = ' ' + std::string(summary);
        const std::size_t at = message.rfind(needle);
        // The rightmost match over all forms wins, whatever their order in the list. In "Failed.
        // Charged $0.02" the match is at 7, so the notice is "Failed.", a line break and "Charged
        // $0.02". A match at 0 is passed over, as it would leave the first line empty.
        if (at != std::string_view::npos && at > 0 && (split == std::string_view::npos || at > split))
            split = at;
    }
    if (split == std::string_view::npos)
        return text(message);
    return text(message.substr(0, split)) + QLatin1Char('\n') + text(message.substr(split + 1));
}

} // namespace

TranscriptModel::TranscriptModel(QObject* parent) : QAbstractListModel(parent), m_timer(ContinuousTimer::system())
{
    m_frame.setSingleShot(true);
    m_frame.setInterval(frameInterval);
    connect(&m_frame, &QTimer::timeout, this, &TranscriptModel::flush);
}

TranscriptModel::~TranscriptModel()
{
    if (m_copyWait)
        m_copyWait->cancel();
}

int TranscriptModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TranscriptModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case TextRole:
        return row.text;
    case KindRole:
        return row.kind == Kind::user ? QStringLiteral("user") : QStringLiteral("assistant");
    case MessageIdRole:
        return idText(row.id);
    case TurnIdRole:
        return idText(m_turns[row.turn].id);
    case LatestRole:
        return row.latest;
    case WorkingRole:
        return row.working;
    case CopiedRole:
        return m_copied.count(row.id) > 0;
    case EditingRole:
        return row.kind == Kind::user && m_editTurn == row.id;
    case AttachmentsRole:
        return row.attachments;
    case StateRole:
        return row.state == int(SavedConversation::Reply::State::stopped) ? QStringLiteral("stopped")
               : row.state == int(SavedConversation::Reply::State::error) ? QStringLiteral("error")
                                                                         : QStringLiteral("complete");
    case NoticeRole:
        return row.notice;
    case StoppedRole:
        return row.stopped;
    case NoticeLinesRole:
        return row.noticeLines;
    case ToolDetailsRole:
        return QVariant::fromValue(row.toolDetails);
    case HasToolDetailsRole:
        return row.toolDetails.messages != nullptr;
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscriptModel::roleNames() const
{
    return {
        {KindRole, "kind"},
        {MessageIdRole, "messageId"},
        {TurnIdRole, "turnId"},
        {TextRole, "text"},
        {LatestRole, "latest"},
        {WorkingRole, "working"},
        {CopiedRole, "copied"},
        {EditingRole, "editing"},
        {AttachmentsRole, "attachments"},
        {StateRole, "replyState"},
        {NoticeRole, "notice"},
        {StoppedRole, "stopped"},
        {NoticeLinesRole, "noticeLines"},
        {ToolDetailsRole, "toolDetails"},
        {HasToolDetailsRole, "hasToolDetails"},
    };
}

// ---- What is shown

void TranscriptModel::setSession(ChatSession* session)
{
    // Null while watch() has set a conversation is not a repeat: it must go on and drop that
    // conversation.
    if (m_session == session && (session || !m_conversation))
        return;
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    m_session = session;
    m_conversation = session ? &session->conversation() : nullptr;
    m_streaming = session && session->isStreaming();
    if (session) {
        connect(session, &ChatSession::conversationChanged, this, &TranscriptModel::conversationChanged);
        connect(session, &ChatSession::isStreamingChanged, this,
                [this] { setStreaming(m_session && m_session->isStreaming()); });
        // The record goes with the session's state, before QObject's own destructor says so.
        connect(session, &QObject::destroyed, this, [this] {
            // With the pointer cleared first, replaceAll() builds no rows instead of reading the
            // record that is gone.
            m_conversation = nullptr;
            replaceAll();
            Q_EMIT sessionChanged();
        });
    }
    // Marks and the edit are cleared while the old rows are still in place, so their dataChanged
    // signals name rows the views know. Only then does the reset bring in the new rows.
    clearMarks();
    setEditTurn(std::nullopt);
    replaceAll();
    Q_EMIT sessionChanged();
    Q_EMIT conversationReplaced();
}

void TranscriptModel::watch(const SavedConversation* conversation, bool streaming)
{
    if (m_session) {
        disconnect(m_session, nullptr, this, nullptr);
        m_session = nullptr;
        Q_EMIT sessionChanged();
    }
    m_conversation = conversation;
    m_streaming = streaming;
    clearMarks();
    setEditTurn(std::nullopt);
    replaceAll();
    Q_EMIT conversationReplaced();
}

void TranscriptModel::setStreaming(bool streaming)
{
    if (m_streaming == streaming)
        return;
    m_streaming = streaming;
    // The flag decides whether cut characters are held back and whether an empty answer counts as
    // working, so the end of a stream must refresh the last turn now; no further token would do
    // it.
    flush();
}

void TranscriptModel::setShowMessageCost(bool show)
{
    if (m_showMessageCost == show)
        return;
    m_showMessageCost = show;
    // Only the notice lines depend on it; each reply's are rebuilt from its few lines.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        Row& row = m_rows[i];
        if (row.kind != Kind::assistant)
            continue;
        const QList<int> roles = refresh(row);
        if (!roles.isEmpty())
            Q_EMIT dataChanged(index(int(i)), index(int(i)), roles);
    }
    Q_EMIT showMessageCostChanged();
}

const std::vector<SavedConversation::Turn>& TranscriptModel::turns() const
{
    static const std::vector<SavedConversation::Turn> none;
    return m_conversation ? m_conversation->turns : none;
}

const SavedConversation::Reply* TranscriptModel::replyOf(const Row& row) const
{
    const auto& all = turns();
    if (row.turn >= all.size() || row.reply >= all[row.turn].replies.size())
        return nullptr;
    return &all[row.turn].replies[row.reply];
}

// ---- Following the record

void TranscriptModel::conversationChanged()
{
    if (!m_conversation)
        return;
    // Turns and replies come and go at once, so no row ever stands for a message the record lost;
    // what changes inside the last turn waits for the next frame.
    if (structureDiffers())
        flush();
    else
        schedule();
}

bool TranscriptModel::structureDiffers() const
{
    const auto& all = turns();
    if (all.size() != m_turns.size())
        return true;
    if (all.empty())
        return false;
    // Only the first and last turns are compared, which keeps this cheap for every token. It rests
    // on the rule that earlier turns do not change in place: a cut or replaced record shows in the
    // count, an end's id or the last turn's number of replies.
    return all.front().id != m_turns.front().id || all.back().id != m_turns.back().id
           || all.back().replies.size() != m_turns.back().replyCount;
}

void TranscriptModel::schedule()
{
    m_pending = true;
    // A running timer is not restarted; otherwise tokens closer together than the interval would
    // put the update off for as long as they came.
    if (!m_frame.isActive())
        m_frame.start();
}

void TranscriptModel::flush()
{
    m_frame.stop();
    m_pending = false;
    // Taken before the rows change, so that the comparison below sees a new last message as well
    // as a longer text. A change of flags or notices alone does not count.
    const Uuid lastBefore = m_rows.empty() ? Uuid() : m_rows.back().id;
    const std::size_t lastBytesBefore = m_rows.empty() ? 0 : m_rows.back().textBytes;
    if (structureDiffers())
        rebuildStructure();
    refreshLastTurn();
    const bool lastChanged = m_rows.empty() ? lastBefore != Uuid()
                                            : m_rows.back().id != lastBefore
                                                  || m_rows.back().textBytes != lastBytesBefore;
    if (lastChanged)
        Q_EMIT lastMessageChanged();
}

void TranscriptModel::rebuildStructure()
{
    const auto& all = turns();
    const std::size_t before = m_turns.size();
    // A turn counts as kept when its id and all its reply ids match, in order. Reply r sits at
    // firstRow + 1 + r because the user's row comes first.
    const auto same = [&](std::size_t t) {
        if (all[t].id != m_turns[t].id || all[t].replies.size() != m_turns[t].replyCount)
            return false;
        for (std::size_t r = 0; r < m_turns[t].replyCount; ++r) {
            if (m_rows[std::size_t(m_turns[t].firstRow) + 1 + r].id != all[t].replies[r].id)
                return false;
        }
        return true;
    };
    // What follows the common start is removed and built again. With one reply in each of the
    // first two turns and two in the third, the turns start at rows 0, 2 and 4; a third reply in
    // the last turn leaves `common` at 2, removes rows 4 to 6 and inserts rows 4 to 7.
    std::size_t common = 0;
    const std::size_t limit = std::min(all.size(), m_turns.size());
    while (common < limit && same(common))
        ++common;

    // A record replaced whole (another chat loaded) starts over.
    if (common == 0 && !m_rows.empty() && !all.empty()) {
        // replaceAll() sends its own signals, turnCountChanged included, so the steps below must
        // not run after it. A record that became empty does not come here; its rows are removed
        // below.
        replaceAll();
        return;
    }
    if (common < m_turns.size()) {
        const int first = m_turns[common].firstRow;
        // The editor closes before its row goes, while setEditTurn() can still find the row and
        // announce it.
        if (m_editTurn) {
            const bool editGone = std::any_of(m_turns.begin() + std::ptrdiff_t(common), m_turns.end(),
                                              [&](const Turn& turn) { return turn.id == *m_editTurn; });
            if (editGone)
                setEditTurn(std::nullopt);
        }
        beginRemoveRows({}, first, int(m_rows.size()) - 1);
        m_rows.resize(std::size_t(first));
        m_turns.resize(common);
        endRemoveRows();
    }
    if (common < all.size()) {
        std::vector<Row> rows;
        std::vector<Turn> table;
        appendRows(common, rows, table);
        beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + rows.size()) - 1);
        std::move(rows.begin(), rows.end(), std::back_inserter(m_rows));
        std::move(table.begin(), table.end(), std::back_inserter(m_turns));
        endInsertRows();
    }
    // The turn that was last, or became last, changes its flags.
    if (m_turns.size() >= 2) {
        // flush() refreshes the last turn after this, so only the turn before it is left to do
        // here. Without this step it would keep `latest` after a new turn was appended, and its
        // text could still lack bytes held back while it streamed.
        const auto& turn = m_turns[m_turns.size() - 2];
        for (std::size_t i = std::size_t(turn.firstRow); i < std::size_t(m_turns.back().firstRow); ++i) {
            const QList<int> roles = refresh(m_rows[i]);
            if (!roles.isEmpty())
                Q_EMIT dataChanged(index(int(i)), index(int(i)), roles);
        }
    }
    if (m_turns.size() != before)
        Q_EMIT turnCountChanged();
}

void TranscriptModel::appendRows(std::size_t firstTurn, std::vector<Row>& rows, std::vector<Turn>& table) const
{
    const auto& all = turns();
    // Row numbers start at the present end of the model. replaceAll() passes m_rows itself,
    // already cleared, so the size is read before anything is pushed.
    int next = int(m_rows.size());
    for (std::size_t t = firstTurn; t < all.size(); ++t) {
        const auto& turn = all[t];
        table.push_back(Turn{turn.id, next, turn.replies.size()});
        Row user;
        user.kind = Kind::user;
        user.id = turn.id;
        user.turn = t;
        user.text = text(turn.user);
        user.textBytes = turn.user.size();
        user.latest = t + 1 == all.size();
        for (const auto& file : turn.attachments.value_or(std::vector<AttachmentSnapshot>{})) {
            user.attachments.append(QVariantMap{{QStringLiteral("name"), text(file.relativeName)},
                                                {QStringLiteral("text"), text(file.text)}});
        }
        rows.push_back(std::move(user));
        ++next;
        for (std::size_t r = 0; r < turn.replies.size(); ++r) {
            Row reply;
            reply.kind = Kind::assistant;
            reply.id = turn.replies[r].id;
            reply.turn = t;
            reply.reply = r;
            // No real count equals this, so the first refresh() below looks at the exchange in any
            // case. Its roles are dropped, because the row is not in the model yet.
            reply.exchangeCount = std::size_t(-1);
            (void)refresh(reply);
            rows.push_back(std::move(reply));
            ++next;
        }
    }
}

QList<int> TranscriptModel::refresh(Row& row) const
{
    QList<int> roles;
    const bool latest = row.turn + 1 == turns().size();
    if (row.latest != latest) {
        row.latest = latest;
        roles << LatestRole;
    }
    if (row.kind == Kind::user)
        return roles;
    const SavedConversation::Reply* reply = replyOf(row);
    if (!reply)
        return roles;

    const std::string_view source = reply->text;
    // textBytes counts the record's UTF-8 bytes, not the QString's length, so it can be compared
    // with the source. A shorter source is converted anew; one of the same size is taken as
    // unchanged.
    if (source.size() < row.textBytes) {
        row.text = text(source);
        row.textBytes = source.size();
        roles << TextRole;
    } else if (source.size() > row.textBytes) {
        // Bytes are held back only while the last turn streams. Otherwise nothing more is expected
        // to complete them, and the whole rest is taken.
        const std::size_t end = m_streaming && latest ? wholeCharactersEnd(source, row.textBytes) : source.size();
        if (end > row.textBytes) {
            row.text += text(source.substr(row.textBytes, end - row.textBytes));
            row.textBytes = end;
            roles << TextRole;
        }
    }

    // Judged by the record's text, not the row's: an answer whose first bytes are a cut character
    // no longer counts as working although the row shows nothing yet.
    const bool working = source.empty() && m_streaming && latest;
    if (row.working != working) {
        row.working = working;
        roles << WorkingRole;
    }
    const int state = int(reply->state);
    if (row.state != state) {
        row.state = state;
        roles << StateRole;
    }
    QString notice;
    const bool stopped = reply->error && reply->state == SavedConversation::Reply::State::stopped;
    if (stopped)
        notice = tr("Response stopped.");
    else if (reply->error)
        notice = failureNotice(reply->error->message);
    if (row.notice != notice) {
        row.notice = notice;
        roles << NoticeRole;
    }
    if (row.stopped != stopped) {
        row.stopped = stopped;
        roles << StoppedRole;
    }
    QVariantList lines;
    for (const auto& meta : reply->meta) {
        if (!m_showMessageCost && !meta.error)
            continue;
        QString line = text(meta.text);
        line.replace(QStringLiteral("; see Activity."), QStringLiteral("."));
        lines.append(QVariantMap{{QStringLiteral("text"), line}, {QStringLiteral("error"), meta.error}});
    }
    if (row.noticeLines != lines) {
        row.noticeLines = lines;
        roles << NoticeLinesRole;
    }

    // The saved tool rounds grow by whole messages while a turn runs; the exchange is shared again only
    // when a message was added or changed size (the view keeps its rows and only adds the new ones).
    std::size_t count = 0;
    std::size_t bytes = 0;
    if (reply->exchanges) {
        count = reply->exchanges->size();
        for (const auto& message : *reply->exchanges)
            bytes += message.content.size();
    }
    // The number of messages and the sum of their sizes stand for the exchange, so an unchanged
    // one costs no copy. Two messages of 10 and 30 bytes give 2 and 40; a third message makes the
    // count 3.
    if (count != row.exchangeCount || bytes != row.exchangeBytes) {
        row.exchangeCount = count;
        row.exchangeBytes = bytes;
        // The messages are copied into a constant list, so a view holding the old one is not
        // touched when the record grows. An empty exchange stays null, which is what
        // HasToolDetailsRole tests.
        ToolExchanges details;
        if (reply->exchanges && !reply->exchanges->empty())
            details.messages = std::make_shared<const std::vector<ChatMessage>>(*reply->exchanges);
        if (row.toolDetails != details) {
            roles << ToolDetailsRole;
            if ((row.toolDetails.messages != nullptr) != (details.messages != nullptr))
                roles << HasToolDetailsRole;
            row.toolDetails = details;
        }
    }
    return roles;
}

void TranscriptModel::refreshLastTurn()
{
    if (m_turns.empty())
        return;
    for (std::size_t i = std::size_t(m_turns.back().firstRow); i < m_rows.size(); ++i) {
        const QList<int> roles = refresh(m_rows[i]);
        if (!roles.isEmpty())
            Q_EMIT dataChanged(index(int(i)), index(int(i)), roles);
    }
}

void TranscriptModel::replaceAll()
{
    const std::size_t before = m_turns.size();
    beginResetModel();
    m_frame.stop();
    m_pending = false;
    m_rows.clear();
    m_turns.clear();
    if (m_conversation)
        appendRows(0, m_rows, m_turns);
    endResetModel();
    if (m_editTurn && std::none_of(m_turns.begin(), m_turns.end(), [&](const Turn& turn) { return turn.id == *m_editTurn; }))
        setEditTurn(std::nullopt);
    if (m_turns.size() != before)
        Q_EMIT turnCountChanged();
    Q_EMIT lastMessageChanged();
}

// ---- Copy marks

void TranscriptModel::setCopyFeedbackDuration(int milliseconds)
{
    // A negative time counts as 0, which ends a mark in the same copyMessage() call that sets it.
    // Marks already running keep their end.
    milliseconds = std::max(0, milliseconds);
    if (m_copyDuration == milliseconds)
        return;
    m_copyDuration = milliseconds;
    Q_EMIT copyFeedbackDurationChanged();
}

void TranscriptModel::setTimer(std::shared_ptr<ContinuousTimer> timer)
{
    // expireMarks() replaces the running wait, which still sleeps on the old clock, by one on the
    // new clock.
    m_timer = timer ? std::move(timer) : ContinuousTimer::system();
    expireMarks();
}

int TranscriptModel::rowOf(const QString& messageId) const
{
    const auto id = Uuid::parse(messageId.toStdString());
    if (!id)
        return -1;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].id == *id)
            return int(i);
    }
    return -1;
}

void TranscriptModel::copyMessage(int row)
{
    if (row < 0 || std::size_t(row) >= m_rows.size())
        return;
    const Row& message = m_rows[std::size_t(row)];
    if (message.text.isEmpty())
        return;
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(message.text);
    const bool fresh = m_copied.count(message.id) == 0;
    // A copy within the feedback time restarts it.
    m_copied[message.id] = m_timer->now() + std::chrono::milliseconds(m_copyDuration);
    if (fresh)
        Q_EMIT dataChanged(index(row), index(row), {CopiedRole});
    expireMarks();
}

void TranscriptModel::expireMarks()
{
    // One wait serves all marks: it is set for the earliest end. With two messages copied at 0 and
    // 500 ms and a duration of 2000, the call at 2000 removes the first mark and waits until 2500
    // for the second.
    const auto now = m_timer->now();
    std::optional<ContinuousTimer::TimePoint> next;
    for (auto it = m_copied.begin(); it != m_copied.end();) {
        if (it->second <= now) {
            const Uuid id = it->first;
            it = m_copied.erase(it);
            const int row = rowOf(idText(id));
            if (row >= 0)
                Q_EMIT dataChanged(index(row), index(row), {CopiedRole});
        } else {
            next = next ? std::min(*next, it->second) : it->second;
            ++it;
        }
    }
    if (m_copyWait)
        m_copyWait->cancel();
    m_copyWait.reset();
    if (next) {
        m_copyWait = std::make_unique<CancellationSource>();
        expireMarksAt(m_timer, *next, m_copyWait->token());
    }
}

QCoro::Task<void> TranscriptModel::expireMarksAt(std::shared_ptr<ContinuousTimer> timer,
                                                 ContinuousTimer::TimePoint deadline, CancellationToken cancellation)
{
    // The timer stays alive for the wait: this coroutine holds it.
    const auto waited = co_await timer->sleepUntil(deadline, cancellation);
    // A cancelled wait has been replaced or dropped, so it must leave the marks alone. Both tests
    // use only values the coroutine itself holds.
    if (waited && !cancellation.isCancelled())
        expireMarks();
}

void TranscriptModel::clearMarks()
{
    if (m_copyWait)
        m_copyWait->cancel();
    m_copyWait.reset();
    const auto marks = std::exchange(m_copied, {});
    for (const auto& [id, end] : marks) {
        const int row = rowOf(idText(id));
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {CopiedRole});
    }
}

// ---- Editing

QString TranscriptModel::editTurn() const { return m_editTurn ? idText(*m_editTurn) : QString(); }

void TranscriptModel::setEditText(const QString& text)
{
    if (m_editText == text)
        return;
    m_editText = text;
    Q_EMIT editTextChanged();
}

void TranscriptModel::setEditTurn(std::optional<Uuid> turn)
{
    if (m_editTurn == turn)
        return;
    const std::optional<Uuid> before = std::exchange(m_editTurn, turn);
    // m_editTurn already has its new value, so the row left behind reads false and the new one
    // true. A turn whose row is gone is passed over.
    for (const auto& id : {before, turn}) {
        if (!id)
            continue;
        const int row = rowOf(idText(*id));
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {EditingRole});
    }
    Q_EMIT editChanged();
}

void TranscriptModel::beginEdit(int row)
{
    if (row < 0 || std::size_t(row) >= m_rows.size() || m_rows[std::size_t(row)].kind != Kind::user)
        return;
    // The editor opens with the message as it was sent, also over another turn's open editor.
    setEditText(m_rows[std::size_t(row)].text);
    // The text is set first, so that whoever hears editChanged finds it ready. A user row's id is
    // its turn's id.
    setEditTurn(m_rows[std::size_t(row)].id);
}

// The typed text is kept; beginEdit() overwrites it at the next opening.
void TranscriptModel::cancelEdit() { setEditTurn(std::nullopt); }

bool TranscriptModel::editReplacesLaterTurns() const
{
    return m_editTurn && !m_turns.empty() && m_turns.back().id != *m_editTurn;
}

bool TranscriptModel::submitEdit()
{
    if (!m_editTurn || m_editText.trimmed().isEmpty())
        return false;
    // Turn and text are taken out first: closing the editor clears m_editTurn, and its signals may
    // lead to a new edit text.
    const Uuid turn = *m_editTurn;
    std::string edited = utf8::fromQString(m_editText);
    setEditTurn(std::nullopt);
    // The resend belongs to the session, which keeps what it needs alive until the turn has ended.
    if (m_session)
        (void)m_session->editAndResend(turn, std::move(edited));
    return true;
}

void TranscriptModel::regenerate()
{
    if (m_session)
        (void)m_session->regenerate();
}

} // namespace qm
