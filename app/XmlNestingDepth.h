#pragma once

#include <cstddef>
#include <string>

// The deepest element nesting in an XML text, counted without building a tree (the parser
// recurses once per level, so a deep file must be refused before it is parsed). Comments,
// processing instructions, CDATA, declarations and quoted attribute values are skipped.
// Stops counting once limit is passed and returns a value above limit.
size_t XmlNestingDepth(const std::string& text, size_t limit);
