#include "FileChooser.h"

#include "FileChoosers.h"
#include "Lifecycle.h"
#include "Palette.h"
#include "SheetWindow.h"
#include "ThemeScope.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QQuickWindow>

namespace qm::ui {

namespace {

// Return in the list opens the row under the keyboard's cursor (a folder) or accepts it (a file). With
// no row there (a folder just entered, an empty one) the list would swallow it: it presses the
// dialog's default button instead, so the folder shown is accepted.
class ReturnWithoutRow : public QObject {
public:
    ReturnWithoutRow(QFileDialog* dialog, QAbstractItemView* view)
        : QObject(view)
        , m_dialog(dialog)
        , m_view(view)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (!returnKey || key->modifiers() != Qt::NoModifier || m_view->currentIndex().isValid())
            return QObject::eventFilter(watched, event);
        QKeyEvent copy(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
        QCoreApplication::sendEvent(m_dialog, &copy);
        return true;
    }

private:
    QFileDialog* m_dialog;
    QAbstractItemView* m_view;
};

} // namespace

FileChooser::FileChooser(QObject* parent)
    : QObject(parent)
{
}

FileChooser::~FileChooser()
{
    // An open chooser closes with its owner, answering nobody.
    if (m_dialog) {
        QObject::disconnect(m_dialog.get(), nullptr, this, nullptr);
        m_dialog.reset();
        returnKeyboard();
    }
}

void FileChooser::setTitle(const QString& title)
{
    if (m_title == title)
        return;
    m_title = title;
    Q_EMIT configurationChanged();
}

void FileChooser::setFileMode(Mode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    Q_EMIT configurationChanged();
}

void FileChooser::setAcceptLabel(const QString& label)
{
    if (m_acceptLabel == label)
        return;
    m_acceptLabel = label;
    Q_EMIT configurationChanged();
}

void FileChooser::setNameFilters(const QStringList& filters)
{
    if (m_nameFilters == filters)
        return;
    m_nameFilters = filters;
    Q_EMIT configurationChanged();
}

void FileChooser::setCurrentFolder(const QUrl& folder)
{
    if (m_currentFolder == folder)
        return;
    m_currentFolder = folder;
    Q_EMIT configurationChanged();
}

void FileChooser::setParentWindow(QWindow* window)
{
    if (m_parentWindow == window)
        return;
    m_parentWindow = window;
    Q_EMIT configurationChanged();
}

QWindow* FileChooser::askingWindow() const
{
    return m_parentWindow ? m_parentWindow.data() : SheetWindow::askingWindow(parent());
}

QPalette FileChooser::widgetPalette(const Palette& theme)
{
    // The window's own colours: its side bar behind the chooser's frame, its surface under the lists
    // and fields, its ink for text. A chosen row is drawn in the ink with its text in the surface's
    // colour, the strongest pair every theme has (the accent with the text drawn on it reads at about
    // 4.9:1 in the dark themes, and less as thin glyphs are smoothed); Qt's style also draws the
    // keyboard focus in that colour, so the focus shows in every theme.
    QPalette palette(theme.userBubble, theme.sidebar);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor& text = disabled ? theme.secondary : theme.ink;
        palette.setColor(group, QPalette::Window, theme.sidebar);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, theme.surface);
        palette.setColor(group, QPalette::AlternateBase, theme.sidebar);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, theme.userBubble);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::PlaceholderText, theme.secondary);
        palette.setColor(group, QPalette::Highlight, theme.ink);
        palette.setColor(group, QPalette::HighlightedText, theme.surface);
        palette.setColor(group, QPalette::BrightText, theme.onAccent);
        palette.setColor(group, QPalette::ToolTipBase, theme.surface);
        palette.setColor(group, QPalette::ToolTipText, theme.ink);
        palette.setColor(group, QPalette::Link, theme.brand);
        palette.setColor(group, QPalette::LinkVisited, theme.brand);
    }
    return palette;
}

