#pragma once

#include "Quillmere/Composer/ComposerHost.h"
#include "Quillmere/Conversation/ChatContext.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Projects/Project.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qm {
class AccountModel;
class CatalogStore;
class DesktopAuth;
} // namespace qm

namespace qm::ui {

class DialogService;

// What the quick chat needs of the application, and all it may reach of it: the quick chat sits
// below the application's module, which implements this (AppQuickChatHost, over the application
// model) and hands it to the controller. Main thread only.
class QuickChatHost {
public:
    // What the quick chat hands over when it moves into the main window: its unsent text, and how to
    // take its session and context. `release` is called at most once, only once the main window has
    // decided to take them; a null session then means the quick chat has nothing to give any more.
    struct Handoff {
        using Parts = std::pair<std::unique_ptr<ChatSession>, std::unique_ptr<ChatContext>>;
        std::string draft;
        std::function<Parts()> release;
    };

    virtual ~QuickChatHost() = default;

    // What the quick chat's composer reads of the application, as the main window's composer does;
    // null once the application has gone, and then nothing else here may be called.
    virtual ComposerHost* state() const = 0;

    virtual DesktopAuth& auth() const = 0;
    virtual CatalogStore& catalog() const = 0;
    virtual AccountModel& account() const = 0;
    // The main window's questions.
    virtual DialogService& dialogs() const = 0;
    virtual const std::vector<Project>& projects() const = 0;
    // Calls `changed` whenever the projects change, while `receiver` lives.
    virtual void watchProjects(QObject& receiver, std::function<void()> changed) = 0;
    // The chosen appearance's name, as the application stores it.
    virtual QString appearance() const = 0;
    // A new chat as the main chat starts one: no agent, the catalog's selected model.
    virtual std::unique_ptr<ChatSession> makeSession() const = 0;

    // The quick chat's session and context, which the application stops and counts with its own
    // chats, and what it calls when the account's local data is cleared. Replaces what was there.
    virtual void attach(ChatSession* session, ChatContext* context, std::function<void()> clearAccount) = 0;
    // Withdraws them, where they are still the attached ones.
    virtual void detach(const ChatSession* session, const ChatContext* context) = 0;
    // Makes the quick chat's conversation the main chat. True when it is now shown.
    virtual QCoro::Task<bool> adoptChat(Handoff handoff) = 0;
};

} // namespace qm::ui
