#include "EditorNavigation.h"

#include "Quillmere/Design/DialogService.h"

#include <QPointer>

namespace qm::ui {

namespace {

QCoro::Task<int> askThrough(QPointer<DialogService> service, EditorPrompt prompt)
{
    if (!service)
        co_return prompt.cancelIndex;
    DialogAlert alert{prompt.message, prompt.informativeText, {}};
    for (int i = 0; i < prompt.buttons.size(); ++i)
        alert.buttons.push_back(DialogButton{prompt.buttons[i], i == prompt.defaultIndex, i == prompt.cancelIndex, false});
    co_return co_await service->ask(std::move(alert));
}

} // namespace

AskEditorPrompt editorPrompts(DialogService& dialogs)
{
    QPointer<DialogService> service(&dialogs);
    return [service](EditorPrompt prompt) { return askThrough(service, std::move(prompt)); };
}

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
