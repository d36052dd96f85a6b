/*
 * Binds the six search operations to the SearchApi object the feature owns, not to the feature
 * itself, so the registry calls that object directly.
 */
#include "internal/app/search/feature.h"

#include "internal/bridge/bridge.h"

namespace zz::app {

void SearchFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(api_)
      .bind("Search", &SearchApi::Search)
      .bind("SearchSnippets", &SearchApi::SearchSnippets)
      .bind("SearchByTag", &SearchApi::SearchByTag)
      .bind("GetPinnedNotes", &SearchApi::GetPinnedNotes)
      .bind("ListTags", &SearchApi::ListTags)
      .bind("IndexAllNotes", &SearchApi::IndexAllNotes);
}

}  // namespace zz::app
