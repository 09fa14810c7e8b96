// The window benchmarks scripts/bench-app runs, one measurement per process so that each starts cold:
//   quillmere-window-bench seed <base URL> <token>   stores 199 short chats and one of 1,000 messages
//   quillmere-window-bench bare                      a bare Qt Quick window with a 1,000-row ListView
//   quillmere-window-bench app [--open-long-chat]    the main window as the application builds it,
//                                                   signed in, optionally with the long chat open
//   quillmere-window-bench quick-chat [--bare]       in the signed-in application, the first quick
//                                                   chat (its panel shown with the keyboard in its
//                                                   editor), or a bare window of the panel's size
//   quillmere-window-bench idle [--aurora]           the signed-in main window on its empty chat,
//                                                   active and untouched, the aurora off (or on)
//   quillmere-window-bench idle-bare <w> <h> item <iw> <ih> | texture <tw> <th>
//                                                   a bare window of w x h that animates one item of
//                                                   iw x ih, or replaces a texture of tw x th, at the
//                                                   decorations' 20 frames a second
// A window run prints one line, "first-frame-ms <ms> rss-kb <kB> heap-kb <kB>": the time from the
// launch (the script's $EPOCHREALTIME in QM_BENCH_LAUNCHED, so loading the program counts too) to the
// first frame that shows the measured state, and the resident memory and the heap in use a moment
// after it. A quick-chat run prints
// "show-ms <ms> rss-delta-kb <kB>": from the hot key's action to the first frame with the focus in the
// editor, and the resident memory the quick chat added: its panel built ahead (as the application
// does at idle after sign-in) and then shown. An idle run prints "cpu-percent <%> frames <n>": the
// processor time of the whole process (every thread) over QM_BENCH_IDLE_SECONDS (default 10) as a
// share of one core, and the frames drawn meanwhile; the application's run adds "window <w>x<h>
// mark <w>x<h> canvas <w>x<h>", the sizes (device pixels) its bare counterpart takes.

#include "Quillmere/App/AppState.h"
#include "Quillmere/App/ApplicationDelegate.h"
#include "Quillmere/App/ApplicationModel.h"
#include "Quillmere/App/MainChat.h"
#include "Quillmere/App/MainWindowController.h"
#include "Quillmere/Design/AppStorage.h"
#include "Quillmere/QmlEngineSetup.h"
#include "Quillmere/QuickChat/QuickChatController.h"

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Wire/SavedConversation.h"

#include <QApplication>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QTimer>

#include <httplib.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace {

constexpr int savedChats = 200;
constexpr int longChatMessages = 1000;
const std::string longChatTitle = "A thousand messages";
// Time for late layout, images and the allocator to settle before memory is read.
constexpr int settleMs = 1000;

double nowSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The launch time the script passed, else this process's first instruction here.
double launchedAt()
{
    static const double start = [] {
        bool ok = false;
        const double launched = qEnvironmentVariable("QM_BENCH_LAUNCHED").toDouble(&ok);
        return ok ? launched : nowSeconds();
    }();
    return start;
}

long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').constFirst().toLong();
    }
    return -1;
}

// What the allocator has handed out and not had back, over every thread's arena. Steadier than the
// resident size, which also counts the free pages an arena keeps and so moves by several MB from run
// to run with the timing of the render thread: a change of a few MB shows here first.
long heapKilobytes()
{
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
}

// Calls `reached` for the first frame of `window` that was synchronised after `armed` became true:
// a frame already being drawn may show the state from before.
class FrameProbe {
public:
    explicit FrameProbe(QQuickWindow* window) : m_window(window)
    {
        QObject::connect(window, &QQuickWindow::afterSynchronizing, window, [this] {
            if (m_armed.load())
                m_synced.store(true);
        }, Qt::DirectConnection);
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
            if (m_synced.load() && !m_done.exchange(true)) {
                const double at = nowSeconds();
                QMetaObject::invokeMethod(m_window, [this, at] { m_reached(at); }, Qt::QueuedConnection);
            }
        }, Qt::DirectConnection);
    }

    void arm(std::function<void(double)> reached)
    {
        m_reached = std::move(reached);
        m_armed.store(true);
        m_window->update();
    }

