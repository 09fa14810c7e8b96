// test-needs: desktop
// The file and folder chooser where no desktop portal answers (a bare X server: no window manager, no
// portal), worked as a person works it, with pointer clicks and keys through the X server: a window of
// its own, titled, transient for the window that asked; several files by Ctrl-click, Shift-click and by
// keys; Tab reaches the list, arrows move, Space selects, Return accepts and Escape cancels; the folder
// chooser gives the highlighted folder, else the one it shows. The chosen row is read from the screen's
// pixels in Light, Dark and Red (its text at least 4.5:1), and with QM_SCREENSHOT_DIR set the chooser is
// saved in the three themes. A chooser closed with its owner, or whose answer ends its owner, leaves
// nothing behind.

#include "Quillmere/Design/FileChooser.h"

#include "common/app/Contrast.h"
#include "common/app/QuickScene.h"
#include "common/app/XDesk.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeySequence>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <map>

using namespace qm;
using namespace qm::test;
using qm::ui::AppTheme;
using qm::ui::FileChooser;

namespace {

const QByteArray sceneQml = "Item { FileChooser { objectName: 'chooser' } }";

// A folder of three files and one of three folders (one of them holding another).
struct ChooserFolders {
    ChooserFolders()
    {
        QDir root(dir.path());
        root.mkpath(QStringLiteral("files"));
        root.mkpath(QStringLiteral("folders/apple"));
        root.mkpath(QStringLiteral("folders/banana/kernel"));
        root.mkpath(QStringLiteral("folders/cherry"));
        for (const char* name : {"alpha.txt", "beta.txt", "gamma.txt"}) {
            QFile file(root.filePath(QStringLiteral("files/") + QLatin1String(name)));
            if (!file.open(QIODevice::WriteOnly) || file.write("text\n") != 5)
                qFatal("could not write %s", name);
        }
    }
    QUrl url(const QString& relative) const { return QUrl::fromLocalFile(QDir(dir.path()).filePath(relative)); }
    QString relative(const QUrl& url) const { return QDir(dir.path()).relativeFilePath(url.toLocalFile()); }

    QTemporaryDir dir;
};

// One asking window with a chooser in it, and the chooser's dialog once it is up.
struct ChooserScene {
    explicit ChooserScene(AppTheme::Value theme = AppTheme::Light)
        : scene(sceneQml, theme, QSize(420, 300))
        , chooser(qobject_cast<FileChooser*>(scene.object("chooser")))
    {
        if (!scene.show())
            qFatal("the asking window was never shown");
    }

    static QFileDialog* dialog()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible())
                return found;
        }
        return nullptr;
    }
    // Opens the chooser and waits until it holds the keyboard and lists `rows` entries, in the order
    // of their names (the dialog sorts them a moment after it has read them).
    bool open(const QUrl& folder, int rows)
    {
        chooser->setCurrentFolder(folder);
        chooser->open();
        return QTest::qWaitFor([&] {
            QFileDialog* shown = dialog();
            return shown && QApplication::activeWindow() == shown && QApplication::focusWidget() && listed() == rows;
        }, 20000);
    }
    // How many entries the list shows, or -1 while they are not in order yet.
    static int listed()
    {
        QAbstractItemView* view = list();
        const int rows = view->model()->rowCount(view->rootIndex());
        for (int row = 1; row < rows; ++row) {
            if (view->model()->index(row - 1, 0, view->rootIndex()).data().toString()
                > view->model()->index(row, 0, view->rootIndex()).data().toString())
                return -1;
        }
        return rows;
    }
    // The list of entries (the detailed view, Qt's default).
    static QAbstractItemView* list() { return dialog()->findChild<QAbstractItemView*>(QStringLiteral("treeView")); }
    // The middle of the entry named `name`, on the screen.
    static QPoint entry(const QString& name)
    {
        QAbstractItemView* view = list();
        const QModelIndexList found = view->model()->match(view->model()->index(0, 0, view->rootIndex()), Qt::DisplayRole,
                                                           name, 1, Qt::MatchExactly);
        if (found.isEmpty())
            return {};
        return view->viewport()->mapToGlobal(view->visualRect(found.first()).center());
    }
    static QPushButton* acceptButton()
    {
        auto* box = dialog()->findChild<QDialogButtonBox*>();
        for (QAbstractButton* button : box->buttons()) {
            if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
                return qobject_cast<QPushButton*>(button);
        }
        return nullptr;
    }
    static QPoint middle(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

    QuickScene scene;
    FileChooser* chooser;
};

