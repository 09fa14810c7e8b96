#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

namespace qm::ui {

// The question a modal prompt asks: its buttons in display order, one answering Return and one
// Escape.
struct EditorPrompt {
    QString message;
    QString informativeText;
    QStringList buttons;
    int defaultIndex = -1;
    int cancelIndex = -1;
};

// Shows a prompt and resumes with the index of the chosen button (the cancel button's, or -1, when
// the prompt went away unanswered). The application's dialog service answers it.
using AskEditorPrompt = std::function<QCoro::Task<int>(EditorPrompt)>;

class DialogService;

// The editors' way to ask through `dialogs`; once the service is gone, their prompts answer with
// their cancel button.
AskEditorPrompt editorPrompts(DialogService& dialogs);

// The answer to "Save your changes?", numbered as the buttons are added.
enum class EditorNavigationAnswer { save = 1000, discard = 1001, cancel = 1002 };

// The one question every editor asks before it is left with unsaved changes: "Save" (Return),
// "Discard" and "Cancel" (Escape). Without a way to ask, or with any answer but the first two, the
// editor stays.
QCoro::Task<EditorNavigationAnswer> confirmEditorNavigation(AskEditorPrompt ask);

} // namespace qm::ui
