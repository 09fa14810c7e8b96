#pragma once

// The inside of a ChatSession, shared by the session and every operation it starts. Only the session's
// own sources include this.

#include "QuillmereKit/Chat/ChatSession.h"

#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Support/UserDefaults.h"
#include "QuillmereKit/Tools/ToolExecutor.h"

#include <QPointer>

#include <coroutine>
#include <unordered_map>

namespace qm {

struct ChatSession::State {
    using Signal = void (ChatSession::*)();

    State(APIClient& apiClient, CatalogStore& catalogStore, UserDefaults& userDefaults,
          std::shared_ptr<ContinuousTimer> continuousTimer);

    // Fixed at creation. The application owns the client, the catalog and the defaults; an operation
    // that finds one of them gone ends as if cancelled.
    const Uuid id = Uuid::random();
    const QPointer<APIClient> client;
    const QPointer<CatalogStore> catalog;
    const QPointer<UserDefaults> defaults;
    const std::shared_ptr<ContinuousTimer> timer;
    // The chat's tool executor. It lives as long as any operation of the session runs, so a tool call
    // of a turn that outlives the session still has it; the session cancels it when it goes.
    const std::unique_ptr<ToolExecutor> tools;

    // Cancelled when the session is destroyed: ends its save or load in flight.
    CancellationSource closing;
    // The session while it exists; every notification goes through it.
    ChatSession* owner = nullptr;

    RoundCharges charges;
    std::optional<Uuid> savedID;
    SavedConversation conversation;
    bool isStreaming = false;
    bool isSaving = false;
    bool isLoading = false;
    bool isCompleting = false;
    bool isDirty = false;
    std::optional<std::string> saveError;
    std::optional<std::string> errorMessage;
    std::optional<BillingUsage> billing;
    std::optional<TokenUsage> usage;
    SavingAllowed savingAllowed = [] { return true; };
    OnSaved onSaved;
    OnCompleted onCompleted;
    std::unordered_map<Uuid, TurnContext> turnContexts;
    // The running turn's cancellation.
    std::shared_ptr<CancellationSource> streamTask;
    // Callers of stopAndWait() waiting for send() to end, in arrival order.
    std::vector<std::coroutine_handle<>> completionWaiters;

    // The derived properties as last announced, so a change is announced once.
    struct Derived {
        bool isBusy = false;
        bool canSend = false;
        bool hasContent = false;
        bool needsDiscardConfirmation = false;
        std::string modelID;
        bool operator==(const Derived&) const = default;
    };
    Derived announced;

    // Derived properties, computed from the fields.
    std::string modelID() const;
    bool isBusy() const { return isStreaming || isSaving || isLoading || isCompleting; }
    bool canSend() const;
    bool hasContent() const { return !conversation.turns.empty(); }
    bool needsDiscardConfirmation() const;
    Derived derived() const;

    void notify(Signal signal) const;
    // Announces every derived property whose value differs from the last announcement.
    void refreshDerived();

    // Every write of an observed field goes through these; equal values notify nobody.
    void setCharges(RoundCharges value);
    void setSavedID(std::optional<Uuid> value);
    void setStreaming(bool value);
    void setSaving(bool value);
    void setLoading(bool value);
    void setCompleting(bool value);
    void setDirty(bool value);
    void setSaveError(std::optional<std::string> value);
    void setErrorMessage(std::optional<std::string> value);
    void setBilling(std::optional<BillingUsage> value);
    void setUsage(std::optional<TokenUsage> value);
    void setConversation(SavedConversation value); // compares the whole record: not for the stream

    // Changes of the record that are changes by construction, so no comparison is made.
    void changeConversation(const std::function<void(SavedConversation&)>& change);
    // The per-token path: one append, one notification.
    void appendReplyText(std::size_t turnIndex, std::string_view delta);
    SavedConversation::Reply& reply(std::size_t turnIndex) { return conversation.turns[turnIndex].replies.front(); }

    // Resumes every stopAndWait() caller, in arrival order, from the event loop.
    void resumeCompletionWaiters();
};

// Operations of the session, each holding its state for as long as it runs.
QCoro::Task<void> sendTurn(std::shared_ptr<ChatSession::State> state, std::string text, TurnContext context,
                           CancellationToken cancellation);
QCoro::Task<Result<std::optional<SavedChatSummary>>> saveConversation(std::shared_ptr<ChatSession::State> state);

} // namespace qm