// Waits until the entry's cell shows on the screen in the colour of a chosen row; its pixels then.
QImage chosenCell(XDesk& desk, const QModelIndex& entry)
{
    QAbstractItemView* view = ChooserScene::list();
    const QRect cell(view->viewport()->mapToGlobal(view->visualRect(entry).topLeft()), view->visualRect(entry).size());
    const QColor chosen = view->palette().color(QPalette::Active, QPalette::Highlight);
    QImage shown;
    const bool drawn = QTest::qWaitFor([&] {
        shown = desk.grab(cell);
        return !shown.isNull() && shown.pixelColor(2, shown.height() / 2) == chosen;
    }, 10000);
    return drawn ? shown : QImage();
}

// The chooser's answer as paths under the test's folders; "cancelled" when it was cancelled.
QStringList answer(const ChooserFolders& folders, FileChooser* chooser, QSignalSpy& accepted, QSignalSpy& rejected)
{
    if (!QTest::qWaitFor([&] { return accepted.size() + rejected.size() > 0; }, 20000))
        return {QStringLiteral("no answer")};
    if (!rejected.isEmpty())
        return {QStringLiteral("cancelled")};
    QStringList paths;
    for (const QUrl& url : chooser->selectedFiles())
        paths << folders.relative(url);
    return paths;
}

// Writes `image` as FileChooser-<theme>-<state>.png when QM_SCREENSHOT_DIR is set.
void keep(const QImage& image, AppTheme::Value theme, const QString& state)
{
    const QString directory = qEnvironmentVariable("QM_SCREENSHOT_DIR");
    if (directory.isEmpty())
        return;
    QDir().mkpath(directory);
    image.save(QDir(directory).filePath(
        QStringLiteral("FileChooser-%1-%2.png").arg(ui::AppTheme::rawValue(theme).toLower(), state)));
}

} // namespace

