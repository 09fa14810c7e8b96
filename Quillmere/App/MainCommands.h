#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace qm::ui {

class ApplicationModel;

// The application's commands (the main menu of other desktops): what the application menu button
// lists and the window's shortcuts run. Linux desktops have no global menu bar, so the window carries
// them; Ctrl stands for Command. Each command's enabled state follows the model; the commands keep
// no state of their own. Main thread only.
class MainCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qm::ui::ApplicationModel* model READ model WRITE setModel NOTIFY modelChanged FINAL)
    Q_PROPERTY(bool settingsEnabled READ settingsEnabled NOTIFY availabilityChanged FINAL)
    Q_PROPERTY(bool newChatEnabled READ newChatEnabled NOTIFY availabilityChanged FINAL)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY availabilityChanged FINAL)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY availabilityChanged FINAL)
    Q_PROPERTY(bool toggleSidebarEnabled READ toggleSidebarEnabled NOTIFY availabilityChanged FINAL)
    Q_PROPERTY(bool savedChatsEnabled READ savedChatsEnabled NOTIFY availabilityChanged FINAL)
    Q_PROPERTY(bool sectionsEnabled READ sectionsEnabled NOTIFY availabilityChanged FINAL)
    Q_PROPERTY(bool stopResponseEnabled READ stopResponseEnabled NOTIFY availabilityChanged FINAL)
    Q_PROPERTY(bool hasDocumentation READ hasDocumentation NOTIFY availabilityChanged FINAL)
    // How many saved chats have a Ctrl+digit command (at most nine).
    Q_PROPERTY(int savedChatCount READ savedChatCount NOTIFY availabilityChanged FINAL)
    // The rows of the application menu, as ControlMenu items (itemId, title, shortcut, enabled, section).
    Q_PROPERTY(QVariantList menuItems READ menuItems NOTIFY availabilityChanged FINAL)

public:
    // What decides the commands' enabled states, read from the model.
    struct State {
        bool hasModel = false;
        bool signedIn = false;
        bool saving = false;       // the chat session is saving
        bool openingChat = false;  // the model is opening a saved chat
        bool editorOpen = false;   // a collection editor is open
        bool settingsPresented = false;
        bool canSave = false;      // the model's canSave
        bool sidebarAvailable = false;
        bool streaming = false;    // the chat session is streaming
        bool busy = false;         // the chat session is busy
    };
    struct Availability {
        bool settings = false;
        bool newChat = false;
        bool saveChanges = false; // the save command saves the editor ("Save changes") instead of the chat
        bool save = false;
        bool toggleSidebar = false;
        bool savedChats = false;  // each saved-chat entry
        bool sections = false;    // "Scheduled tasks" and "Agents"
        bool stopResponse = false;
        bool documentation = false;
    };
    // The enabling rules, in one place.
    static Availability availability(const State& state);

    static constexpr int maximumSavedChatCommands = 9;

    explicit MainCommands(QObject* parent = nullptr);

    ApplicationModel* model() const { return m_model; }
    void setModel(ApplicationModel* model);
    State state() const;
    const Availability& current() const { return m_availability; }

    bool settingsEnabled() const { return m_availability.settings; }
    bool newChatEnabled() const { return m_availability.newChat; }
    QString saveTitle() const;
    bool saveEnabled() const { return m_availability.save; }
    bool toggleSidebarEnabled() const { return m_availability.toggleSidebar; }
    bool savedChatsEnabled() const { return m_availability.savedChats; }
    bool sectionsEnabled() const { return m_availability.sections; }
    bool stopResponseEnabled() const { return m_availability.stopResponse; }
    bool hasDocumentation() const { return m_availability.documentation; }
    int savedChatCount() const;
    QVariantList menuItems() const;

    // The commands; each does nothing when it is disabled.
    Q_INVOKABLE void about();
    Q_INVOKABLE void openSettings();
    // Asks the model picker of the active window to open (Ctrl+Shift+M).
    Q_INVOKABLE void openModelPicker();
    Q_INVOKABLE void newChat();
    Q_INVOKABLE void save();
    Q_INVOKABLE void toggleSidebar();
    Q_INVOKABLE void makeTextBigger();
    Q_INVOKABLE void makeTextNormalSize();
    Q_INVOKABLE void makeTextSmaller();
    // The saved chat at `index` (0 to 8) of the list the sidebar shows.
    Q_INVOKABLE void openSavedChat(int index);
    Q_INVOKABLE void showScheduledTasks();
    Q_INVOKABLE void showAgents();
    Q_INVOKABLE void stopResponse();
    Q_INVOKABLE void openDocumentation();
    // Ends the application through its quit routine (QuitRoutine), which the prompts may cancel.
    Q_INVOKABLE void quit();
    // Runs the command of a menu row.
    Q_INVOKABLE void trigger(const QString& itemId);

Q_SIGNALS:
    void modelChanged();
    void availabilityChanged();
    // A command wants the main window shown and raised first.
    void openMainRequested();
    // "Close Window": the window that shows the menu closes, as Ctrl+W closes it.
    void closeWindowRequested();

private:
    void refresh();
    void followSession();

    QPointer<ApplicationModel> m_model;
    Availability m_availability;
    std::vector<QMetaObject::Connection> m_modelConnections;
    std::vector<QMetaObject::Connection> m_sessionConnections;
};

} // namespace qm::ui
