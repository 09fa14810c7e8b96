#pragma once

#include "QuillmereKit/Service/LocalAccountContext.h"
#include "QuillmereKit/Support/Uuid.h"
#include "QuillmereKit/Tools/WorkspaceAccess.h"
#include "QuillmereKit/Wire/LocalAccessMode.h"

#include <string_view>

namespace qm {

// The tool executor's record of one accepted local-access choice: the mode, bound to the account on
// one server, to one chat, to the root that was opened for it and to a revision of its own. Never
// stored or sent; replaced whole or dropped, never changed. Choosing again, even the same mode, makes
// a new grant with a new revision, which voids every consent given under the old one.
class LocalAccessGrant {
public:
    LocalAccessGrant(LocalAccountContext context, Uuid chatID, WorkspaceRootIdentity rootIdentity,
                     Uuid policyRevision, LocalAccessMode mode)
        : m_context(std::move(context)), m_chatID(chatID), m_rootIdentity(rootIdentity),
          m_policyRevision(policyRevision), m_mode(mode)
    {
    }

    // A new grant with a fresh random revision. `mode` is never `off`: choosing off leaves no grant.
    static LocalAccessGrant make(LocalAccountContext context, Uuid chatID, WorkspaceRootIdentity rootIdentity,
                                 LocalAccessMode mode)
    {
        return LocalAccessGrant(std::move(context), chatID, rootIdentity, Uuid::random(), mode);
    }

    const LocalAccountContext& context() const { return m_context; }
    const Uuid& chatID() const { return m_chatID; }
    const WorkspaceRootIdentity& rootIdentity() const { return m_rootIdentity; }
    const Uuid& policyRevision() const { return m_policyRevision; }
    LocalAccessMode mode() const { return m_mode; }

    // Whether this grant covers a local call made for the server whose origin key is `originKey`, the
    // account `accountID` and the chat `chatID`, with the executor holding a workspace of identity
    // `heldRoot`: every field equal, and a mode other than off. What the mode then allows is the
    // executor's decision.
    bool covers(std::string_view originKey, const Uuid& accountID, const Uuid& chatID,
                const WorkspaceRootIdentity& heldRoot) const
    {
        return m_mode != LocalAccessMode::off && m_context.origin() == originKey
            && m_context.accountID() == accountID && m_chatID == chatID && m_rootIdentity == heldRoot;
    }

private:
    LocalAccountContext m_context;
    Uuid m_chatID;
    WorkspaceRootIdentity m_rootIdentity;
    Uuid m_policyRevision;
    LocalAccessMode m_mode;
};

} // namespace qm
