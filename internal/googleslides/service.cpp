/*
 * Reads a presentation in two stages: one request gives the title and slide ids, then one request
 * per kept slide gives its thumbnail address. Replies are checked by helpers that throw on a wrong
 * shape; GetDeck catches those exceptions and returns them as decode errors. The JSON writers turn
 * a finished deck into output.
 */
#include <stdexcept>

#include "base/url_escape.h"
#include "internal/googlehttp/json_call.h"
#include "internal/googleslides/googleslides.h"

namespace zz::googleslides {

namespace {

constexpr googlehttp::ClientNames kNames{"google slides", "Slides"};

// A missing or null key reads as empty text; another type throws. Call wantObject first: on a
// list, find gives end, and the wrong shape would pass as empty text.
std::string textAt(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::runtime_error(std::string(key) + ": want a string, got " + it->type_name());
  return it->get<std::string>();
}

void wantObject(const Json& j, const char* what) {
  if (!j.is_object()) throw std::runtime_error(std::string(what) + ": want an object, got " + j.type_name());
}

}  // namespace

void to_json(Json& j, const SlideThumb& s) { j = Json{{"objectId", s.ObjectID}, {"url", s.URL}}; }

void to_json(Json& j, const Deck& d) {
  Json slides = Json::array();
  for (const auto& s : d.Slides) slides.push_back(s);
  j = Json{{"title", d.Title}, {"slides", slides}, {"truncated", d.Truncated}};
}

Result<> Service::get(const Context& ctx, const std::string& pathAndQuery, Json* out) {
  return googlehttp::CallJSON(ctx, *auth_, kNames, "GET", baseURL_ + pathAndQuery, std::nullopt, out);
}

Result<Deck> Service::GetDeck(const Context& ctx, const std::string& presentationId) {
  if (presentationId.empty()) return Error(ErrPresentationIDRequired);
  const std::string base = "/presentations/" + base::PathEscape(presentationId);
  Json reply;
  TRY(get(ctx, base + "?fields=title,slides(objectId)", &reply));
  Deck deck;
  std::vector<std::string> ids;
  try {
    wantObject(reply, "presentation");
    deck.Title = textAt(reply, "title");
    if (auto it = reply.find("slides"); it != reply.end() && !it->is_null()) {
      if (!it->is_array()) throw std::runtime_error(std::string("slides: want a list, got ") + it->type_name());
      for (const auto& slide : *it) {
        wantObject(slide, "slide");
        ids.push_back(textAt(slide, "objectId"));
      }
    }
  } catch (const std::exception& e) {
    return Error(e.what()).Wrap("failed to decode response");
  }
  // Must be set before the resize, which hides the cut: 51 ids give true, then 50 thumbnail
  // requests.
  deck.Truncated = ids.size() > kMaxSlides;
  if (deck.Truncated) ids.resize(kMaxSlides);
  for (const auto& id : ids) {
    Json thumb;
    TRY(get(ctx, base + "/pages/" + base::PathEscape(id) + "/thumbnail?thumbnailProperties.thumbnailSize=MEDIUM",
            &thumb));
    SlideThumb t{id, {}};
    try {
      wantObject(thumb, "thumbnail");
      // A reply without "contentUrl" keeps the slide with an empty URL; it does not fail the deck.
      t.URL = textAt(thumb, "contentUrl");
    } catch (const std::exception& e) {
      return Error(e.what()).Wrap("failed to decode response");
    }
    deck.Slides.push_back(std::move(t));
  }
  return deck;
}

}  // namespace zz::googleslides
