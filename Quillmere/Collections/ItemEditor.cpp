/*
 * Runs the steps the editors share: save() checks the copy, hands it to the subclass's store() and
 * keeps a failure's text, while navigateAway() closes an unchanged editor or asks first. Both are
 * coroutines, and the saving and asking flags stop one from starting over another.
 */
#include "ItemEditor.h"

namespace qm::ui {

ItemEditor::ItemEditor(QString noun, ConfirmEditorNavigation confirm, QObject* parent)
    : QObject(parent), m_noun(std::move(noun)), m_confirm(std::move(confirm))
{
    connect(this, &ItemEditor::savingChanged, this, &ItemEditor::stateChanged);
}

ItemEditor::~ItemEditor() = default;

QString ItemEditor::title() const
{
    return (isExisting() ? QStringLiteral("Edit ") : QStringLiteral("New ")) + m_noun;
}

bool ItemEditor::canSave() const
{
    return !validation().has_value() && !saveBlocked();
}

QString ItemEditor::fieldError(Field field) const
{
    // A new project with a blank name shows no message yet, though canSave() is already false.
    if (!changed() && !isExisting())
        return {};
    const auto failure = validation();
    if (!failure || failure->field != field)
        return {};
    return QString::fromStdString(failure->message);
}

void ItemEditor::setSaving(bool saving)
{
    if (m_saving == saving)
        return;
    m_saving = saving;
    Q_EMIT savingChanged();
}

void ItemEditor::setError(QString error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

QCoro::Task<bool> ItemEditor::save()
{
    if (m_saving || validation().has_value())
        co_return false;
    setSaving(true);
    setError({});
    const Result<void> stored = co_await store();
    // A stored item has closed the editor: the pane lets it go only after this returns.
    if (!stored)
        setError(QString::fromStdString(stored.error().description()));
    setSaving(false);
    co_return stored.ok();
}

QCoro::Task<void> ItemEditor::navigateAway()
{
    if (m_saving || m_asking)
        co_return;
    if (!changed()) {
        closeUnsaved();
        co_return;
    }
    // Set before the wait, so a second request made while the question is open returns at the top.
    m_asking = true;
    // With no callback to ask, the answer is cancel and the changed editor stays open.
    const EditorLeaveChoice choice = m_confirm ? co_await m_confirm() : EditorLeaveChoice::cancel;
    m_asking = false;
    switch (choice) {
    case EditorLeaveChoice::save:
        (void)co_await save();
        break;
    case EditorLeaveChoice::discard:
        closeUnsaved();
        break;
    case EditorLeaveChoice::cancel:
        break;
    }
}

void ItemEditor::requestSave()
{
    (void)save();
}

void ItemEditor::requestNavigateAway()
{
    (void)navigateAway();
}

} // namespace qm::ui
