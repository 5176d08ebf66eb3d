// How deeply a TOML document nests, found without parsing it.
#pragma once

#include <cstddef>
#include <string_view>

// toml11 parses arrays and inline tables by recursion and frees a table of tables by recursion
// too, so a document nested a few thousand levels deep overflows the stack, whether the nesting
// comes from brackets or from the parts of dotted keys and table headers. This scanner counts
// the levels a document would have without building any of them: every array, every inline
// table, every part of a key or table name. It knows the four kinds of string and the comments,
// so a bracket or dot inside them is not counted. Its count is never below the depth of the
// value tree toml11 would build; on text that is not TOML it may count more, which only refuses
// what toml11 refuses anyway.
//
// The 1-based line on which the text first nests deeper than `bound`, or 0 if it never does.
std::size_t LineNestingBeyond(std::string_view text, std::size_t bound);
