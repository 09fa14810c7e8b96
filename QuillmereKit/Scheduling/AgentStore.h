#pragma once

#include "QuillmereKit/Service/LocalAccountContext.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Wire/Agent.h"

#include <QCoroTask>
#include <QUrl>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace qm {

class LocalKeyStore;
class LocalStoreCore;

// One account's list of agents, kept as the encrypted record "agents" of the account (or, without an
// account, in memory only: the store that serves until an account's local data is open).
//
// Confined to the thread that made it. Every file touch runs on the store's own worker thread, one
// after another, inside the account folder's ".storage-lock", which the account's other stores take
// too (LocalStoreCore). No copy is kept: each operation reads the record afresh, so a change made by
// another store or process is seen. A read, change and write happen under one holding of the lock.
//
// Once closed (or destroyed), every operation fails with LocalPrivacyError::locked, and so does an
// operation whose file work succeeded after the close began, even if that work wrote its record;
// work that failed answers its failure. An operation that is waiting when the store goes away still
// receives its answer.
class AgentStore {
public:
    static constexpr std::size_t maxAgents = 100;
    static constexpr std::size_t maxNameBytes = 800;
    static constexpr std::size_t maxModelBytes = 256;
    static constexpr std::size_t maxInstructionsBytes = 16'384;
    static constexpr double maxTemperature = 2.0;
    static constexpr std::string_view recordName = "agents";
    static constexpr std::string_view legacyFileName = "agents.json";

    // `directory` is the root of the account folders (the record lives in <root>/<storageID>) and
    // the folder of the legacy file; without one, the application's data folder and its "Local".
    AgentStore(std::optional<std::filesystem::path> directory, std::optional<LocalAccountContext> context,
        std::shared_ptr<LocalKeyStore> keys);
    ~AgentStore();
    AgentStore(const AgentStore&) = delete;
    AgentStore& operator=(const AgentStore&) = delete;

    // Where a legacy "agents.json" is looked for by default.
    const std::filesystem::path& fileURL() const { return m_fileURL; }
    const std::optional<LocalAccountContext>& context() const { return m_context; }

    // The list, validated (a stored list beyond the limits is invalidRecord, one that does not
    // verify or decode is corrupt). No record is an empty list.
    QCoro::Task<Result<std::vector<Agent>>> load();
    // Replaces the whole list; validated first. A stored record that cannot be read is left alone.
    QCoro::Task<Result<void>> save(std::vector<Agent> agents);
    // Replaces the agent with the same identifier in place, or appends it; the result is validated.
    QCoro::Task<Result<void>> upsert(Agent agent);
    // Removes every agent with this identifier (none is no error); the list is written regardless.
    QCoro::Task<Result<void>> deleteAgent(Uuid id);
    // Appends the agents of a legacy plain "agents.json" the user chose (the name must be exactly
    // that), after the stored ones; refused (invalidRecord) when an identifier is already stored.
    // The file is opened without following links and read only when regular, single-link and 4 MiB
    // at most. Fails with locked on the in-memory store before the file is looked at.
    QCoro::Task<Result<void>> importLegacy(QUrl url);
    // Closes the store and waits for its queued file work. Never fails; may be called again.
    QCoro::Task<void> close();
    // Removes the "agents" record (the account folder and key are LocalAccountData's to forget).
    QCoro::Task<Result<void>> forgetLocalData();

    // The list's limits (each LocalPrivacyError::invalidRecord): at most 100 agents with unique
    // identifiers; per agent a name that is not blank and at most 800 bytes, a model of 1 to 256
    // bytes (not trimmed), at most 16 KiB of instructions, no temperature or a finite one from 0 to 2.
    static Result<void> validate(const std::vector<Agent>& agents);
    // Replaces the first agent with the same identifier in place, or appends.
    static void insert(const Agent& agent, std::vector<Agent>& list);

private:
    std::filesystem::path m_fileURL;
    std::optional<LocalAccountContext> m_context;
    std::vector<Agent> m_transient; // the list of the in-memory store
    std::shared_ptr<LocalStoreCore> m_core;
};

} // namespace qm
