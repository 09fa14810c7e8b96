#!/usr/bin/python3
# Writes QuillmereKit/Markdown/MarkdownEntities.cpp: the table of HTML5's named character references
# that the markdown reader looks "&name;" up in.
#
# The list is Python's html.entities.html5, the HTML5 named character references as the WHATWG
# standard lists them, shipped by Debian in libpython3.11-stdlib (/usr/lib/python3.11/html/entities.py).
# Only the names written with their closing ";" are kept (CommonMark reads no other form), without
# the ";", sorted by byte so the reader can search them by halves. Each character is written as its
# UTF-8 bytes, one escaped string piece per byte, so the source is plain ASCII and no escape can run
# into the next byte.
#
# Nothing is downloaded and the build does not run it; the table it writes is committed. After a
# change here (or to Python's list), write the file again and look at the diff:
#
#   /usr/bin/python3 tools/markdown-entities/make_markdown_entities.py > QuillmereKit/Markdown/MarkdownEntities.cpp

import html.entities
import sys

HEAD = """\
// The named character references of HTML5 (with their closing ";"), as CommonMark reads them. Written
// by tools/markdown-entities/make_markdown_entities.py from Python's html.entities.html5 table; sorted
// by name (byte order) for a binary search.

#include "QuillmereKit/Markdown/MarkdownEntities.h"

#include <algorithm>
#include <iterator>

namespace qm::markdown {

namespace {

struct Entity {
    std::string_view name;
    std::string_view text;
};

constexpr Entity entities[] = {
"""

TAIL = """\
};

} // namespace

std::optional<std::string_view> namedCharacter(std::string_view name)
{
    const auto* found = std::lower_bound(std::begin(entities), std::end(entities), name,
                                         [](const Entity& entity, std::string_view key) { return entity.name < key; });
    if (found == std::end(entities) || found->name != name)
        return std::nullopt;
    return found->text;
}

} // namespace qm::markdown
"""


def main():
    names = sorted((name[:-1] for name in html.entities.html5 if name.endswith(";")), key=lambda n: n.encode())
    out = [HEAD]
    for name in names:
        if not name.isascii() or not name.isalnum():
            sys.exit(f"unexpected entity name {name!r}")
        text = html.entities.html5[name + ";"].encode("utf-8")
        pieces = " ".join('"\\x%02x"' % byte for byte in text)
        out.append(f'    {{"{name}", {pieces}}},\n')
    out.append(TAIL)
    sys.stdout.buffer.write("".join(out).encode("ascii"))


main()