private:
    QQuickWindow* m_window;
    std::function<void(double)> m_reached;
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_synced{false};
    std::atomic<bool> m_done{false};
};

void report(double frameAt)
{
    const double ms = (frameAt - launchedAt()) * 1000.0;
    QTimer::singleShot(settleMs, qApp, [ms] {
        std::printf("first-frame-ms %.1f rss-kb %ld heap-kb %ld\n", ms, residentKilobytes(), heapKilobytes());
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
}

// Text rows as plain as a list gets: one label each, the same font the application uses.
const char* const bareWindow = R"(
import QtQuick
Window {
    width: 1280
    height: 820
    visible: false
    color: "white"
    ListView {
        anchors.fill: parent
        model: 1000
        delegate: Text {
            required property int index
            width: ListView.view.width
            padding: 8
            text: "Row " + index + ": the quill is cut at a slant and dipped often"
        }
    }
}
)";

int runBare(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(bareWindow, QUrl());
    std::unique_ptr<QObject> root(component.create());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) {
        std::fprintf(stderr, "window-bench: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    FrameProbe probe(window);
    probe.arm(report);
    window->show();
    return QGuiApplication::exec();
}

// The application as it starts: its model (signed in from the keyring) and its main window's controller.
struct Application {
    Application(int& argc, char* argv[]) : application((prepare(), argc), argv)
    {
        qm::ui::setUpQmlProcess();
        state = std::make_unique<qm::ui::AppState>();
        model = state->model();
        if (!model) {
            std::fprintf(stderr, "window-bench: no model: %s\n", qPrintable(state->errorMessageText()));
            return;
        }
        qm::ui::setUpQmlEngine(engine);
        mainWindow = std::make_unique<qm::ui::MainWindowController>(engine, *state,
                                                                    QUrl(QStringLiteral("qrc:/qt/qml/Quillmere/App/Main.qml")));
    }
    static void prepare()
    {
        QApplication::setApplicationName(QStringLiteral("Quillmere"));
        QApplication::setOrganizationName(QStringLiteral("Quillmere"));
    }

    QApplication application;
    std::unique_ptr<qm::ui::AppState> state;
    qm::ui::ApplicationModel* model = nullptr;
    QQmlEngine engine;
    std::unique_ptr<qm::ui::MainWindowController> mainWindow;
};

int runApp(int argc, char* argv[], bool openLongChat)
{
    Application app(argc, argv);
    if (!app.model)
        return 1;
    qm::ui::ApplicationModel* model = app.model;
    qm::ui::MainWindowController& mainWindow = *app.mainWindow;
    std::unique_ptr<FrameProbe> probe;
    QObject::connect(&mainWindow, &qm::ui::MainWindowController::windowCreated, &mainWindow,
                     [&](QQuickWindow* window) { probe = std::make_unique<FrameProbe>(window); });
    mainWindow.open();
    if (!mainWindow.window() || !probe)
        return 1;

    // Signed in with the whole list, then (for memory) the long chat opened and shown.
    bool opening = false;
    bool armed = false;
    const auto check = [&] {
        if (armed || model->savedChats().size() < std::size_t(savedChats))
            return;
        if (!openLongChat) {
            armed = true;
            probe->arm(report);
            return;
        }
        const auto& chats = model->savedChats();
        const auto longChat = std::find_if(chats.begin(), chats.end(), [](const auto& c) { return c.title == longChatTitle; });
        if (longChat == chats.end())
            return;
        if (!opening) {
            opening = true;
            model->openChat(QString::fromStdString(longChat->id.toString()));
            return;
        }
        if (!model->isOpeningChat() && model->chat().savedID() == longChat->id) {
            armed = true;
            probe->arm(report);
        }
    };
    QObject::connect(model, &qm::ui::ApplicationModel::savedChatsChanged, &mainWindow, check, Qt::QueuedConnection);
    QObject::connect(model, &qm::ui::ApplicationModel::chatChanged, &mainWindow, check, Qt::QueuedConnection);
    QObject::connect(model, &qm::ui::ApplicationModel::isOpeningChatChanged, &mainWindow, check, Qt::QueuedConnection);
    check();
    // Nothing to wait for forever: a run that never gets there says so.
    QTimer::singleShot(120000, &mainWindow, [] {
        std::fprintf(stderr, "window-bench: the signed-in window with %d chats did not appear\n", savedChats);
        QCoreApplication::exit(1);
    });
    return QApplication::exec();
}

// A window as bare as the panel gets: its size, one text editor taking the keyboard.
const char* const bareQuickWindow = R"(
import QtQuick
Window {
    width: 470
    height: 180
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    function focusEditor() { editor.forceActiveFocus() }
    TextEdit {
        id: editor
        anchors.fill: parent
        anchors.margins: 12
        font.pixelSize: 14
    }
}
)";

int runQuickChat(int argc, char* argv[], bool bare)
{
    Application app(argc, argv);
    if (!app.model)
        return 1;
    qm::ui::ApplicationModel* model = app.model;
    QQmlEngine& engine = app.engine;
    qm::ui::MainWindowController& mainWindow = *app.mainWindow;
    qm::ui::ApplicationDelegate delegate;
    delegate.setQmlEngine(&engine);
    QObject::connect(&mainWindow, &qm::ui::MainWindowController::windowCreated, &delegate,
                     [&](QQuickWindow*) { delegate.install(model, [&mainWindow] { mainWindow.open(); }); });
    mainWindow.open();
    if (!mainWindow.window())
        return 1;

    std::unique_ptr<QObject> bareRoot;
    std::unique_ptr<FrameProbe> probe;
    long before = 0;
    double pressed = 0;
    const auto shown = [&](QQuickWindow* window) {
        probe = std::make_unique<FrameProbe>(window);
        probe->arm([&](double at) {
            const double ms = (at - pressed) * 1000.0;
            QTimer::singleShot(settleMs, qApp, [ms, &before] {
                std::printf("show-ms %.1f rss-delta-kb %ld\n", ms, residentKilobytes() - before);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        });
    };
    const auto start = [&] {
        if (bare)
            before = residentKilobytes();
        pressed = nowSeconds();
        if (bare) {
            QQmlComponent component(&engine);
            component.setData(bareQuickWindow, QUrl());
            bareRoot.reset(component.create());
            auto* window = qobject_cast<QQuickWindow*>(bareRoot.get());
            if (!window) {
                std::fprintf(stderr, "window-bench: %s\n", qPrintable(component.errorString()));
                QCoreApplication::exit(1);
                return;
            }
            window->show();
            window->requestActivate();
            QTimer::singleShot(0, window, [&, window] {
                QMetaObject::invokeMethod(window, "focusEditor");
                shown(window);
            });
            return;
        }
        qm::ui::QuickChatController* quick = delegate.quickChat();
        QObject::connect(quick, &qm::ui::QuickChatController::panelShown, quick,
                         [&, quick] { shown(quick->panel()); }, Qt::SingleShotConnection);
        quick->toggle();
    };
    // Signed in and settled, as a person would be when reaching for the hot key.
    QTimer waiting;
    QObject::connect(&waiting, &QTimer::timeout, &waiting, [&] {
        if (!model->auth().isSignedIn() || !delegate.quickChat())
            return;
        waiting.stop();
        // The application builds the panel at idle after start-up: its memory counts as the quick
        // chat's, its time not as the hot key's.
        QTimer::singleShot(settleMs, qApp, [&] {
            if (!bare) {
                before = residentKilobytes();
                delegate.quickChat()->preparePanel();
            }
            QTimer::singleShot(settleMs, qApp, start);
        });
    });
    waiting.start(50);
    QTimer::singleShot(120000, qApp, [] {
        std::fprintf(stderr, "window-bench: the quick chat did not appear\n");
        QCoreApplication::exit(1);
    });
    return QApplication::exec();
}

double processorSeconds()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// After a moment to settle, the processor time of the process over the idle span and the frames
// `window` drew meanwhile; then `reported` with the line's start and the event loop's end.
class IdleProbe {
public:
    explicit IdleProbe(QQuickWindow* window) : m_window(window)
    {
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] { ++m_frames; }, Qt::DirectConnection);
    }

    void start(std::function<void(const char* line)> reported)
    {
        m_reported = std::move(reported);
        QTimer::singleShot(2000, m_window, [this] {
            const double seconds = qEnvironmentVariableIsSet("QM_BENCH_IDLE_SECONDS")
                                       ? qEnvironmentVariable("QM_BENCH_IDLE_SECONDS").toDouble()
                                       : 10.0;
            const double from = nowMonotonic();
            const double used = processorSeconds();
            const int frames = m_frames.load();
            QTimer::singleShot(int(seconds * 1000), m_window, [this, from, used, frames] {
                const double percent = (processorSeconds() - used) / (nowMonotonic() - from) * 100.0;
                char line[128];
                std::snprintf(line, sizeof line, "cpu-percent %.2f frames %d", percent, m_frames.load() - frames);
                m_reported(line);
            });
        });
    }

private:
    static double nowMonotonic()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    }

    QQuickWindow* m_window;
    std::atomic<int> m_frames{0};
    std::function<void(const char*)> m_reported;
};

