#pragma once
// Two repairs of text that reaches the system from Google Docs and Drive:
// UTF-8 that was once read as Windows-1252 (an apostrophe showing as three
// Latin characters), and ordinary paragraphs that carry the title or heading
// style of the document's first paragraph.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/googledocs/model.h"

namespace zz::googledocs {

// Turns mis-decoded sequences back into the characters they stood for and
// drops leading byte-order marks; all other text stays as it is. Text
// without a candidate lead character comes back in the same buffer, after
// one scan.
std::string RepairMojibake(std::string text);

// The character c[i..] stands for when its characters are the bytes of one
// UTF-8 sequence read as Windows-1252 or Latin-1: the character and how many
// were consumed.
struct Repaired {
  std::int32_t rune = 0;
  std::size_t consumed = 0;
  bool ok = false;
};
Repaired repairAt(const std::u32string& c, std::size_t i);

// The texts of the runs joined, trimmed.
std::string paragraphText(const Paragraph& p);
// A list item, or text that is empty, 81 characters or longer, or ends in
// one of ".:;!?".
bool readsAsBody(const Paragraph& p);
// The top-level paragraphs judged to be enlarged body text, in order.
std::vector<const Paragraph*> enlargedParagraphs(const std::vector<Block>& blocks);

}  // namespace zz::googledocs
