/*
 * Builds the three tools through which an assistant lists, reads and creates Google Docs. Each
 * tool pairs a name, a description and a JSON schema with a lambda that decodes the raw argument
 * text, extracts its strings, calls the matching Service method and returns text. TRY hands back
 * the first failure, so a bad argument ends the call before that method runs. The lambdas share
 * one Service, which a shared_ptr must already own when the list is built.
 */
#include "internal/aitools/tool_args.h"
#include "internal/googledocs/service.h"

namespace zz::googledocs {

namespace {

Json text(const char* description) { return {{"type", "string"}, {"description", description}}; }

// An empty list leaves "required" out of the schema altogether, as for list_docs, instead of
// writing an empty array.
std::string schema(Json properties, const std::vector<std::string>& required) {
  Json s = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) s["required"] = required;
  return DumpJson(s);
}

}  // namespace

std::vector<aitools::Tool> Service::Tools() {
  // Each lambda copies this pointer, so the Service stays alive as long as a tool made from it
  // does. On a Service that no shared_ptr owns, shared_from_this throws std::bad_weak_ptr.
  std::shared_ptr<Service> self = shared_from_this();
  std::vector<aitools::Tool> out;

  out.push_back(
      {"list_docs",
       "List the user's Google Docs, most recently modified first (id, title, modified time). Use this to find a "
       "doc's fileId before reading it.",
       schema({{"folderId", text("Optional Drive folder ID to scope the listing; omit to list across all of Drive.")}},
              {}),
       [self](const Context& ctx, std::string_view raw) -> Result<std::string> {
         Json args = TRY(aitools::DecodeArguments(raw));
         std::string folder = TRY(aitools::TextArgument(args, "folderId"));
         auto docs = TRY(self->ListDocs(ctx, folder));
         return aitools::MarshalResult(base::ArrayOf(docs));
       },
       true});

  out.push_back({"read_doc",
                 "Read a Google Doc's content as plain text (headings, paragraphs, lists, and table cells; images "
                 "and drawings are omitted). Use list_docs first to get the fileId.",
                 schema({{"fileId", text("The doc's Drive file ID, from list_docs.")}}, {"fileId"}),
                 [self](const Context& ctx, std::string_view raw) -> Result<std::string> {
                   Json args = TRY(aitools::DecodeArguments(raw));
                   std::string fileId = TRY(aitools::TextArgument(args, "fileId"));
                   // The schema merely tells the caller what to send; this check enforces it.
                   // Arguments of "{}" end here with an error naming fileId.
                   TRY(aitools::RequireFields({{"fileId", fileId}}));
                   auto doc = TRY(self->GetDocStructure(ctx, fileId));
                   return doc.PlainText();
                 },
                 true});

  out.push_back({"create_doc",
                 "Create a new Google Doc, optionally with initial plain-text content, and return its id and link.",
                 schema({{"title", text("Title of the new doc.")},
                         {"initialText", text("Optional plain-text body to start the doc with.")},
                         {"folderId", text("Optional Drive folder ID to create the doc in; omit for the Drive root.")}},
                        {"title"}),
                 [self](const Context& ctx, std::string_view raw) -> Result<std::string> {
                   Json args = TRY(aitools::DecodeArguments(raw));
                   std::string title = TRY(aitools::TextArgument(args, "title"));
                   std::string initialText = TRY(aitools::TextArgument(args, "initialText"));
                   std::string folder = TRY(aitools::TextArgument(args, "folderId"));
                   // This runs after the three strings are extracted, so a folderId of the wrong
                   // type is reported ahead of a missing title.
                   TRY(aitools::RequireFields({{"title", title}}));
                   auto doc = TRY(self->CreateDoc(ctx, title, initialText, folder));
                   return aitools::MarshalResult(Json(doc));
                 },
                 false});
  return out;
}

}  // namespace zz::googledocs
