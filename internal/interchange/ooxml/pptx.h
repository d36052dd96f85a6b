#pragma once
// The PPTX codec: ReadDeck turns a presentation into the Deck model (slide
// size, slides with their layout token, notes and elements); WriteDeck writes
// a model as a new presentation or over an existing one, regenerating the
// slide list and the slides and keeping masters, themes and everything else.

#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/interchange/model/model.h"
#include "internal/interchange/ooxml/package.h"

namespace zz::interchange::ooxml {

Result<model::Deck> ReadDeck(std::string_view data, const Caps& caps);
// Fails with "nil deck" when deck is null; existing may be empty for a new file.
Result<std::string> WriteDeck(const model::Deck* deck, std::string_view existing, const Caps& caps);

// A layout type or name to one of the six layout tokens, or "".
std::string mapLayoutToken(std::string_view candidate);

}  // namespace zz::interchange::ooxml
