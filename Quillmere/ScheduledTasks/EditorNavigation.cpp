#include "EditorNavigation.h"

namespace qm::ui {

QCoro::Task<EditorNavigationAnswer> confirmEditorNavigation(AskEditorPrompt ask)
{
    if (!ask)
        co_return EditorNavigationAnswer::cancel;
    EditorPrompt prompt{QStringLiteral("Save your changes?"), QStringLiteral("Your changes have not been saved."),
                        {QStringLiteral("Save"), QStringLiteral("Discard"), QStringLiteral("Cancel")}, 0, 2};
    const int chosen = co_await ask(std::move(prompt));
    switch (chosen) {
    case 0:
        co_return EditorNavigationAnswer::save;
    case 1:
        co_return EditorNavigationAnswer::discard;
    default:
        co_return EditorNavigationAnswer::cancel;
    }
}

} // namespace qm::ui
