#pragma once

#include "Quillmere/Collections/ItemEditor.h"

#include "QuillmereKit/Support/Uuid.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace qm::ui {

class ApplicationModel;
class DialogService;

// "Save your changes?" through the application's prompts.
QCoro::Task<EditorLeaveChoice> confirmEditorNavigation(QPointer<DialogService> dialogs);

// The editor the pane shows for the application model's open item: a fresh one whenever the item's
// identifier changes (nothing typed carries over), the running one while it stays. Each editor's
// close goes to the application model's close handler of its kind; a closed editor is let go on
// the next turn of the event loop, as its save may still be returning from the close call.
class EditorPane : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("Quillmere/App/ApplicationModel.h")
    Q_PROPERTY(qm::ui::ApplicationModel* model READ model WRITE setModel NOTIFY modelChanged FINAL)
    Q_PROPERTY(Kind kind READ kind NOTIFY editorChanged FINAL)
    // The agent or project editor; null for none and for a task (its editor is the task screens').
    Q_PROPERTY(qm::ui::ItemEditor* editor READ editor NOTIFY editorChanged FINAL)
public:
    enum class Kind { None, Agent, Task, Project };
    Q_ENUM(Kind)

    explicit EditorPane(QObject* parent = nullptr);
    ~EditorPane() override;

    ApplicationModel* model() const;
    void setModel(ApplicationModel* model);
    Kind kind() const { return m_kind; }
    ItemEditor* editor() const { return m_editor; }

Q_SIGNALS:
    void modelChanged();
    void editorChanged();

private:
    void follow();
    void drop();

    QPointer<ApplicationModel> m_model;
    QMetaObject::Connection m_connection;
    std::optional<Uuid> m_id;
    Kind m_kind = Kind::None;
    QPointer<ItemEditor> m_editor;
};

} // namespace qm::ui
