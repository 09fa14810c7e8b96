/*
 * Tests for the grant that ties a local access mode to one server origin, account, chat and
 * workspace root. The helper builds grants from the fixed constants, and the rows then change the
 * query side one field at a time, so a wrong answer points at the field that was ignored. The
 * other tests cover the text form of the modes, their order, and the fresh policy revision of a
 * newly made grant.
 */
#include "QuillmereKit/Service/ServerOrigin.h"
#include "QuillmereKit/Tools/LocalAccessGrant.h"

#include <QtTest>

using namespace qm;

namespace {
const Uuid account = *Uuid::parse("6F1C1F5E-8D0A-4C55-9A57-2B8E7B0F2C11");
const Uuid chat = *Uuid::parse("0B9D2C1A-1111-4222-8333-944455566677");
const WorkspaceRootIdentity root{2049, 131'075};

LocalAccessGrant grant(LocalAccessMode mode)
{
    // The context is dereferenced unchecked, which relies on this plain https URL being accepted
    // as a server origin.
    return LocalAccessGrant::make(*LocalAccountContext::make(QUrl("https://example.com"), account), chat, root, mode);
}
} // namespace

class TestLocalAccessGrant : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void modeRawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("mode"); // -1: none
        QTest::addRow("off") << "off" << int(LocalAccessMode::off);
        QTest::addRow("askEveryTime") << "askEveryTime" << int(LocalAccessMode::askEveryTime);
        QTest::addRow("readOnlyWorkspace") << "readOnlyWorkspace" << int(LocalAccessMode::readOnlyWorkspace);
        QTest::addRow("fullAccess") << "fullAccess" << int(LocalAccessMode::fullAccess);
        // The text must match exactly: a different capital or separator gives no mode instead of
        // the nearest one.
        QTest::addRow("capital first letter") << "FullAccess" << -1;
        QTest::addRow("underscore") << "full_access" << -1;
        QTest::addRow("empty") << "" << -1;
    }
    void modeRawValues()
    {
        QFETCH(QString, raw);
        QFETCH(int, mode);
        const auto parsed = localAccessMode(raw.toStdString());
        QCOMPARE(parsed ? int(*parsed) : -1, mode);
        // A parsed mode must also turn back into the same text. The view is read with its length,
        // so it need not end in a null byte.
        if (parsed)
            QCOMPARE(QString::fromUtf8(rawValue(*parsed).data(), qsizetype(rawValue(*parsed).size())), raw);
    }

    void allCasesInOrder()
    {
        QCOMPARE(allLocalAccessModes.size(), std::size_t(4));
        QCOMPARE(allLocalAccessModes[0], LocalAccessMode::off);
        QCOMPARE(allLocalAccessModes[1], LocalAccessMode::askEveryTime);
        QCOMPARE(allLocalAccessModes[2], LocalAccessMode::readOnlyWorkspace);
        QCOMPARE(allLocalAccessModes[3], LocalAccessMode::fullAccess);
    }

    void everySelectionIsANewRevision()
    {
        const auto first = grant(LocalAccessMode::askEveryTime);
        const auto second = grant(LocalAccessMode::askEveryTime);
        // The inputs are identical, so a revision derived from them would be equal here; making a
        // grant has to produce a new one.
        QVERIFY(first.policyRevision() != second.policyRevision());
        QCOMPARE(second.mode(), LocalAccessMode::askEveryTime);
        QCOMPARE(second.chatID(), chat);
        QCOMPARE(second.rootIdentity(), root);
        // The origin key spells out the default port, so https without a port becomes 443.
        QCOMPARE(second.context().origin(), std::string("https://example.com:443"));
    }

    void covers_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("sameAccount");
        QTest::addColumn<bool>("sameChat");
        QTest::addColumn<bool>("sameRoot");
        QTest::addColumn<bool>("covered");
        QTest::addRow("every field equal") << "https://example.com/api" << true << true << true << true;
        QTest::addRow("port differs") << "https://example.com:8443" << true << true << true << false;
        // The port is given as 443 so that the scheme alone differs from the grant.
        QTest::addRow("scheme differs") << "http://example.com:443" << true << true << true << false;
        QTest::addRow("host differs") << "https://www.example.com" << true << true << true << false;
        QTest::addRow("another account") << "https://example.com" << false << true << true << false;
        QTest::addRow("another chat") << "https://example.com" << true << false << true << false;
        QTest::addRow("another root") << "https://example.com" << true << true << false << false;
    }
    void covers()
    {
        QFETCH(QString, origin);
        QFETCH(bool, sameAccount);
        QFETCH(bool, sameChat);
        QFETCH(bool, sameRoot);
        QFETCH(bool, covered);
        const auto current = grant(LocalAccessMode::readOnlyWorkspace);
        // The other root keeps device 2049 and has inode 131'076 instead of 131'075, so comparing
        // the device alone would not be enough.
        const WorkspaceRootIdentity held = sameRoot ? root : WorkspaceRootIdentity{root.device, root.inode + 1};
        QCOMPARE(current.covers(ServerOrigin(QUrl(origin)).key(), sameAccount ? account : Uuid::random(),
                                sameChat ? chat : Uuid::random(), held),
                 covered);
    }

    void anOffGrantCoversNothing()
    {
        const auto context = *LocalAccountContext::make(QUrl("https://example.com"), account);
        // The query below matches the grant in origin, account, chat and root, which leaves the
        // mode as the one reason to refuse.
        const LocalAccessGrant off(context, chat, root, Uuid::random(), LocalAccessMode::off);
        QVERIFY(!off.covers(context.origin(), account, chat, root));
    }
};

QTEST_APPLESS_MAIN(TestLocalAccessGrant)
#include "tst_LocalAccessGrant.moc"
