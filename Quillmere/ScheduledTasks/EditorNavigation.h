#pragma once

#include "Quillmere/Design/DialogService.h"

#include <QCoroTask>

#include <functional>

namespace qm::ui {

// Shows a question and resumes with the index of the chosen answer (the cancel answer's, or -1, when
// the question went away unanswered). The application's dialog service answers it.
using AskEditorPrompt = std::function<QCoro::Task<int>(DialogAlert)>;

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