void FileChooser::configure(QFileDialog& dialog, QWindow* asker) const
{
    // The portal's platform theme offers its chooser whether or not a portal answers: Qt's own where
    // none does. First, as Qt asks of this option.
    if (FileChoosers::portalMissing())
        dialog.setOption(QFileDialog::DontUseNativeDialog);
    switch (m_mode) {
    case OpenFile:
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case OpenFiles:
        dialog.setFileMode(QFileDialog::ExistingFiles);
        break;
    case Folder:
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        break;
    }
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!m_nameFilters.isEmpty())
        dialog.setNameFilters(m_nameFilters);
    if (!m_acceptLabel.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, m_acceptLabel);
    if (m_currentFolder.isValid())
        dialog.setDirectoryUrl(m_currentFolder);
    // Without a title of its own the dialog keeps Qt's for its mode.
    if (!m_title.isEmpty())
        dialog.setWindowTitle(m_title);
    // It holds the keys and the pointer of the window that asked, and of that window's own owners.
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setPalette(widgetPalette(asker ? ThemeScope::of(asker)->palette()->values() : Palette::defaultPalette()));

    // Qt's own dialog (none of this exists when the portal's chooser stands in for it): one Tab from the
    // name field reaches the list, which comes otherwise after every button of the dialog.
    auto* nameField = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
    auto* details = dialog.findChild<QAbstractItemView*>(QStringLiteral("treeView"));
    if (nameField && list && details) {
        QWidget::setTabOrder(nameField, list);
        QWidget::setTabOrder(list, details);
    }
    for (QAbstractItemView* view : {list, details}) {
        if (view)
            view->installEventFilter(new ReturnWithoutRow(&dialog, view));
    }

    // A window of its own over the one that asked, as a sheet is: the window manager keeps it in front
    // of that window, and the portal's chooser is told which window it belongs to.
    SheetWindow::placeOver(dialog, asker);
}

bool FileChooser::open()
{
    if (m_dialog) {
        bringForward();
        return true;
    }
    // Qt's file dialog is a widget, whichever chooser it shows.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        qCWarning(lifecycle) << "No file chooser can be shown: the application is no widget application";
        return false;
    }
    auto dialog = std::make_unique<QFileDialog>();
    m_asker = askingWindow();
    configure(*dialog, m_asker);
    connect(dialog.get(), &QDialog::finished, this, &FileChooser::finish);
    m_dialog = std::move(dialog);
    m_dialog->show();
    // Also where no window manager gives a new window the keyboard.
    bringForward();
    Q_EMIT visibleChanged();
    return true;
}

void FileChooser::bringForward()
{
    // Only Qt's own dialog: for the portal's chooser the widget stays off the screen.
    QWindow* window = m_dialog->windowHandle();
    if (!window || !window->isVisible())
        return;
    m_dialog->raise();
    m_dialog->activateWindow();
}

void FileChooser::close()
{
    if (m_dialog)
        m_dialog->reject();
}

void FileChooser::returnKeyboard()
{
    if (m_asker && m_asker->isVisible())
        m_asker->requestActivate();
}

void FileChooser::finish(int result)
{
    if (!m_dialog)
        return;
    const bool answered = result == QDialog::Accepted;
    const QList<QUrl> chosen = answered ? m_dialog->selectedUrls() : QList<QUrl>();
    QObject::disconnect(m_dialog.get(), nullptr, this, nullptr);
    // Called from inside the dialog's own done(): it is deleted once that has returned.
    m_dialog.release()->deleteLater();
    returnKeyboard();
    const bool changed = answered && chosen != m_selectedFiles;
    if (answered)
        m_selectedFiles = chosen;
    // Whoever hears the answer may destroy this chooser (its screen closes).
    const QPointer<FileChooser> alive(this);
    Q_EMIT visibleChanged();
    if (alive && changed)
        Q_EMIT selectedFilesChanged();
    if (!alive)
        return;
    if (answered)
        Q_EMIT accepted();
    else
        Q_EMIT rejected();
}

} // namespace qm::ui
