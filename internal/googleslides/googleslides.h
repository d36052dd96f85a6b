#pragma once
// The client of Google Slides (API version 1), read only: a quick look at a
// presentation, its title and a thumbnail address for each of its first
// slides.

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/googlehttp/googlehttp.h"

namespace zz::googleslides {

// A deck shows at most this many slides; later ones are never requested.
inline constexpr std::size_t kMaxSlides = 50;

struct SlideThumb {
  std::string ObjectID;
  std::string URL;  // the image address exactly as Google gave it
};
struct Deck {
  std::string Title;
  std::vector<SlideThumb> Slides;  // in slide order
  bool Truncated = false;          // more than kMaxSlides slides
};
// Every key is always written.
void to_json(Json& j, const SlideThumb& s);
void to_json(Json& j, const Deck& d);

inline constexpr Sentinel ErrPresentationIDRequired{"presentationID is required"};

class Service {
 public:
  Service(std::shared_ptr<googlehttp::HTTPClientProvider> auth, std::string baseURL)
      : auth_(std::move(auth)), baseURL_(std::move(baseURL)) {}

  // The title and one thumbnail per slide, fetched one after the other; the
  // first thumbnail that fails fails the whole deck.
  Result<Deck> GetDeck(const Context& ctx, const std::string& presentationId);

  const std::shared_ptr<googlehttp::HTTPClientProvider>& auth() const { return auth_; }
  const std::string& baseURL() const { return baseURL_; }

 private:
  Result<> get(const Context& ctx, const std::string& pathAndQuery, Json* out);

  std::shared_ptr<googlehttp::HTTPClientProvider> auth_;
  std::string baseURL_;
};

}  // namespace zz::googleslides
