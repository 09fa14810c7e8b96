#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Support/Error.h"

#include <QtTest>

using namespace qm;

class TestLocalPrivacyError : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sentences_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("sentence");
        QTest::addRow("invalidContext") << int(LocalPrivacyError::invalidContext)
                                        << "An authenticated account and server origin are required.";
        QTest::addRow("locked") << int(LocalPrivacyError::locked) << "Local account data is locked. Sign in again.";
        QTest::addRow("unavailable") << int(LocalPrivacyError::unavailable)
                                     << "Local encrypted storage is unavailable. Check folder and keyring access.";
        QTest::addRow("corrupt") << int(LocalPrivacyError::corrupt)
                                 << "Local encrypted data could not be verified. Restore it before continuing.";
        QTest::addRow("quotaExceeded")
            << int(LocalPrivacyError::quotaExceeded)
            << "Local storage is full. Remove projects or imported files before continuing.";
        QTest::addRow("invalidRecord") << int(LocalPrivacyError::invalidRecord)
                                       << "Local configuration is invalid or exceeds its limits.";
        QTest::addRow("legacyImportRequired") << int(LocalPrivacyError::legacyImportRequired)
                                              << "Import legacy local data explicitly into the signed-in account.";
    }
    void sentences()
    {
        QFETCH(int, kind);
        QFETCH(QString, sentence);
        const Error error = LocalPrivacyError{LocalPrivacyError::Kind(kind)};
        QCOMPARE(QString::fromStdString(error.description()), sentence);
        QCOMPARE(error.as<LocalPrivacyError>()->kind, LocalPrivacyError::Kind(kind));
    }
};

QTEST_GUILESS_MAIN(TestLocalPrivacyError)
#include "tst_LocalPrivacyError.moc"
