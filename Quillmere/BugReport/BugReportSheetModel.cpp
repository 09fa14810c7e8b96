/*
 * Holds the state of a bug report while it is written, reads its attachments and sends it.
 * attach() and send() raise their flag, clear the error and start a coroutine that takes copies of
 * its input, runs the heavy part on a single-threaded pool and comes back to update the
 * properties. Both share m_work, through which stop() cancels whichever is running. Watchers on
 * the sign-in state and the account call cancel(), which also asks the sheet to close. The file
 * list model is rebuilt from m_files and is never a source of its own.
 */
#include "BugReportSheetModel.h"

#include "QuillmereKit/Async/BlockingCall.h"
#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/AccountModel.h"
#include "QuillmereKit/Service/DesktopAuth.h"
#include "QuillmereKit/Support/Utf8.h"

#include <QThreadPool>

#include <algorithm>
#include <iterator>
#include <functional>
#include <utility>

namespace qm {

namespace {

// Reading and encoding bug reports, one at a time for the whole application; it lives as long as the
// application, so work still running when its sheet has gone ends on its own.
QThreadPool& reportWork()
{
    // The pool is allocated and never deleted, because the destructor of a QThreadPool waits for
    // its running jobs and would hold up the exit of the application.
    static QThreadPool* pool = [] {
        auto* work = new QThreadPool();
        work->setMaxThreadCount(1);
        return work;
    }();
    return *pool;
}

} // namespace

QString BugReportFileList::sizeText(std::int64_t bytes)
{
    if (bytes < 1024)
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
    // Kilobytes whole, larger units with one decimal when it is not zero.
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB"};
    // For example, 1,572,864 bytes become 1536 KB, then 1.5 with unit 1, shown as "1.5 MB"; 1536
    // bytes stay at 1.5 with unit 0 and are rounded to "2 KB". The loop stops at the last unit, so
    // larger counts are shown as many TB.
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    const int decimals = unit == 0 ? 0 : 1;
    QString number = QString::number(value, 'f', decimals);
    // 1,048,576 bytes give "1.0", which is shortened to "1 MB". Whole kilobytes have no decimal
    // point and are not touched.
    if (number.endsWith(QStringLiteral(".0")))
        number.chop(2);
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QHash<int, QByteArray> BugReportFileList::roleNames() const
{
    return {
        {FileIdRole, "fileID"},
        {NameRole, "name"},
        {SizeRole, "size"},
        {SizeTextRole, "sizeText"},
    };
}

QVariant BugReportFileList::roleData(const BugReportFileRow& row, int role) const
{
    switch (role) {
    case FileIdRole:
        return ui::roleValue(row.id);
    case NameRole:
        return row.name;
    case SizeRole:
        return static_cast<qlonglong>(row.size);
    case SizeTextRole:
        return sizeText(row.size);
    default:
        return {};
    }
}

BugReportSheetModel::BugReportSheetModel(QObject* parent)
    : QObject(parent), m_timer(ContinuousTimer::system()), m_fileList(std::make_unique<BugReportFileList>())
{
}

BugReportSheetModel::~BugReportSheetModel() = default;

void BugReportSheetModel::setClient(APIClient* typed)
{
    if (typed == m_client)
        return;
    m_client = typed;
    Q_EMIT inputsChanged();
}

// The watchers react to changes only, never to the state the sheet opened in.
void BugReportSheetModel::setAuth(DesktopAuth* typed)
{
    if (typed == m_auth)
        return;
    // The previous object may live on after being replaced, and without this its signals would
    // still cancel the report.
    disconnect(m_authSignedIn);
    disconnect(m_authSigningOut);
    m_auth = typed;
    if (m_auth) {
        // Signing in only refreshes what depends on it, such as canSend(); signing out cancels the
        // report first.
        m_authSignedIn = connect(m_auth, &DesktopAuth::isSignedInChanged, this, [this] {
            if (!signedIn())
                cancel();
            Q_EMIT stateChanged();
        });
        m_authSigningOut = connect(m_auth, &DesktopAuth::isSigningOutChanged, this, [this] {
            if (signingOut())
                cancel();
            Q_EMIT stateChanged();
        });
    }
    Q_EMIT inputsChanged();
    Q_EMIT stateChanged();
}

void BugReportSheetModel::setAccount(AccountModel* typed)
{
    if (typed == m_account)
        return;
    disconnect(m_accountChanged);
    m_account = typed;
    // The identifier at the moment of assignment is the baseline, so replacing the account object
    // does not itself cancel; later signals are compared with this value.
    m_watchedAccountID = accountID();
    if (m_account) {
        // The account object also changes with its balance: only another identifier counts.
        m_accountChanged = connect(m_account, &AccountModel::accountChanged, this, [this] {
            const QString now = accountID();
            if (now == m_watchedAccountID)
                return;
            // Remembered before cancelling, so that further signals with the same identifier are
            // taken as no change.
            m_watchedAccountID = now;
            cancel();
        });
    }
    Q_EMIT inputsChanged();
}

void BugReportSheetModel::setChat(ChatSession* typed)
{
    if (typed == m_chat)
        return;
    m_chat = typed;
    Q_EMIT inputsChanged();
}

void BugReportSheetModel::setTimer(std::shared_ptr<ContinuousTimer> timer)
{
    // A null timer brings back the system clock, so m_timer can be used without a test.
    m_timer = timer ? std::move(timer) : ContinuousTimer::system();
}

bool BugReportSheetModel::signedIn() const { return m_auth && m_auth->isSignedIn(); }
bool BugReportSheetModel::signingOut() const { return m_auth && m_auth->isSigningOut(); }
QString BugReportSheetModel::accountID() const { return m_account ? m_account->accountIDText() : QString(); }

void BugReportSheetModel::setDescription(const QString& description)
{
    if (description == m_description)
        return;
    m_description = description;
    Q_EMIT descriptionChanged();
    // canSend() depends on the text and is announced through stateChanged, so both signals are
    // needed.
    Q_EMIT stateChanged();
}

bool BugReportSheetModel::canSend() const
{
    if (!editable() || !signedIn())
        return false;
    return BugReportRequest::validateDescription(utf8::fromQString(m_description)).ok();
}

QString BugReportSheetModel::sendTitle() const
{
    return m_error.isEmpty() ? tr("Send report") : tr("Retry");
}

void BugReportSheetModel::setError(const QString& error)
{
    if (error == m_error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void BugReportSheetModel::setFiles(std::vector<BugReportFile> files)
{
    m_files = std::move(files);
    // The rows are derived from m_files in the same order and applied before the signals go out,
    // so a handler sees the list and fileCount() agree.
    std::vector<BugReportFileRow> rows;
    rows.reserve(m_files.size());
    for (const auto& file : m_files)
        rows.push_back({file.id, utf8::toQString(file.name), file.size()});
    m_fileList->apply(rows);
    Q_EMIT filesChanged();
    Q_EMIT stateChanged();
}

void BugReportSheetModel::setFlags(bool loading, bool sending, bool sent)
{
    // The three flags are set together and announced once, so no handler sees a state between two
    // of them, such as neither sending nor sent just after a report went out.
    if (loading == m_loading && sending == m_sending && sent == m_sent)
        return;
    m_loading = loading;
    m_sending = sending;
    m_sent = sent;
    Q_EMIT stateChanged();
}

CancellationToken BugReportSheetModel::startWork()
{
    // The earlier task has ended by now: neither operation starts while the other runs.
    m_work = std::make_shared<CancellationSource>();
    return m_work->token();
}

void BugReportSheetModel::attach(const QList<QUrl>& urls)
{
    if (!editable())
        return;
    // Raised before the task starts: from here editable() is false, which is what keeps a second
    // attach(), a remove() or a send() out while m_files is being read from a copy.
    setFlags(true, false, false);
    setError({});
    // Started here, it runs to its first wait; its outcome arrives through the properties.
    runAttach(urls, m_files, startWork());
}

QCoro::Task<void> BugReportSheetModel::runAttach(QList<QUrl> urls, std::vector<BugReportFile> existing,
                                                 CancellationToken cancellation)
{
    // Joins the token of this operation with that of m_scope, so the work has a single token to
    // watch. The link is a local of the coroutine and therefore lasts across the wait.
    LinkedCancellation linked(cancellation, m_scope.token());
    const CancellationToken token = linked.token();
    // The job owns its addresses and files and does not capture this object, so it can run on the
    // pool thread while the sheet changes or goes away.
    std::function<Result<std::vector<BugReportFile>>()> work = [urls = std::move(urls), existing = std::move(existing), token] {
        return BugReportRequest::read(urls, existing, token);
    };
    // Cancelling the wait cancels the reading too: it checks the token before each file.
    auto result = co_await runBlocking<std::vector<BugReportFile>>(reportWork(), std::move(work), token);
    // A result that arrives after cancellation is dropped, and a cancellation is not shown as an
    // error.
    if (!token.isCancelled()) {
        if (result.ok())
            setFiles(std::move(*result));
        else if (!result.error().is<CancellationError>())
            setError(QString::fromStdString(result.error().description()));
    }
    // Reached on success, failure and cancellation alike, so the report becomes editable again
    // after any reading; the other two flags keep their values.
    setFlags(false, m_sending, m_sent);
}

void BugReportSheetModel::remove(const QString& fileID)
{
    if (!editable())
        return;
    const auto id = Uuid::parse(fileID.toStdString());
    if (!id)
        return;
    std::vector<BugReportFile> kept = m_files;
    std::erase_if(kept, [&](const BugReportFile& file) { return file.id == *id; });
    // An identifier that matches no file leaves the size unchanged, and then nothing is replaced
    // or signalled.
    if (kept.size() != m_files.size())
        setFiles(std::move(kept));
}

void BugReportSheetModel::send()
{
    if (!editable() || !signedIn() || signingOut())
        return;
    setFlags(false, true, false);
    setError({});
    std::optional<std::string> selectedModel;
    if (m_chat) {
        // An empty model identifier is passed on as no model at all, not as an empty string.
        if (auto modelID = m_chat->modelID(); !modelID.empty())
            selectedModel = std::move(modelID);
    }
    // Everything the report consists of is copied now, the account identifier included, so a later
    // setDescription() or setChat() does not alter what is being sent.
    runSend(utf8::fromQString(m_description), BugReportDiagnostics::current(std::move(selectedModel)), m_files,
            accountID(), startWork());
}

QCoro::Task<void> BugReportSheetModel::runSend(std::string description, BugReportDiagnostics diagnostics,
                                               std::vector<BugReportFile> files, QString sentAccountID,
                                               CancellationToken cancellation)
{
    LinkedCancellation linked(cancellation, m_scope.token());
    const CancellationToken token = linked.token();
    std::function<Result<QByteArray>()> work = [description = std::move(description), diagnostics = std::move(diagnostics),
                                                files = std::move(files)] {
        return BugReportRequest::encode(description, diagnostics, files);
    };
    // A cancelled send stops waiting at once; the encoding runs to its end and its body is dropped.
    auto body = co_await runBlocking<QByteArray>(reportWork(), std::move(work), token);
    // Tested before the body, since a cancelled send must not go on to post even if the encoding
    // finished.
    if (token.isCancelled())
        co_return;
    if (!body.ok()) {
        if (!body.error().is<CancellationError>()) {
            setError(QString::fromStdString(body.error().description()));
            setFlags(false, false, false);
        }
        co_return;
    }
    // Whatever happened while the body was made: a report goes only to the account it was written for.
    if (accountID() != sentAccountID || !signedIn() || signingOut() || !m_client)
        co_return;
    // The client was tested just above with no wait in between, so the pointer is still good here.
    auto receipt = co_await m_client->sendBugReport(std::move(*body), token);
    if (token.isCancelled())
        co_return;
    if (!receipt.ok()) {
        if (!receipt.error().is<CancellationError>()) {
            // Description and files are kept, and with the flags down the report can be edited and
            // sent again.
            setError(QString::fromStdString(receipt.error().description()));
            setFlags(false, false, false);
        }
        co_return;
    }
    // This state is final: attach(), remove() and send() all require editable(), which stays false
    // from here on.
    setFlags(false, false, true);
    // The wait keeps its clock alive until it ends.
    const auto timer = m_timer;
    auto waited = co_await timer->sleepFor(dismissDelay, token);
    // Emitted only when the full delay has passed; cancel() emits the signal itself, so a wait it
    // cuts short adds no second one.
    if (waited.ok())
        Q_EMIT dismissRequested();
}

void BugReportSheetModel::stop()
{
    // There is no source before the first operation. The latest one is kept after its task has
    // ended, and cancelling it then has no work to stop.
    if (m_work)
        m_work->cancel();
}

void BugReportSheetModel::cancel()
{
    // The work is cancelled before the signal, because the sheet may drop this object in answer to
    // it.
    stop();
    Q_EMIT dismissRequested();
}

} // namespace qm
