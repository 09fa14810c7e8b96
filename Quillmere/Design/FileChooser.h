#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QFileDialog;
class QPalette;

namespace qm::ui {

struct Palette;

// A file or folder chooser in a top-level window of its own, transient for the window that asks (its
// `parentWindow`, else the window of the item it is declared in). It is Qt Widgets' file dialog, which
// hands itself to the desktop's chooser through the portal when the application chose the portal at
// start, and otherwise shows Qt's own: titled, coloured by the asking window's theme, several files by
// Ctrl/Shift-click and by keys where the mode allows it, and complete by keyboard. A new dialog is made
// for each opening and is gone once answered, so nothing of one opening outlives it; destroyed while
// open (its screen closed), it closes without an answer.
class FileChooser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY configurationChanged FINAL)
    Q_PROPERTY(Mode fileMode READ fileMode WRITE setFileMode NOTIFY configurationChanged FINAL)
    Q_PROPERTY(QString acceptLabel READ acceptLabel WRITE setAcceptLabel NOTIFY configurationChanged FINAL)
    Q_PROPERTY(QStringList nameFilters READ nameFilters WRITE setNameFilters NOTIFY configurationChanged FINAL)
    // The folder it opens in; empty: the last folder a chooser showed, else the working folder.
    Q_PROPERTY(QUrl currentFolder READ currentFolder WRITE setCurrentFolder NOTIFY configurationChanged FINAL)
    Q_PROPERTY(QWindow* parentWindow READ parentWindow WRITE setParentWindow NOTIFY configurationChanged FINAL)
    // What the last accepted opening chose, in the chooser's order.
    Q_PROPERTY(QList<QUrl> selectedFiles READ selectedFiles NOTIFY selectedFilesChanged FINAL)
    Q_PROPERTY(QUrl selectedFile READ selectedFile NOTIFY selectedFilesChanged FINAL)
    Q_PROPERTY(QUrl selectedFolder READ selectedFile NOTIFY selectedFilesChanged FINAL)
    Q_PROPERTY(bool visible READ isVisible NOTIFY visibleChanged FINAL)
public:
    enum Mode { OpenFile, OpenFiles, Folder };
    Q_ENUM(Mode)

    explicit FileChooser(QObject* parent = nullptr);
    ~FileChooser() override;

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    Mode fileMode() const { return m_mode; }
    void setFileMode(Mode mode);
    QString acceptLabel() const { return m_acceptLabel; }
    void setAcceptLabel(const QString& label);
    QStringList nameFilters() const { return m_nameFilters; }
    void setNameFilters(const QStringList& filters);
    QUrl currentFolder() const { return m_currentFolder; }
    void setCurrentFolder(const QUrl& folder);
    QWindow* parentWindow() const { return m_parentWindow; }
    void setParentWindow(QWindow* window);

    QList<QUrl> selectedFiles() const { return m_selectedFiles; }
    QUrl selectedFile() const { return m_selectedFiles.value(0); }
    bool isVisible() const { return m_dialog != nullptr; }

    // Shows the chooser (brought to the front when it is open already). False where none can be shown:
    // Qt's file dialog is a widget, which needs a QApplication.
    Q_INVOKABLE bool open();
    // Closes an open chooser as its Cancel does: `rejected` follows.
    Q_INVOKABLE void close();

    // The widget colours of a chooser asked for by a window drawn in `palette`.
    static QPalette widgetPalette(const Palette& palette);

Q_SIGNALS:
    void configurationChanged();
    void selectedFilesChanged();
    void visibleChanged();
    void accepted();
    void rejected();

private:
    // The window the chooser is transient for: `parentWindow`, else the window of the nearest item
    // among its QObject parents.
    QWindow* askingWindow() const;
    void configure(QFileDialog& dialog, QWindow* asker) const;
    void finish(int result);
    void bringForward();
    // Hands the keyboard back to the window that asked: without a window manager nobody else does.
    void returnKeyboard();

    QString m_title;
    Mode m_mode = OpenFile;
    QString m_acceptLabel;
    QStringList m_nameFilters;
    QUrl m_currentFolder;
    QPointer<QWindow> m_parentWindow;
    QList<QUrl> m_selectedFiles;
    QPointer<QWindow> m_asker;
    std::unique_ptr<QFileDialog> m_dialog;
};

} // namespace qm::ui
