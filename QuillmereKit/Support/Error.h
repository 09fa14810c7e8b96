#pragma once

#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

namespace qm {

// Any failure that can reach a caller. Each domain has its own error type with a fixed
// sentence (`description()`); Error carries one of them without knowing the set, and
// `as<E>()` lets a caller react to one type or case.
class Error {
public:
    template <class E>
        requires requires(const E& e) { { e.description() } -> std::convertible_to<std::string>; }
    Error(E error) // NOLINT(google-explicit-constructor): errors convert implicitly, like `throw`.
        : m_model(std::make_shared<Model<E>>(std::move(error)))
    {
    }

    std::string description() const { return m_model->description(); }

    template <class E>
    const E* as() const
    {
        auto* model = dynamic_cast<const Model<E>*>(m_model.get());
        return model ? &model->value : nullptr;
    }

    template <class E>
    bool is() const { return as<E>() != nullptr; }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual std::string description() const = 0;
    };
    template <class E>
    struct Model final : Concept {
        explicit Model(E e) : value(std::move(e)) {}
        std::string description() const override { return value.description(); }
        E value;
    };
    std::shared_ptr<const Concept> m_model;
};

// A JSON record or answer that does not have the expected shape. `detail` is for logs and
// tests; the user sees the fixed sentence.
struct DecodingError {
    std::string detail;
    std::string description() const
    {
        return "The data could not be read because it is not in the correct format.";
    }
};

// A cancelled operation ends with this, never with a network or file error.
struct CancellationError {
    std::string description() const { return "The operation was cancelled."; }
};

} // namespace qm