// The item of that name among the visual descendants of `item` (a QObject parent may be elsewhere).
const QQuickItem* findItem(const QQuickItem* item, const QString& name)
{
    if (item->objectName() == name)
        return item;
    for (const QQuickItem* child : item->childItems()) {
        if (const QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

QSize devicePixels(const QQuickItem* item)
{
    if (!item)
        return {0, 0};
    const qreal ratio = item->window() ? item->window()->effectiveDevicePixelRatio() : 1.0;
    return (item->size() * ratio).toSize();
}

// The empty chat of the signed-in window, active and untouched.
int runIdle(int argc, char* argv[], bool aurora)
{
    Application app(argc, argv);
    if (!app.model)
        return 1;
    qm::ui::AppStorage::instance().defaults().setBool("showAurora", aurora);
    qm::ui::ApplicationModel* model = app.model;
    qm::ui::MainWindowController& mainWindow = *app.mainWindow;
    mainWindow.open();
    QQuickWindow* window = mainWindow.window();
    if (!window)
        return 1;
    IdleProbe probe(window);
    QTimer waiting;
    QObject::connect(&waiting, &QTimer::timeout, &waiting, [&] {
        const qm::ChatSession* chat = model->mainChat()->chat();
        if (!model->auth().isSignedIn() || !window->isExposed() || !chat || chat->hasContent()
            || QGuiApplication::applicationState() != Qt::ApplicationActive
            || model->savedChats().size() < std::size_t(savedChats))
            return;
        waiting.stop();
        probe.start([window, aurora](const char* line) {
            const auto* mark = findItem(window->contentItem(), QStringLiteral("markPulse"));
            const auto* canvas = findItem(window->contentItem(), QStringLiteral("auroraCanvas"));
            if (!mark || (aurora && !canvas)) {
                std::fprintf(stderr, "window-bench: the empty chat shows no %s\n", mark ? "aurora" : "mark");
                QCoreApplication::exit(1);
                return;
            }
            const QSize size = window->size() * window->effectiveDevicePixelRatio();
            const QSize pulse = devicePixels(mark);
            const QSize field = devicePixels(canvas);
            std::printf("%s window %dx%d mark %dx%d canvas %dx%d\n", line, size.width(), size.height(), pulse.width(),
                        pulse.height(), field.width(), field.height());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    });
    waiting.start(50);
    QTimer::singleShot(120000, qApp, [] {
        std::fprintf(stderr, "window-bench: the active window on the empty chat did not appear\n");
        QCoreApplication::exit(1);
    });
    return QApplication::exec();
}

// A texture replaced by a new one of the same size for every frame, from two images in turn.
class ReplacedTexture : public QQuickItem {
public:
    explicit ReplacedTexture(QSize pixels)
    {
        setFlag(ItemHasContents);
        for (int i = 0; i < 2; ++i) {
            m_images[i] = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            m_images[i].fill(QColor(i ? 0x40 : 0x20, 0x10, 0x80, 0xa0));
        }
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_which = 1 - m_which;
            update();
        });
        m_timer.start(50);
    }

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override
    {
        auto* node = static_cast<QSGImageNode*>(old);
        if (!node) {
            node = window()->createImageNode();
            node->setOwnsTexture(true);
        }
        node->setTexture(window()->createTextureFromImage(m_images[m_which]));
        node->setRect(boundingRect());
        return node;
    }

private:
    QImage m_images[2];
    int m_which = 0;
    QTimer m_timer;
};

// A window as bare as the idle one gets: its size, and the one thing that changes, drawn by the render
// loop the application uses. With Qt's threaded loop (its default) the bare window's processor time
// went from 17 to 73 % of a core between runs of the same build, and it was not the application's way
// of drawing.
int runIdleBare(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    qm::ui::chooseRenderLoop();
    const auto size = [&](int at) { return QSize(QString::fromLatin1(argv[at]).toInt(), QString::fromLatin1(argv[at + 1]).toInt()); };
    const QSize windowSize = size(2);
    const QSize itemSize = size(5);
    const bool texture = std::string(argv[4]) == "texture";
    QQuickWindow window;
    window.resize(windowSize);
    window.setColor(Qt::white);
    QQmlEngine engine;
    std::unique_ptr<QQuickItem> item;
    QTimer pulse;
    if (texture) {
        item = std::make_unique<ReplacedTexture>(itemSize);
    } else {
        // One item's opacity, breathing as the mark does.
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nRectangle { color: '#d04040'; radius: 20 }", QUrl());
        item.reset(qobject_cast<QQuickItem*>(component.create()));
        QObject::connect(&pulse, &QTimer::timeout, &pulse, [&item, step = 0]() mutable {
            item->setOpacity(0.5 + 0.25 * std::sin(++step * M_PI * 0.25 / 20));
        });
        pulse.start(50);
    }
    if (!item)
        return 1;
    item->setSize(QSizeF(itemSize));
    item->setPosition(QPointF((windowSize.width() - itemSize.width()) / 2, (windowSize.height() - itemSize.height()) / 2));
    item->setParentItem(window.contentItem());
    window.show();
    window.requestActivate();
    IdleProbe probe(&window);
    probe.start([](const char* line) {
        std::printf("%s\n", line);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    return QGuiApplication::exec();
}

qm::SavedConversation chatOf(int messages, std::string title)
{
    qm::SavedConversation record;
    record.title = std::move(title);
    record.modelSlots = {"dev/echo"};
    for (int i = 0; i < messages / 2; ++i) {
        std::string answer = "Here is answer " + std::to_string(i) + ". ";
        while (answer.size() < 500)
            answer += "The quill is cut at a slant and dipped often; a **steady** hand keeps the line even. ";
        record.turns.emplace_back("A question about the quill, number " + std::to_string(i),
                                  std::vector<qm::SavedConversation::Reply>{qm::SavedConversation::Reply(
                                      0, "dev/echo", std::move(answer), qm::SavedConversation::Reply::State::complete)});
    }
    return record;
}

int seed(const std::string& baseUrl, const std::string& token)
{
    httplib::Client client(baseUrl);
    const httplib::Headers headers{{"Authorization", "Bearer " + token}};
    // The long chat last: the newest, so the list shows it first.
    for (int i = 0; i < savedChats; ++i) {
        const bool isLong = i == savedChats - 1;
        const auto body = chatOf(isLong ? longChatMessages : 2, isLong ? longChatTitle : "Saved chat " + std::to_string(i + 1)).encode();
        if (!body) {
            std::fprintf(stderr, "window-bench: could not encode a chat\n");
            return 1;
        }
        const auto answer = client.Put("/api/chats/" + qm::Uuid::random().toString(), headers, *body, "application/json");
        if (!answer || answer->status != 200) {
            std::fprintf(stderr, "window-bench: storing chat %d failed (%d)\n", i, answer ? answer->status : -1);
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    (void)launchedAt();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "seed" && argc == 4)
        return seed(argv[2], argv[3]);
    if (mode == "bare")
        return runBare(argc, argv);
    if (mode == "app")
        return runApp(argc, argv, argc > 2 && std::string(argv[2]) == "--open-long-chat");
    if (mode == "quick-chat")
        return runQuickChat(argc, argv, argc > 2 && std::string(argv[2]) == "--bare");
    if (mode == "idle")
        return runIdle(argc, argv, argc > 2 && std::string(argv[2]) == "--aurora");
    if (mode == "idle-bare" && argc == 7)
        return runIdleBare(argc, argv);
    std::fprintf(stderr, "usage: quillmere-window-bench seed <base URL> <token> | bare | app [--open-long-chat] | quick-chat [--bare]"
                         " | idle [--aurora] | idle-bare <w> <h> item|texture <w> <h>\n");
    return 2;
}
