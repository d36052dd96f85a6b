// STAND-IN(vaulttools)
#include "internal/app/standins/vaulttools.h"

#include "internal/app/standins/standin.h"

namespace zz::app {

// Registers the vault tools by name so the assistant's registry holds them, though running one
// yields only the unavailable answer.
void VaultToolsStandIn::AddTools(aitools::Registry& registry) {
  registry.RegisterAll(standInTools(
      "vault tools", {{"search_notes", true}, {"read_note", true}, {"propose_note_edit"}, {"create_note"}}));
}

}  // namespace zz::app
