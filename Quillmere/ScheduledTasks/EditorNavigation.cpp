/*
 * Asks whether to save, discard or stay before an editor is left. editorPrompts wraps a dialog
 * service as a plain callable; confirmEditorNavigation awaits such a callable and turns the button
 * index into an answer.
 */
#include "EditorNavigation.h"

#include <QPointer>
#include <QString>

namespace qm::ui {

namespace {

QCoro::Task<int> askThrough(QPointer<DialogService> service, DialogAlert alert)
{
    // Tested when the question is asked, because the service may have been destroyed since
    // editorPrompts captured the pointer.
    if (!service)
        co_return alert.cancelIndex().value_or(-1);
    co_return co_await service->ask(std::move(alert));
}

} // namespace

AskEditorPrompt editorPrompts(DialogService& dialogs)
{
    QPointer<DialogService> service(&dialogs);
    return [service](DialogAlert question) { return askThrough(service, std::move(question)); };
}

QCoro::Task<EditorNavigationAnswer> confirmEditorNavigation(AskEditorPrompt ask)
{
    if (!ask)
        co_return EditorNavigationAnswer::cancel;
    DialogAlert question{.message = QStringLiteral("Save your changes?"),
                         .informativeText = QStringLiteral("Your changes have not been saved."),
                         .answers = {{.title = QStringLiteral("Save"), .role = DialogRole::Accept},
                                     {.title = QStringLiteral("Discard"), .role = DialogRole::Destructive},
                                     {.title = QStringLiteral("Cancel"), .role = DialogRole::Reject}}};
    const int chosen = co_await ask(std::move(question));
    // The index follows the order of the answers above, so reordering the buttons means changing
    // these cases too.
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
