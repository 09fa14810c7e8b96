#include "LocalAccessChain.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Support/WorkspaceError.h"
#include "QuillmereKit/Tools/ToolExecutor.h"

#include <utility>

namespace qm::ui {

bool ChatSessionAccess::isBusy() const
{
    return m_session.isBusy();
}

bool ChatSessionAccess::modelSupportsTools() const
{
    return m_catalog && m_catalog->supportsToolCalling(m_session.modelID());
}

LocalAccessMode ChatSessionAccess::mode() const
{
    const auto& grant = m_session.tools().grant();
    return grant ? grant->mode() : LocalAccessMode::off;
}

void ChatSessionAccess::stop()
{
    m_session.stop();
}

void ChatSessionAccess::revoke()
{
    m_session.tools().revoke();
}

Result<void> ChatSessionAccess::selectAccess(LocalAccessMode mode, std::shared_ptr<const Workspace> workspace,
                                             const Uuid& accountID, bool fullAccessConfirmed)
{
    // The confirmation always shows the billing text, so reaching here is its acceptance.
    return m_session.selectAccess(mode, std::move(workspace), accountID, true, fullAccessConfirmed);
}

LocalAccessChain::LocalAccessChain(LocalAccessSession& session, ChatContext& context, Environment environment)
    : m_session(session), m_context(context), m_environment(std::move(environment))
{
    if (!m_environment.openRoot)
        m_environment.openRoot = [](const QUrl& url, bool wholeComputer) { return Workspace::open(url, wholeComputer); };
}

bool LocalAccessChain::toolModesChoosable() const
{
    return !m_session.isBusy() && m_session.modelSupportsTools();
}

void LocalAccessChain::choose(LocalAccessMode mode, const std::optional<WorkspaceBookmark>& projectFolder)
{
    if (mode == LocalAccessMode::off) {
        // Off never asks and never waits: whatever was being asked for is abandoned.
        m_step = Step::idle;
        m_pending.reset();
        m_session.stop();
        m_session.revoke();
        return;
    }
    // The menu disables these modes then; a choice that arrives anyway (a stale menu) is ignored too.
    if (m_step != Step::idle || !toolModesChoosable())
        return;
    if (mode == LocalAccessMode::fullAccess) {
        m_pending = mode;
        m_step = Step::confirming;
        return;
    }
    bool asked = false;
    m_pending = mode;
    if (auto secured = secureFolder(projectFolder, asked); !secured) {
        m_pending.reset();
        fail(secured.error());
        return;
    }
    if (asked) {
        m_step = Step::choosingFolder;
        if (m_environment.chooseFolder)
            m_environment.chooseFolder();
        return;
    }
    m_step = Step::confirming;
}

Result<void> LocalAccessChain::secureFolder(const std::optional<WorkspaceBookmark>& projectFolder, bool& asked)
{
    if (projectFolder) {
        // The folder the bookmark opened and found to be the remembered one is the folder kept: opening
        // its path a second time could find another folder there.
        if (!m_environment.openBookmark)
            return WorkspaceError{WorkspaceError::reselectionRequired};
        QM_TRY(auto access, m_environment.openBookmark(*projectFolder));
        m_context.useWorkspace(std::move(access));
        return {};
    }
    if (m_context.workspace())
        return {};
    asked = true;
    return {};
}

void LocalAccessChain::folderChosen(const std::optional<QUrl>& folder)
{
    if (m_step != Step::choosingFolder)
        return;
    if (!folder || folder->isEmpty()) {
        m_step = Step::idle;
        m_pending.reset();
        return;
    }
    if (auto selected = m_context.selectWorkspace(*folder); !selected) {
        m_step = Step::idle;
        m_pending.reset();
        fail(selected.error());
        return;
    }
    m_step = Step::confirming;
}

void LocalAccessChain::cancel()
{
    if (m_step != Step::confirming)
        return;
    m_step = Step::idle;
    m_pending.reset();
}

void LocalAccessChain::confirm(const std::optional<Uuid>& accountID)
{
    if (m_step != Step::confirming || !m_pending)
        return;
    const LocalAccessMode mode = *m_pending;
    m_step = Step::idle;
    m_pending.reset();
    if (auto activated = activate(mode, accountID); !activated)
        fail(activated.error());
    else
        m_context.setError(std::nullopt);
}

Result<void> LocalAccessChain::activate(LocalAccessMode mode, const std::optional<Uuid>& accountID)
{
    if (!accountID)
        return LocalPrivacyError{LocalPrivacyError::invalidContext};
    std::shared_ptr<const Workspace> root;
    if (mode == LocalAccessMode::fullAccess) {
        QM_TRY(root, m_environment.openRoot(QUrl::fromLocalFile(QStringLiteral("/")), true));
    } else {
        const std::shared_ptr<WorkspaceAccess> folder = m_context.workspace();
        if (!folder)
            return WorkspaceError{WorkspaceError::reselectionRequired};
        QM_CHECK(folder->validate());
        QM_TRY(root, m_environment.openRoot(folder->url(), false));
        // The root is opened by path once more; it must be the folder the user chose and the check
        // above found, or the grant would cover a folder swapped in between.
        if (root->identity() != folder->rootIdentity())
            return WorkspaceError{WorkspaceError::reselectionRequired};
    }
    return m_session.selectAccess(mode, std::move(root), *accountID, mode == LocalAccessMode::fullAccess);
}

void LocalAccessChain::fail(const Error& error)
{
    m_context.setError(error.description());
}

} // namespace qm::ui
