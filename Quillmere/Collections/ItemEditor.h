#pragma once

#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Scheduling/EditorValidationError.h"
#include "QuillmereKit/Support/Result.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace qm::ui {

// The answer to "Save your changes?" when an editor with unsaved changes is left.
enum class EditorLeaveChoice { save, discard, cancel };
using ConfirmEditorNavigation = std::function<QCoro::Task<EditorLeaveChoice>()>;

// What the agent and project editors share: a private working copy compared with the item they were
// opened with, the first failing check shown under its field only once the copy differs from the
// item (or the item is a stored one), a save that keeps the page open with its failure, and leaving
// that asks before it drops changes and is ignored while a save runs. A subclass gives the copy, its
// checks and its store; the editor pane destroys the editor later than its close call returns.
class ItemEditor : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool isExisting READ isExisting NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool canSave READ canSave NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged FINAL)
    // The failure line of the last save; empty when none.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged FINAL)
    Q_PROPERTY(QString nameError READ nameError NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString instructionsError READ instructionsError NOTIFY stateChanged FINAL)
public:
    using CoroutineLifetime = EndsWithObject;
    using Field = EditorValidationError::Field;

    ~ItemEditor() override;

    bool saving() const { return m_saving; }
    QString error() const { return m_error; }
    QString title() const;
    QString saveTitle() const { return isExisting() ? QStringLiteral("Save") : QStringLiteral("Create"); }
    QString nameError() const { return fieldError(Field::name); }
    QString instructionsError() const { return fieldError(Field::instructions); }

    virtual bool isExisting() const = 0;
    // The copy differs from the item the editor was opened with.
    virtual bool changed() const = 0;
    // The first failing check of the copy, none when it passes.
    virtual std::optional<EditorValidationError> validation() const = 0;
    // Whether a save may start now: the copy passes and nothing else stops it.
    virtual bool canSave() const;
    // The message under `field`: none for a new, untouched item; else the first failure's, for its field.
    QString fieldError(Field field) const;

    // Runs a save; true when it stored and closed. Does nothing while the copy fails its checks or
    // a save runs.
    QCoro::Task<bool> save();
    // Back, "Cancel", Escape and the window's close: closes an unchanged editor, asks about a changed
    // one, and does nothing while a save runs or its question is open (the answer decides for every
    // request made meanwhile, so changes discarded are never asked about again).
    QCoro::Task<void> navigateAway();

public Q_SLOTS:
    // The page's actions: they start the work and return.
    void requestSave();
    void requestNavigateAway();

Q_SIGNALS:
    void stateChanged();
    void savingChanged();
    void errorChanged();

protected:
    ItemEditor(QString noun, ConfirmEditorNavigation confirm, QObject* parent);

    // Checks and stores the copy; on success, closes with the stored item.
    virtual QCoro::Task<Result<void>> store() = 0;
    virtual void closeUnsaved() = 0;
    // Something outside the copy keeps the save off (the scheduling model is busy, an import runs).
    virtual bool saveBlocked() const { return false; }

    void setSaving(bool saving);
    void setError(QString error);

private:
    QString m_noun;
    ConfirmEditorNavigation m_confirm;
    bool m_saving = false;
    // The unsaved-changes question is open.
    bool m_asking = false;
    QString m_error;
};

} // namespace qm::ui
