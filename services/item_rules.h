// The item rules of the prompted input: how one typed line becomes the one
// item that the caller receives, or is refused so that the operator is asked
// again ("Redo from start").
#pragma once

#include "services/text.h"

namespace kelm {

// Takes the item from `line` into `*item`. Returns false when the line is
// unacceptable: a comma after the item, or anything but blanks after a
// closing double quote. Leading blanks, tabs and line feeds are skipped; an
// unquoted item loses its trailing blanks; a line of blanks gives the empty
// item.
bool TakeItem(const Text& line, Text* item);

}  // namespace kelm
