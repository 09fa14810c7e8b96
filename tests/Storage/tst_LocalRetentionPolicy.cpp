/*
 * Checks that one flag, zero data retention, decides whether transcripts may be saved, whether
 * scheduled tasks may run and which attachment sentence is shown, while the project sentence is
 * one constant for both settings.
 */
#include "QuillmereKit/Storage/LocalRetentionPolicy.h"

#include <QtTest>

using namespace qm;

namespace {
// A string_view need not end in a null byte, so the length is passed along with the pointer.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
}

class TestLocalRetentionPolicy : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void retentionDecidesWhatMayBeKept()
    {
        // True means zero retention is on, which turns both permissions off.
        const LocalRetentionPolicy zero{true};
        QVERIFY(!zero.canSaveTranscript());
        QVERIFY(!zero.canRunScheduledTask());
        QCOMPARE(qs(zero.attachmentDisclosure()),
                 QStringLiteral("Included text leaves this computer for inference. Zero Data Retention prevents "
                                "operator content storage."));
        const LocalRetentionPolicy kept{false};
        QVERIFY(kept.canSaveTranscript());
        QVERIFY(kept.canRunScheduledTask());
        QCOMPARE(qs(kept.attachmentDisclosure()),
                 QStringLiteral("Included text leaves this computer for inference and enters bounded encrypted "
                                "operator request logs."));
        // Compared word for word, so any change to the text has to be made here as well.
        QCOMPARE(qs(LocalRetentionPolicy::projectDisclosure),
                 QStringLiteral("Projects and explicitly imported files are stored encrypted on this computer, including "
                                "while Zero Data Retention is on. Joining a project does not save your chat."));
    }
};

QTEST_GUILESS_MAIN(TestLocalRetentionPolicy)
#include "tst_LocalRetentionPolicy.moc"
