#pragma once
// The in-place DOCX editor: ReadEditable splits a Word body into blocks
// (editable paragraphs and tables, image-only paragraphs, and locked blocks
// with a reason and a preview); WriteEdits rebuilds only the body from an
// ordered list of edits, copying kept blocks byte for byte and writing new
// ones with the DOCX writer. Everything outside the body stays as it was.
// Block ids are positions in the body, so WriteEdits must get the bytes the
// ids were read from.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/interchange/model/model.h"
#include "internal/interchange/ooxml/package.h"

namespace zz::interchange::ooxml {

inline constexpr Sentinel ErrEditMismatch{"docx edit does not match the file"};

struct EditBlock {
  std::string ID;  // "b" and the block's position from 0
  std::optional<model::Paragraph> Paragraph;
  std::optional<model::Table> Table;
  std::optional<model::InlineImage> Image;
  std::string Locked;  // the lock reason of a block that cannot be edited
  std::string Text;    // plain text of a locked block
};

struct EditableDocument {
  std::vector<EditBlock> Blocks;
  std::map<std::string, model::DocStyle> Styles;
};

struct BlockEdit {
  std::string KeepID;                 // a block of the file to copy unchanged
  std::optional<model::Block> Block;  // or new content: a paragraph or a table
};

Result<EditableDocument> ReadEditable(std::string_view data, const Caps& caps);
Result<std::string> WriteEdits(std::string_view data, const std::vector<BlockEdit>& edits, const Caps& caps);

void to_json(Json& j, const EditBlock& v);
void to_json(Json& j, const EditableDocument& v);
void to_json(Json& j, const BlockEdit& v);
void from_json(const Json& j, BlockEdit& v);

}  // namespace zz::interchange::ooxml
