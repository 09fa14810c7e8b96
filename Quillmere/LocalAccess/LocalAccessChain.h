#pragma once

#include "Quillmere/Conversation/ChatContext.h"

#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Tools/Workspace.h"
#include "QuillmereKit/Tools/WorkspaceAccess.h"
#include "QuillmereKit/Wire/LocalAccessMode.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace qm {
class CatalogStore;
class ChatSession;
} // namespace qm

namespace qm::ui {

// What the local-access strip asks of a chat session.
class LocalAccessSession {
public:
    virtual ~LocalAccessSession() = default;
    virtual bool isBusy() const = 0;
    // Whether the chat's model is in the catalog with tool calling.
    virtual bool modelSupportsTools() const = 0;
    // The mode of the current grant; off without one.
    virtual LocalAccessMode mode() const = 0;
    // Stops the running turn and its tool work; returns at once.
    virtual void stop() = 0;
    // Drops the grant and the executor's workspace.
    virtual void revoke() = 0;
    virtual Result<void> selectAccess(LocalAccessMode mode, std::shared_ptr<const Workspace> workspace,
                                      const Uuid& accountID, bool fullAccessConfirmed) = 0;
};

// The real one: a chat session, judged against the application's catalog.
class ChatSessionAccess final : public LocalAccessSession {
public:
    ChatSessionAccess(ChatSession& session, const CatalogStore* catalog) : m_session(session), m_catalog(catalog) {}
    bool isBusy() const override;
    bool modelSupportsTools() const override;
    LocalAccessMode mode() const override;
    void stop() override;
    void revoke() override;
    Result<void> selectAccess(LocalAccessMode mode, std::shared_ptr<const Workspace> workspace, const Uuid& accountID,
                              bool fullAccessConfirmed) override;

private:
    ChatSession& m_session;
    const CatalogStore* m_catalog;
};

// How one chat's local access is chosen and enabled: Off at once; Full access through a confirmation;
// the two folder modes by first securing a folder in the chat context (the project's remembered
// folder, else the one already chosen, else one the user picks) and then a confirmation. Only the
// confirmation hands the session a grant. Every failure becomes the context's error line.
//
// The folder chooser answers later (folderChosen), so choosing a folder is a step of its own; an answer
// that comes when no folder is asked for is ignored. Main thread only; the session, the context and
// the callbacks must outlive the chain (its owner holds them).
class LocalAccessChain {
public:
    enum class Step { idle, choosingFolder, confirming };

    struct Environment {
        // Shows the folder chooser; its answer comes back through folderChosen().
        std::function<void()> chooseFolder;
        // Reopens a project's remembered folder and checks that it is the same folder.
        std::function<Result<std::shared_ptr<WorkspaceAccess>>(const WorkspaceBookmark&)> openBookmark;
        // Opens the tools' root for the grant; Workspace::open when none.
        std::function<Result<std::shared_ptr<const Workspace>>(const QUrl&, bool wholeComputer)> openRoot;
    };

    LocalAccessChain(LocalAccessSession& session, ChatContext& context, Environment environment);

    Step step() const { return m_step; }
    // The mode being asked for (the folder chooser or the confirmation); none when idle.
    std::optional<LocalAccessMode> pendingMode() const { return m_pending; }
    // Whether the modes other than off may be chosen now.
    bool toolModesChoosable() const;

    // A choice from the menu. `projectFolder` is the chat's project's remembered folder, if any.
    void choose(LocalAccessMode mode, const std::optional<WorkspaceBookmark>& projectFolder);
    // The folder chooser's answer; none when it was cancelled.
    void folderChosen(const std::optional<QUrl>& folder);
    // The confirmation dismissed without confirming: the grant stays as it was.
    void cancel();
    // The confirmation's confirm button: enables the pending mode for the account, then the sheet closes
    // whatever the outcome.
    void confirm(const std::optional<Uuid>& accountID);

private:
    Result<void> activate(LocalAccessMode mode, const std::optional<Uuid>& accountID);
    Result<void> secureFolder(const std::optional<WorkspaceBookmark>& projectFolder, bool& asked);
    void fail(const Error& error);

    LocalAccessSession& m_session;
    ChatContext& m_context;
    Environment m_environment;
    Step m_step = Step::idle;
    std::optional<LocalAccessMode> m_pending;
};

} // namespace qm::ui
