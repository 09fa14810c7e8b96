#pragma once

#include "Quillmere/Conversation/ChatContext.h"

#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Projects/Project.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <string>
#include <vector>

namespace qm::ui {

// A chat's unsent text, where its composer keeps it: the main window's chat (the application
// model's MainChat) and the quick chat are one each. send() is the one way a composer's text becomes
// a turn and, when the turn fails, comes back.
class ChatDraft : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    // Its coroutines end at a wait it does not outlive (Async/EndsWithObject.h): a turn that ends
    // after the draft has gone gives its text back to nobody.
    using CoroutineLifetime = EndsWithObject;

    using QObject::QObject;

    // The chat whose text the draft holds now; opening or starting a chat replaces it.
    virtual ChatSession* draftChat() const = 0;
    virtual QString draft() const = 0;
    virtual void setDraft(const QString& draft) = 0;

    // Sends `text`, just taken from the draft, as the next turn of `session` with `context`, and
    // returns once the turn is over. When the turn is refused or ends with an error (a stop too)
    // while `session` is still the draft's chat, the text comes back (SendGate::returnedDraft); a
    // chat shown meanwhile keeps its own draft. True when the turn was sent and ended well.
    QCoro::Task<bool> send(std::string text, ChatSession& session, ChatContext& context, std::vector<Project> projects);
};

} // namespace qm::ui
