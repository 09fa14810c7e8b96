#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace qm {

// One block of a reply's markdown. Blocks never nest: the text of a quote, a list item or a table cell
// is inline text only.
struct MarkdownBlock {
    struct Paragraph {
        std::string text; // the raw lines joined with "\n"; never ends with a blank line
        bool operator==(const Paragraph&) const = default;
    };
    struct Heading {
        std::int64_t level = 1; // 1 to 6
        std::string text;       // trimmed, never empty
        bool operator==(const Heading&) const = default;
    };
    struct Code {
        std::string language; // may be empty
        std::string text;     // the raw lines between the fences joined with "\n"
        bool operator==(const Code&) const = default;
    };
    struct List {
        bool ordered = false;
        std::int64_t start = 1;         // the first item's number; 1 for a bullet list
        std::vector<std::string> items; // at least one
        bool operator==(const List&) const = default;
    };
    struct Quote {
        std::string text;
        bool operator==(const Quote&) const = default;
    };
    struct Table {
        std::vector<std::string> headers;           // at least one
        std::vector<std::vector<std::string>> rows; // each at least one cell; counts may differ from the header's
        bool operator==(const Table&) const = default;
    };
    struct Rule {
        bool operator==(const Rule&) const = default;
    };

    using Value = std::variant<Paragraph, Heading, Code, List, Quote, Table, Rule>;
    Value value;

    template <class T>
    const T* as() const { return std::get_if<T>(&value); }
    template <class T>
    T* as() { return std::get_if<T>(&value); }

    bool operator==(const MarkdownBlock&) const = default;
};

} // namespace qm
