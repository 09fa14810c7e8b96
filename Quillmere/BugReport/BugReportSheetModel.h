#pragma once

#include "Quillmere/Design/KeyedListModel.h"

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Async/ContinuousTimer.h"
#include "QuillmereKit/Async/EndsWithObject.h"
#include "QuillmereKit/Async/OperationScope.h"
#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/AccountModel.h"
#include "QuillmereKit/Service/BugReportRequest.h"
#include "QuillmereKit/Service/DesktopAuth.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qm {


struct BugReportFileRow {
    Uuid id;
    QString name;
    std::int64_t size = 0;
    bool operator==(const BugReportFileRow&) const = default;
};

// The files attached to a bug report, one row each, in the order they were added.
class BugReportFileList : public ui::KeyedListModel<BugReportFileRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by a bug report.")
public:
    enum Role {
        FileIdRole = Qt::UserRole + 1,
        NameRole,
        SizeRole,     // the byte count
        SizeTextRole, // sizeText()
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    // A byte count as the list shows it, in units of 1,024 bytes: "1 byte", "1023 bytes", "2 KB",
    // "1.5 MB".
    static QString sizeText(std::int64_t bytes);

    QHash<int, QByteArray> roleNames() const override;

protected:
    QVariant roleData(const BugReportFileRow& row, int role) const override;
};

// One bug report being written: its description, the files attached to it and the sending. The sheet
// binds to it; it is made when the sheet opens and dropped when the sheet closes, so nothing of a
// report outlives its sheet.
//
// Files are read and the body encoded off the GUI thread, on copies. Whatever the sheet shows, at most
// one reading or send runs at a time: each refuses to start while the other runs or once the report is
// sent. A change of the sign-in state, a sign-out starting or a change of the account identifier
// cancels the report and asks the sheet to close; a send re-checks the three after the body is made, so
// a report written for one account never reaches another.
class BugReportSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The service client, the sign-in state, the account and the current chat, whose model goes in
    // the diagnostics.
    Q_PROPERTY(qm::APIClient* client READ client WRITE setClient NOTIFY inputsChanged FINAL)
    Q_PROPERTY(qm::DesktopAuth* auth READ auth WRITE setAuth NOTIFY inputsChanged FINAL)
    Q_PROPERTY(qm::AccountModel* account READ account WRITE setAccount NOTIFY inputsChanged FINAL)
    Q_PROPERTY(qm::ChatSession* chat READ chat WRITE setChat NOTIFY inputsChanged FINAL)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged FINAL)
    Q_PROPERTY(qm::BugReportFileList* files READ files CONSTANT FINAL)
    Q_PROPERTY(int fileCount READ fileCount NOTIFY filesChanged FINAL)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool sending READ sending NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool sent READ sent NOTIFY stateChanged FINAL)
    // Neither reading, sending nor sent: the editor, the remove buttons and drops are open.
    Q_PROPERTY(bool editable READ editable NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool canChooseFiles READ canChooseFiles NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool canSend READ canSend NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString sendTitle READ sendTitle NOTIFY errorChanged FINAL)

public:
    using CoroutineLifetime = EndsWithObject;

    // How long "Report sent" shows before the sheet closes.
    static constexpr std::chrono::milliseconds dismissDelay{900};

    explicit BugReportSheetModel(QObject* parent = nullptr);
    ~BugReportSheetModel() override;

    APIClient* client() const { return m_client.data(); }
    void setClient(APIClient* client);
    DesktopAuth* auth() const { return m_auth.data(); }
    void setAuth(DesktopAuth* auth);
    AccountModel* account() const { return m_account.data(); }
    void setAccount(AccountModel* account);
    ChatSession* chat() const { return m_chat.data(); }
    void setChat(ChatSession* chat);
    // The clock of the wait before closing; the system's continuous clock unless set.
    void setTimer(std::shared_ptr<ContinuousTimer> timer);

    QString description() const { return m_description; }
    void setDescription(const QString& description);
    BugReportFileList* files() const { return m_fileList.get(); }
    int fileCount() const { return static_cast<int>(m_files.size()); }
    const std::vector<BugReportFile>& attachedFiles() const { return m_files; }
    QString error() const { return m_error; }
    bool loading() const { return m_loading; }
    bool sending() const { return m_sending; }
    bool sent() const { return m_sent; }
    bool editable() const { return !m_loading && !m_sending && !m_sent; }
    bool canChooseFiles() const { return editable() && m_files.size() < BugReportRequest::maxFiles; }
    bool canSend() const;
    QString sendTitle() const;

    // Reads the files at `urls` and appends them, or shows why the batch was refused (none of it is
    // added). Ignored while reading, sending or sent. The reading refuses what is not a local regular
    // file, so a drop may hand over every address it carries.
    Q_INVOKABLE void attach(const QList<QUrl>& urls);
    // Removes the file with this identifier; the error text stays.
    Q_INVOKABLE void remove(const QString& fileID);
    // Encodes the report and posts it; "Report sent", then dismissRequested after dismissDelay.
    Q_INVOKABLE void send();
    // Stops any reading or send and asks the sheet to close.
    Q_INVOKABLE void cancel();
    // The file chooser could not be shown: `message` is the sheet's error.
    Q_INVOKABLE void chooserFailed(const QString& message) { setError(message); }
    // Stops any reading or send without asking anything (the sheet went away by other means).
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void inputsChanged();
    void descriptionChanged();
    void filesChanged();
    void errorChanged();
    void stateChanged();
    void dismissRequested();

private:
    bool signedIn() const;
    bool signingOut() const;
    QString accountID() const;
    void setError(const QString& error);
    void setFiles(std::vector<BugReportFile> files);
    void setFlags(bool loading, bool sending, bool sent);
    CancellationToken startWork();
    QCoro::Task<void> runAttach(QList<QUrl> urls, std::vector<BugReportFile> existing, CancellationToken cancellation);
    QCoro::Task<void> runSend(std::string description, BugReportDiagnostics diagnostics,
                              std::vector<BugReportFile> files, QString accountID, CancellationToken cancellation);

    QPointer<APIClient> m_client;
    QPointer<DesktopAuth> m_auth;
    QPointer<AccountModel> m_account;
    QPointer<ChatSession> m_chat;
    QMetaObject::Connection m_authSignedIn;
    QMetaObject::Connection m_authSigningOut;
    QMetaObject::Connection m_accountChanged;
    QString m_watchedAccountID;
    std::shared_ptr<ContinuousTimer> m_timer;

    QString m_description;
    std::vector<BugReportFile> m_files;
    std::unique_ptr<BugReportFileList> m_fileList;
    QString m_error;
    bool m_loading = false;
    bool m_sending = false;
    bool m_sent = false;
    // The latest reading or send; cancelling it ends the task at its next wait.
    std::shared_ptr<CancellationSource> m_work;
    OperationScope m_scope;
};

} // namespace qm
