/*
 * Declares a view model with two kinds of properties: inputs that QML binds, and read-only results
 * that are cached in fields and recomputed together by update(). Reading a result therefore costs
 * nothing and never touches the session or lists. Inputs may be set in any order and may be null,
 * as the results are worked out again after each change. The menu is an input too, but one that is
 * written to: it receives the rows.
 */
#pragma once

#include "Quillmere/Conversation/ChatContext.h"
#include "Quillmere/Design/ControlMenuModel.h"
#include "Quillmere/Scheduling/AgentListModel.h"
#include "Quillmere/Scheduling/ProjectListModel.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Service/CatalogStore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace qm::ui {

// The composer's project and agent menu: what its trigger shows (title, symbol, quiet look), what a
// screen reader and the tooltip say, when it can be used, and its rows, which it keeps in `menu` (the
// ControlMenu's own model). Choosing a row only reports the choice (projectChosen, agentChosen; ""
// for none); the application model makes it.
class ContextPickerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qm::ChatSession* session READ session WRITE setSession NOTIFY inputsChanged FINAL)
    Q_PROPERTY(qm::ChatContext* context READ context WRITE setContext NOTIFY inputsChanged FINAL)
    Q_PROPERTY(qm::CatalogStore* catalog READ catalog WRITE setCatalog NOTIFY inputsChanged FINAL)
    Q_PROPERTY(qm::ui::ProjectListModel* projects READ projects WRITE setProjects NOTIFY inputsChanged FINAL)
    Q_PROPERTY(qm::ui::AgentListModel* agents READ agents WRITE setAgents NOTIFY inputsChanged FINAL)
    Q_PROPERTY(bool hasLocalData READ hasLocalData WRITE setHasLocalData NOTIFY inputsChanged FINAL)
    Q_PROPERTY(qm::ui::ControlMenuModel* menu READ menu WRITE setMenu NOTIFY inputsChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY changed FINAL)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed FINAL)
    Q_PROPERTY(bool ghost READ ghost NOTIFY changed FINAL)
    Q_PROPERTY(QString selectedValue READ selectedValue NOTIFY changed FINAL)
    Q_PROPERTY(QString help READ help NOTIFY changed FINAL)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed FINAL)

public:
    static constexpr const char* accessibleTitle = "Chat context";
    // Shown while neither a listed project nor a listed agent is chosen. It is converted with
    // fromLatin1, so it must keep to Latin-1 characters.
    static constexpr const char* emptyTitle = "Project or agent";
    // Forms the last line of the tooltip, whatever is chosen.
    static constexpr const char* localAccessNote = "Selecting context turns local access Off.";

    explicit ContextPickerModel(QObject* parent = nullptr);

    ChatSession* session() const { return m_session; }
    void setSession(ChatSession* session);
    ChatContext* context() const { return m_context; }
    void setContext(ChatContext* context);
    CatalogStore* catalog() const { return m_catalog; }
    void setCatalog(CatalogStore* catalog);
    ProjectListModel* projects() const { return m_projects; }
    void setProjects(ProjectListModel* projects);
    AgentListModel* agents() const { return m_agents; }
    void setAgents(AgentListModel* agents);
    bool hasLocalData() const { return m_hasLocalData; }
    void setHasLocalData(bool hasLocalData);
    ControlMenuModel* menu() const { return m_menu; }
    void setMenu(ControlMenuModel* menu);

    QString title() const { return m_title; }
    QString symbol() const { return m_symbol; }
    bool ghost() const { return m_ghost; }
    QString selectedValue() const { return m_selectedValue; }
    QString help() const { return m_help; }
    bool enabled() const { return m_enabled; }

    // The menu's rows as they stand now (their actions report the choice).
    std::vector<ControlMenuModel::Item> items();

Q_SIGNALS:
    void inputsChanged();
    // One signal serves all the trigger's properties. It comes at most once per update(), after
    // all of them and the menu's rows are set, and not when only rows changed.
    void changed();
    // Carries the project's UUID as text. The row's selected mark does not move until the
    // context's own project changes.
    void projectChosen(const QString& projectID);
    void agentChosen(const QString& agentID);

private:
    // Must run after any followed object is replaced, as it rebuilds all connections and then
    // calls update().
    void watch();
    void update();

    // The inputs are not owned and may be destroyed first; the guarded pointers then turn null,
    // which is why they are checked before use.
    QPointer<ChatSession> m_session;
    QPointer<ChatContext> m_context;
    QPointer<CatalogStore> m_catalog;
    QPointer<ProjectListModel> m_projects;
    QPointer<AgentListModel> m_agents;
    QPointer<ControlMenuModel> m_menu;
    bool m_hasLocalData = false;
    // The starting title, symbol, quiet look and disabled state equal what update() yields without
    // inputs.
    QString m_title = QString::fromLatin1(emptyTitle);
    QString m_symbol = QStringLiteral("folder");
    bool m_ghost = true;
    QString m_selectedValue;
    QString m_help;
    bool m_enabled = false;
    // Kept so that watch() can drop exactly the connections it made.
    std::vector<QMetaObject::Connection> m_watches;
};

} // namespace qm::ui
