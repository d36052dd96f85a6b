/*
 * Turns Drive operations into tools an assistant can call, each pairing a name and description
 * with a JSON Schema string and a handler. A handler decodes the raw argument text, picks strings
 * out of the object, calls the Service it captured and encodes the result as JSON text. TRY
 * returns a failure at once, so a bad argument ends the call before Google is contacted. The last
 * value of each entry becomes the tool's read-only flag, false just for the tool that creates
 * something.
 */
#include "internal/aitools/tool_args.h"
#include "internal/googledrive/service.h"

namespace zz::googledrive {

namespace {

// Hits the search tool returns at most.
constexpr std::size_t kMaxSearchHits = 15;

Json text(const char* description) { return {{"type", "string"}, {"description", description}}; }

// The "required" key is left out when the list is empty, so a tool whose arguments are all
// optional gets a schema without it.
std::string schema(Json properties, const std::vector<std::string>& required) {
  Json s = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) s["required"] = required;
  return DumpJson(s);
}

Result<std::string> encode(const Json& value, const char* what) {
  auto r = aitools::marshalJson(value);
  if (!r) return r.error().Wrap(std::string("failed to encode ") + what);
  return r;
}

}  // namespace

std::vector<aitools::Tool> Service::Tools() {
  // Each handler holds this shared pointer, so the tools keep the Service alive after the caller
  // lets go of it. It also means the Service must already be owned by a shared_ptr when Tools()
  // runs.
  std::shared_ptr<Service> self = shared_from_this();
  std::vector<aitools::Tool> out;

  out.push_back({"list_drive_folders",
                 "List the files and folders inside a Google Drive folder. Use this to answer questions like "
                 "'what's in my Drive' or to find a folder before creating something in it.",
                 schema({{"parentId", text("Folder ID to list, or omit for the user's My Drive root.")}}, {}),
                 [self](const Context& ctx, std::string_view raw) -> Result<std::string> {
                   std::string parent;
                   // Empty argument text counts as "no arguments" here and lists My Drive; the
                   // other two handlers pass it on to DecodeArguments, which rejects it.
                   if (!raw.empty()) {
                     Json args = TRY(aitools::DecodeArguments(raw));
                     parent = TRY(aitools::TextArgument(args, "parentId"));
                   }
                   auto children = TRY(self->ListChildren(ctx, parent));
                   return encode(Json(children), "folder contents");
                 },
                 true});

  out.push_back({"create_drive_folder", "Create a new folder in the user's Google Drive.",
                 schema({{"name", text("Name of the new folder.")},
                         {"parentId", text("Folder ID to create it inside, or omit for the user's My Drive root.")}},
                        {"name"}),
                 [self](const Context& ctx, std::string_view raw) -> Result<std::string> {
                   Json args = TRY(aitools::DecodeArguments(raw));
                   std::string name = TRY(aitools::TextArgument(args, "name"));
                   std::string parent = TRY(aitools::TextArgument(args, "parentId"));
                   if (name.empty()) return Error("name is required");
                   auto folder = TRY(self->CreateFolder(ctx, name, parent));
                   return encode(Json(folder), "created folder");
                 },
                 false});

  out.push_back(
      {"search_drive_files",
       "Search the user's whole Google Drive by text, matching file names and file contents. Use this to find a file "
       "when you do not already know its ID -- it is the right tool for 'find my notes about X' or 'which doc "
       "mentions Y'. Returns each hit's id, name, type, last-modified time and a web link; follow up with read_doc or "
       "read_drive_file to read one. Prefer this over list_drive_folders, which only lists one folder you already "
       "know the ID of.",
       schema({{"query", text("Free text to search for in file names and contents.")}}, {"query"}),
       [self](const Context& ctx, std::string_view raw) -> Result<std::string> {
         Json args = TRY(aitools::DecodeArguments(raw));
         std::string query = TRY(aitools::TextArgument(args, "query"));
         // Stops an empty query before a request is sent. Spaces alone pass, since nothing trims
         // the text.
         TRY(aitools::RequireFields({{"query", query}}));
         auto files = TRY(self->SearchFiles(ctx, query, "", ""));
         std::vector<searchResult> hits;
         // An absent file list is treated as an empty one, so the answer still has a "files" key.
         for (const auto& f : files.value_or(std::vector<File>{})) {
           // An encrypted note never reaches the model, not even by name.
           if (f.IsEncryptedNote()) continue;
           hits.push_back({f.ID, f.Name, f.MimeType, f.ModifiedTime, f.WebViewLink});
           // The count covers kept hits only: of 20 files with 3 encrypted, 17 qualify and the
           // loop stops at the 15th.
           if (hits.size() == kMaxSearchHits) break;
         }
         return aitools::MarshalResult(Json{{"files", base::ArrayOf(hits)}});
       },
       true});
  return out;
}

}  // namespace zz::googledrive