class TestFileChooser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        setUpQuickTests();
        QVERIFY2(m_desk.isOpen(), "no X display");
    }

    void cleanup()
    {
        if (QFileDialog* left = ChooserScene::dialog())
            left->reject();
    }

    // Its own top-level window, named, transient for the window that asked (the window manager keeps it
    // in front of that one and never inside it), confirmed by the button the screen names.
    void ownTitledWindow_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("acceptLabel");
        QTest::addColumn<QString>("shownTitle");
        QTest::addRow("attachments") << int(FileChooser::OpenFiles) << "Attach files" << "Attach" << "Attach files";
        QTest::addRow("workspace folder") << int(FileChooser::Folder) << "Choose a workspace folder"
                                          << "Use folder as workspace" << "Choose a workspace folder";
        QTest::addRow("no title of its own") << int(FileChooser::OpenFiles) << "" << "" << "Open";
    }
    void ownTitledWindow()
    {
        QFETCH(int, mode);
        QFETCH(QString, title);
        QFETCH(QString, acceptLabel);
        QFETCH(QString, shownTitle);
        ChooserFolders folders;
        ChooserScene s;
        s.chooser->setFileMode(FileChooser::Mode(mode));
        s.chooser->setTitle(title);
        s.chooser->setAcceptLabel(acceptLabel);
        QVERIFY(s.open(folders.url(QStringLiteral("folders")), 3));
        QFileDialog* dialog = ChooserScene::dialog();
        const WId chooserWindow = dialog->winId();
        QVERIFY(chooserWindow != s.scene.window()->winId());
        QVERIFY(m_desk.isTopLevel(chooserWindow));
        QCOMPARE(m_desk.transientFor(chooserWindow), s.scene.window()->winId());
        QCOMPARE(m_desk.title(chooserWindow), shownTitle);
        if (!acceptLabel.isEmpty())
            QCOMPARE(ChooserScene::acceptButton()->text(), acceptLabel);
        // One Tab from the name field, where it starts, reaches the list.
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("fileNameEdit"));
        QVERIFY(m_desk.press(Qt::Key_Tab));
        QCOMPARE(QApplication::focusWidget(), ChooserScene::list());
        QSignalSpy rejected(s.chooser, &FileChooser::rejected);
        QVERIFY(m_desk.press(Qt::Key_Escape));
        QTRY_COMPARE(rejected.size(), 1);
        QTRY_VERIFY(!ChooserScene::dialog());
    }

    // Completed by keys alone.
    void byKeys_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QStringList>("chosen");
        const int tab = Qt::Key_Tab;
        const int backtab = Qt::Key_Backtab;
        const int down = Qt::Key_Down;
        const int space = Qt::Key_Space;
        const int enter = Qt::Key_Return;
        const int escape = Qt::Key_Escape;
        const int ctrlDown = (Qt::CTRL | Qt::Key_Down).toCombined();
        const int shiftDown = (Qt::SHIFT | Qt::Key_Down).toCombined();
        const int files = FileChooser::OpenFiles;
        const int folder = FileChooser::Folder;
        // The list's cursor starts on its first entry, unchosen; arrows move it and choose its entry,
        // Ctrl with an arrow moves it alone, Space adds its entry, Shift with an arrow stretches.
        QTest::addRow("files: Space and Ctrl+arrows, Return") << files << "files" << 3
            << QList<int>{tab, space, ctrlDown, ctrlDown, space, enter} << QStringList{"files/alpha.txt", "files/gamma.txt"};
        QTest::addRow("files: Shift+arrow, Return") << files << "files" << 3 << QList<int>{tab, space, shiftDown, enter}
                                                    << QStringList{"files/alpha.txt", "files/beta.txt"};
        QTest::addRow("one file: an arrow, Return") << int(FileChooser::OpenFile) << "files" << 3
                                                    << QList<int>{tab, down, enter} << QStringList{"files/beta.txt"};
        QTest::addRow("files: Escape in the list") << files << "files" << 3 << QList<int>{tab, space, escape}
                                                   << QStringList{"cancelled"};
        QTest::addRow("files: Escape at once") << files << "files" << 3 << QList<int>{escape} << QStringList{"cancelled"};
        // The folder the list highlights, named in the name field, is the one accepted.
        QTest::addRow("folder: the highlighted one") << folder << "folders" << 3
                                                     << QList<int>{tab, down, backtab, enter} << QStringList{"folders/banana"};
        QTest::addRow("folder: none highlighted, the one shown") << folder << "folders" << 3 << QList<int>{enter}
                                                                 << QStringList{"folders"};
        // Return opens the folder under the cursor; with no entry under it, it accepts the folder shown.
        QTest::addRow("folder: opened by Return, then accepted") << folder << "folders" << 3
                                                                 << QList<int>{tab, down, enter, enter}
                                                                 << QStringList{"folders/banana"};
        QTest::addRow("folder: an empty one, Return in its list") << folder << "folders/apple" << 0
                                                                  << QList<int>{tab, enter} << QStringList{"folders/apple"};
        QTest::addRow("folder: Escape") << folder << "folders" << 3 << QList<int>{tab, down, escape}
                                        << QStringList{"cancelled"};
    }
    void byKeys()
    {
        QFETCH(int, mode);
        QFETCH(QString, folder);
        QFETCH(int, rows);
        QFETCH(QList<int>, keys);
        QFETCH(QStringList, chosen);
        ChooserFolders folders;
        ChooserScene s;
        s.chooser->setFileMode(FileChooser::Mode(mode));
        QSignalSpy accepted(s.chooser, &FileChooser::accepted);
        QSignalSpy rejected(s.chooser, &FileChooser::rejected);
        QVERIFY(s.open(folders.url(folder), rows));
        for (const int combined : keys) {
            const QKeyCombination key = QKeyCombination::fromCombined(combined);
            QVERIFY2(m_desk.press(key.key(), key.keyboardModifiers()), qPrintable(QKeySequence(key).toString()));
        }
        QCOMPARE(answer(folders, s.chooser, accepted, rejected), chosen);
        QCOMPARE(accepted.size() + rejected.size(), 1);
        QTRY_VERIFY(!ChooserScene::dialog());
    }

    // Chosen with the pointer: Ctrl-click adds, Shift-click stretches, the button accepts.
    void byPointer_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QStringList>("chosen");
        QTest::addRow("Ctrl-click") << int(FileChooser::OpenFiles) << "files"
                                    << QStringList{"alpha.txt", "ctrl gamma.txt"}
                                    << QStringList{"files/alpha.txt", "files/gamma.txt"};
        QTest::addRow("Shift-click") << int(FileChooser::OpenFiles) << "files"
                                     << QStringList{"alpha.txt", "shift gamma.txt"}
                                     << QStringList{"files/alpha.txt", "files/beta.txt", "files/gamma.txt"};
        QTest::addRow("a folder") << int(FileChooser::Folder) << "folders" << QStringList{"cherry"}
                                  << QStringList{"folders/cherry"};
    }
    void byPointer()
    {
        QFETCH(int, mode);
        QFETCH(QString, folder);
        QFETCH(QStringList, clicks);
        QFETCH(QStringList, chosen);
        ChooserFolders folders;
        ChooserScene s;
        s.chooser->setFileMode(FileChooser::Mode(mode));
        QSignalSpy accepted(s.chooser, &FileChooser::accepted);
        QSignalSpy rejected(s.chooser, &FileChooser::rejected);
        QVERIFY(s.open(folders.url(folder), 3));
        for (const QString& click : clicks) {
            const QStringList parts = click.split(QLatin1Char(' '));
            Qt::KeyboardModifiers modifiers;
            if (parts.first() == QLatin1String("ctrl"))
                modifiers = Qt::ControlModifier;
            else if (parts.first() == QLatin1String("shift"))
                modifiers = Qt::ShiftModifier;
            const QPoint at = ChooserScene::entry(parts.last());
            QVERIFY2(!at.isNull(), qPrintable(parts.last()));
            QVERIFY(m_desk.click(at, modifiers));
        }
        QVERIFY(m_desk.click(ChooserScene::middle(ChooserScene::acceptButton())));
        QCOMPARE(answer(folders, s.chooser, accepted, rejected), chosen);
    }

    // The chosen row as the screen shows it, in each theme: its text at least 4.5:1 against the row.
    void chosenRowContrast_data()
    {
        QTest::addColumn<AppTheme::Value>("theme");
        QTest::addRow("Light") << AppTheme::Light;
        QTest::addRow("Dark") << AppTheme::Dark;
        QTest::addRow("Red") << AppTheme::Red;
    }
    void chosenRowContrast()
    {
        QFETCH(AppTheme::Value, theme);
        ChooserFolders folders;
        ChooserScene s(theme);
        s.chooser->setFileMode(FileChooser::OpenFiles);
        s.chooser->setTitle(QStringLiteral("Attach files"));
        QVERIFY(s.open(folders.url(QStringLiteral("files")), 3));
        QVERIFY(m_desk.click(ChooserScene::entry(QStringLiteral("beta.txt"))));
        QAbstractItemView* view = ChooserScene::list();
        const QModelIndex beta = view->currentIndex();
        QCOMPARE(beta.data().toString(), QStringLiteral("beta.txt"));
        // The name's cell of the row, as drawn on the screen once the choice shows.
        const QImage row = chosenCell(m_desk, beta);
        QVERIFY(!row.isNull());
        std::map<QRgb, int> counts;
        for (int y = 0; y < row.height(); ++y)
            for (int x = 0; x < row.width(); ++x)
                ++counts[row.pixel(x, y)];
        const QColor background = QColor::fromRgb(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                                                      return a.second < b.second;
                                                  })->first);
        double text = 1.0;
        for (const auto& [colour, count] : counts)
            text = std::max(text, contrast(QColor::fromRgb(colour), background));
        qInfo().noquote() << QStringLiteral("chosen row: %1:1").arg(text, 0, 'f', 2);
        QVERIFY2(text >= 4.5, qPrintable(QStringLiteral("%1 text on %2 row: %3:1")
                                             .arg(view->palette().color(QPalette::HighlightedText).name(), background.name())
                                             .arg(text, 0, 'f', 2)));
        QFileDialog* dialog = ChooserScene::dialog();
        keep(m_desk.grab(QRect(dialog->mapToGlobal(QPoint()), dialog->size())), theme, QStringLiteral("files"));
        QVERIFY(m_desk.press(Qt::Key_Escape));
        QTRY_VERIFY(!ChooserScene::dialog());

        // The folder chooser in the same theme, a folder highlighted by the keys.
        s.chooser->setFileMode(FileChooser::Folder);
        s.chooser->setTitle(QStringLiteral("Choose a workspace folder"));
        s.chooser->setAcceptLabel(QStringLiteral("Use folder as workspace"));
        QVERIFY(s.open(folders.url(QStringLiteral("folders")), 3));
        QVERIFY(m_desk.press(Qt::Key_Tab));
        QVERIFY(m_desk.press(Qt::Key_Down));
        QVERIFY(!chosenCell(m_desk, ChooserScene::list()->currentIndex()).isNull());
        dialog = ChooserScene::dialog();
        keep(m_desk.grab(QRect(dialog->mapToGlobal(QPoint()), dialog->size())), theme, QStringLiteral("folders"));
    }

    // Gone with its owner, open or answering: no dialog is left and nobody hears an answer.
    void goneWithItsOwner_data()
    {
        QTest::addColumn<bool>("whileAnswering");
        QTest::addRow("destroyed while open") << false;
        QTest::addRow("destroyed by its own answer") << true;
    }
    void goneWithItsOwner()
    {
        QFETCH(bool, whileAnswering);
        ChooserFolders folders;
        ChooserScene s;
        s.chooser->setFileMode(FileChooser::OpenFiles);
        QPointer<FileChooser> chooser = s.chooser;
        if (whileAnswering)
            connect(chooser, &FileChooser::accepted, chooser, [&] { delete chooser; });
        QVERIFY(s.open(folders.url(QStringLiteral("files")), 3));
        QPointer<QFileDialog> dialog = ChooserScene::dialog();
        if (whileAnswering) {
            QVERIFY(m_desk.press(Qt::Key_Tab));
            QVERIFY(m_desk.press(Qt::Key_Space));
            QVERIFY(m_desk.press(Qt::Key_Return));
            QTRY_VERIFY(!chooser);
        } else {
            delete chooser;
        }
        QTRY_VERIFY(!dialog);
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QFileDialog*>(widget));
        // The window that asked takes the keys again.
        QVERIFY(waitForKeyboard(s.scene.window()));
    }

private:
    XDesk m_desk;
};

QTEST_MAIN(TestFileChooser)
#include "tst_FileChooser.moc"
