/*
 * Mirrors the pending approval of one chat's executor as display texts and carries the user's
 * answer back by id. The executor's signal runs follow, which compares the pending id with the
 * shown one and calls show when they differ. There the texts are filled or cleared, Allow is
 * disarmed and its timer restarted or stopped. The answers themselves change no text: the display
 * moves on when the executor signals again.
 */
#include "ToolApprovalModel.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Tools/ToolExecutor.h"
#include "QuillmereKit/Tools/WebURLGuard.h"
#include "QuillmereKit/Wire/ToolText.h"

namespace qm::ui {

namespace {

// Adds to `hidden` rather than setting it, so calls that pass m_hiddenCount sum over the fields,
// while a local counter keeps a repeated text out of the total.
QString shown(const std::string& text, ToolText::LineBreaks lineBreaks, int& hidden)
{
    auto marked = ToolText::marked(text, lineBreaks);
    hidden += static_cast<int>(marked.hidden);
    return QString::fromStdString(marked.text);
}

const char* targetLabelOf(const ToolOperation& operation)
{
    if (operation.as<ToolOperation::RunShell>())
        return QT_TRANSLATE_NOOP("ToolApprovalModel", "In folder");
    if (operation.as<ToolOperation::WebSearch>())
        return QT_TRANSLATE_NOOP("ToolApprovalModel", "Query");
    if (operation.as<ToolOperation::WebFetch>())
        return QT_TRANSLATE_NOOP("ToolApprovalModel", "Address");
    if (operation.as<ToolOperation::ListDirectory>() || operation.as<ToolOperation::Search>())
        return QT_TRANSLATE_NOOP("ToolApprovalModel", "Folder");
    // The fallback for every operation not tested above.
    return QT_TRANSLATE_NOOP("ToolApprovalModel", "File");
}

} // namespace

ToolApprovalModel::ToolApprovalModel(QObject* parent)
    : QObject(parent)
{
    m_arming.setSingleShot(true);
    m_arming.setInterval(armingDelay);
    connect(&m_arming, &QTimer::timeout, this, [this] { setArmed(m_shown.has_value()); });
}

ToolApprovalModel::~ToolApprovalModel()
{
    // The window goes with its model: what it showed is denied.
    denyShown();
}

ChatSession* ToolApprovalModel::session() const { return m_session.data(); }

void ToolApprovalModel::setSession(ChatSession* chat)
{
    // Without a session there is no live connection, so setting null again still runs on and
    // clears a preview.
    if (chat == m_session && m_pendingConnection)
        return;
    // Another chat now: the approval of the previous one is no longer on screen.
    denyShown();
    disconnect(m_pendingConnection);
    disconnect(m_destroyedConnection);
    // Replaced only after the denial, which finds the old executor through m_session.
    m_session = chat;
    if (chat) {
        m_pendingConnection = connect(&chat->tools(), &ToolExecutor::pendingApprovalChanged, this, &ToolApprovalModel::follow);
        // When destroyed fires, the ChatSession part is already gone, so the display is cleared
        // directly instead of asking the chat's executor.
        m_destroyedConnection = connect(chat, &QObject::destroyed, this, [this] { show(nullptr); });
    }
    follow();
    Q_EMIT sessionChanged();
}

ToolExecutor* ToolApprovalModel::executor() const { return m_session ? &m_session->tools() : nullptr; }

void ToolApprovalModel::follow()
{
    auto* tools = executor();
    // The conditional yields a temporary that the reference keeps alive to the end of the
    // function, so the pointer given to show stays valid.
    const auto& approval = tools ? tools->pendingApproval() : std::nullopt;
    // A repeated signal for the same approval must not restart the arming delay.
    if (approval && m_shown == approval->id)
        return;
    show(approval ? &*approval : nullptr);
}

void ToolApprovalModel::show(const ToolApproval* approval)
{
    if (!approval && !m_shown)
        return;
    // These are filled for some operations only, or summed up, so one approval directly after
    // another would otherwise inherit the previous command, content or count.
    m_hiddenCount = 0;
    m_commandLabel.clear();
    m_command.clear();
    m_editLabel.clear();
    m_content.clear();
    if (approval) {
        m_shown = approval->id;
        const auto& operation = approval->operation;
        m_toolName = QString::fromUtf8(operation.name().data(), qsizetype(operation.name().size()));
        m_title = tr("Allow %1?").arg(m_toolName);
        m_targetLabel = tr(targetLabelOf(operation));
        m_target = shown(operation.target(), ToolText::LineBreaks::marked, m_hiddenCount);
        m_hostNotice.clear();
        if (const auto* fetch = operation.as<ToolOperation::WebFetch>()) {
            const auto host = WebURLGuard::hostOf(fetch->url);
            // A host without an ASCII form also differs here, since an empty optional never equals
            // a string; a plain one equals its written form and gets no notice.
            if (host && host->ascii != host->written) {
                int hostHidden = 0; // already counted with the target
                const QString written = shown(host->written, ToolText::LineBreaks::marked, hostHidden);
                // Both values go into one arg call, so a "%2" inside the written host is not taken
                // for a placeholder.
                m_hostNotice = host->ascii ? tr("Not a plain ASCII host: %1 is fetched as %2").arg(written, QString::fromStdString(*host->ascii))
                                           : tr("Not a plain ASCII host: %1 has no ASCII form and is not fetched").arg(written);
            }
        }
        m_disclosure = QString::fromStdString(approval->disclosure());
        if (const auto* shell = operation.as<ToolOperation::RunShell>()) {
            m_commandLabel = tr("Command");
            m_command = shown(shell->command, ToolText::LineBreaks::kept, m_hiddenCount);
        }
        if (const auto* search = operation.as<ToolOperation::Search>()) {
            m_commandLabel = tr("Query");
            m_command = shown(search->query, ToolText::LineBreaks::marked, m_hiddenCount);
        }
        if (const auto* edit = operation.as<ToolOperation::EditFile>()) {
            int pathHidden = 0; // already counted with the target
            const QString path = shown(edit->path, ToolText::LineBreaks::marked, pathHidden);
            m_editLabel = edit->create ? tr("Create %1 with this content:").arg(path)
                                       : tr("Replace %1 with this content (expected hash checked):").arg(path);
            m_content = shown(edit->content, ToolText::LineBreaks::kept, m_hiddenCount);
        }
        // The raw arguments hold the same values again (or their JSON escapes): shown, not counted twice.
        int argumentsHidden = 0;
        m_arguments = shown(approval->call.function.arguments, ToolText::LineBreaks::kept, argumentsHidden);
        // The larger count wins: 3 in the fields and 3 in the arguments stay 3, while 5 in the
        // arguments give 5, so characters found only there are still reported.
        m_hiddenCount = std::max(m_hiddenCount, argumentsHidden);
    } else {
        m_shown.reset();
        m_toolName.clear();
        m_title.clear();
        m_targetLabel.clear();
        m_target.clear();
        m_hostNotice.clear();
        m_disclosure.clear();
        m_arguments.clear();
    }
    // Disarmed before the timer starts, which also restarts a running one: an approval that
    // replaces another waits the full delay again.
    setArmed(false);
    if (m_shown)
        m_arming.start();
    else
        m_arming.stop();
    // Emitted once all fields are set, so bindings never read a mix of two approvals.
    Q_EMIT approvalChanged();
}

void ToolApprovalModel::preview(const ToolApproval& approval)
{
    // Comes first because it clears the display; with no session executor() is null, so allow and
    // deny do nothing.
    setSession(nullptr);
    show(&approval);
}

QString ToolApprovalModel::approvalID() const
{
    return m_shown ? QString::fromStdString(m_shown->toString()) : QString();
}

QString ToolApprovalModel::hiddenNotice() const
{
    if (m_hiddenCount == 0)
        return {};
    return m_hiddenCount == 1 ? tr("Contains 1 hidden control character")
                              : tr("Contains %1 hidden control characters").arg(m_hiddenCount);
}

void ToolApprovalModel::allow()
{
    auto* tools = executor();
    if (!m_shown || !m_armed || !tools)
        return;
    // Sends the id on show, not whatever is pending by now, so the click cannot allow a later
    // approval.
    tools->resolveApproval(true, *m_shown);
}

void ToolApprovalModel::deny() { denyShown(); }

void ToolApprovalModel::stopTurn()
{
    if (m_session)
        m_session->stop();
    // Runs after the stop, and also answers when the stop left the approval pending.
    denyShown();
}

void ToolApprovalModel::denyShown()
{
    // resolveApproval ignores an id that is no longer pending, so a late deny changes nothing.
    if (auto* tools = executor(); tools && m_shown)
        tools->resolveApproval(false, *m_shown);
}

void ToolApprovalModel::setArmed(bool armed)
{
    if (m_armed == armed)
        return;
    m_armed = armed;
    Q_EMIT allowArmedChanged();
}

} // namespace qm::ui
